// ImageBuffer geometry, memory kinds, palette, and the kernel clipping rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/ImageBuffer.h"

namespace vexlor {
namespace {

struct PitchCase {
    int32_t width;
    int32_t bits;
    int32_t pitch;
};

TEST(ImageBuffer, PitchRoundsRowsUpToFourBytes) {
    // Pitch is the row's bits rounded up to whole 32-bit words, given in bytes. Three pixels of 48
    // bits are 144 bits or 18 bytes, so the row takes 20; 640 bytes already divide by four and
    // stay, while 641 grow to 644.
    const PitchCase cases[] = {{1, 24, 4},    {5, 8, 8},   {3, 16, 8}, {640, 8, 640},
                               {641, 8, 644}, {3, 48, 20}, {1, 64, 8}, {7, 32, 28}};
    for (const PitchCase& c : cases) {
        ImageBuffer image;
        ASSERT_EQ(image.Create(c.width, 2, c.bits), 1) << c.width << "x" << c.bits;
        EXPECT_EQ(image.Pitch(), c.pitch) << c.width << "x" << c.bits;
        // The padding of the last row counts too: a 1 x 2 image at 24 bits takes 8 bytes, not 7.
        EXPECT_EQ(image.ByteSize(), static_cast<size_t>(c.pitch) * 2);
        EXPECT_EQ(image.Header().size, 40u);
        EXPECT_EQ(image.Header().planes, 1);
        EXPECT_EQ(image.Header().compression, 0u);
        EXPECT_EQ(image.Header().height, 2);
    }
}

TEST(ImageBuffer, CreateRefusesBadArgumentsAndLeavesTheImageEmpty) {
    // Zero and negative values in each position, a depth that is not supported, and two sizes that
    // overflow. The last row alone would need about 17 GB, more than a 32-bit pitch can hold,
    // although its height is 1.
    const int32_t bad[][3] = {
        {0, 4, 8},          {4, 0, 8},  {4, 4, 0},  {-1, 4, 8},
        {4, -3, 8},         {4, 4, -8}, {4, 4, 12}, {0x40000000, 0x40000000, 8},
        {0x7FFFFFFF, 1, 64}};
    for (const auto& b : bad) {
        ImageBuffer image;
        // A live image comes first, so a refused Create must also drop the old pixels and header;
        // an object that was empty all along would not show that.
        ASSERT_EQ(image.Create(8, 8, 24), 1);
        EXPECT_EQ(image.Create(b[0], b[1], b[2]), 0) << b[0] << " " << b[1] << " " << b[2];
        EXPECT_TRUE(image.Empty());
        EXPECT_EQ(image.Pixels(), nullptr);
        EXPECT_EQ(image.Header().width, 0);
    }
}

// The 16, 48 and 64-bit depths take the heap path on both platforms, so code that draws through a
// device context has none to use here.
TEST(ImageBuffer, DeepImagesAreZeroedHeapBlocksWithoutDeviceContext) {
    for (int32_t bits : {16, 48, 64}) {
        ImageBuffer image;
        ASSERT_EQ(image.Create(13, 7, bits), 1);
        EXPECT_TRUE(image.HeapBlock());
        EXPECT_EQ(image.DeviceContext(), nullptr);
        // ByteSize includes the row padding, so the padding bytes must be zero as well.
        std::vector<uint8_t> zeros(image.ByteSize(), 0);
        EXPECT_EQ(std::memcmp(image.Pixels(), zeros.data(), zeros.size()), 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(image.Pixels()) % 4, 0u);
    }
}

// The same three depths use different storage by platform: a DIB section with a device context on
// Windows, a heap block aligned to 64 bytes elsewhere. Both must start out zeroed, which is why
// that check sits outside the conditional part.
TEST(ImageBuffer, DrawableDepthsAreDibSectionsOnWindowsAndZeroed) {
    for (int32_t bits : {8, 24, 32}) {
        ImageBuffer image;
        ASSERT_EQ(image.Create(9, 5, bits), 1);
#ifdef _WIN32
        EXPECT_NE(image.DeviceContext(), nullptr);
        EXPECT_FALSE(image.HeapBlock());
#else
        EXPECT_EQ(image.DeviceContext(), nullptr);
        EXPECT_TRUE(image.HeapBlock());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(image.Pixels()) % 64, 0u);
#endif
        std::vector<uint8_t> zeros(image.ByteSize(), 0);
        EXPECT_EQ(std::memcmp(image.Pixels(), zeros.data(), zeros.size()), 0);
    }
}

TEST(ImageBuffer, EightBitImagesGetTheGreyPalette) {
    ImageBuffer image;
    ASSERT_EQ(image.Create(4, 4, 8), 1);
    for (int i = 0; i < kPaletteEntries; ++i) {
        const RgbQuad& q = image.Palette()[static_cast<size_t>(i)];
        ASSERT_EQ(q.red, i);
        ASSERT_EQ(q.green, i);
        ASSERT_EQ(q.blue, i);
        ASSERT_EQ(q.reserved, 0);
    }
    // The members run blue, green, red, reserved, so the third value is the red one.
    const RgbQuad red{0, 0, 255, 0};
    // Mode 2 copies the given entries into the palette, here one entry starting at index 10.
    EXPECT_EQ(image.SetPalette(2, &red, 10, 1), 1);
    EXPECT_EQ(image.Palette()[10].red, 255);
    EXPECT_EQ(image.Palette()[10].green, 0);
    // Index 256 is one past the last entry and -1 is before the first; both are refused.
    EXPECT_EQ(image.SetPalette(2, &red, 256, 1), 0);
    EXPECT_EQ(image.SetPalette(2, &red, -1, 1), 0);
    // Mode 0 needs no entries and brings the grey ramp back, so entry 10 returns from 255 to 10.
    EXPECT_EQ(image.SetPalette(0, nullptr, 0, 0), 1);
    EXPECT_EQ(image.Palette()[10].red, 10);
}

TEST(ImageBuffer, CreateLikeCopiesGeometryAndFreeEmpties) {
    ImageBuffer a;
    ImageBuffer b;
    // A null source and a source without an image are both refused, as neither has a geometry to
    // copy.
    EXPECT_EQ(b.CreateLike(nullptr), 0);
    EXPECT_EQ(b.CreateLike(&a), 0);
    ASSERT_EQ(a.Create(11, 3, 24), 1);
    ASSERT_EQ(b.CreateLike(&a), 1);
    EXPECT_EQ(b.Width(), 11);
    EXPECT_EQ(b.Height(), 3);
    EXPECT_EQ(b.Pitch(), a.Pitch());
    // The whole header has to match byte for byte, but the pixels must be a separate block, so
    // freeing one image leaves the other intact.
    EXPECT_EQ(std::memcmp(&b.Header(), &a.Header(), sizeof(BitmapInfoHeader)), 0);
    EXPECT_NE(b.Pixels(), a.Pixels());
    b.Free();
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Pitch(), 0);
    // An empty image keeps the header's own size at 40 while the geometry and depth go back to
    // zero.
    EXPECT_EQ(b.Header().size, 40u);
    EXPECT_EQ(b.Header().bitCount, 0);
}

// A kernel that records how it was called.
struct Call {
    int calls = 0;
    KernelRect rect;
    // No expected position equals -99, so a record that no kernel filled in cannot pass for
    // position 0.
    int32_t dstX = -99;
    int32_t dstY = -99;
    uint16_t dstBytes = 0;
    uint16_t srcBytes = 0;
    int32_t dstPitch = 0;
    int32_t srcPitch = 0;
};

// Touches no pixels and only copies its arguments into the Call behind param, the first of the two
// user pointers given to ApplyKernel. The 1 it returns is the result the tests expect ApplyKernel
// to hand back.
int RecordingKernel(uint8_t*, const uint8_t*, const KernelRect& rect, int32_t dstX, int32_t dstY,
                    uint16_t dstBytes, uint16_t srcBytes, int32_t dstPitch, int32_t srcPitch,
                    void* param, void*) {
    auto* c = static_cast<Call*>(param);
    ++c->calls;
    c->rect = rect;
    c->dstX = dstX;
    c->dstY = dstY;
    c->dstBytes = dstBytes;
    c->srcBytes = srcBytes;
    c->dstPitch = dstPitch;
    c->srcPitch = srcPitch;
    return 1;
}

// One call to ApplyKernel and what the kernel should see. The inputs count rows from the opposite
// end to memory, the memory fields count from memory row 0, and those fields are not compared when
// result is 0.
struct ClipCase {
    const char* name;
    bool hasRect;
    KernelRect rect; // bottom-up
    int32_t x, y;    // bottom-up
    int result;
    KernelRect memoryRect;
    int32_t memoryX, memoryY;
};

// Source 10 x 8 at 8 bits, destination 6 x 5 at 24 bits.
TEST(ApplyKernel, ClipsToBothImagesAndConvertsToMemoryRows) {
    // Clipping comes first, then the flip into memory rows. For the offset case, source rows 1 to
    // 3 of 8 become 8 - 3 = 5 to 8 - 1 = 7, and y 1 with height 2 in a destination of 5 becomes 5
    // - (1 + 2) = 2. What is cut from a negative source corner moves the destination along:
    // cutting 2 columns and 1 row from {-2, -1, 3, 2} puts it at (2, 1), which is memory row 5 -
    // (1 + 2) = 2. The extreme case would overflow 32-bit sums and must end in no call.
    const ClipCase cases[] = {
        {"whole source into a smaller destination", false, {}, 0, 0, 1, {0, 3, 6, 8}, 0, 0},
        {"rectangle at an offset", true, {1, 1, 4, 3}, 2, 1, 1, {1, 5, 4, 7}, 2, 2},
        {"rectangle past the source", true, {8, 6, 20, 20}, 0, 0, 1, {8, 0, 10, 2}, 0, 3},
        {"negative source corner", true, {-2, -1, 3, 2}, 0, 0, 1, {0, 6, 3, 8}, 2, 2},
        {"negative destination position", true, {0, 0, 4, 4}, -1, -2, 1, {1, 4, 4, 6}, 0, 3},
        {"placed past the destination", true, {0, 0, 4, 4}, 6, 0, 0, {}, 0, 0},
        {"empty rectangle", true, {3, 3, 3, 5}, 0, 0, 0, {}, 0, 0},
        {"inverted rectangle", true, {5, 5, 2, 2}, 0, 0, 0, {}, 0, 0},
        {"extreme coordinates",
         true,
         {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
         INT32_MAX,
         0,
         0,
         {},
         0,
         0},
    };
    ImageBuffer src;
    ImageBuffer dst;
    ASSERT_EQ(src.Create(10, 8, 8), 1);
    ASSERT_EQ(dst.Create(6, 5, 24), 1);
    for (const ClipCase& c : cases) {
        Call call;
        const int r = ImageBuffer::ApplyKernel(
            dst, RecordingKernel, src, c.hasRect ? &c.rect : nullptr, c.x, c.y, &call, nullptr);
        EXPECT_EQ(r, c.result) << c.name;
        // Result and call count agree: the kernel runs exactly once, or not at all when nothing is
        // left after clipping.
        EXPECT_EQ(call.calls, c.result) << c.name;
        if (c.result == 1) {
            EXPECT_EQ(call.rect.left, c.memoryRect.left) << c.name;
            EXPECT_EQ(call.rect.top, c.memoryRect.top) << c.name;
            EXPECT_EQ(call.rect.right, c.memoryRect.right) << c.name;
            EXPECT_EQ(call.rect.bottom, c.memoryRect.bottom) << c.name;
            EXPECT_EQ(call.dstX, c.memoryX) << c.name;
            EXPECT_EQ(call.dstY, c.memoryY) << c.name;
            EXPECT_EQ(call.dstBytes, 3);
            EXPECT_EQ(call.srcBytes, 1);
            // Six pixels of 3 bytes are 18, padded to 20; ten of 1 byte are padded to 12.
            EXPECT_EQ(call.dstPitch, 20);
            EXPECT_EQ(call.srcPitch, 12);
        }
    }
}

// With equal heights and no offset the flip cancels out: top is 3 - 3 = 0, bottom is 3 - 0 = 3,
// and the destination row is 3 - 3 = 0.
TEST(ApplyKernel, SameSizeImagesSeeTheWholeImageInMemoryOrder) {
    ImageBuffer a;
    ImageBuffer b;
    ASSERT_EQ(a.Create(7, 3, 16), 1);
    ASSERT_EQ(b.Create(7, 3, 16), 1);
    Call call;
    ASSERT_EQ(ImageBuffer::ApplyKernel(b, RecordingKernel, a, nullptr, 0, 0, &call, nullptr), 1);
    EXPECT_EQ(call.rect.left, 0);
    EXPECT_EQ(call.rect.top, 0);
    EXPECT_EQ(call.rect.right, 7);
    EXPECT_EQ(call.rect.bottom, 3);
    EXPECT_EQ(call.dstX, 0);
    EXPECT_EQ(call.dstY, 0);
}

TEST(ApplyKernel, NullKernelOrEmptyImageCallsNothing) {
    ImageBuffer a;
    ImageBuffer empty;
    ASSERT_EQ(a.Create(4, 4, 8), 1);
    EXPECT_EQ(ImageBuffer::ApplyKernel(a, nullptr, a, nullptr, 0, 0, nullptr, nullptr), 0);
    // One record serves both calls below, so the final count of 0 covers an empty source and an
    // empty destination.
    Call call;
    EXPECT_EQ(ImageBuffer::ApplyKernel(a, RecordingKernel, empty, nullptr, 0, 0, &call, nullptr),
              0);
    EXPECT_EQ(ImageBuffer::ApplyKernel(empty, RecordingKernel, a, nullptr, 0, 0, &call, nullptr),
              0);
    EXPECT_EQ(call.calls, 0);
}

// The member order matters: RecordingScaledKernel fills this by position, destination before
// source.
struct ScaledCall {
    KernelRect dst;
    KernelRect src;
    int32_t dw = 0, dh = 0, sw = 0, sh = 0;
};

int RecordingScaledKernel(uint8_t*, const uint8_t*, const KernelRect& dstRect,
                          const KernelRect& srcRect, int32_t dw, int32_t dh, int32_t sw, int32_t sh,
                          uint16_t, uint16_t, int32_t, int32_t, void* param, void*) {
    // The whole record is replaced on each call, so nothing from an earlier call can satisfy a
    // later check.
    auto* c = static_cast<ScaledCall*>(param);
    *c = ScaledCall{dstRect, srcRect, dw, dh, sw, sh};
    return 1;
}

TEST(ApplyScaledKernel, RectanglesDefaultToWholeImagesUnclipped) {
    ImageBuffer src;
    ImageBuffer dst;
    ASSERT_EQ(src.Create(640, 512, 8), 1);
    ASSERT_EQ(dst.Create(320, 256, 8), 1);
    ScaledCall c;
    ASSERT_EQ(ImageBuffer::ApplyScaledKernel(dst, RecordingScaledKernel, src, nullptr, nullptr, &c,
                                             nullptr),
              1);
    EXPECT_EQ(c.src.right, 640);
    EXPECT_EQ(c.src.bottom, 512);
    EXPECT_EQ(c.dst.right, 320);
    EXPECT_EQ(c.dst.bottom, 256);
    // ApplyScaledKernel takes the source rectangle before the destination one, while the kernel
    // gets them the other way round. This one reaches past the image on every side and must arrive
    // unchanged, so a scaled kernel cannot assume that its rectangles lie inside the images.
    const KernelRect wide{-5, -5, 9000, 9000};
    ASSERT_EQ(ImageBuffer::ApplyScaledKernel(dst, RecordingScaledKernel, src, &wide, nullptr, &c,
                                             nullptr),
              1);
    EXPECT_EQ(c.src.left, -5);
    EXPECT_EQ(c.src.right, 9000);
    EXPECT_EQ(ImageBuffer::ApplyScaledKernel(dst, nullptr, src, nullptr, nullptr, &c, nullptr), 0);
}

TEST(Blit, EightBitExpandsThroughThePaletteIntoTwentyFourBits) {
    ImageBuffer grey;
    ImageBuffer rgb;
    ASSERT_EQ(grey.Create(5, 3, 8), 1);
    ASSERT_EQ(rgb.Create(5, 3, 24), 1);
    for (int32_t row = 0; row < 3; ++row) {
        for (int32_t x = 0; x < 5; ++x) {
            // Rows are 50 apart and x stays below 5, so all 15 values differ and a pixel copied to
            // the wrong place is noticed. The largest, 2 * 50 + 4 = 104, fits in a byte.
            grey.Row(row)[x] = static_cast<uint8_t>(row * 50 + x);
        }
    }
    ASSERT_EQ(ImageBuffer::Blit(rgb, grey, nullptr, 0, 0), 1);
    for (int32_t row = 0; row < 3; ++row) {
        for (int32_t x = 0; x < 5; ++x) {
            // Under the default grey palette an index expands to three equal bytes, so each
            // channel must repeat the source value.
            const uint8_t v = static_cast<uint8_t>(row * 50 + x);
            ASSERT_EQ(rgb.Row(row)[x * 3 + 0], v) << row << "," << x;
            ASSERT_EQ(rgb.Row(row)[x * 3 + 1], v);
            ASSERT_EQ(rgb.Row(row)[x * 3 + 2], v);
        }
    }
}

TEST(Blit, DevicePositionCountsFromTheTopLineAndDeepImagesRefuse) {
    ImageBuffer src;
    ImageBuffer dst;
    ImageBuffer deep;
    ASSERT_EQ(src.Create(2, 2, 32), 1);
    ASSERT_EQ(dst.Create(4, 4, 32), 1);
    ASSERT_EQ(deep.Create(4, 4, 16), 1);
    std::memset(src.Pixels(), 0x7F, src.ByteSize());
    // Device (1, 0) is memory rows 3 and 2 (the top of a bottom-up picture).
    ASSERT_EQ(ImageBuffer::Blit(dst, src, nullptr, 1, 0), 1);
    // At 4 bytes a pixel, byte 4 is column 1 and byte 8 is column 2, the two columns covered by
    // the 2 x 2 source. Row 1 and column 0 lie just outside it and must stay zero.
    EXPECT_EQ(dst.Row(3)[4], 0x7F);
    EXPECT_EQ(dst.Row(2)[8], 0x7F);
    EXPECT_EQ(dst.Row(1)[4], 0x00);
    EXPECT_EQ(dst.Row(3)[0], 0x00);
    // A 16-bit image is refused on either side, as destination and as source.
    EXPECT_EQ(ImageBuffer::Blit(deep, src, nullptr, 0, 0), 0);
    EXPECT_EQ(ImageBuffer::Blit(dst, deep, nullptr, 0, 0), 0);
}

} // namespace
} // namespace vexlor
