/*
 * Owns one pixel block together with the header, colour table and geometry that describe it, and
 * hands the block to kernels and block transfers. Creating an image releases the old one, sets the
 * geometry and only then allocates, because the allocation size comes from pitch and height; a
 * failure on that path leaves an empty image. The static routines turn a caller's rectangle into
 * raw pointers, pitches and pixel sizes. ApplyKernel alone clips and flips rows from the bottom-up
 * convention to memory order.
 */
#include "imaging/ImageBuffer.h"

#include <algorithm>
#include <limits>

namespace vexlor {

namespace {

// Each depth is a whole number of bytes, so the divisions by 8 in PitchFor and BytesPerPixel lose
// nothing.
bool SupportedDepth(int32_t bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 48 || bits == 64;
}

// An image whose pixel block would not fit our 32-bit offsets is refused.
constexpr int64_t kMaxImageBytes = std::numeric_limits<int32_t>::max();

} // namespace

std::array<RgbQuad, kPaletteEntries> GreyPalette() {
    std::array<RgbQuad, kPaletteEntries> palette{};
    for (int i = 0; i < kPaletteEntries; ++i) {
        const auto v = static_cast<uint8_t>(i);
        palette[static_cast<size_t>(i)] = RgbQuad{v, v, v, 0};
    }
    return palette;
}

ImageBuffer::ImageBuffer() : palette_{} {}

ImageBuffer::~ImageBuffer() {
    Free();
}

int64_t ImageBuffer::PitchFor(int32_t width, int32_t bitsPerPixel) {
    // Adding 3 and clearing the two low bits rounds up to a multiple of 4: 5 pixels of 24 bits
    // take 15 bytes and get a pitch of 16.
    const int64_t pitch = (static_cast<int64_t>(width) * (bitsPerPixel / 8) + 3) & ~int64_t{3};
    return pitch > std::numeric_limits<int32_t>::max() ? -1 : pitch;
}

int ImageBuffer::Create(int32_t width, int32_t height, int32_t bitsPerPixel) {
    Free();
    if (width <= 0 || height <= 0 || !SupportedDepth(bitsPerPixel)) {
        return 0;
    }
    const int64_t pitch = PitchFor(width, bitsPerPixel);
    // Both factors are below 2^31, so the 64-bit product cannot overflow before it is compared.
    if (pitch < 0 || pitch * height > kMaxImageBytes) {
        return 0;
    }
    header_ = BitmapInfoHeader{};
    header_.width = width;
    header_.height = height;
    header_.planes = 1;
    header_.bitCount = static_cast<uint16_t>(bitsPerPixel);
    width_ = width;
    height_ = height;
    pitch_ = static_cast<int32_t>(pitch);
    bitsPerPixel_ = static_cast<uint16_t>(bitsPerPixel);
    if (bitsPerPixel == 8) {
        palette_ = GreyPalette();
    }
    return Allocate();
}

int ImageBuffer::CreateLike(const ImageBuffer* other) {
    if (other == nullptr || other->Empty()) {
        return 0;
    }
    // This must come before Free, which would wipe the geometry about to be copied. The pixels
    // stay as they are.
    if (other == this) {
        return 1;
    }
    Free();
    header_ = other->header_;
    palette_ = other->palette_;
    width_ = other->width_;
    height_ = other->height_;
    pitch_ = other->pitch_;
    bitsPerPixel_ = other->bitsPerPixel_;
    return Allocate();
}

int ImageBuffer::Allocate() {
    const RgbQuad* palette = bitsPerPixel_ == 8 ? palette_.data() : nullptr;
    // ByteSize reads pitch_ and height_, so callers set them first. On failure Free clears them
    // again, which makes Empty() true.
    if (!platform::AllocateImageMemory(header_, palette, ByteSize(), memory_)) {
        Free();
        return 0;
    }
    return 1;
}

void ImageBuffer::Free() {
    // palette_ is left alone here; Create refills it only for 8-bit images.
    platform::ReleaseImageMemory(memory_);
    width_ = 0;
    height_ = 0;
    pitch_ = 0;
    bitsPerPixel_ = 0;
    header_ = BitmapInfoHeader{};
}

int ImageBuffer::SetPalette(int kind, const RgbQuad* entries, int first, int count) {
    if (kind == 0) {
        palette_ = GreyPalette();
        return platform::UpdateColorTable(memory_, palette_.data(), 0, kPaletteEntries) ? 1 : 0;
    }
    // Comparing first with the entries left after count avoids the sum first + count, which could
    // overflow. With 256 entries, first 250 allows a count of 6 but not 7.
    if (kind != 2 || entries == nullptr || first < 0 || count < 0 ||
        first > kPaletteEntries - count) {
        return 0;
    }
    std::copy(entries, entries + count, palette_.begin() + first);
    return platform::UpdateColorTable(memory_, palette_.data() + first, first, count) ? 1 : 0;
}

int ImageBuffer::ApplyKernel(ImageBuffer& dst, PixelKernel kernel, const ImageBuffer& src,
                             const KernelRect* srcRect, int32_t dstX, int32_t dstY, void* param,
                             void* param2) {
    if (kernel == nullptr || src.Empty() || dst.Empty()) {
        return 0;
    }
    // Work in 64 bits so that no caller-given rectangle can overflow.
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = src.width_;
    int64_t bottom = src.height_;
    if (srcRect != nullptr) {
        left = srcRect->left;
        top = srcRect->top;
        right = srcRect->right;
        bottom = srcRect->bottom;
    }
    int64_t x = dstX;
    int64_t y = dstY;
    // Clip to the source ...
    if (left < 0) {
        // Cutting columns off the left of the source moves the target right by as many, so the
        // remaining pixels land where they would have: left -10 with dstX 5 becomes left 0 with x
        // 15.
        x -= left;
        left = 0;
    }
    if (top < 0) {
        y -= top;
        top = 0;
    }
    right = std::min<int64_t>(right, src.width_);
    bottom = std::min<int64_t>(bottom, src.height_);
    // ... and, placed at (x, y), to the destination.
    if (x < 0) {
        left -= x;
        x = 0;
    }
    if (y < 0) {
        top -= y;
        y = 0;
    }
    // Uses left and x after both corrections, so it has to follow them. With left 0, x 15 and a
    // destination 50 wide, right is at most 35.
    right = std::min<int64_t>(right, left + (dst.width_ - x));
    bottom = std::min<int64_t>(bottom, top + (dst.height_ - y));
    if (right <= left || bottom <= top) {
        return 0;
    }
    // Bottom-up rows [top, bottom) are memory rows [height - bottom, height - top).
    const KernelRect memoryRect{
        static_cast<int32_t>(left), static_cast<int32_t>(src.height_ - bottom),
        static_cast<int32_t>(right), static_cast<int32_t>(src.height_ - top)};
    // The first memory row of the target is its highest bottom-up row. With a destination 100
    // high, y 5 and 20 rows, it is 100 - 5 - 20 = 75, so memory rows 75 to 94 are written.
    const auto memoryY = static_cast<int32_t>(dst.height_ - y - (bottom - top));
    return kernel(dst.Pixels(), src.Pixels(), memoryRect, static_cast<int32_t>(x), memoryY,
                  dst.BytesPerPixel(), src.BytesPerPixel(), dst.pitch_, src.pitch_, param, param2);
}

int ImageBuffer::ApplyScaledKernel(ImageBuffer& dst, ScaledPixelKernel kernel,
                                   const ImageBuffer& src, const KernelRect* srcRect,
                                   const KernelRect* dstRect, void* param, void* param2) {
    if (kernel == nullptr) {
        return 0;
    }
    const KernelRect s = srcRect != nullptr ? *srcRect : KernelRect{0, 0, src.width_, src.height_};
    const KernelRect d = dstRect != nullptr ? *dstRect : KernelRect{0, 0, dst.width_, dst.height_};
    // The kernel takes the destination rectangle before the source one, the reverse of this
    // function's parameters.
    return kernel(dst.Pixels(), src.Pixels(), d, s, dst.width_, dst.height_, src.width_,
                  src.height_, dst.BytesPerPixel(), src.BytesPerPixel(), dst.pitch_, src.pitch_,
                  param, param2);
}

int ImageBuffer::Blit(ImageBuffer& dst, const ImageBuffer& src, const KernelRect* srcRect,
                      int32_t x, int32_t y) {
    if (dst.Empty() || src.Empty() || !platform::IsDrawable(dst.memory_, dst.header_) ||
        !platform::IsDrawable(src.memory_, src.header_)) {
        return 0;
    }
    const KernelRect r = srcRect != nullptr ? *srcRect : KernelRect{0, 0, src.width_, src.height_};
    const int64_t w = static_cast<int64_t>(r.right) - r.left;
    const int64_t h = static_cast<int64_t>(r.bottom) - r.top;
    // The differences are taken in 64 bits, so a rectangle from -1 to 2^31 - 1 gives 2^31 and is
    // refused here instead of wrapping in the casts below.
    if (w <= 0 || h <= 0 || w > std::numeric_limits<int32_t>::max() ||
        h > std::numeric_limits<int32_t>::max()) {
        return 0;
    }
    // The memory block is mutable state of the source surface only for GDI's
    // sake; the transfer reads it.
    auto& srcMemory = const_cast<platform::ImageMemory&>(src.memory_);
    const platform::BlitSurface d{&dst.memory_, &dst.header_, dst.palette_.data(), dst.pitch_};
    const platform::BlitSurface s{&srcMemory, &src.header_, src.palette_.data(), src.pitch_};
    return platform::BlitImageMemory(d, x, y, static_cast<int32_t>(w), static_cast<int32_t>(h), s,
                                     r.left, r.top)
               ? 1
               : 0;
}

} // namespace vexlor
