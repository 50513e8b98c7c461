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
    return WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, out.data(), static_cast<int>(out.size()),
                               nullptr, nullptr) != 0;
}

} // namespace vexlor::platform
