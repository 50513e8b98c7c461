// Sub-sample codes: 1 and 17 halve, 2 and 18 quarter, 3 and 19 divide by 8
// the image width and height; every other code keeps the full size.
#pragma once

#include <cstdint>

namespace vexlor {

inline int32_t SubSampleDivisor(int32_t code) {
    switch (code) {
    case 1:
    case 17:
        return 2;
    case 2:
    case 18:
        return 4;
    case 3:
    case 19:
        return 8;
    default:
        return 1;
    }
}

} // namespace vexlor
