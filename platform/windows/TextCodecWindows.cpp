// Wide text to and from the thread's ANSI code page.
#include <windows.h>

#include <climits>

#include "platform/TextCodec.h"

namespace vexlor::platform {

namespace {

// The bytes of wide in the code page (out null: only counted). A character
// the code page lacks fails instead of becoming '?' or a look-alike ("best
// fit" turns a fullwidth solidus into '/'), which would name another file.
// UTF-8 and a few other code pages take neither the flag nor the check.
int Encode(std::wstring_view wide, char* out, int capacity) {
    const int length = static_cast<int>(wide.size());
    BOOL usedDefault = FALSE;
    const int bytes = WideCharToMultiByte(CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length,
                                          out, capacity, nullptr, &usedDefault);
    if (bytes > 0) {
        return usedDefault ? 0 : bytes;
    }
    // UTF-8 refuses unpaired surrogates with WC_ERR_INVALID_CHARS; code pages
    // that know neither flag convert without one.
    for (const DWORD flags : {static_cast<DWORD>(WC_ERR_INVALID_CHARS), static_cast<DWORD>(0)}) {
        const DWORD error = GetLastError();
        if (error != ERROR_INVALID_FLAGS && error != ERROR_INVALID_PARAMETER) {
            return 0;
        }
        const int converted = WideCharToMultiByte(CP_THREAD_ACP, flags, wide.data(), length, out,
                                                  capacity, nullptr, nullptr);
        if (converted > 0) {
            return converted;
        }
    }
    return 0;
}

} // namespace

bool WideToNarrow(std::wstring_view wide, std::string& narrow) {
    narrow.clear();
    if (wide.empty()) {
        return true;
    }
    if (wide.size() > INT_MAX) {
        return false;
    }
    const int bytes = Encode(wide, nullptr, 0);
    if (bytes <= 0) {
        return false;
    }
    narrow.resize(static_cast<size_t>(bytes));
    if (Encode(wide, narrow.data(), bytes) != bytes) {
        narrow.clear();
        return false;
    }
    return true;
}

bool NarrowToWide(std::string_view narrow, std::wstring& wide) {
    wide.clear();
    if (narrow.empty()) {
        return true;
    }
    if (narrow.size() > INT_MAX) {
        return false;
    }
    const int length = static_cast<int>(narrow.size());
    const int chars =
        MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, narrow.data(), length, nullptr, 0);
    if (chars <= 0) {
        return false;
    }
    wide.resize(static_cast<size_t>(chars));
    if (MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, narrow.data(), length, wide.data(),
                            chars) != chars) {
        wide.clear();
        return false;
    }
    return true;
}

} // namespace vexlor::platform
