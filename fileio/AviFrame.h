// Turning the output image of any colour mode into one AVI frame: 24-bit
// blue-green-red pixels, bottom line first, rows without padding. The output
// images hold the top line in memory row 0, so every path reverses the rows.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/ImageBuffer.h"

namespace vexlor {

// Kernels run through ImageBuffer::ApplyKernel; each writes the source
// rectangle's rows in reverse order into the destination.
// 24- or 32-bit source -> 24-bit: the first three bytes of each pixel.
int ReverseRowsToBgr24(uint8_t* dst, const uint8_t* src, const KernelRect& srcRect, int32_t dstX,
                       int32_t dstY, uint16_t dstBytesPerPixel, uint16_t srcBytesPerPixel,
                       int32_t dstPitch, int32_t srcPitch, void* param, void* param2);
// 48- or 64-bit source -> 24-bit: the high byte of the first three channels.
int ReverseRowsHighBytesToBgr24(uint8_t* dst, const uint8_t* src, const KernelRect& srcRect,
                                int32_t dstX, int32_t dstY, uint16_t dstBytesPerPixel,
                                uint16_t srcBytesPerPixel, int32_t dstPitch, int32_t srcPitch,
                                void* param, void* param2);
// 16-bit source (10-bit samples) -> 8-bit: (sample >> 2) & 0xFF.
int ReverseRowsTenBitToGrey8(uint8_t* dst, const uint8_t* src, const KernelRect& srcRect,
                             int32_t dstX, int32_t dstY, uint16_t dstBytesPerPixel,
                             uint16_t srcBytesPerPixel, int32_t dstPitch, int32_t srcPitch,
                             void* param, void* param2);

class CAviFrameConverter {
public:
    // Makes the work images for frames of the given size: two 24-bit, one
    // 8-bit, and a packing buffer when 24-bit rows carry padding. False (and
    // nothing held) when the size is not positive or memory runs out.
    bool Prepare(int32_t width, int32_t height);
    void Release();

    // Converts an output image of the prepared size and of 8, 16, 24, 32, 48
    // or 64 bits. Returns 3 x width x height bytes that stay valid until the
    // next call, or null for another size or depth.
    const uint8_t* Convert(const ImageBuffer& output);

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }

private:
    ImageBuffer expanded_; // 8-bit output blitted to 24 bits
    ImageBuffer frame_;    // the finished frame, bottom line in memory row 0
    ImageBuffer grey_;     // 16-bit output brought down to 8 bits
    std::vector<uint8_t> packed_;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

} // namespace vexlor
