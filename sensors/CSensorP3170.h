// CSensorP3170: a 320 x 256 area camera of the FPGA-register group with the
// namesake's register layout. Its exposure setters report failure (0) even
// though the exposure registers are written and the exposure time stored;
// callers rely on that answer as it is. No real-exposure support.
#pragma once

#include "sensors/CSensorBase.h"

namespace vexlor {

class CSensorP3170 final : public CSensorBase {
public:
    CSensorP3170(CControllerBase* controller, uint8_t i2cAddress);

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
};

} // namespace vexlor
