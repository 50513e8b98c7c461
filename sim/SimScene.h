// The picture a virtual camera sends: a deterministic synthetic scene with
// edges, gradients and fine detail, scaled by gain and exposure and clipped.
//
// Samples are computed with 16 bits of range (0-65535, linear in light);
// two-byte pixels carry that value little-endian, one-byte pixels its high
// byte. At the model's reference exposure and unity gain the scene's mean is
// about 40 % of full scale, so closed-loop exposure control converges.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/SimPersonality.h"

namespace vexlor::sim {

struct FrameGeometry {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 1;

    size_t Bytes() const {
        return static_cast<size_t>(width) * static_cast<size_t>(height) *
               static_cast<size_t>(bytesPerPixel);
    }
    bool operator==(const FrameGeometry&) const = default;
};

struct SceneLight {
    double factor = 1.0;    // gain factor x exposure / reference exposure
    bool correction = true; // internal correction on: no fixed-pattern offset
    BayerPhase bayer = BayerPhase::kMono;
    bool operator==(const SceneLight&) const = default;
};

using FrameBytes = std::shared_ptr<const std::vector<uint8_t>>;

// Renders frames; keeps the last still picture so that frames of unchanged
// settings cost nothing. Not thread-safe (the camera's lock guards it).
class CSceneRenderer {
public:
    // The image bytes of one frame. With motion the scene moves two pixels
    // to the left per frame index. hotPixels pixels stay at full scale, at
    // places fixed on the sensor (HotPixelAt) whatever the scene does.
    FrameBytes Render(const FrameGeometry& geometry, const SceneLight& light, uint64_t frameIndex,
                      bool motion, uint32_t hotPixels = 0);

    // The place of hot pixel `index` (0, 1, ...) in a frame of that size: a
    // fixed scatter over all but the outermost rows and columns (frames
    // narrower or lower than 3 pixels have none: false).
    static bool HotPixelAt(uint32_t index, int32_t width, int32_t height, int32_t* x, int32_t* y);

    // The scene's linear value (0-65535) at a pixel before gain and exposure.
    static uint32_t SceneValue(int32_t x, int32_t y, int32_t width, int32_t height);

private:
    // The scene at unity light, with the colour filter response, for one size.
    void EnsureBase(int32_t width, int32_t height, BayerPhase bayer);

    std::vector<uint16_t> base_;
    std::vector<uint16_t> pattern_;
    int32_t baseWidth_ = 0;
    int32_t baseHeight_ = 0;
    BayerPhase baseBayer_ = BayerPhase::kMono;
    FrameGeometry stillGeometry_{};
    SceneLight stillLight_{};
    FrameBytes still_;
    std::shared_ptr<std::vector<uint8_t>> moving_;
    // The still picture with its hot pixels, made from still_ on demand.
    FrameBytes hotStill_;
    uint32_t hotStillCount_ = 0;
};

} // namespace vexlor::sim
