#include "capture/DisplayKernels.h"

#include <algorithm>
#include <cstring>

namespace vexlor::capture {

int ReduceChannelsKernel(uint8_t* dst, const uint8_t* src, const KernelRect& srcRect, int32_t dstX,
                         int32_t dstY, uint16_t dstBytesPerPixel, uint16_t srcBytesPerPixel,
                         int32_t dstPitch, int32_t srcPitch, void* param, void* /*param2*/) {
    const auto* reduction = static_cast<const ChannelReduction*>(param);
    if (reduction == nullptr || reduction->channels == 0 || reduction->sampleBytes == 0 ||
        dstBytesPerPixel < reduction->channels ||
        srcBytesPerPixel < reduction->channels * reduction->sampleBytes) {
        return 0;
    }
    const int channels = reduction->channels;
    const int step = reduction->sampleBytes;
    const int high = step - 1; // samples are little-endian
    const int32_t width = srcRect.right - srcRect.left;
    for (int32_t y = srcRect.top; y < srcRect.bottom; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch +
                           static_cast<ptrdiff_t>(srcRect.left) * srcBytesPerPixel;
        uint8_t* d = dst + static_cast<ptrdiff_t>(dstY + (y - srcRect.top)) * dstPitch +
                     static_cast<ptrdiff_t>(dstX) * dstBytesPerPixel;
        for (int32_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                d[c] = s[c * step + high];
            }
            s += srcBytesPerPixel;
            d += dstBytesPerPixel;
        }
    }
    return 1;
}

int ScaleNearestFlippedKernel(uint8_t* dst, const uint8_t* src, const KernelRect& dstRect,
                              const KernelRect& /*srcRect*/, int32_t dstWidth, int32_t dstHeight,
                              int32_t srcWidth, int32_t srcHeight, uint16_t dstBytesPerPixel,
                              uint16_t srcBytesPerPixel, int32_t dstPitch, int32_t srcPitch,
                              void* /*param*/, void* /*param2*/) {
    if (dst == nullptr || src == nullptr || dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 ||
        srcHeight <= 0 || dstBytesPerPixel != srcBytesPerPixel || dstBytesPerPixel == 0) {
        return 0;
    }
    const float gx = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    const float gy = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
    const int32_t left = std::max(dstRect.left, 0);
    const int32_t right = std::min(dstRect.right, dstWidth);
    const int32_t top = std::max(dstRect.top, 0);
    const int32_t bottom = std::min(dstRect.bottom, dstHeight);
    const size_t bytes = dstBytesPerPixel;
    for (int32_t i = top; i < bottom; ++i) {
        const int32_t scaled =
            std::min(static_cast<int32_t>(static_cast<float>(i) * gy), srcHeight - 1);
        const uint8_t* s = src + static_cast<ptrdiff_t>(srcHeight - 1 - scaled) * srcPitch;
        uint8_t* d = dst + static_cast<ptrdiff_t>(i) * dstPitch;
        for (int32_t j = left; j < right; ++j) {
            const int32_t column =
                std::clamp(static_cast<int32_t>(static_cast<float>(j) * gx), 0, srcWidth - 1);
            std::memcpy(d + static_cast<size_t>(j) * bytes, s + static_cast<size_t>(column) * bytes,
                        bytes);
        }
    }
    return 1;
}

} // namespace vexlor::capture
