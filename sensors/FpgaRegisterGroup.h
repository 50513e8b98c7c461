// CFpgaRegisterSensor: the FPGA-register camera group, cameras whose sensor
// the FPGA runs, so that every setting is a byte in the FPGA register bank.
// The group shares one register layout (gain in 0x92, a 24-bit raw exposure
// in 0xE2-0xE4, camera ready in 0x16), register access through the FPGA
// path, store-only mirror setters (the image pipeline mirrors), and the
// namesake's power-up sequence and window rule, which its classes keep or
// replace.
#pragma once

#include <cstdint>

#include "sensors/CSensorBase.h"

namespace vexlor {

class CFpgaRegisterSensor : public CSensorBase {
public:
    static constexpr int kReadyRegister = 0x16;
    static constexpr int kGainRegister = 0x92;
    static constexpr int kExposureRegisters[3] = {0xE2, 0xE3, 0xE4}; // bits 0-7, 8-15, 16-23

    CFpgaRegisterSensor(CControllerBase* controller, uint8_t i2cAddress);

    int CheckSensor() override { return 1; }
    // Power-up: wait for the camera-ready register (10 polls, 1000 ms apart,
    // then go on regardless), adopt the camera's raw exposure as current and
    // default, apply the default gain, the mirror defaults and the full
    // window. Always 1.
    int InitSensor() override;
    // x and width aligned up to multiples of 4, y and height to multiples of
    // 2; refused (0, window unchanged) when the aligned window leaves the
    // sensor, starts before it or is empty. The sub-sampling mode is not
    // stored and no register is written.
    int SetWindow(int x, int width, int y, int height, int subSampleMode) override;
    int SetDataBits(int) override { return 1; }
    // The three exposure bytes assembled; a byte that cannot be read counts 0.
    int GetRawExposure(uint32_t* value) override;
    // The gain code & 0xFF into 0x92; the stored gain follows on success.
    int SetGain(int code) override;
    // 0x92 read back (value preset 0xAA) and stored on success.
    int GetGain(int* code) override;
    int SetMirrorV(int flag) override;
    int SetMirrorH(int flag) override;
    int SensorCommand(int, void*) override { return 1; }
    int WriteRegister(int address, int value) override;
    int ReadRegister(int address, int* value) override;

protected:
    // Geometry, gain, raw-exposure and exposure-time ranges of an area
    // camera with a 6.25 MHz exposure clock.
    void FillAreaCamera(int32_t width, int32_t height);
    // The three exposure bytes, each with WriteRegister; the results are not
    // examined.
    void WriteRawExposure(uint32_t raw);
};

} // namespace vexlor
