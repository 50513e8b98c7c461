// ImageBuffer: a device-independent bitmap with its own pixel memory, and the
// kernel convention that every per-pixel step of the library runs through.
#pragma once

#include <array>
#include <cstdint>

#include "imaging/DibRecords.h"
#include "platform/ImageMemory.h"

namespace vexlor {

// (left, top, right, bottom); right and bottom are exclusive.
struct KernelRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// A per-pixel routine. The rectangle is in memory-row coordinates of the
// source; the pixel (x, y) of a block sits at byte y * pitch + x * bytes.
// Returns 1 when done.
using PixelKernel = int (*)(uint8_t* dst, const uint8_t* src, const KernelRect& srcRect,
                            int32_t dstX, int32_t dstY, uint16_t dstBytesPerPixel,
                            uint16_t srcBytesPerPixel, int32_t dstPitch, int32_t srcPitch,
                            void* param, void* param2);

// A scaling routine: the rectangles are handed over as given, unclipped.
using ScaledPixelKernel = int (*)(uint8_t* dst, const uint8_t* src, const KernelRect& dstRect,
                                  const KernelRect& srcRect, int32_t dstWidth, int32_t dstHeight,
                                  int32_t srcWidth, int32_t srcHeight, uint16_t dstBytesPerPixel,
                                  uint16_t srcBytesPerPixel, int32_t dstPitch, int32_t srcPitch,
                                  void* param, void* param2);

class ImageBuffer {
public:
    ImageBuffer();
    ~ImageBuffer();
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;

    // Replaces the image with a zeroed one of the given geometry; bitsPerPixel
    // is 8, 16, 24, 32, 48 or 64. 1 on success; 0 (image left empty) for a
    // non-positive or unsupported argument, an oversized image or no memory.
    int Create(int32_t width, int32_t height, int32_t bitsPerPixel);
    // Same geometry and header as other; 0 if other is absent or empty.
    int CreateLike(const ImageBuffer* other);
    void Free();

    // kind 0: the grey palette into the colour table; kind 2: count entries
    // from first. 1 on success, 0 for another kind or a range outside 0..255.
    int SetPalette(int kind, const RgbQuad* entries, int first, int count);

    bool Empty() const { return width_ == 0 || height_ == 0 || bitsPerPixel_ == 0; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t Pitch() const { return pitch_; }
    uint16_t BitsPerPixel() const { return bitsPerPixel_; }
    uint16_t BytesPerPixel() const { return static_cast<uint16_t>(bitsPerPixel_ / 8); }
    uint8_t* Pixels() { return memory_.pixels; }
    const uint8_t* Pixels() const { return memory_.pixels; }
    uint8_t* Row(int32_t memoryRow) {
        return memory_.pixels + static_cast<ptrdiff_t>(memoryRow) * pitch_;
    }
    const uint8_t* Row(int32_t memoryRow) const {
        return memory_.pixels + static_cast<ptrdiff_t>(memoryRow) * pitch_;
    }
    size_t ByteSize() const { return static_cast<size_t>(pitch_) * static_cast<size_t>(height_); }
    const BitmapInfoHeader& Header() const { return header_; }
    const std::array<RgbQuad, kPaletteEntries>& Palette() const { return palette_; }
    // Device context of a DIB section (Windows), null for a heap block.
    void* DeviceContext() const { return memory_.dc; }
    bool HeapBlock() const { return memory_.heap; }
    // The pixel memory, for drawing it with the platform's block transfers.
    platform::ImageMemory& Memory() { return memory_; }

    // Row stride for a width and depth: whole rows on 4-byte boundaries.
    // Returns -1 when the stride does not fit in 32 bits.
    static int64_t PitchFor(int32_t width, int32_t bitsPerPixel);

    // Runs a kernel over the source. The rectangle (default: the whole source)
    // and the destination position are in the bottom-up convention (y = 0 at
    // the last memory row); the placed rectangle is clipped to both images
    // and converted to memory rows. Returns the kernel's result, or 0 when the
    // kernel is null, an image is empty, or clipping leaves nothing.
    static int ApplyKernel(ImageBuffer& dst, PixelKernel kernel, const ImageBuffer& src,
                           const KernelRect* srcRect, int32_t dstX, int32_t dstY, void* param,
                           void* param2);
    // Runs a scaling kernel; the rectangles default to the whole images and
    // are neither clipped nor converted. 0 when the kernel is null.
    static int ApplyScaledKernel(ImageBuffer& dst, ScaledPixelKernel kernel, const ImageBuffer& src,
                                 const KernelRect* srcRect, const KernelRect* dstRect, void* param,
                                 void* param2);
    // Block transfer from the source's drawing surface into the destination's
    // at (x, y), device coordinates; both must be drawable (8, 24 or 32 bits).
    static int Blit(ImageBuffer& dst, const ImageBuffer& src, const KernelRect* srcRect, int32_t x,
                    int32_t y);

private:
    int Allocate();

    BitmapInfoHeader header_;
    std::array<RgbQuad, kPaletteEntries> palette_;
    platform::ImageMemory memory_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t pitch_ = 0;
    uint16_t bitsPerPixel_ = 0;
};

// Entry i is (i, i, i, 0).
std::array<RgbQuad, kPaletteEntries> GreyPalette();

} // namespace vexlor
