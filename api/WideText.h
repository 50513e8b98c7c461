// The wide-character forms of the exports that take a path: they convert the
// path and call the narrow form.
#pragma once

#include <array>
#include <cstdint>

#include "api/CVexlor.h"
#include "platform/WideText.h"
#include "vexlor/VexlorSdk.h"

namespace vexlor {

// A converted path has at most this many bytes, terminator included.
inline constexpr size_t kNarrowPathBytes = 1023;

// Converts the wide path and returns narrow(object, path); when the path
// cannot be converted or does not fit, records VEXLOR_ERR_FILE_WRITE and
// returns 0.
template <typename Narrow>
int32_t WithNarrowPath(CVexlor& object, const wchar_t* widePath, Narrow narrow) {
    std::array<char, kNarrowPathBytes + 1> path{};
    if (!platform::WideToNarrow(widePath, path.data(), kNarrowPathBytes)) {
        object.RecordError(VEXLOR_ERR_FILE_WRITE);
        return 0;
    }
    return narrow(object, path.data());
}

} // namespace vexlor
