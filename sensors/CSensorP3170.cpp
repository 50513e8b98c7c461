#include "sensors/CSensorP3170.h"

#include "sensors/ExposureMath.h"

namespace vexlor {

CSensorP3170::CSensorP3170(CControllerBase* controller, uint8_t i2cAddress)
    : CFpgaRegisterSensor(controller, i2cAddress) {
    FillAreaCamera(320, 256);
}

// Writes the three bytes as given (no clamp, nothing stored) and reports 0.
int CSensorP3170::SetRawExposure(uint32_t value) {
    WriteRawExposure(value);
    return 0;
}

int CSensorP3170::SetExposureTime(uint32_t time) {
    settings_.ExposureTime.Current = static_cast<int32_t>(time);
    // raw = t / 10 x 6250 with no offset and no clamp; only the low 24 bits
    // reach the registers.
    const double raw = TruncateTolerant(time / 10.0 * settings_.PixelClock);
    return SetRawExposure(static_cast<uint32_t>(static_cast<uint64_t>(raw)));
}

} // namespace vexlor
