#include "platform/Files.h"

#include <share.h>
#include <windows.h>

namespace vexlor::platform {

std::FILE* OpenFileForWriting(const char* path, bool exclusive) {
    if (path == nullptr) {
        return nullptr;
    }
    // "N": not inherited by child processes.
    return _fsopen(path, "wbN", exclusive ? _SH_DENYRW : _SH_DENYNO);
}

bool WideToNarrowPath(const wchar_t* text, NarrowPath& out) {
    if (text == nullptr) {
        return false;
    }
    // The terminator is converted too, so a result that does not fit fails.
    // A character the code page lacks fails as well instead of becoming '?'
    // or a look-alike ("best fit" turns a fullwidth solidus into '/'), which
    // would name another file than the caller's.
    BOOL usedDefault = FALSE;
    const int size = static_cast<int>(out.size());
    if (WideCharToMultiByte(CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, text, -1, out.data(), size,
                            nullptr, &usedDefault) != 0) {
        return usedDefault == FALSE;
    }
    // UTF-8 and a few other code pages take neither the flag nor the check;
    // every character has an encoding there.
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_FLAGS && error != ERROR_INVALID_PARAMETER) {
        return false;
    }
    return WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, out.data(), size, nullptr, nullptr) != 0;
}

} // namespace vexlor::platform
