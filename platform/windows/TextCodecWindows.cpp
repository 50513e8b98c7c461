// Wide text to and from the ANSI code page.
#include <windows.h>

#include <climits>

#include "platform/TextCodec.h"

namespace vexlor::platform {

bool WideToNarrow(std::wstring_view wide, std::string& narrow) {
    narrow.clear();
    if (wide.empty()) {
        return true;
    }
    if (wide.size() > INT_MAX) {
        return false;
    }
    // A character the code page lacks must not become '?' or a look-alike: a
    // path would then name another file. UTF-8 as the ANSI code page has no
    // such replacement and takes neither flag.
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
    const int length = static_cast<int>(wide.size());
    const int bytes = WideCharToMultiByte(CP_ACP, flags, wide.data(), length, nullptr, 0, nullptr,
                                          usedDefaultOut);
    if (bytes <= 0 || usedDefault) {
        return false;
    }
    narrow.resize(static_cast<size_t>(bytes));
    if (WideCharToMultiByte(CP_ACP, flags, wide.data(), length, narrow.data(), bytes, nullptr,
                            usedDefaultOut) != bytes ||
        usedDefault) {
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
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), length, nullptr, 0);
    if (chars <= 0) {
        return false;
    }
    wide.resize(static_cast<size_t>(chars));
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), length, wide.data(),
                            chars) != chars) {
        wide.clear();
        return false;
    }
    return true;
}

} // namespace vexlor::platform
