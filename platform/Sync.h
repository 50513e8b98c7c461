// Locks with the semantics of a Win32 critical section: recursive, owned by
// one thread at a time, no time-out.
#pragma once

#include <mutex>

namespace vexlor::platform {

class CRecursiveLock {
public:
    CRecursiveLock() = default;
    CRecursiveLock(const CRecursiveLock&) = delete;
    CRecursiveLock& operator=(const CRecursiveLock&) = delete;

    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    bool TryLock() { return mutex_.try_lock(); }

    // BasicLockable, so std::lock_guard and std::unique_lock work on it.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    std::recursive_mutex mutex_;
};

using CScopedLock = std::lock_guard<CRecursiveLock>;

} // namespace vexlor::platform
