#include "sensors/CSensorP3170.h"

#include "sensors/ExposureMath.h"
#include "sensors/FpgaRegisterGroup.h"

namespace vexlor {

CSensorP3170::CSensorP3170(CControllerBase* controller, uint8_t i2cAddress)
    : CSensorBase(controller, i2cAddress) {
    UseCommonGetters();
    fpga_group::FillAreaCamera(settings_, 320, 256);
}

int CSensorP3170::InitSensor() {
    return fpga_group::StartUp(*this);
}

int CSensorP3170::SetWindow(int x, int width, int y, int height, int) {
    return fpga_group::SetAlignedWindow(*this, x, width, y, height);
}

// Writes the three bytes as given (no clamp, nothing stored) and reports 0.
int CSensorP3170::SetRawExposure(uint32_t value) {
    fpga_group::WriteRawExposure(*this, value);
    return 0;
}

int CSensorP3170::GetRawExposure(uint32_t* value) {
    if (value == nullptr) {
        return 0;
    }
    *value = fpga_group::ReadRawExposure(*this);
    return 1;
}

int CSensorP3170::SetGain(int code) {
    return fpga_group::SetGain(*this, code);
}

int CSensorP3170::GetGain(int* code) {
    return fpga_group::GetGain(*this, code);
}

int CSensorP3170::SetExposureTime(uint32_t time) {
    settings_.ExposureTime.Current = static_cast<int32_t>(time);
    // raw = t / 10 x 6250 with no offset and no clamp; only the low 24 bits
    // reach the registers.
    const double raw = TruncateTolerant(time / 10.0 * settings_.PixelClock);
    return SetRawExposure(static_cast<uint32_t>(static_cast<uint64_t>(raw)));
}

int CSensorP3170::SetMirrorV(int flag) {
    return fpga_group::StoreMirrorV(*this, flag);
}

int CSensorP3170::SetMirrorH(int flag) {
    return fpga_group::StoreMirrorH(*this, flag);
}

int CSensorP3170::WriteRegister(int address, int value) {
    return FpgaPathWrite(address, value);
}

int CSensorP3170::ReadRegister(int address, int* value) {
    return FpgaPathRead(address, value);
}

} // namespace vexlor
