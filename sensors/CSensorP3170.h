// CSensorP3170: a 320 x 256 area camera of the FPGA-register group with the
// namesake's register layout. Its exposure setters report failure (0) even
// though the exposure registers are written and the exposure time stored;
// callers rely on that answer as it is. No real-exposure support.
#pragma once

#include "sensors/FpgaRegisterGroup.h"

namespace vexlor {

class CSensorP3170 final : public CFpgaRegisterSensor {
public:
    CSensorP3170(CControllerBase* controller, uint8_t i2cAddress);

    // Writes the three bytes as given (no clamp, nothing stored); 0.
    int SetRawExposure(uint32_t value) override;
    // Stores the time, writes raw = t / 10 x 6250; reports SetRawExposure's 0.
    int SetExposureTime(uint32_t time) override;
};

} // namespace vexlor
