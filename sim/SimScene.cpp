#include "sim/SimScene.h"

#include <algorithm>
#include <cstring>

namespace vexlor::sim {

namespace {

// Colour filter response per channel (red, green, blue), so that white
// balance has something to correct.
constexpr double kChannelResponse[3] = {0.85, 1.0, 0.7};

// Channel (0 red, 1 green, 2 blue) of a pixel of a Bayer sensor.
int BayerChannel(BayerPhase phase, int32_t x, int32_t y) {
    int cell = static_cast<int>((y & 1) * 2 + (x & 1));
    static constexpr int kLayouts[4][4] = {
        {0, 1, 1, 2}, // RGGB
        {1, 0, 2, 1}, // GRBG
        {1, 2, 0, 1}, // GBRG
        {2, 1, 1, 0}, // BGGR
    };
    return kLayouts[static_cast<int>(phase) - 1][cell];
}

// Sets the hot pixels of a frame to full scale.
void StampHotPixels(std::vector<uint8_t>& bytes, const FrameGeometry& g, uint32_t count) {
    const size_t pixelBytes = static_cast<size_t>(g.bytesPerPixel);
    for (uint32_t i = 0; i < count; ++i) {
        int32_t x = 0;
        int32_t y = 0;
        if (!CSceneRenderer::HotPixelAt(i, g.width, g.height, &x, &y)) {
            return;
        }
        const size_t at =
            (static_cast<size_t>(y) * static_cast<size_t>(g.width) + static_cast<size_t>(x)) *
            pixelBytes;
        std::memset(bytes.data() + at, 0xFF, pixelBytes);
    }
}

} // namespace

bool CSceneRenderer::HotPixelAt(uint32_t index, int32_t width, int32_t height, int32_t* x,
                                int32_t* y) {
    if (width < 3 || height < 3) {
        return false;
    }
    // One step of a 64-bit multiplicative hash per index: scattered, and the
    // same places at every frame.
    uint64_t h = (static_cast<uint64_t>(index) + 1) * 0x9E3779B97F4A7C15u;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9u;
    h ^= h >> 32;
    *x = 1 + static_cast<int32_t>((h & 0xFFFFFFFFu) % static_cast<uint64_t>(width - 2));
    *y = 1 + static_cast<int32_t>((h >> 32) % static_cast<uint64_t>(height - 2));
    return true;
}

uint32_t CSceneRenderer::SceneValue(int32_t x, int32_t y, int32_t w, int32_t h) {
    const int64_t X = x;
    const int64_t Y = y;
    const int64_t W = std::max(w, 1);
    const int64_t H = std::max(h, 1);
    // Gradient background.
    int64_t v = 8000 + 30000 * X / W + 12000 * Y / H;
    const bool top = Y * 8 >= H && Y * 8 < 3 * H;
    const bool bottom = Y * 8 >= 5 * H && Y * 8 < 7 * H;
    const bool left = X * 8 >= W && X * 8 < 3 * W;
    const bool right = X * 8 >= 5 * W && X * 8 < 7 * W;
    if (top && left) {
        v = 60000; // bright block with sharp edges
    } else if (top && right) {
        v = 2500; // dark block
    } else if (bottom && left) {
        v = (((X >> 1) ^ (Y >> 1)) & 1) != 0 ? 42000 : 12000; // fine checkerboard
    } else if (bottom && right) {
        // Bars whose period shrinks from 16 to 2 pixels across the region.
        int64_t x0 = 5 * W / 8;
        int64_t period = 16 - 14 * (X - x0) * 8 / std::max<int64_t>(2 * W, 1);
        period = std::max<int64_t>(period, 2);
        v = ((X - x0) % period) * 2 < period ? 38000 : 16000;
    }
    // A disc in the middle.
    int64_t dx = X - W / 2;
    int64_t dy = Y - H / 2;
    int64_t r = std::max<int64_t>(std::min(W, H) / 10, 1);
    if (dx * dx + dy * dy <= r * r) {
        v = 50000;
    }
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 65535));
}

void CSceneRenderer::EnsureBase(int32_t width, int32_t height, BayerPhase bayer) {
    if (baseWidth_ == width && baseHeight_ == height && baseBayer_ == bayer && !base_.empty()) {
        return;
    }
    base_.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    uint16_t* out = base_.data();
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            double v = SceneValue(x, y, width, height);
            if (bayer != BayerPhase::kMono) {
                v *= kChannelResponse[BayerChannel(bayer, x, y)];
            }
            *out++ = static_cast<uint16_t>(v + 0.5);
        }
    }
    pattern_.resize(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x) {
        pattern_[static_cast<size_t>(x)] = static_cast<uint16_t>((x * 37) % 11 * 300);
    }
    baseWidth_ = width;
    baseHeight_ = height;
    baseBayer_ = bayer;
}

FrameBytes CSceneRenderer::Render(const FrameGeometry& g, const SceneLight& light,
                                  uint64_t frameIndex, bool motion, uint32_t hotPixels) {
    // At most one per pixel.
    hotPixels = static_cast<uint32_t>(
        std::min<size_t>(hotPixels, static_cast<size_t>(g.width) * static_cast<size_t>(g.height)));
    if (still_ == nullptr || !(stillGeometry_ == g) || !(stillLight_ == light)) {
        hotStill_.reset();
        EnsureBase(g.width, g.height, light.bayer);
        auto bytes = std::make_shared<std::vector<uint8_t>>(g.Bytes());
        // Light in 16.16 fixed point; beyond 65536 every lit pixel clips.
        const auto scale = static_cast<uint64_t>(std::clamp(light.factor * 65536.0, 0.0, 4.0e12));
        const uint16_t* base = base_.data();
        uint8_t* out = bytes->data();
        const size_t width = static_cast<size_t>(g.width);
        for (int32_t y = 0; y < g.height; ++y) {
            for (size_t x = 0; x < width; ++x) {
                uint64_t v = (static_cast<uint64_t>(base[x]) * scale) >> 16;
                if (!light.correction) {
                    v += pattern_[x]; // column pattern the correction removes
                }
                const auto sample = static_cast<uint32_t>(std::min<uint64_t>(v, 65535));
                if (g.bytesPerPixel == 2) {
                    out[2 * x] = static_cast<uint8_t>(sample & 0xFF);
                    out[2 * x + 1] = static_cast<uint8_t>(sample >> 8);
                } else {
                    out[x] = static_cast<uint8_t>(sample >> 8);
                }
            }
            base += width;
            out += width * static_cast<size_t>(g.bytesPerPixel);
        }
        still_ = std::move(bytes);
        stillGeometry_ = g;
        stillLight_ = light;
    }
    if (!motion || g.width <= 1) {
        if (hotPixels == 0) {
            return still_;
        }
        if (hotStill_ == nullptr || hotStillCount_ != hotPixels) {
            auto bytes = std::make_shared<std::vector<uint8_t>>(*still_);
            StampHotPixels(*bytes, g, hotPixels);
            hotStill_ = std::move(bytes);
            hotStillCount_ = hotPixels;
        }
        return hotStill_;
    }
    // Move the picture: each row rotated left by the frame index. The
    // buffer is reused when nobody holds the previous moving frame.
    if (moving_ == nullptr || moving_.use_count() > 1 || moving_->size() != g.Bytes()) {
        moving_ = std::make_shared<std::vector<uint8_t>>(g.Bytes());
    }
    const size_t row = static_cast<size_t>(g.width) * static_cast<size_t>(g.bytesPerPixel);
    // Two pixels per frame keep the colour filter phase.
    const size_t shift = static_cast<size_t>((frameIndex * 2) % static_cast<uint64_t>(g.width)) *
                         static_cast<size_t>(g.bytesPerPixel);
    const uint8_t* src = still_->data();
    uint8_t* dst = moving_->data();
    for (int32_t y = 0; y < g.height; ++y) {
        std::memcpy(dst, src + shift, row - shift);
        std::memcpy(dst + row - shift, src, shift);
        src += row;
        dst += row;
    }
    StampHotPixels(*moving_, g, hotPixels);
    return moving_;
}

} // namespace vexlor::sim
