// The live preview window of one handle: made by the preview and trigger
// starts, drawn into by the capture thread after each processed frame, torn
// down by close. The OS window sits behind platform::CPreviewSurface.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "imaging/ImageBuffer.h"
#include "platform/PreviewSurface.h"
#include "vexlor/VexlorSdk.h"

namespace vexlor::capture {

// Where a start puts the preview window, as Vexlor_SetPreviewWindow stored it.
// With a parent the rectangle is the child's x, y, width and height; without
// one it only says whether a free-standing window is wanted (all 0: none).
struct PreviewPlacement {
    VexlorHwnd parent = nullptr;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 640;
    int32_t bottom = 512;

    bool WantsWindow() const {
        return parent != nullptr || left != 0 || top != 0 || right != 0 || bottom != 0;
    }
};

// The images a frame is drawn from, by colour-mode index 0-5 (rawImage8,
// rawImage16, rgbImage24, rgbImage32, rgbImage48, rgbImage64), and the
// window-sized displayImage. rawImage8 and rgbImage24 also take the
// displayable form of the 16-, 32-, 48- and 64-bit frames.
struct PreviewImages {
    std::array<ImageBuffer*, 6> output{};
    ImageBuffer* display = nullptr;
};

inline constexpr size_t kClassNameSize = 256;

class CPreviewWindow {
public:
    // Makes the window for the placement; the free-standing window gets the
    // image size as its client size. The class name is
    // "VideoRenderer_<owner address>_<clock + rand>". Null when no window is
    // wanted or it cannot be made.
    static std::unique_ptr<CPreviewWindow> Create(const void* owner,
                                                  const PreviewPlacement& placement,
                                                  int32_t imageWidth, int32_t imageHeight);
    // A window around a surface made elsewhere (tests draw into fakes).
    static std::unique_ptr<CPreviewWindow>
    ForSurface(std::unique_ptr<platform::CPreviewSurface> surface);
    ~CPreviewWindow();
    CPreviewWindow(const CPreviewWindow&) = delete;
    CPreviewWindow& operator=(const CPreviewWindow&) = delete;

    // Draws the processed frame of the colour mode; the caller holds the
    // capture lock. Silent when the window cannot be drawn into (hidden,
    // closed, empty client area, headless) or the frame is missing.
    void DrawFrame(int32_t colorMode, const PreviewImages& images);

    // Sizes displayImage to the client area with the depth of the colour
    // mode, as capture preparation does. False when nothing was sized.
    bool SizeDisplayImage(int32_t colorMode, ImageBuffer& display);

    const char* ClassName() const { return className_.data(); }
    platform::CPreviewSurface& Surface() { return *surface_; }

private:
    CPreviewWindow() = default;

    std::array<char, kClassNameSize> className_{};
    std::unique_ptr<platform::CPreviewSurface> surface_; // after the name it borrows
};

} // namespace vexlor::capture
