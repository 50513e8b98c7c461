#include "sensors/CSensorP3150.h"

#include <cmath>

#include "sensors/ExposureMath.h"
#include "sensors/FpgaRegisterGroup.h"

namespace vexlor {

CSensorP3150::CSensorP3150(CControllerBase* controller, uint8_t i2cAddress)
    : CSensorBase(controller, i2cAddress) {
    UseCommonGetters();
    fpga_group::FillAreaCamera(settings_, 640, 512);
    settings_.RealExposureMin = 0.000001;
    settings_.RealExposureMax = 2.684;
    settings_.RealExposureCurrent = 0.01;
    settings_.RealExposureDefault = 0.01;
    settings_.RealExposureSupported = 1;
}

int CSensorP3150::InitSensor() {
    return fpga_group::StartUp(*this);
}

int CSensorP3150::SetWindow(int x, int width, int y, int height, int) {
    return fpga_group::SetAlignedWindow(*this, x, width, y, height);
}

int CSensorP3150::SetRawExposure(uint32_t value) {
    const auto max = static_cast<uint32_t>(settings_.RawExposure.Max);
    fpga_group::WriteRawExposure(*this, value > max ? max : value);
    return 1;
}

int CSensorP3150::GetRawExposure(uint32_t* value) {
    if (value == nullptr) {
        return 0;
    }
    *value = fpga_group::ReadRawExposure(*this);
    return 1;
}

int CSensorP3150::SetGain(int code) {
    return fpga_group::SetGain(*this, code);
}

int CSensorP3150::GetGain(int* code) {
    return fpga_group::GetGain(*this, code);
}

int CSensorP3150::ProgramMicroseconds(uint64_t microseconds) {
    // One raw unit is 0.16 us; the first microsecond is not counted.
    const double raw =
        TruncateTolerant(static_cast<double>(microseconds) / 1000.0 * settings_.PixelClock - 6.25);
    const auto min = static_cast<uint32_t>(settings_.RawExposure.Min);
    const auto max = static_cast<uint32_t>(settings_.RawExposure.Max);
    uint32_t value = min;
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

int CSensorP3150::SetMirrorV(int flag) {
    return fpga_group::StoreMirrorV(*this, flag);
}

int CSensorP3150::SetMirrorH(int flag) {
    return fpga_group::StoreMirrorH(*this, flag);
}

int CSensorP3150::WriteRegister(int address, int value) {
    return FpgaPathWrite(address, value);
}

int CSensorP3150::ReadRegister(int address, int* value) {
    return FpgaPathRead(address, value);
}

} // namespace vexlor
