// Vector versions of the hottest 8-bit row loops, chosen once by what the
// processor offers. Each computes exactly what the plain loop of its kernel
// computes; a routine that is absent (null) leaves the work to that loop, and
// a routine that handles only a prefix of the row returns how much it did.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexlor::simd {

// One interior demosaic row of 8-bit samples, output pixels [x0, x1).
// rows: the sample rows y - 2 .. y + 1 (indexed by absolute column);
// redRowIsCurrent: the row's own samples carry red; colPhase: the canonical
// column parity of x0; diagonalGreen: the parity at which the greens of the
// quad lie on its main diagonal; kR, kB: gain factors (at most 512);
// channels 3 or 4. Returns the number of pixels done from x0.
using DemosaicRow8 = int32_t (*)(const uint8_t* const rows[4], uint8_t* out, int32_t x0, int32_t x1,
                                 bool redRowIsCurrent, int32_t colPhase, int32_t diagonalGreen,
                                 uint32_t kR, uint32_t kB, int channels);

// Hue/saturation of `pixels` pixels of 3 or 4 bytes in each of `rows` rows,
// src to dst (may be the same; pitches in bytes). satScale:
// (saturation + 256) << 8, the factor of the chroma table; offset: the hue
// offset 0..1529; table: null, or 256 entries that the three channels of
// every result go through. Returns the number of pixels done in every row.
using HueRows8 = int32_t (*)(const uint8_t* src, ptrdiff_t srcPitch, uint8_t* dst,
                             ptrdiff_t dstPitch, int32_t rows, int32_t pixels, int channels,
                             int32_t satScale, int32_t offset, const uint8_t* table);

// One interior demosaic row as DemosaicRow8 computes it, its pixels then
// through the hue/saturation of HueRows8 (satScale, offset and table as
// there) before they are stored. Rows of at least 64 pixels; returns the
// number of pixels done (all or none).
using DemosaicHueRow8 = int32_t (*)(const uint8_t* const rows[4], uint8_t* out, int32_t x0,
                                    int32_t x1, bool redRowIsCurrent, int32_t colPhase,
                                    int32_t diagonalGreen, uint32_t kR, uint32_t kB, int channels,
                                    int32_t satScale, int32_t offset, const uint8_t* table);

// `samples` bytes through a 256-entry table; with channels 4 every fourth
// byte is copied unchanged. Does the whole row.
using LookupRow8 = void (*)(const uint8_t* src, uint8_t* dst, ptrdiff_t samples,
                            const uint8_t* table, int channels);

// The sharpening of output pixels [x0, x1) of one row: rows are the
// unsharpened rows y - 2 .. y + 1 (indexed by absolute sample), out the output
// at pixel x0 (not overlapping rows); strength 1..30; channels 1, 3 or 4 (the
// fourth channel is copied); table: null, or 256 entries that the sharpened
// channels go through. Returns the number of pixels done (all or none).
using SharpenRow8 = int32_t (*)(const uint8_t* const rows[4], uint8_t* out, int32_t x0, int32_t x1,
                                int channels, int32_t strength, const uint8_t* table);

// bytes bytes from src to dst with stores that go past the cache to memory
// (for large images, whose rows would only push other data out of the
// cache). They are not ordered with other stores until StreamFence runs,
// which the caller does before anyone else may read the rows.
using StreamRow = void (*)(const uint8_t* src, uint8_t* dst, size_t bytes);
using StreamFence = void (*)();

// pixels pixels of 3 bytes at src as pixels of 4 at dst, the fourth byte 0;
// with stream, the whole cache lines of dst go past the cache (fenced by
// StreamFence).
using WidenRow3To4 = void (*)(const uint8_t* src, uint8_t* dst, int32_t pixels, bool stream);

struct RowRoutines {
    DemosaicRow8 demosaic8 = nullptr;
    HueRows8 hue8 = nullptr;
    DemosaicHueRow8 demosaicHue8 = nullptr;
    LookupRow8 lookup8 = nullptr;
    SharpenRow8 sharpen8 = nullptr;
    // sharpen8 with its stores past the cache where they fill whole cache
    // lines (large images); fenced by StreamFence.
    SharpenRow8 sharpenStream8 = nullptr;
    StreamRow stream = nullptr;
    WidenRow3To4 widen3To4 = nullptr;
    StreamFence fence = nullptr; // for stream, sharpenStream8 and widen3To4
};

// Which routines Routines() hands out: the widest the processor has (the
// default), those up to AVX2, or none (the plain loops). Tests run every
// kernel on each.
enum class Paths { kWidest, kAvx2, kPlain };
void UsePaths(Paths paths);

// The routines for this processor, as UsePaths chose.
const RowRoutines& Routines();

} // namespace vexlor::simd
