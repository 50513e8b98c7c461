/*
 * Opens stdio files for writing, or for reading or writing under an advisory lock.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vexlor::platform {

std::FILE* OpenFileForWriting(const char* path, bool /*exclusive*/) {
    if (path == nullptr) {
        return nullptr;
    }
    return std::fopen(path, "wbe");
}

FilePtr OpenExclusive(const char* path, FileAccess access) {
    if (path == nullptr) {
        return nullptr;
    }
    const bool write = access == FileAccess::Write;
    // Not O_TRUNC: a file another opener holds must not lose its contents.
    const int fd = write ? ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666)
                         : ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return nullptr;
    }
    // LOCK_NB fails at once instead of waiting for another holder. Old contents are cut only once
    // the lock is held.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || (write && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return nullptr;
    }
    // The stream takes over the descriptor, so the lock lasts until it is closed.
    FilePtr file(::fdopen(fd, write ? "wb" : "rb"));
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
}

} // namespace vexlor::platform
