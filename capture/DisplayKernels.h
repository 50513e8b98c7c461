// The kernels that turn a processed frame into what the preview window shows:
// the reduction of deep images to an 8-bit grey or 24-bit colour bitmap, and
// the nearest-neighbour scaling into a window-sized bitmap.
#pragma once

#include <cstdint>

#include "imaging/ImageBuffer.h"

namespace vexlor::capture {

// Parameter of ReduceChannelsKernel: every destination pixel takes, for each
// of `channels` channels, the most significant byte of the source channel,
// which is `sampleBytes` wide (1: the byte itself, 2: the high byte of a
// little-endian 16-bit sample). Source bytes beyond the channels (the fourth
// byte of 32-bit and the fourth sample of 64-bit pixels) are skipped.
struct ChannelReduction {
    uint16_t channels;
    uint16_t sampleBytes;
};

// PixelKernel: 16-bit grey to 8-bit grey ({1, 2}), 32-bit colour to 24-bit
// ({3, 1}) and 48- or 64-bit colour to 24-bit ({3, 2}), by the
// ChannelReduction in param ({1, 1} copies 8-bit grey). 0 when param is null,
// the reduction is another one or the pixel sizes do not fit it.
int ReduceChannelsKernel(uint8_t* dst, const uint8_t* src, const KernelRect& srcRect, int32_t dstX,
                         int32_t dstY, uint16_t dstBytesPerPixel, uint16_t srcBytesPerPixel,
                         int32_t dstPitch, int32_t srcPitch, void* param, void* param2);

// ScaledPixelKernel: nearest-neighbour scaling of a top-down image (memory
// row 0 the top line) into a bottom-up bitmap (memory row 0 the bottom line).
// With gx = srcWidth / dstWidth and gy = srcHeight / dstHeight in single
// precision, destination memory row i takes source memory row
// srcHeight - 1 - min(trunc(i * gy), srcHeight - 1), and destination column j
// takes source column min(trunc(j * gx), srcWidth - 1). The destination
// rectangle, clipped to the destination, is the part written. Both images
// have the same pixel size, 1 or 3 bytes (the display images); 0 otherwise or
// when one is empty.
int ScaleNearestFlippedKernel(uint8_t* dst, const uint8_t* src, const KernelRect& dstRect,
                              const KernelRect& srcRect, int32_t dstWidth, int32_t dstHeight,
                              int32_t srcWidth, int32_t srcHeight, uint16_t dstBytesPerPixel,
                              uint16_t srcBytesPerPixel, int32_t dstPitch, int32_t srcPitch,
                              void* param, void* param2);

} // namespace vexlor::capture
