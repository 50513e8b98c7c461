// The preview-window operations of CVexlor.
#include <utility>

#include "api/CVexlor.h"
#include "capture/SubSample.h"

namespace vexlor {

// Keeps the preview window that processed frames are drawn into. A placement is only stored at
// first; the next preview or trigger start builds the window from it, so a window already showing
// does not move. Preparation then sizes the display image to that window, and the capture thread
// draws through it until close. The window pointer is swapped and drawn through under the capture
// lock.
int32_t CVexlor::SetPreviewWindow(VexlorHwnd parent, int32_t left, int32_t top, int32_t right,
                                  int32_t bottom) {
    if (engine_ == nullptr) {
        RecordError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    previewPlacement_ = capture::PreviewPlacement{parent, left, top, right, bottom};
    return 1;
}

// True also when the placement asks for no window; false means only that making one failed, with
// the old window already gone.
bool CVexlor::CreatePreviewWindow() {
    DestroyPreviewWindow();
    if (!previewPlacement_.WantsWindow()) {
        return true;
    }
    const int32_t divisor = SubSampleDivisor(GetSubSample());
    const Geometry g = CaptureGeometry();
    std::unique_ptr<capture::CPreviewWindow> window = capture::CPreviewWindow::Create(
        this, previewPlacement_, g.captureWidth / divisor, g.captureHeight / divisor);
    if (window == nullptr) {
        return false;
    }
    platform::CScopedLock lock(captureLock_);
    previewWindow_ = std::move(window);
    return true;
}

void CVexlor::DrawPreviewFrame() {
    // DeliverFrame already holds this lock, so it must be re-entrant.
    platform::CScopedLock lock(captureLock_);
    if (previewWindow_ == nullptr) {
        return;
    }
    capture::PreviewImages images;
    for (int i = 0; i < static_cast<int>(images.output.size()); ++i) {
        // Needs the image indices to run consecutively in colour-mode order: mode 3 finds
        // kRawImage8 + 3, the 32-bit image.
        images.output[static_cast<size_t>(i)] = Image(kRawImage8 + i);
    }
    images.display = Image(kDisplayImage);
    previewWindow_->DrawFrame(colorMode_, images);
}

void CVexlor::SizePreviewDisplay() {
    platform::CScopedLock lock(captureLock_);
    if (previewWindow_ != nullptr && Image(kDisplayImage) != nullptr) {
        previewWindow_->SizeDisplayImage(colorMode_, *Image(kDisplayImage));
    }
}

void CVexlor::DestroyPreviewWindow() {
    std::unique_ptr<capture::CPreviewWindow> window;
    {
        platform::CScopedLock lock(captureLock_);
        window = std::move(previewWindow_);
    }
    // Torn down outside the lock: a drawing in progress has finished.
}

// The name lives inside the window object, so the pointer dangles once that window is destroyed or
// replaced.
const char* CVexlor::PreviewClassName() const {
    return previewWindow_ != nullptr ? previewWindow_->ClassName() : "";
}

} // namespace vexlor
