#include "api/CVexlor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Clock.h"
#include "platform/Messages.h"
#include "resources/Brand.h"

namespace vexlor {

CVexlor::CVexlor()
    : geometry_{kBrand.sensorWidth, kBrand.sensorHeight, kBrand.sensorWidth, kBrand.sensorHeight},
      lastRateTime_(platform::TickCount()) {}

CVexlor::~CVexlor() = default;

bool CVexlor::Setup(VexlorHwnd notificationWindow) {
    // 1. The image objects (empty). The camera engine is built here by the
    //    engine layer once it exists in this build.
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
    // 4. Everything the object works with must exist; the camera engine is
    //    not part of this build yet, so the set-up ends here.
    const bool buffersComplete = std::all_of(images_.begin(), images_.end(),
                                             [](const auto& image) { return image != nullptr; });
    const bool engineBuilt = false;
    if (!engineBuilt || !buffersComplete) {
        RecordError(VEXLOR_ERR_MEMORY);
        return false;
    }
    // 5. The mask images.
    return CreateMaskImages();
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
