// CRegistryKey on the Windows registry of the current user.
#include <windows.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace vexlor::platform {

// Owns one open key and closes it on destruction. Copying is disabled because two owners would
// close the same handle twice.
struct CRegistryKey::Impl {
    Impl(HKEY k, KeyAccess a) : key(k), access(a) {}
    ~Impl() { RegCloseKey(key); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    HKEY key;
    // The system does not always refuse subkeys below a read-only handle
    // (Wine creates them), so the access is checked here as well.
    KeyAccess access;
};

namespace {

REGSAM Sam(KeyAccess access) {
    return access == KeyAccess::kRead ? KEY_READ : KEY_ALL_ACCESS;
}

// The path is copied into a std::string because a string_view need not end in a zero, which the
// registry call requires.
HKEY OpenUnder(HKEY parent, std::string_view path, KeyAccess access) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, std::string(path).c_str(), 0, Sam(access), &key) != ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

// An existing key is opened with its contents intact, and missing keys along the path are created
// too.
HKEY CreateUnder(HKEY parent, std::string_view path) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(parent, std::string(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

// Takes ownership of an open key; a closed key for null.
CRegistryKey::ImplPtr Own(HKEY key, KeyAccess access) {
    if (key == nullptr) {
        return nullptr;
    }
    CRegistryKey::ImplPtr impl(new (std::nothrow) CRegistryKey::Impl(key, access));
    if (impl == nullptr) {
        // No Impl took over the handle, so it has to be closed here or it would leak.
        RegCloseKey(key);
    }
    return impl;
}

} // namespace

void CRegistryKey::ImplDeleter::operator()(Impl* impl) const noexcept {
    delete impl;
}

CRegistryKey CRegistryKey::OpenCurrentUser(std::string_view path, KeyAccess access) {
    return CRegistryKey(Own(OpenUnder(HKEY_CURRENT_USER, path, access), access));
}

CRegistryKey CRegistryKey::CreateCurrentUser(std::string_view path) {
    return CRegistryKey(Own(CreateUnder(HKEY_CURRENT_USER, path), KeyAccess::kFull));
}

// A closed parent gives a closed result, so calls can be chained and only the last key checked.
CRegistryKey CRegistryKey::OpenSubKey(std::string_view path, KeyAccess access) const {
    return CRegistryKey(
        Own(impl_ != nullptr ? OpenUnder(impl_->key, path, access) : nullptr, access));
}

CRegistryKey CRegistryKey::CreateSubKey(std::string_view path) const {
    const bool writable = impl_ != nullptr && impl_->access == KeyAccess::kFull;
    return CRegistryKey(Own(writable ? CreateUnder(impl_->key, path) : nullptr, KeyAccess::kFull));
}

// Passing null data asks for type and size only. If the value exceeds capacity the call fails, but
// type and size are already set, so the caller can retry with a larger buffer. A missing value
// leaves both untouched.
bool CRegistryKey::QueryValue(std::string_view name, uint32_t& type, void* data, size_t capacity,
                              size_t& size) const {
    if (impl_ == nullptr) {
        return false;
    }
    const std::string valueName(name);
    DWORD valueType = 0;
    DWORD valueSize = 0;
    if (RegQueryValueExA(impl_->key, valueName.c_str(), nullptr, &valueType, nullptr, &valueSize) !=
        ERROR_SUCCESS) {
        return false;
    }
    type = valueType;
    size = valueSize;
    if (data == nullptr) {
        return true;
    }
    if (valueSize > capacity) {
        return false;
    }
    // The system leaves a too-small buffer undefined, so read into our own.
    std::vector<BYTE> bytes(valueSize + 1u);
    // The extra byte gives even an empty value a real buffer; with a null pointer the call would
    // only report the size.
    DWORD readSize = static_cast<DWORD>(bytes.size());
    // The value may change between the two calls, so capacity is checked again: growth from 4 to 5
    // bytes still fits this buffer, but not a capacity of 4.
    if (RegQueryValueExA(impl_->key, valueName.c_str(), nullptr, &valueType, bytes.data(),
                         &readSize) != ERROR_SUCCESS ||
        readSize > capacity) {
        return false;
    }
    type = valueType;
    size = readSize;
    if (readSize > 0) {
        std::memcpy(data, bytes.data(), readSize);
    }
    return true;
}

bool CRegistryKey::SetValue(std::string_view name, uint32_t type, const void* data,
                            size_t size) const {
    // The system call takes a 32-bit size, so a larger one is refused rather than cut off by the
    // cast below.
    if (impl_ == nullptr || size > MAXDWORD) {
        return false;
    }
    return RegSetValueExA(impl_->key, std::string(name).c_str(), 0, type,
                          static_cast<const BYTE*>(data),
                          static_cast<DWORD>(size)) == ERROR_SUCCESS;
}

bool CRegistryKey::DeleteValue(std::string_view name) const {
    return impl_ != nullptr &&
           RegDeleteValueA(impl_->key, std::string(name).c_str()) == ERROR_SUCCESS;
}

// Removes the named key with everything below it. An empty path is refused, so that the call
// cannot be aimed at this key's own contents.
bool CRegistryKey::DeleteTree(std::string_view path) const {
    return impl_ != nullptr && impl_->access == KeyAccess::kFull && !path.empty() &&
           RegDeleteTreeA(impl_->key, std::string(path).c_str()) == ERROR_SUCCESS;
}

bool CRegistryKey::Flush() const {
    // The system writes the registry to disk by itself.
    return impl_ != nullptr;
}

} // namespace vexlor::platform
