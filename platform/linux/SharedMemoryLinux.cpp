#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace vexlor::platform {

namespace {

constexpr const char* kLockSuffix = ".lock";
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

// POSIX shared-memory object names: a leading slash, no other slash.
bool ObjectName(const std::string& name, const char* suffix, std::string* out) {
    const size_t suffixLength = std::char_traits<char>::length(suffix);
    if (name.empty() || name.find('/') != std::string::npos ||
        name.size() + suffixLength + 1 > NAME_MAX) {
        return false;
    }
    *out = "/" + name + suffix;
    return true;
}

class CFd {
public:
    explicit CFd(int fd = -1) : fd_(fd) {}
    ~CFd() { Reset(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

bool OwnedByUs(int fd, off_t expectedSize, struct stat* st) {
    if (fstat(fd, st) != 0 || st->st_uid != geteuid()) {
        return false;
    }
    return expectedSize < 0 || st->st_size == expectedSize;
}

class CLinuxSharedBlock final : public CSharedBlock {
public:
    CLinuxSharedBlock(std::string objectName, int fd, void* view, size_t size, bool fresh)
        : objectName_(std::move(objectName)), fd_(fd), view_(view), size_(size), fresh_(fresh) {}

    ~CLinuxSharedBlock() override {
        munmap(view_, size_);
        // Our shared hold marks the block as in use; when it converts to an
        // exclusive one, nobody else holds the block and its name goes, so
        // the next user starts from an empty block as on Windows.
        if (flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0) {
            shm_unlink(objectName_.c_str());
        }
    }

    uint8_t* Data() override { return static_cast<uint8_t*>(view_); }
    bool Fresh() const override { return fresh_; }

private:
    std::string objectName_;
    CFd fd_;
    void* view_;
    size_t size_;
    bool fresh_;
};

class CLinuxLock final : public CCrossProcessLock {
public:
    CLinuxLock(int fd, std::string blockName, std::string lockName)
        : fd_(fd), blockName_(std::move(blockName)), lockName_(std::move(lockName)) {}
    ~CLinuxLock() override {
        // Nobody uses the table while its block is gone: remove the lock's
        // name too. A waiter that then gets this lock sees the name gone and
        // makes a new one.
        CFd block(shm_open(blockName_.c_str(), O_RDONLY, 0));
        if (block.Get() < 0 && errno == ENOENT) {
            shm_unlink(lockName_.c_str());
        }
        flock(fd_.Get(), LOCK_UN);
    }

private:
    CFd fd_;
    std::string blockName_;
    std::string lockName_;
};

} // namespace

std::unique_ptr<CSharedBlock> OpenSharedBlock(const std::string& name, size_t size) {
    std::string objectName;
    if (size == 0 || !ObjectName(name, "", &objectName)) {
        return nullptr;
    }
    const auto expectedSize = static_cast<off_t>(size);
    bool fresh = false;
    CFd fd(shm_open(objectName.c_str(), O_RDWR, 0));
    struct stat st {};
    if (fd.Get() >= 0) {
        if (!OwnedByUs(fd.Get(), expectedSize, &st)) {
            return nullptr;
        }
        // Nobody holds it: left behind by users that are gone (a process
        // that died never removed it). Start it afresh.
        if (flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
            if (ftruncate(fd.Get(), 0) != 0 || ftruncate(fd.Get(), expectedSize) != 0) {
                return nullptr;
            }
            fresh = true;
        }
    } else if (errno == ENOENT) {
        fd.Reset(shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, kOwnerOnly));
        if (fd.Get() < 0 || fchmod(fd.Get(), kOwnerOnly) != 0 ||
            ftruncate(fd.Get(), expectedSize) != 0 || !OwnedByUs(fd.Get(), expectedSize, &st)) {
            return nullptr;
        }
        fresh = true;
    } else {
        return nullptr;
    }
    // Mark the block as in use for as long as this view exists.
    if (flock(fd.Get(), LOCK_SH) != 0) {
        return nullptr;
    }
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
    if (view == MAP_FAILED) {
        return nullptr;
    }
    return std::make_unique<CLinuxSharedBlock>(std::move(objectName), fd.Release(), view, size,
                                               fresh);
}

std::unique_ptr<CCrossProcessLock> AcquireCrossProcessLock(const std::string& name) {
    std::string blockName;
    std::string lockName;
    if (!ObjectName(name, "", &blockName) || !ObjectName(name, kLockSuffix, &lockName)) {
        return nullptr;
    }
    for (;;) {
        CFd fd(shm_open(lockName.c_str(), O_RDWR | O_CREAT, kOwnerOnly));
        struct stat held {};
        if (fd.Get() < 0 || !OwnedByUs(fd.Get(), -1, &held)) {
            return nullptr;
        }
        int rc;
        do {
            rc = flock(fd.Get(), LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            return nullptr;
        }
        // The last user of a block removes the lock's name while holding it;
        // a waiter that got the lock of a removed name tries again.
        CFd current(shm_open(lockName.c_str(), O_RDWR, 0));
        struct stat now {};
        if (current.Get() >= 0 && fstat(current.Get(), &now) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino) {
            return std::make_unique<CLinuxLock>(fd.Release(), blockName, lockName);
        }
    }
}

void DebuggerOutput(const char* text) {
    if (text != nullptr) {
        std::fputs(text, stderr);
    }
}

} // namespace vexlor::platform
