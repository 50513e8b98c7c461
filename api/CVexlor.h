// CVexlor: the object behind one handle. It keeps the settings in memory,
// owns the images and workers, and records errors on its 20-deep stack.
//
// The class is one object, but its operations are defined where their
// subsystem lives: life and errors here, capture operations under capture/,
// settings under settings/, file output under fileio/.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/CVexlorD3E7Base.h"
#include "imaging/ImageBuffer.h"
#include "platform/Sync.h"
#include "vexlor/VexlorSdk.h"

namespace vexlor {

// Indices of the eighteen images, in the order the object holds them.
enum ImageIndex : int {
    kRawImage8,
    kRawImage16,
    kRgbImage24,
    kRgbImage32,
    kRgbImage48,
    kRgbImage64,
    kWorkImage,
    kDisplayImage,
    kDarkFrame8,
    kBrightFrame8,
    kDarkFrame16,
    kBrightFrame16,
    kHotMap8,
    kDeadMap8,
    kHotMap16,
    kDeadMap16,
    kMarkMap8,
    kMarkMap16,
    kImageCount
};

inline constexpr int kFirstMaskImage = kDarkFrame8;
inline constexpr int kErrorStackDepth = 20;

class CVexlor {
public:
    CVexlor();
    virtual ~CVexlor();
    CVexlor(const CVexlor&) = delete;
    CVexlor& operator=(const CVexlor&) = delete;

    // The object set-up of Vexlor_Initialize. False when a step failed; the
    // reason is on the error stack where one is recorded.
    bool Setup(VexlorHwnd notificationWindow);

    // Shifts the stack, stores the code as the newest entry and posts
    // WM_CAMERA_ERROR with it to the notification window.
    void RecordError(int32_t code);
    // Posts WM_CAMERA_ERROR with the code without recording it.
    void NotifyError(int32_t code) const;
    // Pops the newest code; 0 when the stack is empty.
    int32_t PopError();

    ImageBuffer* Image(int index) { return images_[static_cast<size_t>(index)].get(); }
    // The camera engine (null when it could not be built).
    CVexlorD3E7Base* Engine() const { return engine_.get(); }
    VexlorHwnd NotificationWindow() const { return notificationWindow_; }

    // Geometry (construction defaults: the brand's sensor size, 4 buffers).
    struct Geometry {
        int32_t sensorWidth;
        int32_t sensorHeight;
        int32_t captureWidth;
        int32_t captureHeight;
        int32_t xOffset = 0;
        int32_t yOffset = 0;
        int32_t bufferCount = 4;
    };
    Geometry& GetGeometry() { return geometry_; }

    // Set-up step 5: allocates the ten mask images and fills them.
    bool CreateMaskImages();

private:
    // ---- Camera engine: owns the controller and the sensor driver. ----
    std::unique_ptr<CVexlorD3E7Base> engine_;

    // Images: raw, output, work, display and the ten mask images.
    std::array<std::unique_ptr<ImageBuffer>, kImageCount> images_;

    Geometry geometry_;

    // Capture lock: held while a frame is read, processed, drawn and copied.
    platform::CRecursiveLock captureLock_;

    VexlorHwnd notificationWindow_ = nullptr;

    // Capture state.
    int32_t captureMode_ = 0;
    int32_t colorMode_ = 0;
    int32_t subSampleMode_ = 0;
    int32_t waitTime_ = 10;
    int32_t clock_ = 0;
    int32_t imageReady_ = 0;
    int32_t frameRateTenths_ = 0;
    int32_t frameCounter_ = 0;
    uint32_t lastRateTime_ = 0;

    // Error stack, index 0 the newest. Worker threads record errors too, so
    // the shift is guarded by its own small lock.
    std::array<int32_t, kErrorStackDepth> errors_{};
    mutable std::mutex errorLock_;

    int32_t frameWaitTimeout_ = 3000;
    int32_t deviceNumber_ = 0;

    // Mask lock: guards the mask references and maps and the configuration
    // list. Taken after the capture lock, never before it.
    platform::CRecursiveLock maskLock_;
    int32_t maskFilter_ = 0;
    int32_t dotFilter_ = 0;
};

} // namespace vexlor
