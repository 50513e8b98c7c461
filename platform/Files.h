// Files the library reads and writes whole.
#pragma once

#include <cstddef>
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

// Opens path for writing in byte mode, truncating an existing file or
// creating a new one. exclusive: no other handle may open the file while it
// is open (Windows sharing mode; Linux has no mandatory equivalent). The
// handle is not inherited by child processes. Null on failure or a null path.
std::FILE* OpenFileForWriting(const char* path, bool exclusive);

enum class FileAccess { Read, Write };

// Opens path in binary mode for reading (an existing file) or writing (created
// if missing, truncated once it is ours), so that no other opener shares it
// meanwhile: Windows opens it with no sharing; Linux takes an exclusive
// advisory lock, which every opener through this function honours. Null when
// the path is null, the file cannot be opened, or it is in use.
FilePtr OpenExclusive(const char* path, FileAccess access);

} // namespace vexlor::platform
