// A file being written: closed on every path, and every write checked, so a
// full disk or a failed flush is reported instead of being taken for success.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/Files.h"

namespace vexlor::fileio {

class COutputFile {
public:
    COutputFile(const char* path, bool exclusive)
        : file_(platform::OpenFileForWriting(path, exclusive)) {}
    ~COutputFile() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    // For the libraries that write through stdio themselves.
    std::FILE* Stream() const { return file_; }

    bool Write(const void* data, size_t bytes) {
        if (file_ == nullptr || std::fwrite(data, 1, bytes, file_) != bytes) {
            failed_ = true;
        }
        return !failed_;
    }

    // Flushes and closes; true when nothing failed on the way.
    bool Close() {
        if (file_ == nullptr) {
            return false;
        }
        const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return !failed_ && flushed && closed;
    }

private:
    std::FILE* file_;
    bool failed_ = false;
};

} // namespace vexlor::fileio
