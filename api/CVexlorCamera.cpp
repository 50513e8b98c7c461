// The camera operations of CVexlor behind the exports: format and geometry,
// exposure in its three units, camera options and register access.
#include <array>
#include <cmath>
#include <vector>

#include "api/CVexlor.h"
#include "capture/SubSample.h"
#include "resources/Brand.h"
#include "sensors/ExposureMath.h"
#include "settings/RegistrySettings.h"

namespace vexlor {

namespace {

// Bits per pixel of the colour-mode indices 0-5.
constexpr std::array<int32_t, 6> kColorModeBits = {8, 16, 24, 32, 48, 64};

constexpr int32_t kIoPortRegister = 7;
// Written as 15 or 8 by SetInternalCorrection. GetInternalCorrection reports 1 for exactly 15 and
// 0 for all other contents.
constexpr int32_t kCorrectionRegister = 0x90;
constexpr int32_t kCorrectionOn = 15;
constexpr int32_t kCorrectionOff = 8;
// Keeps a ROM address within 0 to 4095 by dropping the higher bits: 0x1005 addresses byte 0x005.
constexpr int32_t kRomAddressMask = 0xFFF;
constexpr int kRomVerifyAttempts = 10;

// Whole seconds of an exposure in seconds, as units of 100 us: a value a
// rounding error below a whole second counts as that second.
int32_t WholeSecondsAsExposure(double seconds) {
    // One second is 10000 units of 100 us. The fraction is dropped before scaling, so 2.7 seconds
    // gives 20000 and 0.5 seconds gives 0.
    const double units = TruncateTolerant(seconds) * 10000.0;
    // NaN has to be caught before the clamp: its comparisons are all false, so it would pass
    // through unchanged, and casting it to an integer is undefined.
    if (std::isnan(units)) {
        return 0;
    }
    // The clamp keeps the cast defined for long exposures: 300000 seconds would be 3000000000
    // units and becomes 2147483647.
    return static_cast<int32_t>(std::clamp(units, -2147483648.0, 2147483647.0));
}

// Writes through an optional output pointer, so callers may pass null for results they do not
// want. GetCaptureWindowEx uses it for plain values as well as flags.
void SetFlag(int32_t* ok, int32_t value) {
    if (ok != nullptr) {
        *ok = value;
    }
}

} // namespace

// ---- Format and geometry -----------------------------------------------------

int32_t CVexlor::SetColorMode(int32_t bits) {
    // The brand decides which depths are offered. A refused depth leaves the current mode as it
    // was.
    if (!kBrand.AcceptsColorModeBits(bits)) {
        RecordError(VEXLOR_ERR_PARAMETER);
        return 0;
    }
    // The position in the table is the stored mode: 24 bits is found at index 2. The brand must
    // accept no depth missing from the table, as the index would then be 6 and GetColorMode would
    // answer -1.
    const auto* found = std::find(kColorModeBits.begin(), kColorModeBits.end(), bits);
    // The capture thread picks its images by the colour mode under the
    // capture lock, so a frame sees one mode from start to end.
    platform::CScopedLock lock(captureLock_);
    colorMode_ = static_cast<int32_t>(found - kColorModeBits.begin());
    return 1;
}

int32_t CVexlor::GetColorMode() const {
    platform::CScopedLock lock(captureLock_);
    // The stored index is checked before it is used on the table; one outside 0 to 5 is reported
    // as -1 instead of reading past the array.
    return colorMode_ >= 0 && colorMode_ < static_cast<int32_t>(kColorModeBits.size())
               ? kColorModeBits[static_cast<size_t>(colorMode_)]
               : -1;
}

int32_t CVexlor::SetSubSample(int32_t code) {
    // Code 0 is the one value taken. Other codes are refused without recording an error.
    if (code != 0) {
        return 0;
    }
    platform::CScopedLock lock(captureLock_);
    subSampleMode_ = code;
    return 1;
}

int32_t CVexlor::GetSubSample() const {
    platform::CScopedLock lock(captureLock_);
    return subSampleMode_;
}

// Returns a copy made under the lock, so the caller gets six values that belong together even if
// another thread sets a new window meanwhile.
CVexlor::Geometry CVexlor::CaptureGeometry() const {
    platform::CScopedLock lock(captureLock_);
    return geometry_;
}

// Checks the stored geometry against the physical sensor. It takes no lock itself: both window
// setters call it with the capture lock held, after filling geometry_.
bool CVexlor::CaptureWindowFits() const {
    const Geometry& g = geometry_;
    // Widened to 64 bits so that offset plus size cannot overflow. With an offset of 2147483647
    // and a width of 1, a 32-bit sum would overflow instead of exceeding the sensor width.
    const int64_t w = g.captureWidth;
    const int64_t h = g.captureHeight;
    const int64_t x = g.xOffset;
    const int64_t y = g.yOffset;
    return w >= 0 && h >= 0 && x >= 0 && y >= 0 && x + w <= kBrand.sensorWidth &&
           y + h <= kBrand.sensorHeight && SubSampleDivisor(subSampleMode_) == 1;
}

// Selects a window by its capture size from the sizes stored in the registry; the offsets come
// from the stored entry, not from the caller.
int32_t CVexlor::SetCaptureWindow(int32_t width, int32_t height) {
    if (!RequireEngine()) {
        return 0;
    }
    std::vector<settings::StoredSize> sizes;
    if (!settings::ReadSharedSizes(kBrand.registryRoot, sizes)) {
        RecordError(VEXLOR_ERR_WINDOW);
        return 0;
    }
    // The first match wins, so of two stored entries with the same capture size but different
    // offsets the later one is not reached.
    const auto found = std::find_if(sizes.begin(), sizes.end(), [&](const auto& size) {
        return size.captureWidth == width && size.captureHeight == height;
    });
    if (found == sizes.end()) {
        RecordError(VEXLOR_ERR_WINDOW);
        return 0;
    }
    // The pipeline's mask filter reads the window origin and the capture
    // thread's transfer start reads the camera's window, under this lock.
    platform::CScopedLock lock(captureLock_);
    geometry_ = *found;
    // A stored entry that does not fit the sensor is replaced by the full sensor at offset 0, 0.
    // The size error is recorded, but the call carries on and returns 1 with that window in
    // effect.
    if (!CaptureWindowFits()) {
        RecordError(VEXLOR_ERR_SIZE);
        geometry_.sensorWidth = kBrand.sensorWidth;
        geometry_.sensorHeight = kBrand.sensorHeight;
        geometry_.captureWidth = kBrand.sensorWidth;
        geometry_.captureHeight = kBrand.sensorHeight;
        geometry_.xOffset = 0;
        geometry_.yOffset = 0;
    }
    // Sent while the lock is still held, so the geometry and the camera's window change as one
    // step for the capture thread.
    engine_->SetCaptureWindow(geometry_.xOffset, geometry_.yOffset, geometry_.captureWidth,
                              geometry_.captureHeight, subSampleMode_);
    return 1;
}

int32_t CVexlor::SetCaptureWindowEx(int32_t totalWidth, int32_t xStart, int32_t width,
                                    int32_t totalHeight, int32_t yStart, int32_t height) {
    if (!RequireEngine()) {
        return 0;
    }
    // A camera that cannot adjust a dimension accepts just the full sensor size for it. This is
    // tested before geometry_ is touched, so such a refusal keeps the old window.
    if ((engine_->GetWidthAdjustable() == 0 && width != kBrand.sensorWidth) ||
        (engine_->GetHeightAdjustable() == 0 && height != kBrand.sensorHeight)) {
        RecordError(VEXLOR_ERR_PARAMETER);
        return 0;
    }
    platform::CScopedLock lock(captureLock_);
    geometry_.sensorWidth = totalWidth;
    geometry_.xOffset = xStart;
    geometry_.captureWidth = width;
    geometry_.sensorHeight = totalHeight;
    geometry_.yOffset = yStart;
    geometry_.captureHeight = height;
    if (!CaptureWindowFits()) {
        RecordError(VEXLOR_ERR_SIZE);
        return 0;
    }
    // The camera is given the offsets and capture size. The total width and height stay in
    // geometry_, where GetCaptureWindowEx reports them.
    engine_->SetCaptureWindow(xStart, yStart, width, height, subSampleMode_);
    return 1;
}

int32_t CVexlor::GetCaptureWindowEx(int32_t* totalWidth, int32_t* xStart, int32_t* width,
                                    int32_t* totalHeight, int32_t* yStart, int32_t* height) const {
    // One lock spans all six reads, so the values come from the same window. Each pointer may be
    // null.
    platform::CScopedLock lock(captureLock_);
    SetFlag(totalWidth, geometry_.sensorWidth);
    SetFlag(xStart, geometry_.xOffset);
    SetFlag(width, geometry_.captureWidth);
    SetFlag(totalHeight, geometry_.sensorHeight);
    SetFlag(yStart, geometry_.yOffset);
    SetFlag(height, geometry_.captureHeight);
    return 1;
}

int32_t CVexlor::SetWaitTime(int32_t milliseconds) {
    if (milliseconds < 0) {
        return 0;
    }
    // Stored atomically instead of under the capture lock, so a change of the wait time does not
    // have to wait for a thread that holds that lock.
    std::atomic_ref<int32_t>(waitTime_).store(milliseconds);
    return 1;
}

// Serves both mirror directions. They differ in how a missing engine is reported: horizontal
// records the error, vertical notifies it.
int32_t CVexlor::SetMirror(bool horizontal, int32_t flag) {
    if (!HasEngine()) {
        horizontal ? RecordError(VEXLOR_ERR_NOT_READY) : NotifyError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    // Any nonzero flag becomes 1, so the stored setting and the value sent to the camera are 0 or
    // 1.
    const int32_t value = flag != 0 ? 1 : 0;
    // The pipeline's orientation step reads the flags under the capture lock.
    platform::CScopedLock lock(captureLock_);
    if (horizontal) {
        cameraSettings_.mirrorH = value;
        engine_->SetMirrorH(value);
    } else {
        cameraSettings_.mirrorV = value;
        engine_->SetMirrorV(value);
    }
    return 1;
}

int32_t CVexlor::GetMirror(bool horizontal) {
    if (!HasEngine()) {
        horizontal ? RecordError(VEXLOR_ERR_NOT_READY) : NotifyError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    platform::CScopedLock lock(captureLock_);
    return horizontal ? cameraSettings_.mirrorH : cameraSettings_.mirrorV;
}

// ---- Exposure ------------------------------------------------------------------

int32_t CVexlor::SetRealExposureTime(int32_t microseconds) {
    // Microseconds to units of 100 us, truncated toward zero: the integer
    // division is exact where a floating-point one is not.
    return SetFilterValue(FILTER_EXPOSURE_TIME, microseconds / 100);
}

// Answers from the stored exposure in units of 100 us, without asking the camera.
int32_t CVexlor::GetRealExposureTime(int32_t* ok) {
    if (!HasEngine()) {
        SetFlag(ok, 0);
        RecordError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    SetFlag(ok, 1);
    // Automatic exposure changes the value between frames, under this lock.
    platform::CScopedLock lock(captureLock_);
    // The product is formed in 64 bits and then limited: 30000000 units are 3000000000 us, which
    // does not fit the result and is returned as 2147483647.
    const int64_t microseconds = int64_t{cameraSettings_.exposure} * 100;
    return static_cast<int32_t>(std::clamp<int64_t>(microseconds, INT32_MIN, INT32_MAX));
}

int32_t CVexlor::SetExposureTimeEx(double seconds) {
    if (!RequireEngine()) {
        return 0;
    }
    if (engine_->HasRealExposureTime() == 0) {
        RecordError(VEXLOR_ERR_UNSUPPORTED);
        return 0;
    }
    // The pipeline's automatic exposure sets the camera's exposure and
    // stores it under the capture lock: the camera and the stored values
    // change together here as well.
    platform::CScopedLock lock(captureLock_);
    // The camera goes first: if it refuses the time, the stored seconds and units keep their
    // previous values.
    if (engine_->SetRealExposureTime(seconds) == 0) {
        return 0;
    }
    cameraSettings_.exposureSeconds = seconds;
    // The units hold whole seconds here, while exposureSeconds keeps the fraction: 1.5 is stored
    // as 1.5 seconds and 10000 units.
    cameraSettings_.exposure = WholeSecondsAsExposure(seconds);
    return 1;
}

double CVexlor::GetExposureTimeEx(int32_t* ok) {
    // Cleared up front so that each early return below reports failure; it is set to 1 once the
    // camera has answered.
    SetFlag(ok, 0);
    if (!RequireEngine()) {
        return 0.0;
    }
    if (engine_->HasRealExposureTime() == 0) {
        RecordError(VEXLOR_ERR_UNSUPPORTED);
        return -1.0;
    }
    double seconds = 0.0;
    {
        // The lock covers the camera read and the store together, so automatic exposure cannot
        // change the time between the two.
        platform::CScopedLock lock(captureLock_);
        if (engine_->GetRealExposureTime(&seconds) == 0) {
            return -1.0;
        }
        // The stored seconds follow what the camera reports, which may differ from what was
        // requested. The stored units are left alone.
        cameraSettings_.exposureSeconds = seconds;
    }
    SetFlag(ok, 1);
    return seconds;
}

// ---- Camera options ------------------------------------------------------------

int32_t CVexlor::SetAutoIris(int32_t mode) {
    // Modes 0, 1 and 2 are accepted. The setting is only stored here, so no engine is needed.
    if (mode < 0 || mode > 2) {
        NotifyError(VEXLOR_ERR_PARAMETER);
        return 0;
    }
    // Read by the pipeline's auto-iris step under the capture lock.
    platform::CScopedLock lock(captureLock_);
    cameraSettings_.autoIris = mode;
    return 1;
}

int32_t CVexlor::GetAutoIris(int32_t* ok) const {
    SetFlag(ok, 1);
    platform::CScopedLock lock(captureLock_);
    return cameraSettings_.autoIris;
}

int32_t CVexlor::SetSamplingRate(int32_t rate) {
    if (!HasEngine()) {
        return 0;
    }
    int value = rate;
    // The sensor is the one the pipeline's automatic exposure drives.
    platform::CScopedLock lock(captureLock_);
    // The engine's answer is returned as it is, and no error is recorded here when it is 0.
    return engine_->SensorCommand(0, 0, &value);
}

double CVexlor::GetTemperatureEx(int32_t* ok) {
    SetFlag(ok, 0);
    if (!RequireEngine()) {
        return 0.0;
    }
    // Asked first so that a camera without a sensor gives the unsupported error. As 0.0 is also a
    // real temperature, callers need the ok flag to tell a reading from a failure.
    if (engine_->HasTemperature() == 0) {
        RecordError(VEXLOR_ERR_UNSUPPORTED);
        return 0.0;
    }
    double celsius = 0.0;
    if (engine_->GetTemperature(&celsius) == 0) {
        RecordError(VEXLOR_ERR_FILE_WRITE);
        return 0.0;
    }
    SetFlag(ok, 1);
    RecordError(VEXLOR_ERR_NONE);
    return celsius;
}

int32_t CVexlor::GetInternalCorrection(int32_t* ok) {
    // Must come before the register read: FpgaReadRegister clears the flag on failure but does not
    // set it on success.
    SetFlag(ok, 1);
    const int32_t value = FpgaReadRegister(kCorrectionRegister, ok);
    // A failed read returns 0, which is not the on value, so the correction is then reported as
    // off with ok cleared.
    return value == kCorrectionOn ? 1 : 0;
}

int32_t CVexlor::SetInternalCorrection(int32_t on) {
    return FpgaWriteRegister(kCorrectionRegister, on != 0 ? kCorrectionOn : kCorrectionOff);
}

// ---- Register access -------------------------------------------------------------

intptr_t CVexlor::ReadSensorRegister(int32_t address, int32_t* ok, bool full) {
    // With full unset, the address is cut to its low 8 bits: 0x1A5 reads register 0xA5. With full
    // set it is passed unchanged.
    SetFlag(ok, 0);
    if (!RequireEngine()) {
        return 0;
    }
    int read = 0;
    int value = 0;
    {
        // Held for the register access alone and released before errors are recorded.
        platform::CScopedLock lock(captureLock_);
        value = engine_->ReadRegister(full ? address : address & 0xFF, &read);
    }
    // The separate read flag is needed because 0 is a valid register value.
    if (read == 0) {
        RecordError(VEXLOR_ERR_CAMERA);
        return 0;
    }
    SetFlag(ok, 1);
    return value;
}

int32_t CVexlor::WriteSensorRegister(int32_t address, int32_t value, bool full) {
    if (!RequireEngine()) {
        return 0;
    }
    int written = 0;
    {
        platform::CScopedLock lock(captureLock_);
        // Without full, the address is cut to 8 bits and the value to 16, so a value of -1 is
        // written as 0xFFFF.
        written =
            engine_->WriteRegister(full ? address : address & 0xFF, full ? value : value & 0xFFFF);
    }
    if (written == 0) {
        RecordError(VEXLOR_ERR_CAMERA);
        return 0;
    }
    return 1;
}

// Addresses are cut to 8 bits. On success ok is left untouched, so a caller that wants it set must
// do that beforehand.
int32_t CVexlor::FpgaReadRegister(int32_t address, int32_t* ok) {
    if (!RequireEngine()) {
        SetFlag(ok, 0);
        return 0;
    }
    int read = 0;
    const int value = engine_->FpgaReadRegister(address & 0xFF, &read);
    if (read == 0) {
        SetFlag(ok, 0);
        RecordError(VEXLOR_ERR_CAMERA);
        return 0;
    }
    // Kept to 16 bits, so a successful result lies between 0 and 65535 and is never negative.
    return value & 0xFFFF;
}

int32_t CVexlor::FpgaWriteRegister(int32_t address, int32_t value) {
    if (!RequireEngine()) {
        return 0;
    }
    if (engine_->FpgaWriteRegister(address & 0xFF, value & 0xFFFF) == 0) {
        RecordError(VEXLOR_ERR_CAMERA);
        return 0;
    }
    return 1;
}

int32_t CVexlor::GetIOPort(uint8_t* value) {
    if (!HasEngine()) {
        NotifyError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    int read = 0;
    // A null pointer skips the read and leaves the read flag at 0, so null and a failed read share
    // the error path below and the store after it is never reached with null.
    const int port = value != nullptr ? engine_->FpgaReadRegister(kIoPortRegister, &read) : 0;
    if (read == 0) {
        NotifyError(VEXLOR_ERR_PARAMETER);
        return 0;
    }
    *value = static_cast<uint8_t>(port);
    return 1;
}

int32_t CVexlor::SetIOPort(int32_t value) {
    if (!HasEngine()) {
        NotifyError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    // The low 8 bits are written: 0x1FF becomes 0xFF. The engine's result goes straight back to
    // the caller.
    return engine_->FpgaWriteRegister(kIoPortRegister, value & 0xFF);
}

int32_t CVexlor::ReadSromId(int32_t address, int32_t* ok) {
    SetFlag(ok, 0);
    if (!HasEngine()) {
        NotifyError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    uint8_t byte = 0;
    if (engine_->ReadRomByte(address & kRomAddressMask, &byte) == 0) {
        NotifyError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    // Tells a stored byte of 0 from a failed read, which also returns 0.
    SetFlag(ok, 1);
    return byte;
}

int32_t CVexlor::WriteSromId(int32_t address, int32_t value) {
    if (!HasEngine()) {
        NotifyError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    // Masked once and used for the first write, the read-back and the rewrites, so all of them
    // address the same byte.
    const int32_t rom = address & kRomAddressMask;
    const auto byte = static_cast<uint8_t>(value & 0xFF);
    const bool written = engine_->WriteRomByte(rom, byte) != 0;
    // The configuration memory may not take a byte at the first write: read
    // it back and write again while it differs.
    for (int attempt = 0; attempt < kRomVerifyAttempts; ++attempt) {
        uint8_t stored = 0;
        if (engine_->ReadRomByte(rom, &stored) == 0) {
            NotifyError(VEXLOR_ERR_NOT_READY);
            stored = 0;
        }
        // The read comes before the rewrite in each pass, so a first write that took effect costs
        // one read and no second write. A byte that keeps differing is rewritten up to ten times.
        if (stored == byte) {
            break;
        }
        engine_->WriteRomByte(rom, byte);
    }
    if (!written) {
        NotifyError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    return 1;
}

} // namespace vexlor
