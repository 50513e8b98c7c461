/*
 * Writes a file at explicit offsets through one descriptor, where -1 means closed; Open closes any
 * previous file first.
 */
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/OutputFile.h"

namespace vexlor::platform {

bool COutputFile::Open(const char* path) {
    Close();
    if (path == nullptr) {
        return false;
    }
    do {
        fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    return fd_ >= 0;
}

bool COutputFile::IsOpen() const {
    return fd_ >= 0;
}

bool COutputFile::WriteAt(uint64_t offset, const void* data, size_t bytes) {
    if (fd_ < 0) {
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        // pwrite may store fewer bytes than asked, so the loop advances pointer and offset by what
        // was written. Earlier parts stay in the file if a later one fails.
        const ssize_t n = ::pwrite(fd_, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero progress also counts as failure, which keeps the loop from spinning.
        if (n <= 0) {
            return false;
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

bool COutputFile::Truncate(uint64_t length) {
    return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(length)) == 0;
}

void COutputFile::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace vexlor::platform
