#include "api/CVexlor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/CVexlorUSB3R7SimpleSdk.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "resources/Brand.h"

namespace vexlor {

namespace {

struct MaskImageSpec {
    int index;
    int32_t bits;
    uint8_t fill;
};

// The defect-mask references and maps: full sensor frames, the bright
// references saturated, everything else zero.
constexpr std::array<MaskImageSpec, 10> kMaskImages{{
    {kDarkFrame8, 8, 0x00},
    {kBrightFrame8, 8, 0xFF},
    {kDarkFrame16, 16, 0x00},
    {kBrightFrame16, 16, 0xFF},
    {kHotMap8, 8, 0x00},
    {kDeadMap8, 8, 0x00},
    {kHotMap16, 16, 0x00},
    {kDeadMap16, 16, 0x00},
    {kMarkMap8, 8, 0x00},
    {kMarkMap16, 16, 0x00},
}};

} // namespace

CVexlor::CVexlor()
    : geometry_{kBrand.sensorWidth, kBrand.sensorHeight, kBrand.sensorWidth, kBrand.sensorHeight},
      lastRateTime_(platform::TickCount()) {}

CVexlor::~CVexlor() {
    // ---- Camera engine: closed (camera, sensor, controller), then deleted. ----
    if (engine_ != nullptr) {
        engine_->Close();
        engine_.reset();
    }
}

bool CVexlor::Setup(VexlorHwnd notificationWindow) {
    // 1. The camera engine and the image objects (empty).
    engine_.reset(new (std::nothrow) CVexlorUSB3R7SimpleSdk);
    for (auto& image : images_) {
        image.reset(new (std::nothrow) ImageBuffer);
    }
    // 2-3. Notification window and device-interface notifications.
    notificationWindow_ = notificationWindow;
    if (notificationWindow != nullptr && !platform::RegisterDeviceInterfaceNotification(
                                             notificationWindow, platform::kCameraInterfaceClass)) {
        RecordError(VEXLOR_ERR_WINDOW);
        return false;
    }
    // 4. Everything the object works with must exist.
    const bool buffersComplete = std::all_of(images_.begin(), images_.end(),
                                             [](const auto& image) { return image != nullptr; });
    if (engine_ == nullptr || !buffersComplete) {
        RecordError(VEXLOR_ERR_MEMORY);
        return false;
    }
    // 5. The mask images.
    if (!CreateMaskImages()) {
        return false;
    }
    // ---- 7. Camera engine: look for this model's cameras. ----
    engine_->SetProductId(kBrand.productId);
    engine_->CreateController(notificationWindow, &platform::kCameraInterfaceClass);
    // Seam for the device selection of Vexlor_SetDeviceNumber (the exported
    // interface adds it): when EnumDevice(kBrand.productId) reports exactly
    // one camera, device number 0 is selected here with that operation and its
    // settings pushes. Until it exists, the set-up selects no device.
    // ---- end of step 7 ----
    return true;
}

bool CVexlor::CreateMaskImages() {
    for (const MaskImageSpec& spec : kMaskImages) {
        ImageBuffer& image = *images_[static_cast<size_t>(spec.index)];
        if (image.Create(kBrand.sensorWidth, kBrand.sensorHeight, spec.bits) == 0) {
            return false;
        }
        std::memset(image.Pixels(), spec.fill, image.ByteSize());
    }
    return true;
}

void CVexlor::RecordError(int32_t code) {
    {
        std::lock_guard<std::mutex> lock(errorLock_);
        std::copy_backward(errors_.begin(), errors_.end() - 1, errors_.end());
        errors_[0] = code;
    }
    NotifyError(code);
}

void CVexlor::NotifyError(int32_t code) const {
    if (notificationWindow_ != nullptr) {
        platform::PostWindowMessage(notificationWindow_, WM_CAMERA_ERROR, 0, code);
    }
}

int32_t CVexlor::PopError() {
    std::lock_guard<std::mutex> lock(errorLock_);
    const int32_t code = errors_[0];
    std::copy(errors_.begin() + 1, errors_.end(), errors_.begin());
    errors_.back() = 0;
    return code;
}

} // namespace vexlor
