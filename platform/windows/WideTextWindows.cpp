#include <windows.h>

#include <climits>

#include "platform/WideText.h"

namespace vexlor::platform {

bool WideToNarrow(const wchar_t* text, char* out, size_t outBytes) {
    if (out == nullptr || outBytes == 0 || outBytes > INT_MAX) {
        return false;
    }
    out[0] = '\0';
    if (text == nullptr) {
        return false;
    }
    const int capacity = static_cast<int>(outBytes);
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, text, -1, out, capacity,
                                nullptr, &usedDefault);
    if (n == 0 && GetLastError() == ERROR_INVALID_PARAMETER) {
        // Code pages such as UTF-8 take neither flags nor a default character;
        // they refuse what they cannot encode themselves.
        usedDefault = FALSE;
        n = WideCharToMultiByte(CP_THREAD_ACP, WC_ERR_INVALID_CHARS, text, -1, out, capacity,
                                nullptr, nullptr);
    }
    if (n == 0 || usedDefault) {
        out[0] = '\0';
        return false;
    }
    return true;
}

} // namespace vexlor::platform
