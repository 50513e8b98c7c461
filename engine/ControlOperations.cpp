// The engine's own camera control operations: pixel transfer width, clock
// preset, capture window, exposure with the matching data time-out,
// register and ROM access, internal correction and its parameter, the text
// channel and the sensor command. The forwarding slots are the Pass, Value
// and Field rows of EngineSlots.h.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "engine/CVexlorD3E7Base.h"
#include "sensors/ExposureMath.h"

namespace vexlor {

namespace {

constexpr uint8_t kPixelWidthRegister = 0x3C; // 1: one byte per pixel, 2: two
constexpr uint8_t kP3130WidthRegister = 0x3D;
constexpr uint8_t kWideWidthRegister = 0xA3; // 0x31E0, 0x32D0: 2 for two bytes
// The speed code GetDeviceSpeed has to report before SetClockMode lets mode 2 through.
constexpr int32_t kSuperSpeed = 4;
constexpr uint32_t kLongExposureUnits = 50000; // 5 s in units of 0.1 ms
// Data time-out for exposures up to kLongExposureUnits; longer ones get a time-out worked out from
// the exposure.
constexpr uint32_t kShortDataTimeoutMs = 5000;
constexpr double kLongRealExposureSeconds = 2.0;
// ROM byte that holds the correction mode of product 0x31E0, so that SetInternalCorrection can
// turn the correction on again with the same mode.
constexpr uint16_t kCorrectionRomAddress = 0x1080;
constexpr int kCorrectionRegister = 0x90; // 15 on, 8 off
constexpr int kCorrectionOn = 15;
constexpr int kCorrectionOff = 8;
constexpr int kCorrectionFlagRegister = 0xD1; // bit 0
// The parameter is 16 bits wide and split over two registers that are not adjacent: 0xD1 between
// them holds the on/off flag.
constexpr int kCorrectionParameterLow = 0xD0;
constexpr int kCorrectionParameterHigh = 0xD2;
constexpr int kTextScratchSize = 256;
constexpr int32_t kTextProduct = 0x3180;

// Products whose sensor also learns the data width.
constexpr std::initializer_list<int32_t> kDataBitsProducts = {
    0x3100, 0x31B0, 0x31B4, 0x31C0, 0x31C4, 0x3260, 0x3270,
    0x3280, 0x3290, 0x32A0, 0x32E0, 0x32F0, 0x3300};

} // namespace

// ---- Transfer width and clock ----------------------------------------------

int CVexlorD3E7Base::SetTransferBits(int mode) {
    // Mode 1 selects two bytes per pixel. The width goes to the camera first and SetupTransfer
    // runs after it, so the transfer is never set up for a width the camera did not accept.
    if (controller_ == nullptr) {
        return 0;
    }
    // Products with a register of their own for the width.
    if (productId_ == 0x3130 || IsOneOf(productId_, {0x31E0, 0x32D0})) {
        // This product's register takes the mode number itself, so a mode above 2 is refused
        // before anything is written.
        if (productId_ == 0x3130 && mode > 2) {
            return 0;
        }
        // The two registers are coded differently: for mode 1, 0x3130 gets the 1 unchanged while
        // 0x31E0 and 0x32D0 get 2.
        const bool written =
            productId_ == 0x3130
                ? controller_->WriteFpgaReg(kP3130WidthRegister, static_cast<uint8_t>(mode)) != 0
                : controller_->WriteFpgaReg(kWideWidthRegister, mode == 1 ? 2 : 1) != 0;
        if (written) {
            transferWidth_ = mode != 0 ? 1 : 0;
            return SetupTransfer();
        }
    } else if (IsOneOf(productId_, kDataBitsProducts)) {
        // The sensor's answer is not looked at, and a missing sensor does not stop the controller
        // from being set below.
        if (sensor_ != nullptr) {
            sensor_->SetDataBits(mode);
        }
    }
    // The text product moves two bytes per pixel whatever mode is asked for, so mode 0 there still
    // gives a width of 1.
    const bool twoBytes = mode == 1 || productId_ == kTextProduct;
    // The same choice is coded 1 or 0 in the control byte of kP3042 but 2 or 1 in the register of
    // the other products.
    const int written = productId_ == product::kP3042
                            ? controller_->WriteControlByte(twoBytes ? 1 : 0)
                            : controller_->WriteFpgaReg(kPixelWidthRegister, twoBytes ? 2 : 1);
    if (written == 0) {
        return 0;
    }
    const uint32_t width = twoBytes ? 1u : static_cast<uint32_t>(mode);
    // The register has been written by now, but an unchanged width leaves the transfer layout
    // valid, so the setup is skipped.
    if (transferWidth_ == width) {
        return 1;
    }
    transferWidth_ = width;
    return SetupTransfer();
}

int CVexlorD3E7Base::SetClockMode(int mode) {
    if (sensor_ == nullptr) {
        return 0;
    }
    // Only mode 2 depends on the link. It is lowered to 0 when the speed is known and is not
    // SuperSpeed; if the speed query fails, the requested mode goes to the sensor unchanged.
    if (mode == 2 && productId_ != product::kP3042 && controller_ != nullptr) {
        int32_t speed = 0;
        if (controller_->GetDeviceSpeed(&speed) != 0 && speed != kSuperSpeed) {
            mode = 0; // the fast clock needs a SuperSpeed link
        }
    }
    return sensor_->SetClockMode(mode);
}

// ---- Capture window ----------------------------------------------------------

int CVexlorD3E7Base::SetCaptureWindow(int x, int y, int width, int height, int subSampleMode) {
    if (sensor_ == nullptr) {
        return 0;
    }
    SensorSettings& s = sensor_->Settings();
    // The comparison is with the window the sensor reported last time, not with the last request.
    // A request the sensor had adjusted therefore differs from the stored one and goes to the
    // sensor again.
    if (x == s.WindowX && y == s.WindowY && width == s.WindowWidth && height == s.WindowHeight &&
        subSampleMode == s.SubSampleMode) {
        return 1;
    }
    // The sensor takes each position next to its size (x, width, y, height), unlike this method's
    // own order. On failure the stored settings and setupNeeded_ stay as they were.
    if (sensor_->SetWindow(x, width, y, height, subSampleMode) == 0) {
        return 0;
    }
    int ax = 0;
    int aw = 0;
    int ay = 0;
    int ah = 0;
    int am = 0;
    // The window is read back because the sensor may settle on other values than requested; the
    // settings must describe the frames that will really arrive.
    sensor_->GetWindow(&ax, &aw, &ay, &ah, &am);
    s.WindowX = ax;
    s.WindowY = ay;
    s.WindowWidth = aw;
    s.WindowHeight = ah;
    s.SubSampleMode = am;
    // A new window can change the frame size, so the transfer has to be set up again. It is only
    // flagged here, not done.
    setupNeeded_ = 1;
    return 1;
}

int CVexlorD3E7Base::GetCaptureWindow(int* x, int* y, int* width, int* height, int* subSampleMode) {
    // All five pointers are required; if one is null, none of the others is written.
    if (sensor_ == nullptr || x == nullptr || y == nullptr || width == nullptr ||
        height == nullptr || subSampleMode == nullptr) {
        return 0;
    }
    // Answers from the settings block that SetCaptureWindow fills, without asking the sensor.
    const SensorSettings& s = sensor_->Settings();
    *x = s.WindowX;
    *y = s.WindowY;
    *width = s.WindowWidth;
    *height = s.WindowHeight;
    *subSampleMode = s.SubSampleMode;
    return 1;
}

// ---- Exposure ------------------------------------------------------------------

int CVexlorD3E7Base::SetExposureTime(uint32_t value) {
    if (sensor_ == nullptr) {
        return 0;
    }
    // The data of a frame may take twice the exposure to arrive.
    dataTimeoutMs_.store(value <= kLongExposureUnits ? kShortDataTimeoutMs : value / 5);
    // For this product the result 1 means that the value was queued, not that the sensor accepted
    // it. A second call before the hand-over replaces the first value.
    if (productId_ == 0x3200) {
        // Handed to the sensor by the transfer loop between frames.
        pendingExposure_.store(value);
        // The flag is raised after the value is stored, so a thread that sees the flag also finds
        // the new exposure and not the previous one.
        exposurePending_.store(1);
        return 1;
    }
    // The time-out above is already in force here and stays so even if the sensor refuses the
    // exposure. As an example, 60000 units are 6 s and give 60000 / 5 = 12000 ms, twice the
    // exposure.
    return sensor_->SetExposureTime(value);
}

int CVexlorD3E7Base::SetRealExposureTime(double seconds) {
    if (sensor_ == nullptr) {
        return 0;
    }
    // Exposures of 2 s or less leave the current data time-out alone. An exposure of 3.5 s sets it
    // to (3.5 + 1) * 1000 = 4500 ms.
    if (seconds > kLongRealExposureSeconds) {
        // A second more than the exposure, in whole milliseconds; an
        // exposure whose time-out does not fit waits as long as one can.
        const double ms = TruncateTolerant((seconds + 1.0) * 1000.0);
        // Converting a double that does not fit into uint32_t is undefined behaviour, so the range
        // is checked before the cast. An infinite exposure ends up at UINT32_MAX too.
        dataTimeoutMs_.store(std::isfinite(ms) && ms < 4294967295.0 ? static_cast<uint32_t>(ms)
                                                                    : UINT32_MAX);
    }
    return sensor_->SetRealExposureTime(seconds);
}

// ---- Registers and ROM -------------------------------------------------------

int CVexlorD3E7Base::ReadRegister(int address, int* ok) {
    if (sensor_ == nullptr) {
        return 0;
    }
    int value = 0;
    // A failed read returns 0, which is also a possible register value. The flag is set to 1 on
    // success but not cleared on failure, so a caller has to zero it before the call to tell the
    // two apart.
    if (sensor_->ReadRegister(address, &value) == 0) {
        return 0;
    }
    if (ok != nullptr) {
        *ok = 1;
    }
    return value;
}

int CVexlorD3E7Base::WriteRomByte(int address, int value) {
    if (controller_ == nullptr) {
        return 0;
    }
    // The address keeps its low 16 bits and the value its low 8: a value of 0x1FF is written as
    // 0xFF.
    return controller_->WriteRomByte(static_cast<uint16_t>(address), static_cast<uint8_t>(value));
}

int CVexlorD3E7Base::ReadRomByte(int address, uint8_t* out) {
    if (controller_ == nullptr || out == nullptr) {
        return 0;
    }
    return controller_->ReadRomByte(static_cast<uint16_t>(address), out);
}

int CVexlorD3E7Base::SensorCommand(int index, int kind, void* data) {
    // The engine drives one sensor, number 0.
    if (sensor_ == nullptr || index != 0) {
        return 0;
    }
    return sensor_->SensorCommand(kind, data);
}

// ---- Internal correction -------------------------------------------------------

int CVexlorD3E7Base::WriteCorrectionSetting(int value) {
    return WriteRomByte(kCorrectionRomAddress, value & 0xFF);
}

int CVexlorD3E7Base::ReadCorrectionSetting(uint8_t* out) {
    return ReadRomByte(kCorrectionRomAddress, out);
}

int CVexlorD3E7Base::HasInternalCorrection() {
    // These products have the correction whatever their firmware; for 0x3260 and 0x3270 bit 15 of
    // the firmware version decides, so 0x8012 has it and 0x7012 does not.
    if (IsOneOf(productId_, {0x3150, 0x3170, 0x31E0, 0x3220})) {
        return 1;
    }
    if (IsOneOf(productId_, {0x3260, 0x3270})) {
        if (controller_ == nullptr) {
            return 0;
        }
        return (CachedFirmwareVersion() & 0x8000) != 0 ? 1 : 0;
    }
    return 0;
}

int CVexlorD3E7Base::GetInternalCorrection() {
    // The result 0 covers several cases: correction off, product without it, no sensor, or a
    // failed read.
    if (HasInternalCorrection() == 0 || sensor_ == nullptr) {
        return 0;
    }
    int ok = 0;
    if (IsOneOf(productId_, {0x3150, 0x3170, 0x3220})) {
        const int value = FpgaReadRegister(kCorrectionRegister, &ok);
        // Anything other than 15 in the register counts as off, not just the off value 8.
        return ok != 0 && value == kCorrectionOn ? 1 : 0;
    }
    if (productId_ == product::kP31E0) {
        int mode = 0;
        // The sensor reports a mode instead of a flag here: 1 to 8 mean on, and 0 or anything
        // outside that range counts as off.
        if (sensor_->GetCorrectionMode(&mode) == 0 || mode < 1 || mode > 8) {
            return 0;
        }
        uint8_t stored = 0;
        // While the correction is on, an unusable ROM byte is replaced by the running mode. With
        // mode 5 running and 0 stored, 5 is written, and SetInternalCorrection can later turn the
        // correction on from it. The result stays 1 even if this write fails.
        if (ReadCorrectionSetting(&stored) != 0 && (stored == 0 || stored > 8)) {
            WriteCorrectionSetting(mode);
        }
        return 1;
    }
    if (IsOneOf(productId_, {0x3260, 0x3270})) {
        const int value = FpgaReadRegister(kCorrectionFlagRegister, &ok);
        return ok != 0 ? value & 1 : 0;
    }
    return 0;
}

int CVexlorD3E7Base::SetInternalCorrection(int on) {
    if (HasInternalCorrection() == 0) {
        return 0;
    }
    // Besides skipping a needless write, this call matters for 0x31E0: it saves the running mode
    // to ROM if the stored one is unusable, before the code below turns the correction off and
    // that mode is gone from the sensor.
    if (on == GetInternalCorrection()) {
        return 1;
    }
    if (IsOneOf(productId_, {0x3150, 0x3170, 0x3220})) {
        return FpgaWriteRegister(kCorrectionRegister, on != 0 ? kCorrectionOn : kCorrectionOff);
    }
    if (productId_ == product::kP31E0) {
        if (sensor_ == nullptr) {
            return 0;
        }
        if (on == 0) {
            return sensor_->SetCorrectionMode(0);
        }
        // With the correction off the sensor has no running mode to copy, so the mode comes from
        // ROM; if it can't be read, nothing is changed.
        uint8_t stored = 0;
        if (ReadCorrectionSetting(&stored) == 0) {
            return 0;
        }
        return sensor_->SetCorrectionMode(stored);
    }
    if (IsOneOf(productId_, {0x3260, 0x3270})) {
        int ok = 0;
        // The flag shares its register with other bits, so the register is read first and only bit
        // 0 changes: 0xA6 becomes 0xA7 for on, and 0xA7 becomes 0xA6 for off. Without a good read
        // those bits would be overwritten.
        const int value = FpgaReadRegister(kCorrectionFlagRegister, &ok);
        if (ok == 0) {
            return 0;
        }
        return FpgaWriteRegister(kCorrectionFlagRegister, on != 0 ? value | 1 : value & ~1);
    }
    return 0;
}

int CVexlorD3E7Base::HasCorrectionParameter() {
    // The firmware condition for these two products comes in through HasInternalCorrection.
    return IsOneOf(productId_, {0x3260, 0x3270}) && HasInternalCorrection() != 0 ? 1 : 0;
}

int CVexlorD3E7Base::SetCorrectionParameter(int value) {
    if (HasCorrectionParameter() == 0) {
        return 0;
    }
    // A value of 0x1234 puts 0x34 into 0xD0 and 0x12 into 0xD2; bits above the 16th are dropped.
    // The high byte is written even if the low one failed, so after a result of 0 one half may
    // already be new.
    const int low = FpgaWriteRegister(kCorrectionParameterLow, value & 0xFF);
    const int high = FpgaWriteRegister(kCorrectionParameterHigh, (value >> 8) & 0xFF);
    return low != 0 && high != 0 ? 1 : 0;
}

int CVexlorD3E7Base::GetCorrectionParameter(int* out) {
    if (HasCorrectionParameter() == 0 || out == nullptr) {
        return 0;
    }
    int okLow = 0;
    int okHigh = 0;
    const int low = FpgaReadRegister(kCorrectionParameterLow, &okLow);
    const int high = FpgaReadRegister(kCorrectionParameterHigh, &okHigh);
    // Both halves must have been read before they are joined, otherwise the output stays
    // untouched. With 0x12 and 0x34 the result is 0x12 * 256 + 0x34 = 4660.
    if (okLow == 0 || okHigh == 0) {
        return 0;
    }
    *out = high * 256 + low;
    return 1;
}

int CVexlorD3E7Base::GetCorrectionParameterMin() {
    return 0;
}

int CVexlorD3E7Base::GetCorrectionParameterMax() {
    // The largest value the two byte registers can hold. Without the parameter the range shrinks
    // to 0..0.
    return HasCorrectionParameter() != 0 ? 0xFFFF : 0;
}

// ---- Text channel ----------------------------------------------------------------

int CVexlorD3E7Base::ReceiveText(char* buffer, int length) {
    if (sensor_ == nullptr || productId_ != kTextProduct || buffer == nullptr || length < 0) {
        return 0;
    }
    // The sensor is given a buffer of fixed size, so what it may write does not depend on the
    // caller's length.
    char scratch[kTextScratchSize] = {};
    const int count = sensor_->ReceiveText(scratch, kTextScratchSize);
    // Three limits apply: the caller's buffer, the bytes received and the scratch size. The lower
    // bound of 0 keeps a negative count from becoming a huge size_t in memcpy.
    const int copied = std::clamp(std::min(length, count), 0, kTextScratchSize);
    std::memcpy(buffer, scratch, static_cast<size_t>(copied));
    // Returns the sensor's count, not the number copied. With a length of 10 and 40 bytes
    // received, 10 are copied, 40 is returned and the other 30 are dropped with the scratch
    // buffer. No terminator is added.
    return count;
}

int CVexlorD3E7Base::SendText(const char* text, int length) {
    // INT32_MAX is refused because length + 1 at the end would overflow an int.
    if (sensor_ == nullptr || productId_ != kTextProduct || text == nullptr || length < 0 ||
        length == INT32_MAX) {
        return 0;
    }
    // The text is copied so that a zero byte can follow it; the caller's text need not be
    // terminated. "abc" with length 3 goes out as 4 bytes, and length 0 sends the zero byte alone.
    std::vector<char> terminated(static_cast<size_t>(length) + 1, '\0');
    std::memcpy(terminated.data(), text, static_cast<size_t>(length));
    return sensor_->SendText(terminated.data(), length + 1);
}

} // namespace vexlor
