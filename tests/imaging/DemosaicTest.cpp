// Demosaic and white balance against a reference written from the formulas:
// the colour of every raw sample from the mode table, the quad at each output
// pixel, the 9-3-3-1 weights and coordinates beyond an edge taken from 4
// further inside.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "KernelPaths.h"
#include "imaging/Demosaic.h"
#include "support/ReferenceDemosaic.h"

namespace vexlor {
namespace {

using DemosaicPaths = KernelPaths;

using reference::Colour;
using reference::kB;
using reference::kG;
using reference::kMosaic;
using reference::kR;
using reference::Raw;
using reference::ReferencePixel;
using reference::Rgb;

// Samples lie in 0 to top inclusive. The remainder is used instead of a standard distribution,
// whose results may differ between libraries, so a seed gives the same samples everywhere. top
// must stay below the uint32_t maximum, or top + 1 wraps to 0.
Raw RandomRaw(int32_t width, int32_t height, uint32_t top, uint32_t seed) {
    std::mt19937 rng(seed);
    Raw raw{width, height, {}};
    raw.samples.resize(static_cast<size_t>(width) * height);
    for (uint32_t& v : raw.samples) {
        v = static_cast<uint32_t>(rng() % (top + 1));
    }
    return raw;
}

// The image is created anew on each call, so a test can load a second frame into the same object.
// The check is an EXPECT because GoogleTest's ASSERT macros only work in functions that return
// void.
ImageBuffer* MakeRaw(ImageBuffer& image, const Raw& raw, int32_t bits) {
    EXPECT_EQ(image.Create(raw.width, raw.height, bits), 1);
    for (int32_t y = 0; y < raw.height; ++y) {
        for (int32_t x = 0; x < raw.width; ++x) {
            const uint32_t v = raw.samples[static_cast<size_t>(y) * raw.width + x];
            if (bits == 8) {
                image.Row(y)[x] = static_cast<uint8_t>(v);
            } else {
                const auto w = static_cast<uint16_t>(v);
                // Rows are addressed as bytes, and memcpy stores the 16-bit sample without any
                // demand on alignment.
                std::memcpy(image.Row(y) + 2 * x, &w, 2);
            }
        }
    }
    return &image;
}

// Reads one channel of a converted image: 0 is blue, 1 green, 2 red and 3 the fourth. Images up to
// 32 bits per pixel have one byte per channel, 48 and 64 bits have two. A 16-bit raw image would
// be taken for one byte per sample, so this is for output images only.
uint32_t Channel(const ImageBuffer& image, int32_t x, int32_t y, int32_t c) {
    const int32_t sample = image.BitsPerPixel() <= 32 ? 1 : 2;
    const uint8_t* p = image.Row(y) + x * image.BytesPerPixel() + c * sample;
    if (sample == 1) {
        return *p;
    }
    uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
}

// Every output pixel, fourth channel included, equals the reference.
void ExpectMatchesReference(const Raw& raw, int32_t rawBits, int32_t outBits, int32_t mode,
                            int32_t redGain, int32_t blueGain, CRowBandWorkers* workers) {
    ImageBuffer src;
    MakeRaw(src, raw, rawBits);
    ImageBuffer dst;
    ASSERT_EQ(dst.Create(raw.width, raw.height, outBits), 1);
    // The fill pattern makes pixels the conversion skips visible. It also means that a fourth
    // channel of 0 must have been written and not merely left over.
    std::memset(dst.Pixels(), 0xA5, dst.ByteSize());
    WhiteBalanceState state;
    state.bayerMode = mode;
    state.redGain = redGain;
    state.blueGain = blueGain;
    ASSERT_EQ(Demosaic(dst, src, state, workers), 1);
    // The clamp limit follows the raw depth, which sets the range of the output channels as well.
    const uint32_t top = rawBits == 8 ? 255 : 65535;
    const bool four = outBits == 32 || outBits == 64;
    for (int32_t y = 0; y < raw.height; ++y) {
        for (int32_t x = 0; x < raw.width; ++x) {
            const Rgb want = ReferencePixel(raw, mode, x, y, redGain, blueGain, top);
            const Rgb got{Channel(dst, x, y, 0), Channel(dst, x, y, 1), Channel(dst, x, y, 2)};
            ASSERT_TRUE(got.b == want.b && got.g == want.g && got.r == want.r)
                << raw.width << "x" << raw.height << " mode " << mode << " bits " << outBits
                << " at " << x << "," << y << ": got " << got.b << "/" << got.g << "/" << got.r
                << " want " << want.b << "/" << want.g << "/" << want.r;
            if (four) {
                ASSERT_EQ(Channel(dst, x, y, 3), 0u);
            }
        }
    }
}

struct Size {
    int32_t width;
    int32_t height;
};

TEST_P(DemosaicPaths, DemosaicMatchesTheReferenceForEveryModeSizeAndDepth) {
    // Four is the smallest side that is converted. The list mixes odd and even sides to reach both
    // parities at the far edges, and adds one very wide, low image.
    const Size sizes[] = {{4, 4}, {5, 7}, {8, 6}, {13, 9}, {6, 11}, {600, 5}};
    const int32_t gains[][2] = {{100, 100}, {250, 37}, {400, 0}};
    const int32_t pairs[][2] = {{8, 24}, {8, 32}, {16, 48}, {16, 64}};
    uint32_t seed = 1;
    for (const Size& size : sizes) {
        for (const auto& depth : pairs) {
            // All modes and gains of one size and depth share the same random image, and the
            // growing seed gives every other combination its own.
            const Raw raw = RandomRaw(size.width, size.height, depth[0] == 8 ? 255 : 65535, seed++);
            for (int32_t mode = 0; mode < 4; ++mode) {
                for (const auto& g : gains) {
                    ExpectMatchesReference(raw, depth[0], depth[1], mode, g[0], g[1], nullptr);
                }
            }
        }
    }
}

TEST_P(DemosaicPaths, DemosaicRowBandsGiveTheSameImage) {
    CRowBandWorkers workers(4);
    // The odd heights cannot be split into equal bands. The results are compared with the same
    // reference as the runs without workers, so a seam between bands would show as a mismatch.
    const Raw raw8 = RandomRaw(301, 157, 255, 7);
    const Raw raw16 = RandomRaw(97, 203, 65535, 8);
    for (int32_t mode = 0; mode < 4; ++mode) {
        ExpectMatchesReference(raw8, 8, 24, mode, 130, 70, &workers);
        ExpectMatchesReference(raw16, 16, 64, mode, 90, 310, &workers);
    }
}

// Kernels run over part of an image keep the phase of absolute coordinates
// and fold at the edges of the part: an odd first column flips the column
// parity, like bit 1 of the mode.
TEST_P(DemosaicPaths, DemosaicOfAPartFollowsAbsoluteParity) {
    const Raw raw = RandomRaw(45, 11, 255, 21);
    ImageBuffer src;
    MakeRaw(src, raw, 8);
    // Columns 1..43 and memory rows 2..10 (bottom-up rows 0..8).
    const KernelRect part{1, 0, 44, 9};
    // The part is copied into an image of its own so that the reference folds at the part's edges,
    // not at those of the full image.
    Raw sub{43, 9, {}};
    for (int32_t y = 2; y < 11; ++y) {
        for (int32_t x = 1; x < 44; ++x) {
            sub.samples.push_back(raw.samples[static_cast<size_t>(y) * 45 + x]);
        }
    }
    for (int32_t mode = 0; mode < 4; ++mode) {
        ImageBuffer dst;
        ASSERT_EQ(dst.Create(43, 9, 32), 1);
        // The gains are in the order red, green, blue: the reference below is given 150 as red and
        // 80 as blue.
        BayerParams params{mode, 150, 100, 80};
        ASSERT_EQ(
            ImageBuffer::ApplyKernel(dst, DemosaicInterior8, src, &part, 0, 0, &params, nullptr),
            1);
        // The interior and border kernels write to the same target, and pixels are compared only
        // after both have run.
        ASSERT_EQ(
            ImageBuffer::ApplyKernel(dst, DemosaicBorder8, src, &part, 0, 0, &params, nullptr), 1);
        for (int32_t y = 0; y < 9; ++y) {
            for (int32_t x = 0; x < 43; ++x) {
                // Column 1 of the source becomes column 0 of the copy, so the reference needs the
                // mode with bit 1 flipped, for example 3 for mode 1. The copy starts at memory row
                // 2, which is even, so the row parity stays as it was.
                const Rgb want = ReferencePixel(sub, mode ^ 2, x, y, 150, 80, 255);
                ASSERT_EQ(Channel(dst, x, y, 0), want.b) << mode << " " << x << "," << y;
                ASSERT_EQ(Channel(dst, x, y, 1), want.g) << mode << " " << x << "," << y;
                ASSERT_EQ(Channel(dst, x, y, 2), want.r) << mode << " " << x << "," << y;
            }
        }
    }
}

// A uniform raw level with one gain for both red and blue, and the value those two channels must
// reach. Green must keep the level itself.
struct FlatCase {
    int32_t rawBits;
    int32_t outBits;
    uint32_t level;
    int32_t gain;
    uint32_t wantRedBlue;
};

TEST_P(DemosaicPaths, DemosaicFlatFieldsAndGainLimits) {
    // The weights sum to 16 and a gain of 100 acts as a factor of 128, so 77 gives 16 * 77 * 128
    // >> 11 = 77. A gain of 400 gives 512, which takes 16384 to 65536 and so to the clamp at
    // 65535.
    const FlatCase cases[] = {
        {8, 24, 77, 100, 77},                   // grey stays grey, borders included
        {16, 48, 12345, 100, 12345},            //
        {8, 32, 64, 400, 255},                  // 16 x 64 x 512 >> 11 = 256 clamps
        {16, 64, 16384, 400, 65535},            //
        {8, 24, 200, 0, 0},                     // gain 0 removes the channel
        {16, 48, 40000, 0, 0},                  //
        {8, 24, 10, 1000, 10 * 16 * 512 >> 11}, // gains beyond 400 count as 400
    };
    for (const FlatCase& c : cases) {
        for (int32_t mode = 0; mode < 4; ++mode) {
            Raw raw{9, 7, std::vector<uint32_t>(63, c.level)};
            ImageBuffer src;
            MakeRaw(src, raw, c.rawBits);
            ImageBuffer dst;
            ASSERT_EQ(dst.Create(9, 7, c.outBits), 1);
            WhiteBalanceState state;
            state.bayerMode = mode;
            state.redGain = c.gain;
            state.blueGain = c.gain;
            ASSERT_EQ(Demosaic(dst, src, state), 1);
            for (int32_t y = 0; y < 7; ++y) {
                for (int32_t x = 0; x < 9; ++x) {
                    ASSERT_EQ(Channel(dst, x, y, 0), c.wantRedBlue) << c.level << " " << x << y;
                    ASSERT_EQ(Channel(dst, x, y, 1), c.level);
                    ASSERT_EQ(Channel(dst, x, y, 2), c.wantRedBlue);
                }
            }
        }
    }
}

// A field whose sites hold the given levels in the layout of the mode.
Raw SiteField(int32_t mode, int32_t width, int32_t height, uint32_t r, uint32_t g, uint32_t b) {
    Raw raw{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The layout table is indexed by mode, then row parity, then column parity, so the
            // same three levels can be laid out for each mode.
            const Colour c = kMosaic[mode][y & 1][x & 1];
            raw.samples[static_cast<size_t>(y) * width + x] = c == kR ? r : (c == kG ? g : b);
        }
    }
    return raw;
}

TEST(WhiteBalance, MeasuresGainsAndUsesThemOnTheSameFrame) {
    struct Case {
        uint32_t r, g, b;
        int32_t wantRed, wantBlue;
    };
    // The expected gains are green over the channel in percent: 100 / 50 gives 200. In the second
    // case 200 / 10 would give 2000 and is limited to 400, while blue gets 200 / 100 = 200.
    const Case cases[] = {
        {50, 100, 100, 200, 100}, {10, 200, 100, 400, 200}, {90, 90, 90, 100, 100}};
    for (const Case& c : cases) {
        for (int32_t mode = 0; mode < 4; ++mode) {
            for (int32_t bits : {8, 16}) {
                ImageBuffer src;
                MakeRaw(src, SiteField(mode, 10, 8, c.r, c.g, c.b), bits);
                ImageBuffer dst;
                ASSERT_EQ(dst.Create(10, 8, bits == 8 ? 24 : 48), 1);
                WhiteBalanceState state;
                state.bayerMode = mode;
                // An unusual green gain is set beforehand so that the check for 100 below proves
                // the measurement resets it.
                state.greenGain = 55;
                state.gainAuto = 1;
                bool measured = false;
                ASSERT_EQ(Demosaic(dst, src, state, nullptr, &measured), 1);
                EXPECT_TRUE(measured);
                EXPECT_EQ(state.redGain, c.wantRed) << c.r << " mode " << mode << " bits " << bits;
                EXPECT_EQ(state.blueGain, c.wantBlue);
                EXPECT_EQ(state.greenGain, 100);
                EXPECT_EQ(state.gainAuto, 1) << "measuring every frame stays on";
                // At the limit of 400 red cannot catch up with green (10 becomes 40, not 200), so
                // only the cases below it are checked for balance. That check also shows that the
                // new gains already apply to the frame they were measured on.
                if (c.wantRed < 400) {
                    // Balanced: every channel of an interior pixel equals green.
                    EXPECT_EQ(Channel(dst, 4, 4, 2), c.g);
                    EXPECT_EQ(Channel(dst, 4, 4, 0), c.g);
                }
            }
        }
    }
}

TEST(WhiteBalance, OneShotMeasuresExactlyOneFrame) {
    ImageBuffer src;
    MakeRaw(src, SiteField(0, 8, 8, 50, 100, 25), 8);
    ImageBuffer dst;
    ASSERT_EQ(dst.Create(8, 8, 24), 1);
    WhiteBalanceState state;
    state.gainAuto = 1;
    // With both flags set next to gainAuto, the request covers a single frame. A successful
    // measurement clears all three, while gainAuto on its own stays on.
    state.onceFlags[0] = 1;
    state.onceFlags[1] = 1;
    bool measured = false;
    ASSERT_EQ(Demosaic(dst, src, state, nullptr, &measured), 1);
    EXPECT_TRUE(measured);
    EXPECT_EQ(state.redGain, 200);
    EXPECT_EQ(state.blueGain, 400);
    EXPECT_EQ(state.gainAuto, 0);
    EXPECT_EQ(state.onceFlags[0], 0);
    EXPECT_EQ(state.onceFlags[1], 0);
    // A grey frame would measure 100 for both gains, so keeping 200 and 400 shows that the second
    // frame was only converted.
    MakeRaw(src, SiteField(0, 8, 8, 100, 100, 100), 8);
    ASSERT_EQ(Demosaic(dst, src, state, nullptr, &measured), 1);
    EXPECT_FALSE(measured);
    EXPECT_EQ(state.redGain, 200);
    EXPECT_EQ(state.blueGain, 400);
}

TEST(WhiteBalance, UnmeasurableFramesLeaveTheGainsAlone) {
    // A site without light, and images too small to convert.
    ImageBuffer src;
    // Red is 0 at every red site, so no ratio of green to red exists. The frame is still converted
    // and the call returns 1, but the gains and the pending request stay as they were.
    MakeRaw(src, SiteField(2, 8, 8, 0, 100, 100), 8);
    ImageBuffer dst;
    ASSERT_EQ(dst.Create(8, 8, 24), 1);
    WhiteBalanceState state;
    state.bayerMode = 2;
    state.redGain = 123;
    state.blueGain = 321;
    state.gainAuto = 1;
    state.onceFlags[0] = state.onceFlags[1] = 1;
    // Starting from true shows that the call writes false itself when it measures nothing.
    bool measured = true;
    ASSERT_EQ(Demosaic(dst, src, state, nullptr, &measured), 1);
    EXPECT_FALSE(measured);
    EXPECT_EQ(state.redGain, 123);
    EXPECT_EQ(state.blueGain, 321);
    EXPECT_EQ(state.gainAuto, 1) << "a one-shot request waits for a measurable frame";

    // Each size has a side below 4. The levels would be measurable and the request is still
    // pending, so it is the size that makes the call return 0, and it must do so before touching
    // the gains or the output.
    const Size tiny[] = {{3, 8}, {8, 3}, {1, 1}, {2, 2}};
    for (const Size& s : tiny) {
        ImageBuffer small;
        MakeRaw(small, SiteField(0, s.width, s.height, 50, 100, 100), 16);
        ImageBuffer out;
        ASSERT_EQ(out.Create(s.width, s.height, 48), 1);
        std::memset(out.Pixels(), 0x5A, out.ByteSize());
        EXPECT_EQ(Demosaic(out, small, state, nullptr, &measured), 0);
        EXPECT_FALSE(measured);
        EXPECT_EQ(state.redGain, 123);
        EXPECT_EQ(out.Pixels()[0], 0x5A);
    }
}

TEST(Demosaic, RefusesImagesThatDoNotPairUp) {
    ImageBuffer raw8;
    ImageBuffer raw16;
    ASSERT_EQ(raw8.Create(8, 8, 8), 1);
    ASSERT_EQ(raw16.Create(8, 8, 16), 1);
    WhiteBalanceState state;
    // The first four cases pair a raw depth with an output depth that does not belong to it; the
    // last two have matching depths but differ by one in width or height.
    const struct {
        ImageBuffer* src;
        int32_t width, height, bits;
    } cases[] = {{&raw8, 8, 8, 48},  {&raw8, 8, 8, 8},  {&raw16, 8, 8, 24},
                 {&raw16, 8, 8, 16}, {&raw8, 9, 8, 24}, {&raw8, 8, 7, 24}};
    for (const auto& c : cases) {
        ImageBuffer dst;
        ASSERT_EQ(dst.Create(c.width, c.height, c.bits), 1);
        EXPECT_EQ(Demosaic(dst, *c.src, state), 0) << c.bits;
    }
    // A kernel called directly with a foreign depth does nothing.
    ImageBuffer dst;
    ASSERT_EQ(dst.Create(8, 8, 48), 1);
    BayerParams params;
    EXPECT_EQ(
        ImageBuffer::ApplyKernel(dst, DemosaicInterior8, raw8, nullptr, 0, 0, &params, nullptr), 0);
    EXPECT_EQ(ImageBuffer::ApplyKernel(dst, DemosaicBorder8, raw8, nullptr, 0, 0, nullptr, nullptr),
              0);
}

// Every DemosaicPaths test runs once for each kernel path listed here. The plain TEST cases above
// are not part of this suite and run once.
INSTANTIATE_TEST_SUITE_P(Kernels, DemosaicPaths, AllKernelPaths(), KernelPathName);

} // namespace
} // namespace vexlor
