#include <share.h>

#include "platform/Files.h"

namespace vexlor::platform {

FilePtr OpenExclusive(const char* path, FileAccess access) {
    if (path == nullptr) {
        return nullptr;
    }
    // The path is in the ANSI code page, as the narrow exports take it.
    return FilePtr(_fsopen(path, access == FileAccess::Write ? "wb" : "rb", _SH_DENYRW));
}

} // namespace vexlor::platform
