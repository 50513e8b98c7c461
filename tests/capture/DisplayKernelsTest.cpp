// The preview's display conversions and its nearest-neighbour scaling.
#include <gtest/gtest.h>

#include <cstring>

#include "capture/DisplayKernels.h"

namespace vexlor::capture {
namespace {

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

struct ReductionCase {
    int32_t srcBits;
    int32_t dstBits;
    ChannelReduction reduction;
    // One source pixel (little-endian samples) and the bytes it becomes.
    std::vector<uint8_t> pixel;
    std::vector<uint8_t> shown;
};

TEST(DisplayKernels, ReduceEveryDepthToItsDisplayableForm) {
    const ReductionCase cases[] = {
        {16, 8, {1, 2}, {0x34, 0x12}, {0x12}},
        {32, 24, {3, 1}, {0x10, 0x20, 0x30, 0xEE}, {0x10, 0x20, 0x30}},
        {48, 24, {3, 2}, {0x01, 0xAB, 0x02, 0xCD, 0x03, 0xEF}, {0xAB, 0xCD, 0xEF}},
        {64, 24, {3, 2}, {0x01, 0x11, 0x02, 0x22, 0x03, 0x33, 0xFF, 0xFF}, {0x11, 0x22, 0x33}},
    };
    for (const ReductionCase& c : cases) {
        // Width 3: the rows of every depth carry padding or not.
        ImageBuffer src;
        ImageBuffer dst;
        ASSERT_EQ(src.Create(3, 2, c.srcBits), 1);
        ASSERT_EQ(dst.Create(3, 2, c.dstBits), 1);
        for (int32_t y = 0; y < 2; ++y) {
            for (int32_t x = 0; x < 3; ++x) {
                std::memcpy(src.Row(y) + x * src.BytesPerPixel(), c.pixel.data(), c.pixel.size());
            }
        }
        // The last pixel of row 1 differs so that a row or column mix-up shows.
        const size_t lastShown =
            static_cast<size_t>(c.reduction.channels) * c.reduction.sampleBytes - 1;
        src.Row(1)[2 * src.BytesPerPixel() + lastShown] ^= 0x80;
        ChannelReduction reduction = c.reduction;
        ASSERT_EQ(ImageBuffer::ApplyKernel(dst, &ReduceChannelsKernel, src, nullptr, 0, 0,
                                           &reduction, nullptr),
                  1)
            << c.srcBits;
        for (int32_t y = 0; y < 2; ++y) {
            for (int32_t x = 0; x < 3; ++x) {
                std::vector<uint8_t> expect = c.shown;
                if (y == 1 && x == 2) {
                    expect.back() ^= 0x80;
                }
                EXPECT_EQ(0, std::memcmp(dst.Row(y) + x * dst.BytesPerPixel(), expect.data(),
                                         expect.size()))
                    << c.srcBits << " at " << x << "," << y;
            }
        }
    }
}

TEST(DisplayKernels, SixteenBitSampleShowsItsHighByte) {
    ImageBuffer src;
    ImageBuffer dst;
    ASSERT_EQ(src.Create(1, 1, 16), 1);
    ASSERT_EQ(dst.Create(1, 1, 8), 1);
    Put16(src.Row(0), 0x1234);
    ChannelReduction reduction{1, 2};
    ASSERT_EQ(ImageBuffer::ApplyKernel(dst, &ReduceChannelsKernel, src, nullptr, 0, 0, &reduction,
                                       nullptr),
              1);
    EXPECT_EQ(dst.Row(0)[0], 0x12);
}

TEST(DisplayKernels, ReductionRefusesMissingOrUnfitParameters) {
    ImageBuffer src;
    ImageBuffer dst;
    ASSERT_EQ(src.Create(2, 2, 16), 1);
    ASSERT_EQ(dst.Create(2, 2, 8), 1);
    EXPECT_EQ(
        ImageBuffer::ApplyKernel(dst, &ReduceChannelsKernel, src, nullptr, 0, 0, nullptr, nullptr),
        0);
    ChannelReduction tooWide{3, 2}; // 6 bytes from a 2-byte pixel
    EXPECT_EQ(
        ImageBuffer::ApplyKernel(dst, &ReduceChannelsKernel, src, nullptr, 0, 0, &tooWide, nullptr),
        0);
}

// A top-down 8-bit source whose pixel (x, y) is 16 * y + x.
void FillIndexed(ImageBuffer& image) {
    for (int32_t y = 0; y < image.Height(); ++y) {
        for (int32_t x = 0; x < image.Width(); ++x) {
            image.Row(y)[x] = static_cast<uint8_t>(16 * y + x);
        }
    }
}

// The value shown at display row r (0 = top) and column c of a bottom-up
// destination.
uint8_t Shown(const ImageBuffer& dst, int32_t r, int32_t c) {
    return dst.Row(dst.Height() - 1 - r)[c];
}

struct ScaleCase {
    int32_t srcW, srcH, dstW, dstH;
};

TEST(DisplayKernels, NearestNeighbourScalesUprightIntoABottomUpBitmap) {
    const ScaleCase cases[] = {
        {4, 3, 4, 3},      // same size: only the flip
        {4, 3, 8, 6},      // twice: 2 x 2 blocks
        {8, 6, 4, 3},      // half: every second row and column
        {5, 3, 7, 2},      // uneven ratios
        {700, 3, 2100, 7}, // wider than one strip of columns, rows repeated unevenly
    };
    for (const ScaleCase& c : cases) {
        ImageBuffer src;
        ImageBuffer dst;
        ASSERT_EQ(src.Create(c.srcW, c.srcH, 8), 1);
        ASSERT_EQ(dst.Create(c.dstW, c.dstH, 8), 1);
        FillIndexed(src);
        ASSERT_EQ(ImageBuffer::ApplyScaledKernel(dst, &ScaleNearestFlippedKernel, src, nullptr,
                                                 nullptr, nullptr, nullptr),
                  1);
        const float gx = static_cast<float>(c.srcW) / static_cast<float>(c.dstW);
        const float gy = static_cast<float>(c.srcH) / static_cast<float>(c.dstH);
        for (int32_t i = 0; i < c.dstH; ++i) {
            for (int32_t j = 0; j < c.dstW; ++j) {
                // Memory row i of the destination shows display row dstH-1-i.
                const int32_t sy =
                    c.srcH - 1 -
                    std::min(static_cast<int32_t>(static_cast<float>(i) * gy), c.srcH - 1);
                const int32_t sx =
                    std::min(static_cast<int32_t>(static_cast<float>(j) * gx), c.srcW - 1);
                ASSERT_EQ(dst.Row(i)[j], src.Row(sy)[sx])
                    << c.srcW << "x" << c.srcH << "->" << c.dstW << "x" << c.dstH << " at " << j
                    << "," << i;
            }
        }
    }
    // The picture stays upright: the top-left of the display is the source's
    // memory row 0, column 0; twice the size repeats it in a 2 x 2 block.
    ImageBuffer src;
    ImageBuffer dst;
    ASSERT_EQ(src.Create(2, 2, 8), 1);
    ASSERT_EQ(dst.Create(4, 4, 8), 1);
    FillIndexed(src);
    ImageBuffer::ApplyScaledKernel(dst, &ScaleNearestFlippedKernel, src, nullptr, nullptr, nullptr,
                                   nullptr);
    const uint8_t expected[4][4] = {{0, 0, 1, 1}, {0, 0, 1, 1}, {16, 16, 17, 17}, {16, 16, 17, 17}};
    for (int32_t r = 0; r < 4; ++r) {
        for (int32_t c = 0; c < 4; ++c) {
            EXPECT_EQ(Shown(dst, r, c), expected[r][c]) << r << "," << c;
        }
    }
}

TEST(DisplayKernels, ScalingCopiesWholeColourPixelsAndRefusesMixedDepths) {
    ImageBuffer src;
    ImageBuffer dst;
    ASSERT_EQ(src.Create(1, 1, 24), 1);
    ASSERT_EQ(dst.Create(3, 2, 24), 1);
    src.Row(0)[0] = 1;
    src.Row(0)[1] = 2;
    src.Row(0)[2] = 3;
    ASSERT_EQ(ImageBuffer::ApplyScaledKernel(dst, &ScaleNearestFlippedKernel, src, nullptr, nullptr,
                                             nullptr, nullptr),
              1);
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(dst.Row(y)[3 * x], 1);
            EXPECT_EQ(dst.Row(y)[3 * x + 1], 2);
            EXPECT_EQ(dst.Row(y)[3 * x + 2], 3);
        }
    }
    ImageBuffer grey;
    ASSERT_EQ(grey.Create(3, 2, 8), 1);
    EXPECT_EQ(ImageBuffer::ApplyScaledKernel(grey, &ScaleNearestFlippedKernel, src, nullptr,
                                             nullptr, nullptr, nullptr),
              0);
    ImageBuffer empty;
    EXPECT_EQ(ImageBuffer::ApplyScaledKernel(dst, &ScaleNearestFlippedKernel, empty, nullptr,
                                             nullptr, nullptr, nullptr),
              0);
}

} // namespace
} // namespace vexlor::capture
