/*
 * Shares a named block of memory between processes and provides a named mutex to serialize their
 * work. Both are kernel objects that disappear with their last user, so no name has to be removed
 * by hand. The returned objects own their handles and give them up on destruction.
 */
#include <windows.h>

#include <string>

#include "platform/SharedMemory.h"

namespace vexlor::platform {

namespace {

// Mappings and mutexes share one namespace in Windows, so the lock needs a name different from the
// block's.
constexpr const char* kLockSuffix = ".lock";

class CWindowsSharedBlock final : public CSharedBlock {
public:
    CWindowsSharedBlock(HANDLE mapping, void* view, bool fresh)
        : mapping_(mapping), view_(view), fresh_(fresh) {}
    ~CWindowsSharedBlock() override {
        UnmapViewOfFile(view_);
        CloseHandle(mapping_);
    }
    uint8_t* Data() override { return static_cast<uint8_t*>(view_); }
    bool Fresh() const override { return fresh_; }

private:
    HANDLE mapping_;
    void* view_;
    bool fresh_;
};

// A mutex belongs to the thread that acquired it, so this object must be destroyed on that same
// thread for the release to work.
class CWindowsLock final : public CCrossProcessLock {
public:
    explicit CWindowsLock(HANDLE mutex) : mutex_(mutex) {}
    ~CWindowsLock() override {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }

private:
    HANDLE mutex_;
};

} // namespace

std::unique_ptr<CSharedBlock> OpenSharedBlock(const std::string& name, size_t size) {
    if (name.empty() || size == 0) {
        return nullptr;
    }
    bool fresh = false;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    if (mapping == nullptr) {
        mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                     static_cast<DWORD>(size), name.c_str());
        if (mapping == nullptr) {
            return nullptr;
        }
        // Another process may create the mapping after the open above failed; creation then still
        // succeeds and only the last error tells. It must be read before another call changes it.
        fresh = GetLastError() != ERROR_ALREADY_EXISTS;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (view == nullptr) {
        CloseHandle(mapping);
        return nullptr;
    }
    // A section smaller than the block (made by someone else under this
    // name) is not used.
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(view, &info, sizeof info) == 0 || info.RegionSize < size) {
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        return nullptr;
    }
    return std::make_unique<CWindowsSharedBlock>(mapping, view, fresh);
}

std::unique_ptr<CCrossProcessLock> AcquireCrossProcessLock(const std::string& name) {
    if (name.empty()) {
        return nullptr;
    }
    const std::string lockName = name + kLockSuffix;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, lockName.c_str());
    if (mutex == nullptr) {
        return nullptr;
    }
    // WAIT_ABANDONED: the holder died; the lock is ours now.
    const DWORD wait = WaitForSingleObject(mutex, INFINITE);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return nullptr;
    }
    return std::make_unique<CWindowsLock>(mutex);
}

void DebuggerOutput(const char* text) {
    if (text == nullptr) {
        return;
    }
    // The length of -1 makes the count include the terminator, so even an empty text gives 1 and 0
    // means failure.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 0) {
        return;
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    OutputDebugStringW(wide.c_str());
}

} // namespace vexlor::platform
