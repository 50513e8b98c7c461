// The typed helpers of CRegistryKey, built on the raw value operations that
// each OS backend provides.
#include <cstring>
#include <vector>

#include "platform/Registry.h"

namespace vexlor::platform {

std::optional<uint32_t> CRegistryKey::QueryDword(std::string_view name) const {
    uint8_t bytes[4];
    uint32_t type = 0;
    size_t size = 0;
    if (!QueryValue(name, type, bytes, sizeof bytes, size) || type != kRegDword ||
        size != sizeof bytes) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

bool CRegistryKey::QueryBinary(std::string_view name, void* data, size_t size) const {
    // Read into a buffer of our own, so that a value of another type or size
    // never touches the caller's bytes.
    std::vector<uint8_t> bytes(size);
    uint32_t type = 0;
    size_t actual = 0;
    if (!QueryValue(name, type, bytes.data(), bytes.size(), actual) || type != kRegBinary ||
        actual != size) {
        return false;
    }
    if (size > 0) {
        std::memcpy(data, bytes.data(), size);
    }
    return true;
}

bool CRegistryKey::SetDword(std::string_view name, uint32_t value) const {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return SetValue(name, kRegDword, bytes, sizeof bytes);
}

bool CRegistryKey::SetBinary(std::string_view name, const void* data, size_t size) const {
    return SetValue(name, kRegBinary, data, size);
}

} // namespace vexlor::platform
