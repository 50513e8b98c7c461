// Keys and typed values of the current user's registry.
//
// Windows: HKEY_CURRENT_USER itself. Linux: a per-user store with the same
// hierarchy of keys and typed values, kept in one text file in the registry
// export format ($XDG_CONFIG_HOME/vexlor/settings.reg, see RegistryLinux.cpp).
// Key paths use backslashes ("Software\Maker\Product"); key and value names
// compare without regard to ASCII case, as in the Windows registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace vexlor::platform {

// Value types, numbered as the Windows registry numbers them.
inline constexpr uint32_t kRegString = 1;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;

enum class KeyAccess {
    kRead, // values can be read
    kFull, // values and subkeys can also be written and deleted
};

// One open key. Closed when destroyed; a default-constructed or failed key is
// closed and every operation on it fails.
//
// On Linux, changes made through a key are visible at once to every key of the
// process and reach the file when a key is flushed (Flush reports whether
// that worked) or when the process's last open key closes; other processes
// see them from then on.
class CRegistryKey {
public:
    CRegistryKey() = default;
    CRegistryKey(CRegistryKey&&) noexcept = default;
    CRegistryKey& operator=(CRegistryKey&&) noexcept = default;
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Opens an existing key below HKEY_CURRENT_USER.
    static CRegistryKey OpenCurrentUser(std::string_view path, KeyAccess access);
    // Opens a key below HKEY_CURRENT_USER with full access, creating it and
    // any missing keys on its path.
    static CRegistryKey CreateCurrentUser(std::string_view path);

    // The same for a key below this one (path relative to this key).
    CRegistryKey OpenSubKey(std::string_view path, KeyAccess access) const;
    CRegistryKey CreateSubKey(std::string_view path) const;

    bool IsOpen() const { return impl_ != nullptr; }

    // Reads a value of any type: its type and size and, when data is not
    // null, its bytes. False when the value is missing, or when data is not
    // null and the value is larger than capacity (then nothing is copied).
    bool QueryValue(std::string_view name, uint32_t& type, void* data, size_t capacity,
                    size_t& size) const;
    // A REG_DWORD value of exactly 4 bytes; nothing for a missing value or one
    // of another type or size.
    std::optional<uint32_t> QueryDword(std::string_view name) const;
    // A REG_BINARY value of exactly size bytes, copied into data; false (data
    // untouched) for a missing value or one of another type or size.
    bool QueryBinary(std::string_view name, void* data, size_t size) const;

    // Writes a value of the given type, replacing any value of that name.
    bool SetValue(std::string_view name, uint32_t type, const void* data, size_t size) const;
    bool SetDword(std::string_view name, uint32_t value) const;
    bool SetBinary(std::string_view name, const void* data, size_t size) const;
    bool DeleteValue(std::string_view name) const;
    // Deletes the subkey with everything below it.
    bool DeleteTree(std::string_view path) const;

    // Makes the changes made so far durable. True when there was nothing to
    // do or it worked; on failure the changes are dropped.
    bool Flush() const;

    // The OS backend's open key; each backend defines it and its deleter.
    struct Impl;
    struct ImplDeleter {
        void operator()(Impl* impl) const noexcept;
    };
    using ImplPtr = std::unique_ptr<Impl, ImplDeleter>;

private:
    explicit CRegistryKey(ImplPtr impl) : impl_(std::move(impl)) {}
    ImplPtr impl_;
};

} // namespace vexlor::platform
