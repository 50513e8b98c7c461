// Conversions between the exposure forms (seconds, microseconds, units of
// 0.1 ms, sensor units) that truncate the way the camera's values mean.
//
// Exposures travel as seconds (exposure / 10000) and come back by
// multiplying and truncating. A product such as 3 x 0.0001 x 10000 lands at
// 2.9999999999999996, one rounding error below the integer it stands for;
// plain truncation would turn exposure 3 into 2 and program the camera for
// the shorter time. Truncation here first lifts a value that lies within a
// tiny tolerance below an integer onto that integer; genuinely fractional
// values still truncate toward zero.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vexlor {

// Truncation toward zero that forgives rounding errors just below an
// integer. The tolerance grows with the magnitude so that it stays above
// the spacing of doubles for every exposure value a camera uses.
inline double TruncateTolerant(double value) {
    const double tolerance = std::max(1e-9, std::fabs(value) * 1e-12);
    return std::trunc(value + tolerance);
}

// Whole microseconds of a non-negative, finite number of seconds. The
// caller has clamped the seconds to its range, so the result fits.
inline uint64_t SecondsToMicroseconds(double seconds) {
    return static_cast<uint64_t>(TruncateTolerant(seconds * 1000000.0));
}

// Units of 0.1 ms of a non-negative, finite number of seconds, saturated to
// the 32-bit field that holds them.
inline int32_t SecondsToExposureUnits(double seconds) {
    const double units = TruncateTolerant(seconds * 10000.0);
    return units >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(units);
}

} // namespace vexlor
