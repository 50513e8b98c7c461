// A file written at explicit offsets: the AVI recorder appends chunks and
// patches its headers without moving a shared file position, and cuts the
// file back when a write fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexlor::platform {

class COutputFile {
public:
    COutputFile() = default;
    ~COutputFile() { Close(); }
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // Opens the path (a narrow path in the system code page) for writing
    // without sharing, truncating an existing file or creating a new one.
    // Closes any file held before. False when the file cannot be opened.
    bool Open(const char* path);
    bool IsOpen() const;
    // Writes all bytes at the offset, unbuffered. False unless every byte
    // was written.
    bool WriteAt(uint64_t offset, const void* data, size_t bytes);
    // Sets the file's length.
    bool Truncate(uint64_t length);
    void Close();

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace vexlor::platform
