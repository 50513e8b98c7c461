/*
 * Writes a file at explicit offsets through one Win32 handle, with a null handle_ meaning closed.
 * Open first closes the previous file, and writing or truncating fails while nothing is open.
 */
#include <windows.h>

#include <limits>

#include "platform/OutputFile.h"

namespace vexlor::platform {

bool COutputFile::Open(const char* path) {
    Close();
    if (path == nullptr) {
        return false;
    }
    // Share mode 0 keeps others from opening the file meanwhile; CREATE_ALWAYS discards existing
    // content.
    HANDLE h =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Failure is reported as INVALID_HANDLE_VALUE, not null, so it must not reach handle_.
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    handle_ = h;
    return true;
}

bool COutputFile::IsOpen() const {
    return handle_ != nullptr;
}

bool COutputFile::WriteAt(uint64_t offset, const void* data, size_t bytes) {
    if (handle_ == nullptr) {
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        // A synchronous handle writes at the offset the OVERLAPPED record names.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        // WriteFile takes a 32-bit count, so 5,000,000,000 bytes go out as two chunks of
        // 2,147,483,647 and one of 705,032,706.
        const DWORD chunk = bytes > std::numeric_limits<DWORD>::max() / 2
                                ? std::numeric_limits<DWORD>::max() / 2
                                : static_cast<DWORD>(bytes);
        DWORD written = 0;
        // Zero progress counts as failure, or the loop might not end. Earlier chunks stay written.
        if (!WriteFile(static_cast<HANDLE>(handle_), p, chunk, &written, &at) || written == 0) {
            return false;
        }
        p += written;
        offset += written;
        bytes -= written;
    }
    return true;
}

bool COutputFile::Truncate(uint64_t length) {
    if (handle_ == nullptr) {
        return false;
    }
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(length);
    // SetEndOfFile acts at the file pointer, hence the move first.
    return SetFilePointerEx(static_cast<HANDLE>(handle_), position, nullptr, FILE_BEGIN) &&
           SetEndOfFile(static_cast<HANDLE>(handle_));
}

void COutputFile::Close() {
    if (handle_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
    }
}

} // namespace vexlor::platform
