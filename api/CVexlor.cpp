#include "api/CVexlor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/CVexlorUSB3R7SimpleSdk.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "resources/Brand.h"

namespace vexlor {

CVexlor::CVexlor()
    : geometry_{kBrand.sensorWidth, kBrand.sensorHeight, kBrand.sensorWidth, kBrand.sensorHeight},
      lastRateTime_(platform::TickCount()) {}

CVexlor::~CVexlor() {
    // The capture thread and the recorder end before anything they use goes.
    Close();
    // 1. Save the camera, image-filter and gray settings of the device.
    SaveSettingsAtRelease();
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
    // 6. Size settings, creating the default keys on first use.
    LoadSizeSettings();
    // ---- 7. Camera engine: look for this model's cameras. ----
    engine_->SetProductId(kBrand.productId);
    engine_->CreateController(notificationWindow, &platform::kCameraInterfaceClass);
    // With exactly one camera of this model present, it is selected as
    // device 0 (the device selection of Vexlor_SetDeviceNumber).
    if (engine_->EnumDevice(kBrand.productId) == 1) {
        SelectDevice(0);
    }
    // ---- end of step 7 ----
    // 8. Image-filter and gray settings of device 0, camera settings of the
    //    engine's current device with the engine's defaults.
    LoadAdjustmentSettings(0);
    LoadCameraSettings(EngineDeviceNumber(), EngineCameraDefaults());
    // 9. Capture settings.
    LoadCaptureSettings();
    return true;
}

bool CVexlor::CreateMaskImages() {
    return vexlor::CreateMaskImages(MaskSet());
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
