#include "platform/Files.h"

namespace vexlor::platform {

std::FILE* OpenFileForWriting(const char* path, bool /*exclusive*/) {
    if (path == nullptr) {
        return nullptr;
    }
    return std::fopen(path, "wbe");
}

} // namespace vexlor::platform
