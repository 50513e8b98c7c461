#include "capture/CPreviewWindow.h"

#include <cstdio>
#include <new>
#include <utility>

#include "capture/DisplayKernels.h"
#include "platform/Clock.h"
#include "platform/Random.h"

namespace vexlor::capture {

namespace {

// How a colour mode's frame becomes a displayable 8- or 24-bit image.
struct DisplayRule {
    int source;                 // output image of the mode
    int target;                 // displayable image (the source when unconverted)
    ChannelReduction reduction; // {0, 0}: no conversion
    bool oneToOne;              // may be drawn 1 : 1 without displayImage
};

constexpr std::array<DisplayRule, 6> kDisplayRules{{
    {0, 0, {0, 0}, true},  // 8-bit grey
    {1, 0, {1, 2}, false}, // 16-bit grey: high byte into rawImage8
    {2, 2, {0, 0}, true},  // 24-bit colour
    {3, 2, {3, 1}, true},  // 32-bit: B, G, R into rgbImage24
    {4, 2, {3, 2}, true},  // 48-bit: high bytes into rgbImage24
    {5, 2, {3, 2}, true},  // 64-bit: high bytes of B, G, R into rgbImage24
}};

const DisplayRule* RuleFor(int32_t colorMode) {
    if (colorMode < 0 || colorMode >= static_cast<int32_t>(kDisplayRules.size())) {
        return nullptr;
    }
    return &kDisplayRules[static_cast<size_t>(colorMode)];
}

int32_t DisplayDepth(const DisplayRule& rule) {
    return rule.target == 0 ? 8 : 24;
}

// Gives image the geometry, unless it has it already (no allocation per frame).
bool Ensure(ImageBuffer& image, int32_t width, int32_t height, int32_t bits) {
    if (image.Width() == width && image.Height() == height && image.BitsPerPixel() == bits) {
        return true;
    }
    return image.Create(width, height, bits) == 1;
}

platform::BlitSurface SurfaceOf(ImageBuffer& image) {
    return platform::BlitSurface{&image.Memory(), &image.Header(), image.Palette().data(),
                                 image.Pitch()};
}

} // namespace

std::unique_ptr<CPreviewWindow> CPreviewWindow::Create(const void* owner,
                                                       const PreviewPlacement& placement,
                                                       int32_t imageWidth, int32_t imageHeight) {
    if (!placement.WantsWindow()) {
        return nullptr;
    }
    std::unique_ptr<CPreviewWindow> window(new (std::nothrow) CPreviewWindow);
    if (window == nullptr) {
        return nullptr;
    }
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner));
    const uint32_t salt = platform::TickCount() + static_cast<uint32_t>(platform::CrtRand());
    std::snprintf(window->className_.data(), window->className_.size(), "VideoRenderer_%08x_%08x",
                  address, salt);
    const platform::PreviewWindowRequest request{
        window->className_.data(), placement.parent, placement.left, placement.top,
        placement.right,           placement.bottom, imageWidth,     imageHeight};
    window->surface_ = platform::CPreviewSurface::Create(request);
    if (window->surface_ == nullptr) {
        return nullptr;
    }
    return window;
}

std::unique_ptr<CPreviewWindow>
CPreviewWindow::ForSurface(std::unique_ptr<platform::CPreviewSurface> surface) {
    std::unique_ptr<CPreviewWindow> window(new (std::nothrow) CPreviewWindow);
    if (window == nullptr || surface == nullptr) {
        return nullptr;
    }
    window->surface_ = std::move(surface);
    return window;
}

CPreviewWindow::~CPreviewWindow() = default;

bool CPreviewWindow::SizeDisplayImage(int32_t colorMode, ImageBuffer& display) {
    const DisplayRule* rule = RuleFor(colorMode);
    int32_t width = 0;
    int32_t height = 0;
    if (rule == nullptr || !surface_->DrawableSize(width, height)) {
        return false;
    }
    return Ensure(display, width, height, DisplayDepth(*rule));
}

void CPreviewWindow::DrawFrame(int32_t colorMode, const PreviewImages& images) {
    const DisplayRule* rule = RuleFor(colorMode);
    if (rule == nullptr || images.display == nullptr) {
        return;
    }
    ImageBuffer* source = images.output[static_cast<size_t>(rule->source)];
    ImageBuffer* shown = images.output[static_cast<size_t>(rule->target)];
    if (source == nullptr || shown == nullptr || source->Empty()) {
        return;
    }
    // 1. The displayable image. The target is sized to the frame here: capture
    //    preparation sizes rawImage8 only for the modes that use it as raw image.
    if (rule->reduction.channels != 0) {
        if (!Ensure(*shown, source->Width(), source->Height(), DisplayDepth(*rule))) {
            return;
        }
        ChannelReduction reduction = rule->reduction;
        ImageBuffer::ApplyKernel(*shown, &ReduceChannelsKernel, *source, nullptr, 0, 0, &reduction,
                                 nullptr);
    }
    // 2. Nothing to draw into.
    int32_t width = 0;
    int32_t height = 0;
    if (!surface_->DrawableSize(width, height)) {
        return;
    }
    // 3. Same size: drawn flipped, 1 : 1.
    if (rule->oneToOne && width == shown->Width() && height == shown->Height()) {
        surface_->PresentTopDown(SurfaceOf(*shown));
        return;
    }
    // 4-6. Scaled into displayImage, flipped into bitmap order, then drawn.
    ImageBuffer& display = *images.display;
    if (!Ensure(display, width, height, DisplayDepth(*rule))) {
        return;
    }
    if (ImageBuffer::ApplyScaledKernel(display, &ScaleNearestFlippedKernel, *shown, nullptr,
                                       nullptr, nullptr, nullptr) == 1) {
        surface_->PresentBottomUp(SurfaceOf(display));
    }
}

} // namespace vexlor::capture
