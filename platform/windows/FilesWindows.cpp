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

} // namespace vexlor::platform
