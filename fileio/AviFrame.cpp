/*
 * Turns an output image of 8, 16, 24, 32, 48 or 64 bits into a 24-bit frame with its rows reversed
 * and no row padding. The three kernels check the pixel sizes and share one row walker, which does
 * the mirroring while a small lambda converts a single row. Prepare must succeed before Convert,
 * because it makes the work images that Convert reuses from frame to frame. Convert picks a path
 * by bit depth, and each path reverses the rows exactly once. The result lies in the converter's
 * own memory, so the caller must not free it, and the next Convert or Release ends its use.
 */
#include "fileio/AviFrame.h"

#include <cstring>
#include <new>

namespace vexlor {

namespace {

// Walks the rectangle's rows and hands each to convert with the destination
// row that mirrors it, x positions already applied.
template <typename RowFn>
int ForReversedRows(uint8_t* dst, const uint8_t* src, const KernelRect& r, int32_t dstX,
                    int32_t dstY, uint16_t dstBytes, uint16_t srcBytes, int32_t dstPitch,
                    int32_t srcPitch, RowFn convert) {
    const int32_t width = r.right - r.left;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        // The casts come before the multiplications so that row offsets are computed in pointer
        // width and not in 32 bits, which a large image could overflow.
        const uint8_t* s =
            src + static_cast<ptrdiff_t>(y) * srcPitch + static_cast<ptrdiff_t>(r.left) * srcBytes;
        // With top 0, bottom 4 and dstY 0, source row 0 goes to destination row 3 and source row 3
        // to row 0.
        uint8_t* d = dst + static_cast<ptrdiff_t>(dstY + (r.bottom - 1 - y)) * dstPitch +
                     static_cast<ptrdiff_t>(dstX) * dstBytes;
        convert(d, s, width);
    }
    return 1;
}

} // namespace

int ReverseRowsToBgr24(uint8_t* dst, const uint8_t* src, const KernelRect& r, int32_t dstX,
                       int32_t dstY, uint16_t dstBytes, uint16_t srcBytes, int32_t dstPitch,
                       int32_t srcPitch, void* /*param*/, void* /*param2*/) {
    // The row code below steps by fixed pixel sizes, so other sizes are refused with 0 before a
    // byte is touched.
    if (dstBytes != 3 || (srcBytes != 3 && srcBytes != 4)) {
        return 0;
    }
    return ForReversedRows(dst, src, r, dstX, dstY, dstBytes, srcBytes, dstPitch, srcPitch,
                           [srcBytes](uint8_t* d, const uint8_t* s, int32_t width) {
                               if (srcBytes == 3) {
                                   // Both sides have the same pixel layout here, so a whole row is
                                   // copied at once, without its padding.
                                   std::memcpy(d, s, static_cast<size_t>(width) * 3);
                                   return;
                               }
                               // The fourth source byte is stepped over and dropped.
                               for (int32_t x = 0; x < width; ++x, d += 3, s += 4) {
                                   d[0] = s[0];
                                   d[1] = s[1];
                                   d[2] = s[2];
                               }
                           });
}

int ReverseRowsHighBytesToBgr24(uint8_t* dst, const uint8_t* src, const KernelRect& r, int32_t dstX,
                                int32_t dstY, uint16_t dstBytes, uint16_t srcBytes,
                                int32_t dstPitch, int32_t srcPitch, void* /*param*/,
                                void* /*param2*/) {
    if (dstBytes != 3 || (srcBytes != 6 && srcBytes != 8)) {
        return 0;
    }
    return ForReversedRows(dst, src, r, dstX, dstY, dstBytes, srcBytes, dstPitch, srcPitch,
                           [srcBytes](uint8_t* d, const uint8_t* s, int32_t width) {
                               // Little-endian samples: the high byte follows the low one.
                               for (int32_t x = 0; x < width; ++x, d += 3, s += srcBytes) {
                                   // A sample of 0x1234 is stored as 34 12 and gives 0x12. With
                                   // 8-byte pixels the step of srcBytes also passes over the
                                   // fourth channel.
                                   d[0] = s[1];
                                   d[1] = s[3];
                                   d[2] = s[5];
                               }
                           });
}

int ReverseRowsTenBitToGrey8(uint8_t* dst, const uint8_t* src, const KernelRect& r, int32_t dstX,
                             int32_t dstY, uint16_t dstBytes, uint16_t srcBytes, int32_t dstPitch,
                             int32_t srcPitch, void* /*param*/, void* /*param2*/) {
    if (dstBytes != 1 || srcBytes != 2) {
        return 0;
    }
    return ForReversedRows(dst, src, r, dstX, dstY, dstBytes, srcBytes, dstPitch, srcPitch,
                           [](uint8_t* d, const uint8_t* s, int32_t width) {
                               for (int32_t x = 0; x < width; ++x, s += 2) {
                                   const auto sample = static_cast<uint16_t>(s[0] | s[1] << 8);
                                   // 1023 becomes 255 and 512 becomes 128. Bits above the tenth
                                   // are cut off, not clamped: 1024 would give 0.
                                   d[x] = static_cast<uint8_t>((sample >> 2) & 0xFF);
                               }
                           });
}

// Starts from the released state, so it can be called again for another size. The size is stored
// last: after a failure it stays 0, which makes Convert refuse.
bool CAviFrameConverter::Prepare(int32_t width, int32_t height) {
    Release();
    if (expanded_.Create(width, height, 24) == 0 || frame_.Create(width, height, 24) == 0 ||
        grey_.Create(width, height, 8) == 0) {
        Release();
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    // The packing buffer is made only when rows are padded. A width of 5 needs 15 bytes a row;
    // with a pitch of 16 the rows must be closed up. Convert later takes an empty packed_ to mean
    // that no packing is needed.
    if (static_cast<size_t>(frame_.Pitch()) != rowBytes) {
        try {
            packed_.resize(rowBytes * static_cast<size_t>(height));
        } catch (const std::bad_alloc&) {
            Release();
            return false;
        }
    }
    width_ = width;
    height_ = height;
    return true;
}

void CAviFrameConverter::Release() {
    expanded_.Free();
    frame_.Free();
    grey_.Free();
    packed_.clear();
    // Clearing alone would keep the vector's capacity; this asks for the memory to be given back.
    packed_.shrink_to_fit();
    width_ = 0;
    height_ = 0;
}

const uint8_t* CAviFrameConverter::Convert(const ImageBuffer& output) {
    // The test for 0 is needed because an empty image could otherwise match an unprepared
    // converter.
    if (width_ == 0 || output.Width() != width_ || output.Height() != height_) {
        return nullptr;
    }
    int done = 0;
    switch (output.BitsPerPixel()) {
    case 8:
        // The grey palette expands each value into three equal bytes.
        done = ImageBuffer::Blit(expanded_, output, nullptr, 0, 0) &&
               ImageBuffer::ApplyKernel(frame_, ReverseRowsToBgr24, expanded_, nullptr, 0, 0,
                                        nullptr, nullptr);
        break;
    case 16:
        // The reversal comes with the first step here, while the 8-bit path has it in the second,
        // so the blit must keep the row order.
        done = ImageBuffer::ApplyKernel(grey_, ReverseRowsTenBitToGrey8, output, nullptr, 0, 0,
                                        nullptr, nullptr) &&
               ImageBuffer::Blit(frame_, grey_, nullptr, 0, 0);
        break;
    case 24:
    case 32:
        done = ImageBuffer::ApplyKernel(frame_, ReverseRowsToBgr24, output, nullptr, 0, 0, nullptr,
                                        nullptr);
        break;
    case 48:
    case 64:
        done = ImageBuffer::ApplyKernel(frame_, ReverseRowsHighBytesToBgr24, output, nullptr, 0, 0,
                                        nullptr, nullptr);
        break;
    // An unlisted depth leaves done at 0 and ends in the null return below.
    default:
        break;
    }
    if (!done) {
        return nullptr;
    }
    if (packed_.empty()) {
        return frame_.Pixels();
    }
    const size_t rowBytes = static_cast<size_t>(width_) * 3;
    for (int32_t y = 0; y < height_; ++y) {
        // Copies only the pixel bytes of a row. The order stays as it is, since frame_ already has
        // the bottom line first.
        std::memcpy(packed_.data() + static_cast<size_t>(y) * rowBytes, frame_.Row(y), rowBytes);
    }
    return packed_.data();
}

} // namespace vexlor
