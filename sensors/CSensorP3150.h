// CSensorP3150: the namesake camera, 640 x 512 monochrome, run entirely by
// the camera's FPGA. Exposure is a 24-bit count of a 6.25 MHz clock in FPGA
// registers 0xE2-0xE4 (raw = 6.25 x (us - 1)), gain one byte in 0x92. No
// colour gains, black level, cooler or temperature; mirroring is left to the
// image pipeline and trigger handling to the engine.
#pragma once

#include "sensors/FpgaRegisterGroup.h"

namespace vexlor {

class CSensorP3150 final : public CFpgaRegisterSensor {
public:
    CSensorP3150(CControllerBase* controller, uint8_t i2cAddress);

    // Clamped to the raw range, then written.
    int SetRawExposure(uint32_t value) override;
    // Units of 0.1 ms, clamped to 1-10000, through the exposure conversion.
    int SetExposureTime(uint32_t time) override;
    // Seconds, clamped to 0.000001-2.684, through the exposure conversion.
    int SetRealExposureTime(double seconds) override;

private:
    // Microseconds to raw units, clamped to the raw range, programmed.
    int ProgramMicroseconds(uint64_t microseconds);
};

} // namespace vexlor
