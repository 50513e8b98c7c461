// Named memory shared by the processes of one user, and the named lock that
// serialises access to it.
//
// Windows: a paging-file backed named file mapping and a named mutex. Linux:
// POSIX shared memory (owner read/write only) and a lock taken with flock on a
// second shared-memory object, so the kernel releases it when its holder dies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vexlor::platform {

// One process's view of a named block. Open and destroy it only while holding
// the block's cross-process lock.
class CSharedBlock {
public:
    CSharedBlock() = default;
    CSharedBlock(const CSharedBlock&) = delete;
    CSharedBlock& operator=(const CSharedBlock&) = delete;
    // Unmaps the view. On Linux the last user also removes the block's name,
    // as Windows discards a mapping nobody holds.
    virtual ~CSharedBlock() = default;

    virtual uint8_t* Data() = 0;
    // True when no process held the block before this one: it was created
    // now (or, on Linux, left behind by users that are gone) and is all zero.
    virtual bool Fresh() const = 0;
};

// Opens the block of that name, creating it (all zero) when nobody holds it.
// Null when no view can be had: the name is unusable, or the existing object
// has another size or (Linux) belongs to another user.
std::unique_ptr<CSharedBlock> OpenSharedBlock(const std::string& name, size_t size);

// Holding the cross-process lock of a block name. A holder that dies releases
// it: flock on Linux, an abandoned mutex counts as acquired on Windows.
class CCrossProcessLock {
public:
    CCrossProcessLock() = default;
    CCrossProcessLock(const CCrossProcessLock&) = delete;
    CCrossProcessLock& operator=(const CCrossProcessLock&) = delete;
    // Releases the lock; on Linux it also removes the lock's name when the
    // block does not exist (then nobody uses the table).
    virtual ~CCrossProcessLock() = default;
};

// Waits for the lock of a block name; null when it cannot be had (unusable
// name, no access).
std::unique_ptr<CCrossProcessLock> AcquireCrossProcessLock(const std::string& name);

// Writes a line of UTF-8 text to the debugger output (OutputDebugString on
// Windows, standard error on Linux).
void DebuggerOutput(const char* text);

} // namespace vexlor::platform
