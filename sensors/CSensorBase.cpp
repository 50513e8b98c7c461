/*
 * Supplies the starting behaviour of a sensor class: operations it does not override mostly report
 * "not supported", while ranges, stored values and support flags come from the settings_ block
 * without any hardware access. Some of those block answers stay off until the derived class calls
 * UseCommonGetters; the rest read the block at once, many returning its support flag as their
 * result. The routines at the end reach FPGA registers through controller_ and take their pauses
 * from clock_. SetModelCode has to run before PulseLatch, which picks its register by that code.
 */
#include "sensors/CSensorBase.h"

#include "platform/SharedMemory.h"
#include "platform/TimerResolution.h"

namespace vexlor {

namespace {

// Writes a getter's value; a null out-parameter fails the getter.
int Deliver(int* out, int32_t value) {
    if (out == nullptr) {
        return 0;
    }
    *out = value;
    return 1;
}

// The Has... flag getters: the value goes out only when the out-parameter is
// there, and the result is the flag either way but 0 for a null pointer.
int DeliverWithFlag(int* out, int32_t value, int32_t flag) {
    if (out == nullptr) {
        return 0;
    }
    *out = value;
    return flag;
}

// Counterpart of DeliverWithFlag for doubles. With flag 0 the value is still written but the
// result is 0, so callers must go by the result and not by a changed variable.
int DeliverReal(double* out, double value, int32_t flag) {
    if (out == nullptr) {
        return 0;
    }
    *out = value;
    return flag;
}

} // namespace

// The controller may be null; the hardware routines below test for it on entry. clock_ starts at
// the system clock and SetWaitClock takes a reference, so the waits use it without a null check.
CSensorBase::CSensorBase(CControllerBase* controller, uint8_t i2cAddress)
    : controller_(controller), i2cAddress_(i2cAddress), clock_(&SystemWaitClock()) {}

// Leaves controller_ alone, because the sensor only borrows it.
CSensorBase::~CSensorBase() = default;

// Only stores the code. Until it is set modelCode_ is 0, and PulseLatch then uses register 108.
void CSensorBase::SetModelCode(int code) {
    modelCode_ = code;
}

// Replaces the whole word and sends nothing to the hardware. To add one flag, combine it with the
// present value, for example GetModeFlags() | kModeVendorPath; passing the flag alone drops the
// others.
void CSensorBase::SetModeFlags(int flags) {
    modeFlags_ = flags;
}

int CSensorBase::GetModeFlags() {
    return modeFlags_;
}

// ---- The "not supported" stubs. ----
int CSensorBase::CheckSensor() {
    return 0;
}
int CSensorBase::InitSensor() {
    return 0;
}
int CSensorBase::RecoverSensor() {
    return 0;
}
int CSensorBase::ResetSensor() {
    return 0;
}
int CSensorBase::SetWindow(int, int, int, int, int) {
    return 0;
}
int CSensorBase::SetTriggerMode(int) {
    return 0;
}
// Like the other stub getters, this leaves the out-parameter untouched, so a caller that ignores
// the 0 keeps whatever its variable held before.
int CSensorBase::GetTriggerMode(int*) {
    return 0;
}
int CSensorBase::SetTriggerOption(int) {
    return 0;
}
int CSensorBase::ResetTriggerLogic() {
    return 0;
}
int CSensorBase::HasTriggerOption() {
    return 0;
}
int CSensorBase::SetDataBits(int) {
    return 0;
}
int CSensorBase::SetRawExposure(uint32_t) {
    return 0;
}
int CSensorBase::GetRawExposure(uint32_t*) {
    return 0;
}
int CSensorBase::SetGain(int) {
    return 0;
}
int CSensorBase::GetGain(int*) {
    return 0;
}
int CSensorBase::SetColorGainR(int) {
    return 0;
}
int CSensorBase::GetColorGainR(int*) {
    return 0;
}
int CSensorBase::SetColorGainG1(int) {
    return 0;
}
int CSensorBase::GetColorGainG1(int*) {
    return 0;
}
int CSensorBase::SetColorGainG2(int) {
    return 0;
}
int CSensorBase::GetColorGainG2(int*) {
    return 0;
}
int CSensorBase::SetColorGainB(int) {
    return 0;
}
int CSensorBase::GetColorGainB(int*) {
    return 0;
}
int CSensorBase::SetChannelGain(int, int) {
    return 0;
}
int CSensorBase::GetChannelGain(int, int*) {
    return 0;
}
int CSensorBase::GetChannelGainMin(int*) {
    return 0;
}
int CSensorBase::GetChannelGainMax(int*) {
    return 0;
}
int CSensorBase::GetChannelGainDefault(int*) {
    return 0;
}
int CSensorBase::SetChannelOffset(int, int) {
    return 0;
}
int CSensorBase::GetChannelOffset(int, int*) {
    return 0;
}
int CSensorBase::GetChannelOffsetMin(int*) {
    return 0;
}
int CSensorBase::GetChannelOffsetMax(int*) {
    return 0;
}
int CSensorBase::GetChannelOffsetDefault(int*) {
    return 0;
}
// The black-level getters answer from settings_.BlackLevel, but this setter does not. A class that
// marks the group as supported must override it, or HasBlackLevel says yes while each set fails.
int CSensorBase::SetBlackLevel(int) {
    return 0;
}
// The same split applies here: the range and stored step come from settings_.GainStep, while
// setting the step needs an override.
int CSensorBase::SetGainStep(int) {
    return 0;
}
int CSensorBase::GetGainStep(int*) {
    return 0;
}
int CSensorBase::GetGainStepLabel(int, char*) {
    return 0;
}
// GetExposureTime reports settings_.ExposureTime.Current, so an override has to store the accepted
// time there if that getter is to follow it.
int CSensorBase::SetExposureTime(uint32_t) {
    return 0;
}
int CSensorBase::SetMirrorV(int) {
    return 0;
}
int CSensorBase::SetMirrorH(int) {
    return 0;
}
int CSensorBase::SensorCommand(int, void*) {
    return 0;
}
int CSensorBase::WriteRegister(int, int) {
    return 0;
}
int CSensorBase::ReadRegister(int, int*) {
    return 0;
}
int CSensorBase::WriteRegisterWhenIdle(int, int) {
    return 0;
}
int CSensorBase::ReadRegisterWhenIdle(int, int*) {
    return 0;
}
int CSensorBase::Reserved1() {
    return 0;
}
int CSensorBase::Reserved2() {
    return 0;
}
int CSensorBase::Reserved3() {
    return 0;
}
int CSensorBase::Reserved4() {
    return 0;
}
int CSensorBase::Reserved5() {
    return 0;
}
int CSensorBase::SetClockMode(int) {
    return 0;
}
int CSensorBase::GetClockMode(int*) {
    return 0;
}
int CSensorBase::ReservedClock1() {
    return 0;
}
int CSensorBase::ReservedClock2() {
    return 0;
}
int CSensorBase::SetCorrectionMode(int) {
    return 0;
}
int CSensorBase::GetCorrectionMode(int*) {
    return 0;
}
int CSensorBase::HasCooler() {
    return 0;
}
int CSensorBase::GetCooler() {
    return 0;
}
int CSensorBase::SetCooler(int) {
    return 0;
}
int CSensorBase::HasTemperature() {
    return 0;
}
int CSensorBase::GetTemperature(double*) {
    return 0;
}
int CSensorBase::HasAuxSwitch() {
    return 0;
}
int CSensorBase::GetAuxSwitch(int*) {
    return 0;
}
int CSensorBase::SetAuxSwitch(int) {
    return 0;
}
int CSensorBase::ReceiveText(char*, int) {
    return 0;
}
int CSensorBase::SendText(const char*, int) {
    return 0;
}
int CSensorBase::HasSensorMode() {
    return 0;
}
int CSensorBase::GetSensorMode(int*) {
    return 0;
}
int CSensorBase::SetSensorMode(int) {
    return 0;
}
int CSensorBase::HasTargetTemperature() {
    return 0;
}
int CSensorBase::ReservedTemperature1() {
    return 0;
}
int CSensorBase::ReservedTemperature2() {
    return 0;
}
int CSensorBase::GetTargetTemperature(int*) {
    return 0;
}
int CSensorBase::SetTargetTemperature(int) {
    return 0;
}
// HasRealExposureTime depends on RealExposureSupported in the block and not on this method, so a
// class that sets the flag must override the setter as well.
int CSensorBase::SetRealExposureTime(double) {
    return 0;
}
int CSensorBase::HasShortExposureMode() {
    return 0;
}
int CSensorBase::GetShortExposureMode(int*) {
    return 0;
}
int CSensorBase::SetShortExposureMode(int) {
    return 0;
}
int CSensorBase::CheckFirmwareLevel(int, int, int) {
    return 0;
}
int CSensorBase::GetVersionInfo(int32_t*, int16_t*, char*, char*) {
    return 0;
}
int CSensorBase::HasGainMode() {
    return 0;
}
int CSensorBase::SetGainMode(int) {
    return 0;
}
int CSensorBase::HasGainModeLock() {
    return 0;
}
int CSensorBase::SetGainModeLock(int) {
    return 0;
}
// These hooks return nothing, so a caller cannot tell the empty default from an override.
void CSensorBase::RestartStream() {}
void CSensorBase::ResyncStream() {}
void CSensorBase::OnCaptureStart() {}
void CSensorBase::OnCaptureStop() {}

// ---- Values that are not features: -1 means unknown. ----
int CSensorBase::GetGainMode() {
    return -1;
}
int CSensorBase::GetGainModeLock() {
    return -1;
}

// ---- The common getters: the stub until a class takes them over. ----
int CSensorBase::GetWindow(int* x, int* width, int* y, int* height, int* subSampleMode) {
    if (!commonGetters_ || x == nullptr || width == nullptr || y == nullptr || height == nullptr ||
        subSampleMode == nullptr) {
        return 0;
    }
    *x = settings_.WindowX;
    *width = settings_.WindowWidth;
    *y = settings_.WindowY;
    *height = settings_.WindowHeight;
    *subSampleMode = settings_.SubSampleMode;
    return 1;
}
// While commonGetters_ is false the result is 0 and the out-parameter is not touched, even if the
// block already holds a range. The other common getters below follow the same pattern.
int CSensorBase::GetRawExposureMin(int* value) {
    return commonGetters_ ? Deliver(value, settings_.RawExposure.Min) : 0;
}
int CSensorBase::GetRawExposureMax(int* value) {
    return commonGetters_ ? Deliver(value, settings_.RawExposure.Max) : 0;
}
int CSensorBase::GetRawExposureDefault(int* value) {
    return commonGetters_ ? Deliver(value, settings_.RawExposure.Default) : 0;
}
int CSensorBase::GetGainMin(int* value) {
    return commonGetters_ ? Deliver(value, settings_.Gain.Min) : 0;
}
int CSensorBase::GetGainMax(int* value) {
    return commonGetters_ ? Deliver(value, settings_.Gain.Max) : 0;
}
int CSensorBase::GetGainDefault(int* value) {
    return commonGetters_ ? Deliver(value, settings_.Gain.Default) : 0;
}
// The four colour channels report the red channel's limits.
int CSensorBase::GetColorGainMin(int* value) {
    return commonGetters_ ? Deliver(value, settings_.ColorGainR.Min) : 0;
}
int CSensorBase::GetColorGainMax(int* value) {
    return commonGetters_ ? Deliver(value, settings_.ColorGainR.Max) : 0;
}
int CSensorBase::GetColorGainDefault(int* value) {
    return commonGetters_ ? Deliver(value, settings_.ColorGainR.Default) : 0;
}
// Returns the stored time and does not ask the sensor. In units of 0.1 ms, a stored 250 means 25
// ms.
int CSensorBase::GetExposureTime(int* value) {
    return commonGetters_ ? Deliver(value, settings_.ExposureTime.Current) : 0;
}
int CSensorBase::GetExposureTimeMin(int* value) {
    return commonGetters_ ? Deliver(value, settings_.ExposureTime.Min) : 0;
}
int CSensorBase::GetExposureTimeMax(int* value) {
    return commonGetters_ ? Deliver(value, settings_.ExposureTime.Max) : 0;
}
int CSensorBase::GetExposureTimeDefault(int* value) {
    return commonGetters_ ? Deliver(value, settings_.ExposureTime.Default) : 0;
}
int CSensorBase::GetMirrorV(int* flag) {
    return commonGetters_ ? Deliver(flag, settings_.MirrorV) : 0;
}
int CSensorBase::GetMirrorH(int* flag) {
    return commonGetters_ ? Deliver(flag, settings_.MirrorH) : 0;
}

// ---- Feature groups answered from the block by every class. ----
int CSensorBase::HasBlackLevel() {
    return settings_.BlackLevel.Supported;
}
// Works without UseCommonGetters; the block's own flag decides the result. With Current 12 and
// Supported 1 it writes 12 and returns 1; with Supported 0 it still writes 12 but returns 0.
int CSensorBase::GetBlackLevel(int* value) {
    return DeliverWithFlag(value, settings_.BlackLevel.Current, settings_.BlackLevel.Supported);
}
int CSensorBase::GetBlackLevelMin(int* value) {
    return DeliverWithFlag(value, settings_.BlackLevel.Min, settings_.BlackLevel.Supported);
}
int CSensorBase::GetBlackLevelMax(int* value) {
    return DeliverWithFlag(value, settings_.BlackLevel.Max, settings_.BlackLevel.Supported);
}
int CSensorBase::GetBlackLevelDefault(int* value) {
    return DeliverWithFlag(value, settings_.BlackLevel.Default, settings_.BlackLevel.Supported);
}
int CSensorBase::HasGainStep() {
    return settings_.GainStep.Supported;
}
int CSensorBase::GetGainStepMin(int* value) {
    return DeliverWithFlag(value, settings_.GainStep.Min, settings_.GainStep.Supported);
}
int CSensorBase::GetGainStepMax(int* value) {
    return DeliverWithFlag(value, settings_.GainStep.Max, settings_.GainStep.Supported);
}
int CSensorBase::GetGainStepDefault(int* value) {
    return DeliverWithFlag(value, settings_.GainStep.Default, settings_.GainStep.Supported);
}
// Gives the step held in the block, whereas GetGainStep is a stub until a class overrides it.
int CSensorBase::GetGainStepStored(int* value) {
    return DeliverWithFlag(value, settings_.GainStep.Current, settings_.GainStep.Supported);
}
int CSensorBase::GetMirrorVDefault() {
    return settings_.MirrorVDefault;
}
int CSensorBase::GetMirrorHDefault() {
    return settings_.MirrorHDefault;
}
int CSensorBase::GetMirrorVNative() {
    return settings_.MirrorVNative;
}
int CSensorBase::GetMirrorHNative() {
    return settings_.MirrorHNative;
}
// Hands out a copy of the block, so later changes to settings_ do not show in it; Settings() gives
// the live block instead.
int CSensorBase::GetSettings(SensorSettings* out) {
    if (out == nullptr) {
        return 0;
    }
    *out = settings_;
    return 1;
}
int CSensorBase::HasRealExposureTime() {
    return settings_.RealExposureSupported;
}
int CSensorBase::GetRealExposureTimeMin(double* seconds) {
    return DeliverReal(seconds, settings_.RealExposureMin, settings_.RealExposureSupported);
}
int CSensorBase::GetRealExposureTimeMax(double* seconds) {
    return DeliverReal(seconds, settings_.RealExposureMax, settings_.RealExposureSupported);
}
int CSensorBase::GetRealExposureTimeDefault(double* seconds) {
    return DeliverReal(seconds, settings_.RealExposureDefault, settings_.RealExposureSupported);
}
int CSensorBase::GetRealExposureTime(double* seconds) {
    return DeliverReal(seconds, settings_.RealExposureCurrent, settings_.RealExposureSupported);
}

// ---- Shared routines. ----
int CSensorBase::WaitBusIdle(uint32_t timeoutMs) {
    if (controller_ == nullptr) {
        return 0;
    }
    const uint32_t start = clock_->Now();
    for (;;) {
        // The preset has bit 7 set, the busy pattern, so a status that was not filled in does not
        // look idle.
        uint8_t status = 0xAA;
        if (controller_->ReadFpgaReg(2, &status) != 0 && (status & 0x80) == 0) {
            return 1;
        }
        if (clock_->Now() - start >= timeoutMs) {
            return 0;
        }
        clock_->Pause(2);
    }
}

// Address and value are cut to one byte, and the comparison uses the cut value: 0x1FF is written
// and expected back as 0xFF. This suits only registers that read back what was written to them.
int CSensorBase::WriteFpgaVerified(int address, int value) {
    if (controller_ == nullptr) {
        return 0;
    }
    const auto reg = static_cast<uint8_t>(address);
    const auto byte = static_cast<uint8_t>(value);
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (controller_->WriteFpgaReg(reg, byte) != 0) {
            // Gives the register time to take the value before it is read back.
            clock_->Pause(5);
            uint8_t readBack = 0;
            if (controller_->ReadFpgaReg(reg, &readBack) != 0 && readBack == byte) {
                return 1;
            }
        }
        // Reached after a failed write, a failed read or a mismatch. If every attempt writes but
        // none matches, the pauses add up to 10 x (5 + 5) = 100 ms before the 0.
        clock_->Pause(5);
    }
    return 0;
}

int CSensorBase::PulseLatch() {
    if (controller_ == nullptr) {
        return 0;
    }
    // Model code 103 gives the sequence 150 = 1, 150 = 0; a code such as 100 gives the same pulse
    // on 108.
    const uint8_t reg = (modelCode_ == 103 || modelCode_ == 115) ? 150 : 108;
    controller_->WriteFpgaReg(reg, 1);
    clock_->Pause(1);
    controller_->WriteFpgaReg(reg, 0);
    // Spaces the falling edge from whatever register access the caller makes next.
    clock_->Pause(1);
    return 1;
}

int CSensorBase::ResetAndWaitReady() {
    if (controller_ == nullptr) {
        return 0;
    }
    constexpr uint8_t kResetRegister = 129;
    // The register written for the reset is also the one read for status. A failed read counts as
    // not ready, so the loop below simply tries again.
    const auto ready = [this] {
        uint8_t status = 0;
        return controller_->ReadFpgaReg(kResetRegister, &status) != 0 && (status & 0x02) != 0;
    };
    // A head that is already ready is left running, so calling this again costs one read and no
    // reset.
    if (ready()) {
        return 1;
    }
    // Lives until the function returns, so the finer timer covers the reset pulse and the polling
    // and is given back on both outcomes.
    const platform::CTimerResolution fine(1);
    controller_->WriteFpgaReg(kResetRegister, 1);
    clock_->Pause(100);
    controller_->WriteFpgaReg(kResetRegister, 0);
    clock_->Pause(100);
    // The clock starts after the pulse, so its 200 ms come on top of the 5000 ms limit.
    const uint32_t start = clock_->Now();
    for (;;) {
        if (ready()) {
            platform::DebuggerOutput("::SerReset:: VD is ready.\r\n");
            return 1;
        }
        // Tested after ready(), so a head that comes up during the last pause still counts as a
        // success.
        if (clock_->Now() - start >= 5000) {
            platform::DebuggerOutput("::SerReset:: failure.\r\n");
            return 0;
        }
        clock_->Pause(100);
    }
}

// A cached 0 stands for "not read yet". A failed read leaves it at 0 and the next call tries
// again; once a nonzero version is stored, the controller is no longer asked.
uint16_t CSensorBase::FirmwareVersion() {
    if (firmwareVersion_ == 0 && controller_ != nullptr) {
        uint16_t version = 0;
        if (controller_->ReadFpgaVersion(&version) != 0) {
            firmwareVersion_ = version;
        }
    }
    return firmwareVersion_;
}

} // namespace vexlor
