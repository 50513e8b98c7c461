/*
 * Both directions convert into a local string first, so a failed conversion or length check leaves
 * nothing half-written.
 */
#include "api/WideText.h"

#include <algorithm>
#include <cwchar>

#include "platform/TextCodec.h"

namespace vexlor {

std::optional<std::string> NarrowFromWide(const wchar_t* wide) {
    if (wide == nullptr) {
        return std::nullopt;
    }
    std::string narrow;
    // The limit counts converted bytes, not wide characters: 1022 pass, 1023 are refused.
    if (!platform::WideToNarrow(std::wstring_view(wide), narrow) ||
        narrow.size() > kMaxNarrowTextBytes) {
        return std::nullopt;
    }
    return narrow;
}

bool WideFromNarrow(std::string_view narrow, wchar_t* buffer, size_t capacity) {
    std::wstring wide;
    // Equality fails too, keeping room for the terminator: capacity 4 takes three characters,
    // capacity 0 none.
    if (buffer == nullptr || !platform::NarrowToWide(narrow, wide) || wide.size() >= capacity) {
        return false;
    }
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = L'\0';
    return true;
}

} // namespace vexlor
