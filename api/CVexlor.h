// CVexlor: the object behind one handle. It keeps the settings in memory,
// owns the images and workers, and records errors on its 20-deep stack.
//
// The class is one object, but its operations are defined where their
// subsystem lives: life and errors here, capture operations under capture/,
// settings under settings/, file output under fileio/.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/CPreviewWindow.h"
#include "engine/CVexlorD3E7Base.h"
#include "fileio/AviRecorder.h"
#include "imaging/Adjustments.h"
#include "imaging/DefectMask.h"
#include "imaging/FramePipeline.h"
#include "imaging/ImageBuffer.h"
#include "platform/Sync.h"
#include "settings/SettingsRecords.h"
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
    // A copy of the geometry, taken under the capture lock (the exports'
    // reads while a capture thread runs).
    Geometry CaptureGeometry() const;

    // Set-up step 5: allocates the ten mask images and fills them.
    bool CreateMaskImages();

    // ---- Still image files (defined in fileio/CVexlorSaveImage.cpp) ----
    // Writes the output image of the colour mode to path in a file format
    // (VEXLOR_FILE_BMP .. VEXLOR_FILE_TIFF), holding the capture lock so that
    // no frame replaces the image meanwhile. 1 on success. 0 and error 1
    // before a frame was processed or without an output image; 0 without an
    // error for another format code or when the file cannot be written.
    int32_t SaveImage(const char* path, int32_t format);
    // ---- end of still image files ----

    // ---- AVI recording (defined in fileio/CVexlorRecord.cpp) ----
    // Vexlor_Record: starts the preview (or takes the running one) without
    // frame delivery, shows the preview window when showWindow is not 0, and
    // starts the recorder on the path for the duration in milliseconds
    // counted from the first frame. 1, or 0 with error 9 (no path, negative
    // duration), 1 (a recording runs), 4 (window), 12 (preview or file; the
    // capture is closed) or 3 (thread). StopPreview and Close complete it.
    int32_t Record(const char* path, int32_t durationMs, int32_t showWindow);
    // ---- end of AVI recording ----

    // ---- Settings persistence (settings/CVexlorSettings.cpp) ----------------
    // The settings of each device live in the current user's registry below
    // the brand's root key, in "Camera_NN" for device number NN.
    CameraSettings& GetCameraSettings() { return cameraSettings_; }
    ImageAdjustments& GetImageAdjustments() { return imageAdjustments_; }
    // The selected size of the object's device into the geometry; on first
    // use creates the root key with the defaults instead (then false).
    bool LoadSizeSettings();
    // Colour mode, sub-sample mode, wait time and clock of the object's device.
    bool LoadCaptureSettings();
    // Camera settings of a device, the engine's defaults for those not stored
    // (set-up step 8).
    void LoadCameraSettings(int32_t device, const CameraDefaults& defaults);
    // Image-filter and gray-mode settings of a device.
    void LoadAdjustmentSettings(int32_t device);
    // Device selection, after the device was opened: camera, image-filter and
    // gray settings of the device, the defaults from its sensor.
    void LoadDeviceSettings(int32_t device, const CameraDefaults& defaults);
    // Camera (when they were loaded), image-filter and gray settings of the
    // device, in that order.
    void SaveDeviceSettings(int32_t device);
    // Vexlor_LoadConfigFileA: replaces the configuration list with the file's
    // records. False when the file cannot be read (nothing is recorded).
    bool LoadConfigFile(const char* path);
    std::vector<ConfigPair> ConfigList();
    // ------------------------------------------------------------------------

    // ---- Defect mask (defined in imaging/CVexlorMask.cpp) ----
    // Copies the current raw frame into the dark (kind 0) or bright (kind 1)
    // reference, under the capture lock and then the mask lock.
    int32_t UpdateMaskData(int32_t kind);
    // Write and read the mask file of the four references.
    int32_t SaveMaskFile(const char* path);
    int32_t LoadMaskFile(const char* path);
    // Step 3 of the frame pipeline, called with the capture lock held: the
    // mask filter and the dot filter on the raw image, as switched on, under
    // the mask lock.
    void ApplyDefectFilters(ImageBuffer& raw);
    // The ten mask images, borrowed.
    MaskImages MaskSet();
    // True once the camera engine exists; the mask operations need it.
    bool HasEngine() const { return engine_ != nullptr; }
    // HasEngine, recording VEXLOR_ERR_NOT_READY when there is none.
    bool RequireEngine() {
        if (HasEngine()) {
            return true;
        }
        RecordError(VEXLOR_ERR_NOT_READY);
        return false;
    }
    // ---- end of defect mask ----

    // ---- Exported interface (api/CVexlorDevices.cpp, api/CVexlorCamera.cpp,
    // api/CVexlorFilters.cpp) ------------------------------------------------
    // Devices: the names of the present cameras (10 entries of 256 bytes,
    // numbered 1, 2, ... in the order written), one device number's name,
    // and device selection (saves the previous device's settings, opens,
    // loads the new device's settings and sends them to the camera).
    int32_t EnumDeviceNames(char* names);
    int32_t EnumDeviceNamesWide(wchar_t* names);
    int32_t GetDeviceName(int32_t device, char* name, int32_t size);
    int32_t GetDeviceNameWide(int32_t device, wchar_t* name, int32_t size);
    int32_t SelectDevice(int32_t device);
    int32_t GetCameraInfo(VexlorCameraInfo* info);

    // Format and geometry.
    int32_t SetColorMode(int32_t bits);
    int32_t GetColorMode() const;
    int32_t SetSubSample(int32_t code);
    int32_t GetSubSample() const;
    int32_t SetCaptureWindow(int32_t width, int32_t height);
    int32_t SetCaptureWindowEx(int32_t totalWidth, int32_t xStart, int32_t width,
                               int32_t totalHeight, int32_t yStart, int32_t height);
    int32_t GetCaptureWindowEx(int32_t* totalWidth, int32_t* xStart, int32_t* width,
                               int32_t* totalHeight, int32_t* yStart, int32_t* height) const;
    // Whether the stored capture window lies on the sensor with a sub-sample
    // code the camera takes (the check of every capture start).
    bool CaptureWindowFits() const;
    int32_t SetWaitTime(int32_t milliseconds);
    int32_t GetWaitTime() { return WaitTime(); }
    // Mirrors: 0/1 stored and sent. Without an engine H records error 1 and
    // V only notifies it.
    int32_t SetMirror(bool horizontal, int32_t flag);
    int32_t GetMirror(bool horizontal);

    // Exposure in microseconds and in seconds.
    int32_t SetRealExposureTime(int32_t microseconds);
    int32_t GetRealExposureTime(int32_t* ok);
    int32_t SetExposureTimeEx(double seconds);
    double GetExposureTimeEx(int32_t* ok);

    // Camera options.
    int32_t SetAutoIris(int32_t mode);
    int32_t GetAutoIris(int32_t* ok) const;
    int32_t SetSamplingRate(int32_t rate);
    double GetTemperatureEx(int32_t* ok);
    int32_t GetInternalCorrection(int32_t* ok);
    int32_t SetInternalCorrection(int32_t on);

    // Register access: sensor registers (address and value masked unless
    // full), FPGA registers, the I/O port and the configuration ROM.
    intptr_t ReadSensorRegister(int32_t address, int32_t* ok, bool full);
    int32_t WriteSensorRegister(int32_t address, int32_t value, bool full);
    int32_t FpgaReadRegister(int32_t address, int32_t* ok);
    int32_t FpgaWriteRegister(int32_t address, int32_t value);
    int32_t GetIOPort(uint8_t* value);
    int32_t SetIOPort(int32_t value);
    int32_t ReadSromId(int32_t address, int32_t* ok);
    int32_t WriteSromId(int32_t address, int32_t value);

    // The property-id table of Vexlor_GetFilterValue / Vexlor_SetFilterValue.
    int32_t GetFilterValue(int32_t id, int32_t* ok);
    int32_t SetFilterValue(int32_t id, int32_t value);
    // ---- end of exported interface -----------------------------------------

    // ---- Capture front end (capture/CVexlorCapture.cpp, CVexlorPipeline.cpp) -
    // The capture modes of CaptureMode.
    enum : int32_t { kModeIdle = 0, kModePreview = 1, kModeCapture = 2, kModeTrigger = 3 };
    // Run flag values of the capture thread.
    enum : int32_t { kRunStop = 0, kRunGo = 1, kRunPaused = 2 };
    // The capture exports. 1 on success, 0 with an error recorded.
    int32_t SnapShot(uint8_t* buffer, int32_t size, int32_t rowOrder);
    int32_t Capture();
    int32_t GetImage(uint8_t* buffer, int32_t size, int32_t rowOrder);
    int32_t Preview();
    int32_t CallBackPreview(VexlorHwnd window, uint8_t* buffer, int32_t size, int32_t rowOrder);
    int32_t StartPreview();
    int32_t Trigger(VexlorHwnd window, uint8_t* buffer, int32_t size, int32_t rowOrder);
    // Stops the capture thread and the recorder and returns to idle. Waits
    // for the threads without a time-out: never call it from the capture
    // thread or with the capture lock held.
    int32_t StopPreview();
    // StopPreview, then the camera's transfer and the preview window; 1.
    int32_t Close();
    int32_t CaptureMode() const { return captureMode_.load(); }
    int32_t RunFlag() const { return runFlag_.load(); }

    // The frame pipeline: the raw image of the colour mode into its output
    // image. Call with the capture lock held, after a raw frame was read and
    // repacked.
    void ProcessFrame();
    // Copies the output image into a caller's buffer (rowOrder non-zero:
    // top line first). 0, error 5 and WM_CAMERA_FRAME (0, 5) to the callback
    // window when the buffer is smaller than pitch x height.
    int32_t CopyOutput(const ImageBuffer& image, int32_t rowOrder, uint8_t* buffer, int32_t size);
    // The raw and output images of the colour mode (null for a mode out of range).
    ImageBuffer* RawImage();
    ImageBuffer* OutputImage();
    platform::CRecursiveLock& CaptureLock() { return captureLock_; }
    // The recorder that feeds on preview frames (started by the AVI export).
    CAviRecorder& Recorder() { return recorder_; }
    // The colour mode and the sub-sample code used by the next capture start.
    int32_t ColorMode() const {
        platform::CScopedLock lock(captureLock_);
        return colorMode_;
    }
    void SetCaptureFormat(int32_t colorMode, int32_t subSampleMode) {
        platform::CScopedLock lock(captureLock_);
        colorMode_ = colorMode;
        subSampleMode_ = subSampleMode;
    }
    // The capture thread reads the wait time on every pass, so SetWaitTime
    // writes it and WaitTime reads it atomically.
    int32_t WaitTime() { return std::atomic_ref<int32_t>(waitTime_).load(); }
    // ---- end of capture front end ----

private:
    // ---- Exported interface: device selection and the filter table --------
    // Step 3 of device selection: the camera settings in their order.
    void SendCameraSettings();
    // One row of the filter table applied to this object (api/CVexlorFilters.cpp).
    friend struct FilterTableAccess;
    // Set by the first device selection; later ones save the previous
    // device's settings first.
    bool deviceSelected_ = false;
    // ---- end of exported interface -----------------------------------------

    // ---- Settings persistence: hooks of the camera engine -------------------
    // The engine's current device number and its defaults for camera settings
    // that are not stored (the sensor's; zeros while no camera is open).
    int32_t EngineDeviceNumber() const;
    CameraDefaults EngineCameraDefaults() const;
    // Destructor step 1: saves the device's settings if they were loaded.
    void SaveSettingsAtRelease() noexcept;
    // ------------------------------------------------------------------------

    // ---- Camera engine: owns the controller and the sensor driver. ----
    std::unique_ptr<CVexlorD3E7Base> engine_;

    // Images: raw, output, work, display and the ten mask images.
    std::array<std::unique_ptr<ImageBuffer>, kImageCount> images_;

    Geometry geometry_;

    // ---- Settings in memory (settings/CVexlorSettings.cpp) -------------------
    ImageAdjustments imageAdjustments_;
    CameraSettings cameraSettings_;
    // Only loaded settings are saved back, so a handle whose set-up failed
    // never overwrites the stored ones with construction zeros; camera
    // settings only when they came from the store or from an opened device's
    // sensor (without a sensor the engine's defaults are all 0).
    bool settingsLoaded_ = false;
    bool cameraSettingsLoaded_ = false;
    // ------------------------------------------------------------------------

    // Capture lock: held while a frame is read, processed, drawn and copied.
    // The capture thread's frame work reads and writes the camera settings,
    // the geometry and the colour mode and drives the camera's exposure,
    // gains and window with it held, so the exports that read or change
    // those (and call the camera for them) hold it as well.
    mutable platform::CRecursiveLock captureLock_;

    VexlorHwnd notificationWindow_ = nullptr;

    // Capture state.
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

    // ---- Configuration list (settings/CVexlorSettings.cpp), under maskLock_ -
    std::vector<ConfigPair> configList_;
    // ------------------------------------------------------------------------

    // ---- Preview window (defined in capture/CVexlorPreview.cpp) ----
public:
    // Stores the parent window and the rectangle that the next preview or
    // trigger start uses (nothing is made here); 1. Without the camera engine
    // it records error 1 and returns 0.
    int32_t SetPreviewWindow(VexlorHwnd parent, int32_t left, int32_t top, int32_t right,
                             int32_t bottom);
    const capture::PreviewPlacement& PreviewPlacement() const { return previewPlacement_; }
    // For a start: makes the preview window when the stored placement wants
    // one, replacing a window left from an earlier start. False when it
    // cannot be made (the start records error 4).
    bool CreatePreviewWindow();
    // Draw frame: after a frame was processed, with the capture lock held
    // (it is taken here as well).
    void DrawPreviewFrame();
    // Capture preparation: displayImage sized to a drawable window.
    void SizePreviewDisplay();
    // Inside close: drawing context, window and class go; the name empties.
    void DestroyPreviewWindow();
    // The class of the current window; empty when there is none.
    const char* PreviewClassName() const;
    capture::CPreviewWindow* PreviewWindow() { return previewWindow_.get(); }

private:
    capture::PreviewPlacement previewPlacement_;
    std::unique_ptr<capture::CPreviewWindow> previewWindow_;
    // ---- end of preview window ----

    // ---- Capture front end (capture/) -----------------------------------------
    // Prepare capture: device, window check, buffers, transfer bits, window
    // and the ordered settings push. False with the error recorded.
    bool PrepareCapture();
    // Step 4 of the preparation: the images of the colour mode at the image size.
    bool ShapeBuffers(int32_t width, int32_t height);
    void PushCameraSettings();
    // The newest frame of the engine into the raw image, repacked. False
    // when the engine's frame does not have the raw image's geometry.
    bool ReadRawFrame();
    // WaitFrame until a new frame is ready (true), the transfer failed or the
    // time is up (false).
    bool WaitNewFrame(uint32_t timeoutMs);
    // Starts the capture thread for a mode (preview or trigger) with the run
    // flag at 1. False when the thread could not be made.
    bool StartCaptureThread(int32_t mode);
    void CaptureThreadMain(int32_t mode);
    void PreviewLoop();
    void TriggerLoop();
    // One frame of a loop under the capture lock: read, FrameInfo, process,
    // new-frame flag (preview), image ready, draw, copy. False when the frame
    // is not to be announced (not readable, or the caller's buffer is short).
    bool DeliverFrame(int32_t mode);
    // Callback window, caller's buffer, size and row order of the loops.
    void SetDelivery(VexlorHwnd window, uint8_t* buffer, int32_t size, int32_t rowOrder);
    // The common part of the preview starts with a delivery: stores it, makes
    // the preview window when makeWindow and one is wanted (else error 4),
    // and starts the preview (a running one is kept); a failed start closes
    // and records startFailure. False on failure.
    bool StartPreviewWithDelivery(VexlorHwnd window, uint8_t* buffer, int32_t size,
                                  int32_t rowOrder, bool makeWindow, int32_t startFailure);
    // FrameInfo of the current raw image.
    void FillFrameInfo(int32_t frameRateTenths);
    void PostFrameMessage(uintptr_t wParam, intptr_t lParam) const;
    // Step 2 of the pipeline.
    void AutoIrisStep(const ImageBuffer& raw);
    // Step 5: orientation of the raw image (through orientImage_, swapped in).
    void OrientRawImage(int rawIndex);
    // The index of the raw image the pipeline reads in this colour mode.
    int RawIndex() const;
    // The raw image with the last frame's orientation undone (into
    // orientImage_), so its rows are in arrival order, the order the defect
    // filters see; the raw image itself when it was not oriented.
    const ImageBuffer* RawInArrivalOrder();

    // The steps of the colour kernels (capture/ColourSteps.cpp): the row-band
    // workers of the frame steps (made at the first preparation), the image
    // settings of one frame, gray-mode processing of a monochrome raw image (step 4), and the
    // colour conversion with the adjustments of the output image (steps 6 and 7; for the colour
    // modes one pass over the frame in blocks of rows).
    void PrepareRowBandWorkers();
    ImageAdjustments AdjustmentSnapshot();
    void GrayModeStep(ImageBuffer& raw, const ImageAdjustments& settings);
    void ConvertAndAdjust(ImageBuffer& raw, ImageBuffer& output, const ImageAdjustments& settings);
    // Demosaic of raw into a colour image with the frame's white balance;
    // gains measured by the automatic balance are stored in the object.
    // Adjusts the colour image in the same pass when adjust is given.
    void DemosaicStep(ImageBuffer& raw, ImageBuffer& colour, const ImageAdjustments& settings,
                      const AdjustmentSettings* adjust);
    // This handle's hue/saturation tables (only its frames use them, so no
    // lock is needed) and the row-band workers of its frame steps.
    std::unique_ptr<CHueSaturationTables> hueTables_ = std::make_unique<CHueSaturationTables>();
    std::unique_ptr<CRowBandWorkers> rowBandWorkers_;

    // Starts, stops and mode changes, one at a time.
    std::recursive_mutex controlLock_;
    std::atomic<int32_t> captureMode_{kModeIdle};
    std::atomic<int32_t> runFlag_{kRunStop};
    std::thread captureThread_;
    std::atomic<VexlorHwnd> callbackWindow_{nullptr};
    uint8_t* callerBuffer_ = nullptr;
    int32_t callerSize_ = 0;
    int32_t rowOrder_ = 0;
    FrameInfo frameInfo_{};
    // Same shape as the raw image: orientation writes here and the two swap.
    std::unique_ptr<ImageBuffer> orientImage_ = std::make_unique<ImageBuffer>();
    // The raw image (index, -1 for none) that the last frame left oriented,
    // and how (every orientation is its own inverse). Under the capture lock.
    int orientedRawIndex_ = -1;
    Orientation rawOrientation_ = Orientation::kNone;

    // What the recorder reads: the capture lock and the output image.
    class CCaptureRecordSource final : public CRecordSource {
    public:
        explicit CCaptureRecordSource(CVexlor& owner) : owner_(owner) {}
        platform::CRecursiveLock& CaptureLock() override { return owner_.captureLock_; }
        const ImageBuffer* OutputImage() override { return owner_.OutputImage(); }

    private:
        CVexlor& owner_;
    };
    CCaptureRecordSource recordSource_{*this};
    CAviRecorder recorder_{recordSource_};
    // ---- end of capture front end ---------------------------------------------
};

} // namespace vexlor
