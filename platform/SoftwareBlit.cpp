/*
 * Copies a rectangle between two bottom-up images in memory, row by row. Missing pixels and
 * unsupported depths are refused first, then both axes are clipped to both images, so the row loop
 * needs no bounds checks. Rows of equal depth are copied whole; otherwise each pixel is converted
 * through blue, green and red, with 8-bit sources looked up in their palette.
 */
#include "platform/SoftwareBlit.h"

#include <algorithm>
#include <cstring>

namespace vexlor::platform {

namespace {

bool BlitDepth(uint16_t bits) {
    return bits == 8 || bits == 24 || bits == 32;
}

// Clips one axis of a transfer to both images: start positions move inwards
// and the length shrinks.
void ClipAxis(int32_t& dst, int32_t& src, int32_t& len, int32_t dstSize, int32_t srcSize) {
    // With dst -3, src 0 and len 10, the three positions off the edge are cut, leaving dst 0, src
    // 3 and len 7.
    if (dst < 0) {
        src -= dst;
        len += dst;
        dst = 0;
    }
    if (src < 0) {
        dst -= src;
        len += src;
        src = 0;
    }
    // The result is negative when a start lies past an image's end; the caller treats that as
    // empty.
    len = std::min({len, dstSize - dst, srcSize - src});
}

} // namespace

bool SoftwareBlit(BlitSurface destination, int32_t x, int32_t y, int32_t w, int32_t h,
                  BlitSurface source, int32_t sx, int32_t sy) {
    const BitmapInfoHeader& dh = *destination.header;
    const BitmapInfoHeader& sh = *source.header;
    if (destination.memory->pixels == nullptr || source.memory->pixels == nullptr ||
        !BlitDepth(dh.bitCount) || !BlitDepth(sh.bitCount)) {
        return false;
    }
    // 8-bit destinations take 8-bit sources only (GDI would match colours).
    if (dh.bitCount == 8 && sh.bitCount != 8) {
        return false;
    }
    ClipAxis(x, sx, w, dh.width, sh.width);
    ClipAxis(y, sy, h, dh.height, sh.height);
    // A rectangle clipped away entirely counts as success.
    if (w <= 0 || h <= 0) {
        return true;
    }
    const int dstBytes = dh.bitCount / 8;
    const int srcBytes = sh.bitCount / 8;
    for (int32_t row = 0; row < h; ++row) {
        // Device row y is memory row height - 1 - y in a bottom-up bitmap.
        uint8_t* d = destination.memory->pixels +
                     static_cast<ptrdiff_t>(dh.height - 1 - (y + row)) * destination.pitch +
                     static_cast<ptrdiff_t>(x) * dstBytes;
        const uint8_t* s = source.memory->pixels +
                           static_cast<ptrdiff_t>(sh.height - 1 - (sy + row)) * source.pitch +
                           static_cast<ptrdiff_t>(sx) * srcBytes;
        // Equal depths copy raw bytes, so 8-bit indices pass through without regard to the
        // palettes; memmove lets the two spans overlap.
        if (dstBytes == srcBytes) {
            std::memmove(d, s, static_cast<size_t>(w) * static_cast<size_t>(dstBytes));
            continue;
        }
        for (int32_t col = 0; col < w; ++col) {
            uint8_t b;
            uint8_t g;
            uint8_t r;
            if (srcBytes == 1) {
                const RgbQuad& q = source.palette[s[col]];
                b = q.blue;
                g = q.green;
                r = q.red;
            } else {
                b = s[col * srcBytes];
                g = s[col * srcBytes + 1];
                r = s[col * srcBytes + 2];
            }
            d[col * dstBytes] = b;
            d[col * dstBytes + 1] = g;
            d[col * dstBytes + 2] = r;
            if (dstBytes == 4) {
                // Sources of 8 and 24 bits have no fourth byte to carry over.
                d[col * dstBytes + 3] = 0;
            }
        }
    }
    return true;
}

} // namespace vexlor::platform
