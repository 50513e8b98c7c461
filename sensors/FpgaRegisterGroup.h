// The FPGA-register camera group: cameras whose sensor the FPGA runs, so
// every setting is a byte in the FPGA register bank. The group shares one
// register layout (gain in 0x92, a 24-bit raw exposure in 0xE2-0xE4, camera
// ready in 0x16), the window alignment rule and the power-up sequence; the
// classes of the group build their operations from these pieces.
#pragma once

#include <cstdint>

#include "sensors/CSensorBase.h"

namespace vexlor::fpga_group {

inline constexpr int kReadyRegister = 0x16;
inline constexpr int kGainRegister = 0x92;
inline constexpr int kExposureRegisters[3] = {0xE2, 0xE3, 0xE4}; // bits 0-7, 8-15, 16-23

// Geometry, gain, raw-exposure and exposure-time ranges of an area camera of
// the group with a 6.25 MHz exposure clock (the block is zero beforehand).
void FillAreaCamera(SensorSettings& settings, int32_t width, int32_t height);

// Gain: the byte code & 0xFF into 0x92; the stored gain follows on success.
int SetGain(CSensorBase& sensor, int code);
// Gain read back from 0x92 (value preset 0xAA), stored on success.
int GetGain(CSensorBase& sensor, int* code);

// The three exposure bytes, each with the sensor's WriteRegister; the
// results are not examined.
void WriteRawExposure(CSensorBase& sensor, uint32_t raw);
// The three exposure bytes assembled; a byte that cannot be read counts 0.
uint32_t ReadRawExposure(CSensorBase& sensor);

// Window rule: x and width aligned up to multiples of 4, y and height to
// multiples of 2; refused (0, window unchanged) when the aligned window
// leaves the sensor or is empty or starts before it. The sub-sampling mode
// is not stored; no register is written.
int SetAlignedWindow(CSensorBase& sensor, int x, int width, int y, int height);

// Power-up: wait for the camera-ready register (10 polls, 1000 ms apart,
// then go on regardless), adopt the camera's raw exposure as current and
// default, apply the default gain and mirror flags and the full window.
// Always 1.
int StartUp(CSensorBase& sensor);

// Store-only mirror setters: the image pipeline mirrors, so the result is 0.
inline int StoreMirrorV(CSensorBase& sensor, int flag) {
    sensor.Settings().MirrorV = flag;
    return 0;
}
inline int StoreMirrorH(CSensorBase& sensor, int flag) {
    sensor.Settings().MirrorH = flag;
    return 0;
}

} // namespace vexlor::fpga_group
