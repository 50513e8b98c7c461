/*
 * Each of the two kernels checks its arguments, picks a row loop whose pixel layout is a template
 * constant, and returns 1 once that loop has run, or 0 with the destination untouched. The
 * reduction keeps the row order and does not clip, so its rectangle must lie inside both images;
 * the scaler clips to the destination and reverses the rows. No state survives a call, so separate
 * destination rectangles of one image can be processed independently.
 */
#include "capture/DisplayKernels.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vexlor::capture {

namespace {

// The loops with the pixel layout fixed at compile time, so that the inner
// loop copies whole pixels.
template <int Channels, int SampleBytes>
void ReduceRows(uint8_t* dst, const uint8_t* src, const KernelRect& srcRect, int32_t dstX,
                int32_t dstY, int dstBytes, int srcBytes, int32_t dstPitch, int32_t srcPitch) {
    // For 16-bit samples this is 1, so channel 2 is read from byte 2 * 2 + 1 = 5 of the pixel; for
    // 8-bit samples it is 0.
    constexpr int kHigh = SampleBytes - 1; // samples are little-endian
    const int32_t width = srcRect.right - srcRect.left;
    for (int32_t y = srcRect.top; y < srcRect.bottom; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch +
                           static_cast<ptrdiff_t>(srcRect.left) * srcBytes;
        // The rectangle is in source coordinates and its corner lands on (dstX, dstY): with top 10
        // and dstY 0, source row 12 goes to destination row 2.
        uint8_t* d = dst + static_cast<ptrdiff_t>(dstY + (y - srcRect.top)) * dstPitch +
                     static_cast<ptrdiff_t>(dstX) * dstBytes;
        for (int32_t x = 0; x < width; ++x, s += srcBytes, d += dstBytes) {
            for (int c = 0; c < Channels; ++c) {
                d[c] = s[c * SampleBytes + kHigh];
            }
        }
    }
}

// Columns are done in strips whose source offsets are worked out once per
// strip; a row that repeats the source row of the one before (enlarging) is
// a copy of that row.
template <size_t Bytes>
void ScaleRows(uint8_t* dst, const uint8_t* src, int32_t left, int32_t top, int32_t right,
               int32_t bottom, int32_t srcWidth, int32_t srcHeight, float gx, float gy,
               int32_t dstPitch, int32_t srcPitch) {
    constexpr int32_t kStrip = 1024;
    // A fixed table keeps the loop free of heap allocation; a 2500-pixel row is done as strips of
    // 1024, 1024 and 452 columns.
    std::array<size_t, kStrip> offsets; // written before it is read
    for (int32_t first = left; first < right; first += kStrip) {
        const int32_t count = std::min(kStrip, right - first);
        for (int32_t k = 0; k < count; ++k) {
            // Rounding in single precision must not carry the last column past the source, hence
            // the clamp. Reducing 640 columns to 320 gives gx = 2, so column 5 reads source column
            // 10.
            const int32_t column = std::clamp(
                static_cast<int32_t>(static_cast<float>(first + k) * gx), 0, srcWidth - 1);
            offsets[static_cast<size_t>(k)] = static_cast<size_t>(column) * Bytes;
        }
        const size_t start = static_cast<size_t>(first) * Bytes;
        // No scaled row is -1, so the first row of each strip comes from the source and the row
        // copy below never reads above the rectangle.
        int32_t previous = -1;
        for (int32_t i = top; i < bottom; ++i) {
            // Enlarging 2 rows to 4 gives gy = 0.5 and scaled rows 0, 0, 1, 1, that is source rows
            // 1, 1, 0, 0; destination rows 1 and 3 are then copies of the row before.
            const int32_t scaled =
                std::min(static_cast<int32_t>(static_cast<float>(i) * gy), srcHeight - 1);
            uint8_t* d = dst + static_cast<ptrdiff_t>(i) * dstPitch + start;
            if (scaled == previous) {
                std::memcpy(d, d - dstPitch, static_cast<size_t>(count) * Bytes);
                continue;
            }
            previous = scaled;
            const uint8_t* s = src + static_cast<ptrdiff_t>(srcHeight - 1 - scaled) * srcPitch;
            for (int32_t k = 0; k < count; ++k) {
                std::memcpy(d + static_cast<size_t>(k) * Bytes, s + offsets[static_cast<size_t>(k)],
                            Bytes);
            }
        }
    }
}

} // namespace

int ReduceChannelsKernel(uint8_t* dst, const uint8_t* src, const KernelRect& srcRect, int32_t dstX,
                         int32_t dstY, uint16_t dstBytesPerPixel, uint16_t srcBytesPerPixel,
                         int32_t dstPitch, int32_t srcPitch, void* param, void* /*param2*/) {
    const auto* reduction = static_cast<const ChannelReduction*>(param);
    // A source pixel may be larger than the reduction needs, but not smaller: {3, 2} needs 6
    // bytes, so 6- and 8-byte pixels pass and 4-byte pixels return 0.
    if (reduction == nullptr || dstBytesPerPixel < reduction->channels ||
        srcBytesPerPixel < reduction->channels * reduction->sampleBytes) {
        return 0;
    }
    const auto rows = [&](auto run) {
        run(dst, src, srcRect, dstX, dstY, dstBytesPerPixel, srcBytesPerPixel, dstPitch, srcPitch);
        return 1;
    };
    switch (reduction->channels * 10 + reduction->sampleBytes) {
    case 12:
        return rows(&ReduceRows<1, 2>);
    case 31:
        return rows(&ReduceRows<3, 1>);
    case 32:
        return rows(&ReduceRows<3, 2>);
    case 11:
        return rows(&ReduceRows<1, 1>);
    default:
        return 0; // no display form uses other layouts
    }
}

int ScaleNearestFlippedKernel(uint8_t* dst, const uint8_t* src, const KernelRect& dstRect,
                              const KernelRect& /*srcRect*/, int32_t dstWidth, int32_t dstHeight,
                              int32_t srcWidth, int32_t srcHeight, uint16_t dstBytesPerPixel,
                              uint16_t srcBytesPerPixel, int32_t dstPitch, int32_t srcPitch,
                              void* /*param*/, void* /*param2*/) {
    if (dst == nullptr || src == nullptr || dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 ||
        srcHeight <= 0 || dstBytesPerPixel != srcBytesPerPixel) {
        return 0;
    }
    // The ratios come from the whole image sizes, not the rectangle, so redrawing a part gives the
    // same pixels as drawing everything. The size checks above keep the divisors from being zero.
    const float gx = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    const float gy = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
    // A rectangle wholly outside the destination ends up with left >= right or top >= bottom; the
    // loops then write nothing and the call still returns 1.
    const int32_t left = std::max(dstRect.left, 0);
    const int32_t right = std::min(dstRect.right, dstWidth);
    const int32_t top = std::max(dstRect.top, 0);
    const int32_t bottom = std::min(dstRect.bottom, dstHeight);
    switch (dstBytesPerPixel) {
    case 1:
        ScaleRows<1>(dst, src, left, top, right, bottom, srcWidth, srcHeight, gx, gy, dstPitch,
                     srcPitch);
        return 1;
    case 3:
        ScaleRows<3>(dst, src, left, top, right, bottom, srcWidth, srcHeight, gx, gy, dstPitch,
                     srcPitch);
        return 1;
    default:
        return 0; // the display images are 8- or 24-bit
    }
}

} // namespace vexlor::capture
