// Output images of every depth become 24-bit bottom-up frames without row
// padding.
#include <gtest/gtest.h>

#include <vector>

#include "fileio/AviFrame.h"

namespace vexlor {
namespace {

// Byte b of pixel x in memory row y of the test image; depth-independent so
// that the expected frame can be worked out by hand for each depth.
uint8_t SourceByte(int32_t x, int32_t y, int b) {
    return static_cast<uint8_t>(x * 29 + y * 71 + b * 13 + (b % 2 ? 0x80 : 3));
}

void Fill(ImageBuffer& image) {
    for (int32_t y = 0; y < image.Height(); ++y) {
        for (int32_t x = 0; x < image.Width(); ++x) {
            for (int b = 0; b < image.BytesPerPixel(); ++b) {
                image.Row(y)[x * image.BytesPerPixel() + b] = SourceByte(x, y, b);
            }
        }
    }
}

// Blue, green, red of picture pixel (x, y), y counted from the top line.
std::array<uint8_t, 3> Expected(int bits, int32_t x, int32_t y) {
    switch (bits) {
    case 8: {
        const uint8_t v = SourceByte(x, y, 0); // the grey palette
        return {v, v, v};
    }
    case 16: {
        const auto sample = static_cast<uint16_t>(SourceByte(x, y, 0) | SourceByte(x, y, 1) << 8);
        const auto v = static_cast<uint8_t>((sample >> 2) & 0xFF);
        return {v, v, v};
    }
    case 24:
    case 32:
        return {SourceByte(x, y, 0), SourceByte(x, y, 1), SourceByte(x, y, 2)};
    default: // 48, 64: the high byte of each 16-bit channel
        return {SourceByte(x, y, 1), SourceByte(x, y, 3), SourceByte(x, y, 5)};
    }
}

TEST(AviFrame, EveryOutputDepthBecomesBottomUpBgrWithoutPadding) {
    // Width 5 pads 24-bit rows (15 bytes in a 16-byte pitch); width 4 does not.
    for (int32_t width : {5, 4}) {
        const int32_t height = 3;
        CAviFrameConverter converter;
        ASSERT_TRUE(converter.Prepare(width, height));
        for (int bits : {8, 16, 24, 32, 48, 64}) {
            ImageBuffer output;
            ASSERT_EQ(output.Create(width, height, bits), 1);
            Fill(output);
            const uint8_t* frame = converter.Convert(output);
            ASSERT_NE(frame, nullptr) << bits;
            for (int32_t row = 0; row < height; ++row) {
                // Frame row 0 is the bottom line of the picture.
                const int32_t pictureY = height - 1 - row;
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t* p = frame + (row * width + x) * 3;
                    const std::array<uint8_t, 3> e = Expected(bits, x, pictureY);
                    EXPECT_EQ(p[0], e[0]) << bits << " bits, row " << row << " x " << x;
                    EXPECT_EQ(p[1], e[1]) << bits << " bits, row " << row << " x " << x;
                    EXPECT_EQ(p[2], e[2]) << bits << " bits, row " << row << " x " << x;
                }
            }
        }
    }
}

TEST(AviFrame, TenBitSamplesKeepTheirEightHighBits) {
    CAviFrameConverter converter;
    ASSERT_TRUE(converter.Prepare(4, 1));
    ImageBuffer output;
    ASSERT_EQ(output.Create(4, 1, 16), 1);
    const uint16_t samples[] = {0x03FF, 0x0155, 0x1234, 0x0003};
    const uint8_t expected[] = {0xFF, 0x55, 0x8D, 0x00};
    for (int i = 0; i < 4; ++i) {
        output.Row(0)[2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
        output.Row(0)[2 * i + 1] = static_cast<uint8_t>(samples[i] >> 8);
    }
    const uint8_t* frame = converter.Convert(output);
    ASSERT_NE(frame, nullptr);
    for (int i = 0; i < 4; ++i) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(frame[3 * i + c], expected[i]) << "sample " << i;
        }
    }
}

TEST(AviFrame, ImagesOfAnotherSizeOrAnUnpreparedConverterGiveNoFrame) {
    CAviFrameConverter converter;
    ImageBuffer output;
    ASSERT_EQ(output.Create(4, 3, 24), 1);
    EXPECT_EQ(converter.Convert(output), nullptr);
    ASSERT_TRUE(converter.Prepare(4, 4));
    EXPECT_EQ(converter.Convert(output), nullptr);
    ImageBuffer empty;
    EXPECT_EQ(converter.Convert(empty), nullptr);
    EXPECT_FALSE(converter.Prepare(0, 4));
    EXPECT_EQ(converter.Width(), 0);
}

} // namespace
} // namespace vexlor
