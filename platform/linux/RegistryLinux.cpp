// CRegistryKey on Linux: the current user's keys and values live in one text
// file in the registry export format,
//
//     $XDG_CONFIG_HOME/vexlor/settings.reg   ($XDG_CONFIG_HOME defaults to ~/.config)
//
// created readable and writable by the user only.
//
// Saving: every change is kept in memory (visible at once to every key of the
// process) and in a list of pending changes. Flushing a key, or closing the
// last open key of the process, takes the cross-process lock (flock on settings.reg.lock), reads
// the file again, applies the pending changes to what it read, value by value, writes the result to
// settings.reg.tmp, syncs it and renames it over the file. So a process killed in the middle leaves
// the old file or the new one, never a mixture, and two processes saving at once both keep their
// changes.
//
// Reading: before each operation the file is looked at (stat) and read again
// when another process replaced it. A file that cannot be parsed is renamed
// to settings.reg.corrupt-<time>, reported once on standard error and treated
// as empty.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/RegFile.h"
#include "platform/Registry.h"

namespace vexlor::platform {

namespace {

using regfile::CRegTree;

constexpr const char* kStoreDirectory = "vexlor";
constexpr const char* kStoreFile = "settings.reg";
// A larger file is not a settings file of ours.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config. Empty when
// there is no home directory.
std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.config";
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::string(found->pw_dir) + "/.config";
    }
    return {};
}

// What tells one version of the file from the next: every save renames a new
// file into place.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const FileIdentity& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileIdentity IdentityOf(const struct stat& st) {
    return FileIdentity{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

FileIdentity IdentityOfPath(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? IdentityOf(st) : FileIdentity{};
}

class CFd {
public:
    explicit CFd(int fd = -1) : fd_(fd) {}
    ~CFd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now and reports whether the close worked.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || close(fd) == 0;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Creates the directory and its missing parents, new ones for the user only.
bool MakeDirectories(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash))) {
        return false;
    }
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

enum class ReadResult { kMissing, kRead, kUnparseable, kFailed };

struct FileContents {
    ReadResult result = ReadResult::kMissing;
    CRegTree tree;
    std::string text;
    FileIdentity identity;
};

FileContents ReadStoreFile(const std::string& path) {
    FileContents out;
    CFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        out.result = errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
        return out;
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) {
        out.result = ReadResult::kFailed;
        return out;
    }
    out.identity = IdentityOf(st);
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        out.result = ReadResult::kUnparseable;
        return out;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            out.result = ReadResult::kFailed;
            return out;
        }
        if (n == 0) {
            break;
        }
        out.text.append(buffer, static_cast<size_t>(n));
        if (out.text.size() > static_cast<size_t>(kMaxFileSize)) {
            out.result = ReadResult::kUnparseable;
            return out;
        }
    }
    std::optional<CRegTree> tree = CRegTree::Parse(out.text);
    if (!tree) {
        out.result = ReadResult::kUnparseable;
        return out;
    }
    out.tree = std::move(*tree);
    out.result = ReadResult::kRead;
    return out;
}

// The cross-process lock of one store file, held while it lives.
class CFileLock {
public:
    explicit CFileLock(const std::string& path)
        : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        while (fd_.Valid() && flock(fd_.Get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                fd_.Close();
            }
        }
    }
    bool Held() const { return fd_.Valid(); }

private:
    CFd fd_;
};

struct Change {
    enum class Kind { kCreateKey, kSetValue, kDeleteValue, kDeleteTree };
    Kind kind;
    std::string path;
    regfile::Value value; // the value to set; for kDeleteValue only its name
};

void Apply(CRegTree& tree, const Change& change) {
    switch (change.kind) {
    case Change::Kind::kCreateKey:
        tree.CreateKey(change.path);
        break;
    case Change::Kind::kSetValue:
        // A key that another process deleted meanwhile is made again, so that
        // the value this process saved is not lost.
        tree.CreateKey(change.path);
        tree.SetValue(change.path, change.value);
        break;
    case Change::Kind::kDeleteValue:
        tree.DeleteValue(change.path, change.value.name);
        break;
    case Change::Kind::kDeleteTree:
        tree.DeleteTree(change.path);
        break;
    }
}

// One store file as this process sees it.
class CStoreFile {
public:
    explicit CStoreFile(std::string directory)
        : directory_(std::move(directory)), path_(directory_ + "/" + kStoreFile),
          lockPath_(path_ + ".lock") {}

    bool HasKey(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        Refresh();
        return view_.HasKey(path);
    }

    bool CreateKey(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        Refresh();
        return Record(Change{Change::Kind::kCreateKey, path, {}});
    }

    bool QueryValue(const std::string& path, std::string_view name, uint32_t& type, void* data,
                    size_t capacity, size_t& size) {
        std::lock_guard<std::mutex> lock(mutex_);
        Refresh();
        const regfile::Value* value = view_.FindValue(path, name);
        if (value == nullptr) {
            return false;
        }
        type = value->type;
        size = value->data.size();
        if (data == nullptr) {
            return true;
        }
        if (value->data.size() > capacity) {
            return false;
        }
        if (!value->data.empty()) {
            std::memcpy(data, value->data.data(), value->data.size());
        }
        return true;
    }

    bool SetValue(const std::string& path, regfile::Value value) {
        std::lock_guard<std::mutex> lock(mutex_);
        Refresh();
        if (!view_.HasKey(path) || !regfile::IsValidValueName(value.name)) {
            return false;
        }
        return Record(Change{Change::Kind::kSetValue, path, std::move(value)});
    }

    bool DeleteValue(const std::string& path, std::string_view name) {
        std::lock_guard<std::mutex> lock(mutex_);
        Refresh();
        if (view_.FindValue(path, name) == nullptr) {
            return false;
        }
        regfile::Value named;
        named.name = std::string(name);
        return Record(Change{Change::Kind::kDeleteValue, path, std::move(named)});
    }

    bool DeleteTree(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        Refresh();
        if (path.empty() || !view_.HasKey(path)) {
            return false;
        }
        return Record(Change{Change::Kind::kDeleteTree, path, {}});
    }

    bool Commit() {
        std::lock_guard<std::mutex> lock(mutex_);
        return CommitLocked();
    }

    void KeyOpened() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++openKeys_;
    }

    // Changes are saved when the last open key closes, so that one save of
    // several keys and values is one write of the file.
    void KeyClosed() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--openKeys_ == 0) {
            try {
                CommitLocked();
            } catch (...) {
                // Out of memory while saving: the changes are dropped, as
                // with any other failed save, and the file is read again by
                // the next operation (nothing here may allocate).
                pending_.clear();
                view_ = CRegTree{};
                loaded_ = false;
            }
        }
    }

private:
    bool CommitLocked() {
        if (pending_.empty()) {
            return true;
        }
        const bool ok = WritePending();
        pending_.clear();
        if (!ok) {
            // Nothing reached the file: the memory goes back to what it holds.
            view_ = base_;
        }
        return ok;
    }

    bool Record(Change change) {
        Apply(view_, change);
        pending_.push_back(std::move(change));
        return true;
    }

    // Takes in a file that another process replaced, keeping this process's
    // pending changes on top of it.
    void Refresh() {
        const FileIdentity now = IdentityOfPath(path_);
        if (loaded_ && now == baseIdentity_) {
            return;
        }
        FileContents contents = ReadStoreFile(path_);
        if (contents.result == ReadResult::kUnparseable) {
            // Moved aside only under the lock, so a file another process is
            // just replacing stays where it is.
            const CFileLock fileLock(lockPath_);
            contents = ReadStoreFile(path_);
            if (contents.result == ReadResult::kUnparseable) {
                if (!fileLock.Held() || !KeepAside(contents.identity)) {
                    ReportOnce("could not be parsed and could not be moved aside; it is ignored");
                }
                contents.tree = CRegTree{};
            }
        }
        if (contents.result == ReadResult::kFailed) {
            ReportOnce("cannot be read; settings are not loaded from it");
        }
        base_ = std::move(contents.tree);
        baseIdentity_ = contents.identity;
        loaded_ = true;
        view_ = base_;
        for (const Change& change : pending_) {
            Apply(view_, change);
        }
    }

    // Renames an unparseable file aside (the caller holds the file lock).
    bool KeepAside(const FileIdentity& identity) {
        const std::time_t now = std::time(nullptr);
        std::tm parts{};
        gmtime_r(&now, &parts);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
        std::string aside = path_ + ".corrupt-" + stamp;
        for (int n = 1; access(aside.c_str(), F_OK) == 0 && n < 1000; ++n) {
            aside = path_ + ".corrupt-" + stamp + "-" + std::to_string(n);
        }
        // Only the version that was found unparseable is moved.
        if (IdentityOfPath(path_) == identity && rename(path_.c_str(), aside.c_str()) == 0) {
            std::fprintf(stderr,
                         "vexlor: settings file %s could not be parsed; kept as %s, "
                         "starting with empty settings\n",
                         path_.c_str(), aside.c_str());
            reported_ = true;
            return true;
        }
        return false;
    }

    void ReportOnce(const char* what) {
        if (!reported_) {
            std::fprintf(stderr, "vexlor: settings file %s %s\n", path_.c_str(), what);
            reported_ = true;
        }
    }

    bool WritePending() {
        if (!MakeDirectories(directory_)) {
            return false;
        }
        CFileLock fileLock(lockPath_);
        if (!fileLock.Held()) {
            return false;
        }
        FileContents current = ReadStoreFile(path_);
        if (current.result == ReadResult::kFailed) {
            // Writing now would replace settings this process cannot see.
            return false;
        }
        if (current.result == ReadResult::kUnparseable) {
            // Never written over: it stays until it can be kept aside.
            if (!KeepAside(current.identity)) {
                ReportOnce("could not be parsed and could not be moved aside; it is ignored");
                return false;
            }
            current = FileContents{};
        }
        CRegTree merged = std::move(current.tree);
        for (const Change& change : pending_) {
            Apply(merged, change);
        }
        std::string text = merged.Serialize();
        if (current.result != ReadResult::kRead || text != current.text) {
            if (!ReplaceFile(text)) {
                return false;
            }
        }
        base_ = std::move(merged);
        baseIdentity_ = IdentityOfPath(path_);
        view_ = base_;
        return true;
    }

    // The file a save replaces: the store file, or the file it links to (a
    // linked settings file stays linked).
    std::string Target() const {
        struct stat st {};
        if (lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (char* resolved = realpath(path_.c_str(), nullptr)) {
                std::string target = resolved;
                std::free(resolved);
                return target;
            }
        }
        return path_;
    }

    // Writes the text to a temporary file beside the target, makes it durable
    // and renames it over the target.
    bool ReplaceFile(const std::string& text) {
        const std::string target = Target();
        const std::string temp = target + ".tmp";
        const std::string directory = target.substr(0, target.find_last_of('/'));
        CFd file(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file.Valid() || fchmod(file.Get(), 0600) != 0 || !WriteAll(file.Get(), text) ||
            fsync(file.Get()) != 0 || !file.Close()) {
            unlink(temp.c_str());
            return false;
        }
        if (rename(temp.c_str(), target.c_str()) != 0) {
            unlink(temp.c_str());
            return false;
        }
        // The rename itself reaches the disk with the directory.
        CFd dir(
            open(directory.empty() ? "/" : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Valid()) {
            fsync(dir.Get());
        }
        return true;
    }

    std::mutex mutex_;
    const std::string directory_;
    const std::string path_;
    const std::string lockPath_;
    int openKeys_ = 0;
    bool loaded_ = false;
    bool reported_ = false;
    CRegTree base_;             // the file as last read or written
    FileIdentity baseIdentity_; // the version of the file base_ holds
    std::vector<Change> pending_;
    CRegTree view_; // base_ with the pending changes
};

// The store of the current configuration directory. Stores stay for the
// process's life, so what one key wrote is seen by the next.
std::shared_ptr<CStoreFile> CurrentStore() {
    const std::string home = ConfigHome();
    if (home.empty()) {
        return nullptr;
    }
    const std::string directory = home + "/" + kStoreDirectory;
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<CStoreFile>> stores;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<CStoreFile>& store = stores[directory];
    if (store == nullptr) {
        store = std::make_shared<CStoreFile>(directory);
    }
    return store;
}

} // namespace

struct CRegistryKey::Impl {
    Impl(std::shared_ptr<CStoreFile> s, std::string p, KeyAccess a)
        : store(std::move(s)), path(std::move(p)), access(a) {
        store->KeyOpened();
    }
    ~Impl() { store->KeyClosed(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    std::shared_ptr<CStoreFile> store;
    std::string path;
    KeyAccess access;
};

void CRegistryKey::ImplDeleter::operator()(Impl* impl) const noexcept {
    delete impl;
}

namespace {

CRegistryKey::ImplPtr OpenIn(const std::shared_ptr<CStoreFile>& store, std::string path,
                             KeyAccess access) {
    if (store == nullptr || path.empty() || !regfile::IsValidPath(path) || !store->HasKey(path)) {
        return nullptr;
    }
    return CRegistryKey::ImplPtr(new CRegistryKey::Impl(store, std::move(path), access));
}

CRegistryKey::ImplPtr CreateIn(const std::shared_ptr<CStoreFile>& store, std::string path) {
    if (store == nullptr || path.empty() || !regfile::IsValidPath(path)) {
        return nullptr;
    }
    const bool existed = store->HasKey(path);
    if (!existed && !store->CreateKey(path)) {
        return nullptr;
    }
    return CRegistryKey::ImplPtr(new CRegistryKey::Impl(store, std::move(path), KeyAccess::kFull));
}

} // namespace

CRegistryKey CRegistryKey::OpenCurrentUser(std::string_view path, KeyAccess access) {
    return CRegistryKey(OpenIn(CurrentStore(), std::string(path), access));
}

CRegistryKey CRegistryKey::CreateCurrentUser(std::string_view path) {
    return CRegistryKey(CreateIn(CurrentStore(), std::string(path)));
}

CRegistryKey CRegistryKey::OpenSubKey(std::string_view path, KeyAccess access) const {
    if (impl_ == nullptr) {
        return {};
    }
    return CRegistryKey(OpenIn(impl_->store, regfile::JoinPath(impl_->path, path), access));
}

CRegistryKey CRegistryKey::CreateSubKey(std::string_view path) const {
    if (impl_ == nullptr || impl_->access != KeyAccess::kFull) {
        return {};
    }
    return CRegistryKey(CreateIn(impl_->store, regfile::JoinPath(impl_->path, path)));
}

bool CRegistryKey::QueryValue(std::string_view name, uint32_t& type, void* data, size_t capacity,
                              size_t& size) const {
    return impl_ != nullptr &&
           impl_->store->QueryValue(impl_->path, name, type, data, capacity, size);
}

bool CRegistryKey::SetValue(std::string_view name, uint32_t type, const void* data,
                            size_t size) const {
    if (impl_ == nullptr || impl_->access != KeyAccess::kFull || (data == nullptr && size > 0)) {
        return false;
    }
    regfile::Value value{std::string(name), type, {}};
    if (size > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        value.data.assign(bytes, bytes + size);
    }
    return impl_->store->SetValue(impl_->path, std::move(value));
}

bool CRegistryKey::DeleteValue(std::string_view name) const {
    return impl_ != nullptr && impl_->access == KeyAccess::kFull &&
           impl_->store->DeleteValue(impl_->path, name);
}

bool CRegistryKey::DeleteTree(std::string_view path) const {
    return impl_ != nullptr && impl_->access == KeyAccess::kFull && !path.empty() &&
           impl_->store->DeleteTree(regfile::JoinPath(impl_->path, path));
}

bool CRegistryKey::Flush() const {
    return impl_ != nullptr && impl_->store->Commit();
}

} // namespace vexlor::platform
