/*
 * Implements the behaviour shared by cameras whose settings are bytes in the FPGA register bank.
 * Derived constructors call FillAreaCamera, whose sensor size and default gain InitSensor later
 * applies, so the ranges must be filled before power-up. Gain and exposure reach the hardware
 * through the virtual WriteRegister and ReadRegister, while window and mirror settings only change
 * settings_.
 */
#include "sensors/FpgaRegisterGroup.h"

namespace vexlor {

CFpgaRegisterSensor::CFpgaRegisterSensor(CControllerBase* controller, uint8_t i2cAddress)
    : CSensorBase(controller, i2cAddress) {
    UseCommonGetters();
}

void CFpgaRegisterSensor::FillAreaCamera(int32_t width, int32_t height) {
    SensorSettings& s = settings_;
    s.SensorWidth = width;
    s.SensorHeight = height;
    s.EffectiveWidth = width;
    s.EffectiveHeight = height;
    s.WindowWidth = width;
    s.WindowHeight = height;
    s.TotalWidth = width;
    s.TotalHeight = height;
    s.Gain = {0, 255, 64, 64, 1};
    s.RawExposure = {0, 0xFFFFFF, 62499, 62499, 1};
    s.ExposureTime = {1, 10000, 100, 100, 0};
    // Clock counts per millisecond, which is why exposure code multiplies milliseconds by it.
    s.PixelClock = 6250;
}

int CFpgaRegisterSensor::InitSensor() {
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Preset to 0 so that a failed read counts as not ready and leads to another poll.
        int ready = 0;
        ReadRegister(kReadyRegister, &ready);
        if (ready != 0) {
            break;
        }
        Clock().Pause(1000);
    }
    uint32_t raw = 0;
    GetRawExposure(&raw);
    settings_.RawExposure.Current = static_cast<int32_t>(raw);
    settings_.RawExposure.Default = static_cast<int32_t>(raw);
    SetGain(settings_.Gain.Default);
    SetMirrorH(settings_.MirrorHDefault);
    SetMirrorV(settings_.MirrorVDefault);
    SetWindow(0, settings_.SensorWidth, 0, settings_.SensorHeight, 0);
    return 1;
}

int CFpgaRegisterSensor::SetWindow(int x, int width, int y, int height, int) {
    // 64-bit arithmetic: the alignment of a value near INT_MAX must not overflow.
    const int64_t ax = (int64_t{x} + 3) & ~int64_t{3};
    // Adding 3 and clearing the low two bits rounds up: x 5 becomes 8 and width 630 becomes 632,
    // which together just fill a 640-pixel sensor.
    const int64_t aw = (int64_t{width} + 3) & ~int64_t{3};
    const int64_t ay = (int64_t{y} + 1) & ~int64_t{1};
    const int64_t ah = (int64_t{height} + 1) & ~int64_t{1};
    if (ax + aw > settings_.SensorWidth || ay + ah > settings_.SensorHeight) {
        return 0;
    }
    // The tests see aligned values, so x -3 has become 0 and is accepted, while -4 stays -4 and is
    // refused.
    if (ax < 0 || ay < 0 || aw <= 0 || ah <= 0) {
        return 0;
    }
    settings_.WindowX = static_cast<int32_t>(ax);
    settings_.WindowY = static_cast<int32_t>(ay);
    settings_.WindowWidth = static_cast<int32_t>(aw);
    settings_.WindowHeight = static_cast<int32_t>(ah);
    return 1;
}

void CFpgaRegisterSensor::WriteRawExposure(uint32_t raw) {
    for (int i = 0; i < 3; ++i) {
        // Low byte first: 62499 is 0xF423, so 0x23, 0xF4 and 0x00 go out. Bits above 23 are
        // dropped.
        WriteRegister(kExposureRegisters[i], static_cast<int>((raw >> (8 * i)) & 0xFF));
    }
}

int CFpgaRegisterSensor::GetRawExposure(uint32_t* value) {
    if (value == nullptr) {
        return 0;
    }
    uint32_t raw = 0;
    for (int i = 0; i < 3; ++i) {
        int byte = 0;
        ReadRegister(kExposureRegisters[i], &byte);
        raw |= static_cast<uint32_t>(byte & 0xFF) << (8 * i);
    }
    *value = raw;
    return 1;
}

int CFpgaRegisterSensor::SetGain(int code) {
    // Codes wrap instead of saturating: 256 becomes 0.
    const int byte = code & 0xFF;
    if (WriteRegister(kGainRegister, byte) == 0) {
        return 0;
    }
    settings_.Gain.Current = byte;
    return 1;
}

int CFpgaRegisterSensor::GetGain(int* code) {
    int value = 0xAA;
    // After a failed read neither the stored gain nor the caller's value changes.
    if (code == nullptr || ReadRegister(kGainRegister, &value) == 0) {
        return 0;
    }
    settings_.Gain.Current = value;
    *code = value;
    return 1;
}

int CFpgaRegisterSensor::SetMirrorV(int flag) {
    settings_.MirrorV = flag;
    return 0;
}

int CFpgaRegisterSensor::SetMirrorH(int flag) {
    settings_.MirrorH = flag;
    return 0;
}

int CFpgaRegisterSensor::WriteRegister(int address, int value) {
    return FpgaPathWrite(address, value);
}

int CFpgaRegisterSensor::ReadRegister(int address, int* value) {
    return FpgaPathRead(address, value);
}

} // namespace vexlor
