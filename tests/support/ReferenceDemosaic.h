// A demosaic written straight from the formulas, for checking the library's
// one: the colour of every raw sample from the mode table, the quad at each
// output pixel, the 9-3-3-1 weights, the gain factor and its saturation, and
// coordinates beyond an edge taken from 4 further inside.
#pragma once

#include <cstdint>
#include <vector>

namespace vexlor::reference {

enum Colour { kR, kG, kB };

// [mode][row parity][column parity], as the mode table lists them.
constexpr Colour kMosaic[4][2][2] = {
    {{kG, kB}, {kR, kG}}, {{kR, kG}, {kG, kB}}, {{kB, kG}, {kG, kR}}, {{kG, kR}, {kB, kG}}};

struct Raw {
    int32_t width;
    int32_t height;
    std::vector<uint32_t> samples;
    uint32_t At(int32_t x, int32_t y) const {
        if (x < 0) {
            x += 4;
        } else if (x >= width) {
            x -= 4;
        }
        if (y < 0) {
            y += 4;
        } else if (y >= height) {
            y -= 4;
        }
        return samples[static_cast<size_t>(y) * width + x];
    }
};

struct Rgb {
    uint32_t b;
    uint32_t g;
    uint32_t r;
};

inline Rgb ReferencePixel(const Raw& raw, int32_t mode, int32_t x, int32_t y, int32_t redGain,
                          int32_t blueGain, uint32_t top) {
    int32_t xr = 0, yr = 0, xb = 0, yb = 0;
    uint32_t greens = 0;
    for (int32_t qy = y - 1; qy <= y; ++qy) {
        for (int32_t qx = x - 1; qx <= x; ++qx) {
            const Colour c = kMosaic[mode][qy & 1][qx & 1];
            if (c == kR) {
                xr = qx;
                yr = qy;
            } else if (c == kB) {
                xb = qx;
                yb = qy;
            } else {
                greens += raw.At(qx, qy);
            }
        }
    }
    const auto weighted = [&](int32_t sx, int32_t sy) {
        const int32_t fx = sx == x ? sx - 2 : sx + 2;
        const int32_t fy = sy == y ? sy - 2 : sy + 2;
        return 9 * raw.At(sx, sy) + 3 * raw.At(fx, sy) + 3 * raw.At(sx, fy) + raw.At(fx, fy);
    };
    const uint32_t saturation = top == 255 ? 0x80000u : 0x8000000u;
    const auto scaled = [&](uint32_t sum, int32_t gain) {
        const auto k = static_cast<uint32_t>(gain * 1.28);
        const uint32_t product = sum * k;
        return product >= saturation ? top : product >> 11;
    };
    return Rgb{scaled(weighted(xb, yb), blueGain), greens / 2, scaled(weighted(xr, yr), redGain)};
}

} // namespace vexlor::reference
