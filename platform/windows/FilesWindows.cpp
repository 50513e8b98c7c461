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

FilePtr OpenExclusive(const char* path, FileAccess access) {
    if (path == nullptr) {
        return nullptr;
    }
    // The path is in the ANSI code page, as the narrow exports take it.
    return FilePtr(_fsopen(path, access == FileAccess::Write ? "wb" : "rb", _SH_DENYRW));
}

} // namespace vexlor::platform
