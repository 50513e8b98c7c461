// CSensorP3150: the namesake camera, 640 x 512 monochrome, run entirely by
// the camera's FPGA. Exposure is a 24-bit count of a 6.25 MHz clock in FPGA
// registers 0xE2-0xE4 (raw = 6.25 x (us - 1)), gain one byte in 0x92. No
// colour gains, black level, cooler or temperature; mirroring is left to the
// image pipeline and trigger handling to the engine.
#pragma once

#include "sensors/CSensorBase.h"

namespace vexlor {

class CSensorP3150 final : public CSensorBase {
public:
    CSensorP3150(CControllerBase* controller, uint8_t i2cAddress);

    int CheckSensor() override { return 1; }
    int InitSensor() override;
    int SetWindow(int x, int width, int y, int height, int subSampleMode) override;
    int SetDataBits(int) override { return 1; }
    int SetRawExposure(uint32_t value) override;
    int GetRawExposure(uint32_t* value) override;
    int SetGain(int code) override;
    int GetGain(int* code) override;
    int SetExposureTime(uint32_t time) override;
    int SetMirrorV(int flag) override;
    int SetMirrorH(int flag) override;
    int SensorCommand(int, void*) override { return 1; }
    int WriteRegister(int address, int value) override;
    int ReadRegister(int address, int* value) override;
    int SetRealExposureTime(double seconds) override;

private:
    // Microseconds to raw units, clamped to the raw range, programmed.
    int ProgramMicroseconds(uint64_t microseconds);
};

} // namespace vexlor
