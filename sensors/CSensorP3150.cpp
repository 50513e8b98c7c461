/*
 * Turns exposure requests in 0.1 ms units or in seconds into the camera's raw count. Both setters
 * clamp their input, convert it to whole microseconds and meet in ProgramMicroseconds, which
 * clamps once more in raw units before SetRawExposure writes the registers. The stored exposure
 * time changes only after that path reports success, and both stored forms change together.
 */
#include "sensors/CSensorP3150.h"

#include <cmath>

#include "sensors/ExposureMath.h"

namespace vexlor {

CSensorP3150::CSensorP3150(CControllerBase* controller, uint8_t i2cAddress)
    : CFpgaRegisterSensor(controller, i2cAddress) {
    FillAreaCamera(640, 512);
    settings_.RealExposureMin = 0.000001;
    settings_.RealExposureMax = 2.684;
    settings_.RealExposureCurrent = 0.01;
    settings_.RealExposureDefault = 0.01;
    settings_.RealExposureSupported = 1;
}

int CSensorP3150::SetRawExposure(uint32_t value) {
    const auto max = static_cast<uint32_t>(settings_.RawExposure.Max);
    WriteRawExposure(value > max ? max : value);
    return 1;
}

int CSensorP3150::ProgramMicroseconds(uint64_t microseconds) {
    // One raw unit is 0.16 us; the first microsecond is not counted.
    const double raw =
        TruncateTolerant(static_cast<double>(microseconds) / 1000.0 * settings_.PixelClock - 6.25);
    // The default 10 ms is 10000 us: 10 x 6250 - 6.25 = 62493.75, truncated to 62493.
    const auto min = static_cast<uint32_t>(settings_.RawExposure.Min);
    const auto max = static_cast<uint32_t>(settings_.RawExposure.Max);
    uint32_t value = min;
    // The limits are compared as doubles before the cast, because 0 us gives -6.25 and converting
    // a negative double to unsigned is undefined.
    if (raw >= static_cast<double>(max)) {
        value = max;
    } else if (raw > static_cast<double>(min)) {
        value = static_cast<uint32_t>(raw);
    }
    return SetRawExposure(value) != 0 ? 1 : 0;
}

int CSensorP3150::SetExposureTime(uint32_t time) {
    const auto min = static_cast<uint32_t>(settings_.ExposureTime.Min);
    const auto max = static_cast<uint32_t>(settings_.ExposureTime.Max);
    const uint32_t t = time < min ? min : (time > max ? max : time);
    if (ProgramMicroseconds(uint64_t{t} * 100) == 0) {
        return 0;
    }
    settings_.ExposureTime.Current = static_cast<int32_t>(t);
    settings_.RealExposureCurrent = t / 10000.0;
    return 1;
}

int CSensorP3150::SetRealExposureTime(double seconds) {
    // NaN fails both range comparisons below, so it would pass unclamped into the integer
    // conversion.
    if (std::isnan(seconds)) {
        return 0;
    }
    if (seconds < settings_.RealExposureMin) {
        seconds = settings_.RealExposureMin;
    } else if (seconds > settings_.RealExposureMax) {
        seconds = settings_.RealExposureMax;
    }
    if (ProgramMicroseconds(SecondsToMicroseconds(seconds)) == 0) {
        return 0;
    }
    settings_.RealExposureCurrent = seconds;
    settings_.ExposureTime.Current = SecondsToExposureUnits(seconds);
    return 1;
}

} // namespace vexlor
