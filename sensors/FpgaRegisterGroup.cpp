#include "sensors/FpgaRegisterGroup.h"

namespace vexlor::fpga_group {

void FillAreaCamera(SensorSettings& s, int32_t width, int32_t height) {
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
    s.PixelClock = 6250;
}

int SetGain(CSensorBase& sensor, int code) {
    const int byte = code & 0xFF;
    if (sensor.WriteRegister(kGainRegister, byte) == 0) {
        return 0;
    }
    sensor.Settings().Gain.Current = byte;
    return 1;
}

int GetGain(CSensorBase& sensor, int* code) {
    int value = 0xAA;
    if (code == nullptr || sensor.ReadRegister(kGainRegister, &value) == 0) {
        return 0;
    }
    sensor.Settings().Gain.Current = value;
    *code = value;
    return 1;
}

void WriteRawExposure(CSensorBase& sensor, uint32_t raw) {
    for (int i = 0; i < 3; ++i) {
        sensor.WriteRegister(kExposureRegisters[i], static_cast<int>((raw >> (8 * i)) & 0xFF));
    }
}

uint32_t ReadRawExposure(CSensorBase& sensor) {
    uint32_t raw = 0;
    for (int i = 0; i < 3; ++i) {
        int byte = 0;
        sensor.ReadRegister(kExposureRegisters[i], &byte);
        raw |= static_cast<uint32_t>(byte & 0xFF) << (8 * i);
    }
    return raw;
}

int SetAlignedWindow(CSensorBase& sensor, int x, int width, int y, int height) {
    // 64-bit arithmetic: the alignment of a value near INT_MAX must not overflow.
    const int64_t ax = (int64_t{x} + 3) & ~int64_t{3};
    const int64_t aw = (int64_t{width} + 3) & ~int64_t{3};
    const int64_t ay = (int64_t{y} + 1) & ~int64_t{1};
    const int64_t ah = (int64_t{height} + 1) & ~int64_t{1};
    SensorSettings& s = sensor.Settings();
    if (ax + aw > s.SensorWidth || ay + ah > s.SensorHeight) {
        return 0;
    }
    if (ax < 0 || ay < 0 || aw <= 0 || ah <= 0) {
        return 0;
    }
    s.WindowX = static_cast<int32_t>(ax);
    s.WindowY = static_cast<int32_t>(ay);
    s.WindowWidth = static_cast<int32_t>(aw);
    s.WindowHeight = static_cast<int32_t>(ah);
    return 1;
}

int StartUp(CSensorBase& sensor) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        int ready = 0;
        sensor.ReadRegister(kReadyRegister, &ready);
        if (ready != 0) {
            break;
        }
        sensor.Clock().Pause(1000);
    }
    SensorSettings& s = sensor.Settings();
    uint32_t raw = 0;
    sensor.GetRawExposure(&raw);
    s.RawExposure.Current = static_cast<int32_t>(raw);
    s.RawExposure.Default = static_cast<int32_t>(raw);
    sensor.SetGain(s.Gain.Default);
    sensor.SetMirrorH(s.MirrorHDefault);
    sensor.SetMirrorV(s.MirrorVDefault);
    sensor.SetWindow(0, s.SensorWidth, 0, s.SensorHeight, 0);
    return 1;
}

} // namespace vexlor::fpga_group
