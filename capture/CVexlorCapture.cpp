// The capture front end of CVexlor: capture preparation, snapshots, capture
// mode, the image read, the preview and trigger starts, the capture thread
// with its two loops, stop and close.
//
// Threads and locks: the application's threads run the operations here under
// controlLock_ (one start, stop or snapshot at a time); the capture thread
// runs one loop. Each frame is read, processed, drawn and copied under the
// capture lock; the loops never wait for a frame while holding it, and
// messages are posted after it is left. The camera settings that the
// pipeline uses and changes (automatic exposure and gain, mirrors, window,
// colour mode) are read and written under the capture lock on every thread.
// The run flag is atomic. Stop joins the capture thread, so it never runs on
// that thread or under the capture lock.
#include <algorithm>
#include <cstddef>
#include <iterator>

#include "api/CVexlor.h"
#include "imaging/FramePipeline.h"
#include "platform/Clock.h"
#include "platform/Messages.h"

namespace vexlor {

static_assert(sizeof(void*) != 8 || (sizeof(FrameInfo) == 32 && offsetof(FrameInfo, buffer) == 24),
              "FrameInfo is 32 bytes with the buffer pointer at offset 24");

namespace {

constexpr uint32_t kPreviewFrameWaitMs = 3000;
constexpr uint32_t kTriggerFrameWaitMs = 60000;
constexpr int32_t kTriggerFrameTimeoutMs = 6000;
constexpr uint32_t kPausedPassMs = 10;
constexpr uint32_t kRateIntervalMs = 1000;

// WM_CAMERA_FRAME failure codes (lParam with wParam 0).
constexpr intptr_t kFrameUnreadable = VEXLOR_ERR_CAPTURE;
constexpr intptr_t kFrameBufferShort = VEXLOR_ERR_MEMORY;
constexpr intptr_t kFrameStalled = VEXLOR_ERR_DEVICE_LOST;

// Per colour mode: the raw and output images and the bits of the output.
struct ColourModeRow {
    int raw;
    int output;
    int32_t bitsPerPixel;
    int32_t transferBits; // SetTransferBits: 0 8-bit, 1 16-bit
};
constexpr ColourModeRow kColourModes[] = {
    {kRawImage8, kRawImage8, 8, 0},    {kRawImage16, kRawImage16, 16, 1},
    {kRawImage8, kRgbImage24, 24, 0},  {kRawImage8, kRgbImage32, 32, 0},
    {kRawImage16, kRgbImage48, 48, 1}, {kRawImage16, kRgbImage64, 64, 1},
};
constexpr int32_t kColourModeCount = static_cast<int32_t>(std::size(kColourModes));

const ColourModeRow* ColourMode(int32_t mode) {
    return mode >= 0 && mode < kColourModeCount ? &kColourModes[mode] : nullptr;
}

// The images each colour mode needs, with their depth: raw 8-bit for 0-3,
// raw 16-bit for 1, 4, 5, 24-bit for all but 1, and the mode's own output.
struct ShapeRow {
    int image;
    int32_t bitsPerPixel;
    bool (*needed)(int32_t mode);
};
constexpr ShapeRow kShapes[] = {
    {kRawImage8, 8, [](int32_t m) { return m <= 3; }},
    {kRawImage16, 16, [](int32_t m) { return m == 1 || m == 4 || m == 5; }},
    {kRgbImage24, 24, [](int32_t m) { return m != 1; }},
    {kRgbImage32, 32, [](int32_t m) { return m == 3; }},
    {kRgbImage48, 48, [](int32_t m) { return m == 4; }},
    {kRgbImage64, 64, [](int32_t m) { return m == 5; }},
};

bool HasShape(const ImageBuffer& image, int32_t width, int32_t height, int32_t bits) {
    return image.Width() == width && image.Height() == height && image.BitsPerPixel() == bits;
}

// dst made like src unless it already has src's shape.
bool ShapeLike(ImageBuffer& dst, const ImageBuffer* src) {
    if (src != nullptr && !src->Empty() &&
        HasShape(dst, src->Width(), src->Height(), src->BitsPerPixel())) {
        return true;
    }
    return dst.CreateLike(src) != 0;
}

} // namespace

int CVexlor::RawIndex() const {
    const ColourModeRow* row = ColourMode(colorMode_);
    return row != nullptr ? row->raw : kRawImage8;
}

ImageBuffer* CVexlor::RawImage() {
    const ColourModeRow* row = ColourMode(colorMode_);
    return row != nullptr ? Image(row->raw) : nullptr;
}

ImageBuffer* CVexlor::OutputImage() {
    const ColourModeRow* row = ColourMode(colorMode_);
    return row != nullptr ? Image(row->output) : nullptr;
}

// ---- Preparation ---------------------------------------------------------------

bool CVexlor::ShapeBuffers(int32_t width, int32_t height) {
    const int32_t mode = colorMode_;
    for (const ShapeRow& row : kShapes) {
        if (!row.needed(mode)) {
            continue; // kept with its last contents
        }
        ImageBuffer& image = *Image(row.image);
        // Kept while its shape is right: a snapshot in idle mode prepares
        // every time.
        if (!HasShape(image, width, height, row.bitsPerPixel)) {
            if (image.Create(width, height, row.bitsPerPixel) == 0) {
                return false;
            }
            if (row.bitsPerPixel == 8) {
                image.SetPalette(0, nullptr, 0, 0);
            }
        }
    }
    return ShapeLike(*Image(kWorkImage), OutputImage()) && ShapeLike(*orientImage_, RawImage());
}

void CVexlor::PushCameraSettings() {
    CVexlorD3E7Base& e = *engine_;
    CameraSettings& c = cameraSettings_;
    e.SetMirrorV(c.mirrorV);
    e.SetMirrorH(c.mirrorH);
    e.SelectTriggerMode(0, 1);
    e.SetGain(c.globalGain);
    e.SetColorGainG1(c.colorGainG1);
    e.SetColorGainR(c.colorGainR);
    e.SetColorGainB(c.colorGainB);
    e.SetColorGainG2(c.colorGainG2);
    if (e.HasRealExposureTime() != 0) {
        e.SetRealExposureTime(c.exposureSeconds);
        double seconds = 0.0;
        if (e.GetRealExposureTime(&seconds) != 0) {
            c.exposureSeconds = seconds;
        }
    } else {
        e.SetExposureTime(static_cast<uint32_t>(c.exposure));
    }
    if (e.HasSensorMode() != 0) {
        e.SetSensorMode(0);
    }
    e.SetGainMode(0);
    if (e.HasGainMode() != 0) {
        e.SetGainMode(c.gainMode);
    }
    if (e.HasBlackLevel() != 0) {
        e.SetBlackLevel(c.blackLevel);
    }
    e.RestartStream();
}

bool CVexlor::PrepareCapture() {
    // The images are re-shaped and the camera settings read and sent with
    // the capture lock held: image reads, saves, the recorder and the
    // setters of other threads take it too. Nothing here waits for a frame.
    platform::CScopedLock capture(captureLock_);
    CVexlorD3E7Base& e = *engine_;
    // 1. The device.
    if (e.IsDeviceAvailable(e.GetDeviceNumber()) == 0) {
        RecordError(VEXLOR_ERR_NO_DEVICE);
        return false;
    }
    // 2. The window lies on the sensor; no sub-sampling.
    if (!CaptureWindowFits()) {
        RecordError(VEXLOR_ERR_SIZE);
        return false;
    }
    const Geometry& g = geometry_;
    const ColourModeRow* mode = ColourMode(colorMode_);
    if (mode == nullptr) {
        RecordError(VEXLOR_ERR_UNSUPPORTED);
        return false;
    }
    // 3-4. The image size (the divisor is 1 here) and the buffers.
    if (!ShapeBuffers(g.captureWidth, g.captureHeight)) {
        RecordError(VEXLOR_ERR_MEMORY);
        return false;
    }
    PrepareRowBandWorkers();
    // 5. Transfer depth and window.
    e.SetTransferBits(mode->transferBits);
    if (e.SetCaptureWindow(g.xOffset, g.yOffset, g.captureWidth, g.captureHeight, subSampleMode_) ==
        0) {
        RecordError(VEXLOR_ERR_SIZE);
        return false;
    }
    // The sensor may align the window (the namesake: width to 4, height to
    // 2); frames come at the window it took, so the buffers follow it.
    int ax = 0;
    int ay = 0;
    int aw = 0;
    int ah = 0;
    int am = 0;
    if (e.GetCaptureWindow(&ax, &ay, &aw, &ah, &am) != 0 &&
        (aw != g.captureWidth || ah != g.captureHeight) && !ShapeBuffers(aw, ah)) {
        RecordError(VEXLOR_ERR_MEMORY);
        return false;
    }
    // 6. The camera settings, in the camera's order.
    PushCameraSettings();
    // 7. The display image, when a preview window shows.
    SizePreviewDisplay();
    return true;
}

// Failures are recorded before their frame message is posted, so an
// application that reads the error stack when the message comes finds them.

// ---- Frames ----------------------------------------------------------------------

bool CVexlor::ReadRawFrame() {
    ImageBuffer* raw = RawImage();
    if (raw == nullptr || raw->Empty()) {
        return false;
    }
    // The engine copies a whole frame of its window: it must be the raw
    // image's packed size, or the copy would run past the image or garble it.
    const uint64_t packed = static_cast<uint64_t>(raw->Width()) *
                            static_cast<uint64_t>(raw->Height()) * raw->BytesPerPixel();
    if (engine_->FrameSize() != packed) {
        return false;
    }
    // Rows as the camera sent them; the pipeline orients them.
    engine_->GetLatestImage(raw->Pixels(), 0, 0, 0, 1);
    RepackRows(*raw);
    return true;
}

int32_t CVexlor::CopyOutput(const ImageBuffer& image, int32_t rowOrder, uint8_t* buffer,
                            int32_t size) {
    if (size < 0 || static_cast<size_t>(size) < CopySize(image)) {
        RecordError(VEXLOR_ERR_MEMORY);
        PostFrameMessage(0, kFrameBufferShort);
        return 0;
    }
    CopyRows(image, rowOrder, buffer);
    return 1;
}

void CVexlor::FillFrameInfo(int32_t frameRateTenths) {
    const ImageBuffer* raw = RawImage();
    const ColourModeRow* mode = ColourMode(colorMode_);
    frameInfo_.reserved = 0;
    frameInfo_.width = raw != nullptr ? raw->Width() : 0;
    frameInfo_.height = raw != nullptr ? raw->Height() : 0;
    frameInfo_.bitsPerPixel = mode != nullptr ? mode->bitsPerPixel : 0;
    frameInfo_.frameRateTenths = frameRateTenths;
    frameInfo_.buffer = callerBuffer_;
}

void CVexlor::PostFrameMessage(uintptr_t wParam, intptr_t lParam) const {
    const VexlorHwnd window = callbackWindow_.load();
    if (window != nullptr) {
        platform::PostWindowMessage(window, WM_CAMERA_FRAME, wParam, lParam);
    }
}

// ---- Snapshot, capture mode, image read ---------------------------------------

bool CVexlor::WaitNewFrame(uint32_t timeoutMs) {
    // The frame event can still hold the signal of an earlier capture whose
    // reader was not waiting when it stopped; such a wake-up reports "no new
    // frame" (2) at once, and the wait goes on for the rest of the time.
    const uint32_t start = platform::TickCount();
    for (;;) {
        const uint32_t elapsed = platform::TickCount() - start;
        if (elapsed >= timeoutMs) {
            return false;
        }
        const int waited = engine_->WaitFrame(timeoutMs - elapsed);
        if (waited != 2) {
            return waited == 3;
        }
        if (platform::TickCount() - start == elapsed) {
            platform::SleepMilliseconds(1); // a wait that returns at once does not spin
        }
    }
}

int32_t CVexlor::SnapShot(uint8_t* buffer, int32_t size, int32_t rowOrder) {
    if (!RequireEngine()) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    const int32_t mode = captureMode_.load();
    if (mode == kModePreview || mode == kModeTrigger) {
        RecordError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    const bool keepRunning = mode == kModeCapture;
    if (!keepRunning && !PrepareCapture()) {
        return 0;
    }
    CVexlorD3E7Base& e = *engine_;
    int32_t failure = 0;
    {
        platform::CScopedLock capture(captureLock_);
        if (e.StartCapture(1) == 0 || !WaitNewFrame(static_cast<uint32_t>(frameWaitTimeout_))) {
            failure = VEXLOR_ERR_CAPTURE;
        } else if (!ReadRawFrame()) {
            PostFrameMessage(0, kFrameUnreadable);
            failure = VEXLOR_ERR_CAPTURE;
        } else {
            ProcessFrame();
            imageReady_ = 1;
            const ImageBuffer* output = OutputImage();
            if (buffer != nullptr && size != 0 &&
                CopyOutput(*output, rowOrder, buffer, size) == 0) {
                failure = -1; // recorded by the copy
            }
        }
    }
    if (!keepRunning) {
        e.StopCapture();
    }
    if (failure > 0) {
        RecordError(failure);
    }
    return failure == 0 ? 1 : 0;
}

int32_t CVexlor::Capture() {
    if (!RequireEngine()) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    switch (captureMode_.load()) {
    case kModeCapture:
        return 1;
    case kModeIdle:
        if (!PrepareCapture()) {
            return 0;
        }
        captureMode_.store(kModeCapture);
        return 1;
    default:
        RecordError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
}

int32_t CVexlor::GetImage(uint8_t* buffer, int32_t size, int32_t rowOrder) {
    if (!RequireEngine()) {
        return 0;
    }
    platform::CScopedLock capture(captureLock_);
    const ImageBuffer* output = OutputImage();
    if (output == nullptr) {
        RecordError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    if (output->Empty() || buffer == nullptr) {
        RecordError(VEXLOR_ERR_MEMORY);
        return 0;
    }
    return CopyOutput(*output, rowOrder, buffer, size);
}

// ---- Preview and trigger starts ---------------------------------------------------

bool CVexlor::StartCaptureThread(int32_t mode) {
    if (captureThread_.joinable()) {
        captureThread_.join(); // a loop that ended by itself
    }
    frameCounter_ = 0;
    frameRateTenths_ = 0;
    lastRateTime_ = platform::TickCount();
    runFlag_.store(kRunGo);
    try {
        captureThread_ = std::thread([this, mode] { CaptureThreadMain(mode); });
    } catch (const std::system_error&) {
        runFlag_.store(kRunStop);
        return false;
    }
    return true;
}

int32_t CVexlor::StartPreview() {
    if (!RequireEngine()) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    const int32_t mode = captureMode_.load();
    if (mode == kModePreview) {
        return 1;
    }
    if (mode != kModeIdle) {
        RecordError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    if (!PrepareCapture()) {
        return 0;
    }
    if (engine_->StartCapture(0) == 0) {
        StopPreview();
        RecordError(VEXLOR_ERR_CAMERA);
        return 0;
    }
    captureMode_.store(kModePreview);
    if (!StartCaptureThread(kModePreview)) {
        StopPreview();
        RecordError(VEXLOR_ERR_THREAD);
        return 0;
    }
    return 1;
}

void CVexlor::SetDelivery(VexlorHwnd window, uint8_t* buffer, int32_t size, int32_t rowOrder) {
    // The capture thread reads them under the capture lock.
    platform::CScopedLock capture(captureLock_);
    callbackWindow_.store(window);
    callerBuffer_ = buffer;
    callerSize_ = size;
    rowOrder_ = rowOrder;
}

int32_t CVexlor::Preview() {
    return CallBackPreview(nullptr, nullptr, 0, 0);
}

int32_t CVexlor::CallBackPreview(VexlorHwnd window, uint8_t* buffer, int32_t size,
                                 int32_t rowOrder) {
    if (!RequireEngine()) {
        return 0;
    }
    return StartPreviewWithDelivery(window, buffer, size, rowOrder, true, VEXLOR_ERR_CAPTURE) ? 1
                                                                                              : 0;
}

bool CVexlor::StartPreviewWithDelivery(VexlorHwnd window, uint8_t* buffer, int32_t size,
                                       int32_t rowOrder, bool makeWindow, int32_t startFailure) {
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    SetDelivery(window, buffer, size, rowOrder);
    if (makeWindow && !CreatePreviewWindow()) {
        RecordError(VEXLOR_ERR_WINDOW);
        return false;
    }
    if (StartPreview() == 0) {
        Close();
        RecordError(startFailure);
        return false;
    }
    return true;
}

int32_t CVexlor::Trigger(VexlorHwnd window, uint8_t* buffer, int32_t size, int32_t rowOrder) {
    if (!RequireEngine()) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    const int32_t mode = captureMode_.load();
    if (mode == kModePreview || mode == kModeCapture) {
        RecordError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    // A second start while the trigger loop runs replaces that loop.
    if (mode == kModeTrigger) {
        StopPreview();
    }
    SetDelivery(window, buffer, size, rowOrder);
    if (!CreatePreviewWindow()) {
        RecordError(VEXLOR_ERR_WINDOW);
        return 0;
    }
    if (!PrepareCapture()) {
        Close();
        return 0;
    }
    captureMode_.store(kModeTrigger);
    frameWaitTimeout_ = kTriggerFrameTimeoutMs;
    engine_->SetDataTimeout(static_cast<uint32_t>(kTriggerFrameTimeoutMs));
    engine_->SelectTriggerMode(1, 0);
    if (!StartCaptureThread(kModeTrigger)) {
        Close();
        RecordError(VEXLOR_ERR_THREAD);
        return 0;
    }
    return 1;
}

// ---- Stop and close ----------------------------------------------------------------

int32_t CVexlor::StopPreview() {
    if (!RequireEngine()) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    runFlag_.store(kRunStop);
    if (captureMode_.exchange(kModeIdle) != kModeIdle) {
        engine_->StopCapture(); // wakes a loop that waits for a frame
    }
    // The capture thread never stops itself; a join from it would wait forever.
    if (captureThread_.joinable() && captureThread_.get_id() != std::this_thread::get_id()) {
        captureThread_.join();
    }
    recorder_.Stop();
    return 1;
}

int32_t CVexlor::Close() {
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    if (HasEngine()) {
        StopPreview();
    }
    {
        platform::CScopedLock capture(captureLock_);
        imageReady_ = 0;
    }
    if (HasEngine()) {
        engine_->StopCapture();
    }
    DestroyPreviewWindow();
    return 1;
}

// ---- The capture thread ------------------------------------------------------------

void CVexlor::CaptureThreadMain(int32_t mode) {
    if (mode == kModeTrigger) {
        TriggerLoop();
    } else {
        PreviewLoop();
    }
}

bool CVexlor::DeliverFrame(int32_t mode) {
    platform::CScopedLock capture(captureLock_);
    if (!ReadRawFrame()) {
        RecordError(VEXLOR_ERR_CAPTURE);
        PostFrameMessage(0, kFrameUnreadable);
        return false;
    }
    int32_t rate = 0;
    if (mode == kModePreview) {
        ++frameCounter_;
        const uint32_t now = platform::TickCount();
        const uint32_t elapsed = now - lastRateTime_;
        if (elapsed > kRateIntervalMs) {
            frameRateTenths_ = static_cast<int32_t>(static_cast<double>(frameCounter_) * 10000.0 /
                                                    static_cast<double>(elapsed));
            frameCounter_ = 0;
            lastRateTime_ = now;
        }
        rate = frameRateTenths_;
    }
    FillFrameInfo(rate);
    ProcessFrame();
    if (mode == kModePreview) {
        recorder_.NewFrameFlag().Set();
    }
    imageReady_ = 1;
    // The preview loop draws every processed frame; the trigger loop draws
    // only the frames it announces.
    if (mode == kModePreview) {
        DrawPreviewFrame();
    }
    // A frame that does not fit the caller's buffer is not announced.
    const bool copied = callerBuffer_ == nullptr || callerSize_ == 0 ||
                        CopyOutput(*OutputImage(), rowOrder_, callerBuffer_, callerSize_) != 0;
    if (mode == kModeTrigger && copied) {
        DrawPreviewFrame();
    }
    return copied;
}

void CVexlor::PreviewLoop() {
    CVexlorD3E7Base& e = *engine_;
    while (runFlag_.load() != kRunStop) {
        // A wait time of 0 polls as fast as frames come: no sleep at all (a
        // zero sleep still costs the system's timer slack).
        const int32_t wait = WaitTime();
        if (wait > 0) {
            platform::SleepMilliseconds(static_cast<uint32_t>(wait));
        }
        if (runFlag_.load() != kRunGo) {
            continue;
        }
        const int waited = e.WaitFrame(kPreviewFrameWaitMs);
        if (waited == 1) {
            // The camera stopped delivering; the mode stays until a stop.
            runFlag_.store(kRunStop);
            RecordError(VEXLOR_ERR_DEVICE_LOST);
            PostFrameMessage(0, kFrameStalled);
            break;
        }
        if (waited == 3 && DeliverFrame(kModePreview) && runFlag_.load() == kRunGo) {
            PostFrameMessage(reinterpret_cast<uintptr_t>(&frameInfo_), 0);
        }
    }
}

void CVexlor::TriggerLoop() {
    CVexlorD3E7Base& e = *engine_;
    // The camera's exposure and window change under the capture lock (the
    // exports', and the pipeline's automatic exposure): the loop reads the
    // exposure and starts the transfer, which reads the window, with it held.
    int32_t exposure = 0;
    {
        platform::CScopedLock capture(captureLock_);
        exposure = e.GetExposureTime();
    }
    platform::SleepMilliseconds(static_cast<uint32_t>(std::max(exposure, 0) / 10 + 100));
    e.ResyncFrameCounter();
    while (runFlag_.load() != kRunStop) {
        if (runFlag_.load() != kRunGo) {
            platform::SleepMilliseconds(kPausedPassMs);
            continue;
        }
        // A wake-up without a frame leaves the armed transfer running:
        // starting again would stop it and drop a pulse already on its way.
        // A transfer that delivered its frame (or gave up) is no longer
        // marked running when the wait returns, so it is re-armed at once.
        if (!e.TransferThreadRunning()) {
            platform::CScopedLock capture(captureLock_);
            if (e.StartCapture(2) == 0) {
                break; // the mode stays until a stop
            }
        }
        // A stop that came between the check above and the start has
        // already stopped the transfer it saw; this one would keep the
        // wait below (and the stop's join) for a whole minute.
        if (runFlag_.load() == kRunStop) {
            e.StopCapture();
            break;
        }
        const int waited = e.WaitFrame(kTriggerFrameWaitMs);
        if (runFlag_.load() == kRunStop) {
            break;
        }
        if (waited == 3 && DeliverFrame(kModeTrigger)) {
            PostFrameMessage(reinterpret_cast<uintptr_t>(&frameInfo_), 0);
        }
    }
}

} // namespace vexlor
