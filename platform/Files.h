// Files the library opens for its own exclusive use while it reads or writes
// them whole.
#pragma once

#include <cstdio>
#include <memory>

namespace vexlor::platform {

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

enum class FileAccess { Read, Write };

// Opens path in binary mode for reading (an existing file) or writing (created
// if missing, truncated once it is ours), so that no other opener shares it
// meanwhile: Windows opens it with no sharing; Linux takes an exclusive
// advisory lock, which every opener through this function honours. Null when
// the path is null, the file cannot be opened, or it is in use.
FilePtr OpenExclusive(const char* path, FileAccess access);

} // namespace vexlor::platform
