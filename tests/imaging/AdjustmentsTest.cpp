// The image adjustments against references written from their formulas, the
// edge cases of every table, and the merged adjustment step against the
// steps run one after the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "KernelPaths.h"
#include "imaging/Adjustments.h"
#include "imaging/Demosaic.h"

namespace vexlor {
namespace {

using AdjustmentPaths = KernelPaths;

// Reads one sample, widened to 32 bits. A sample takes two bytes at 16, 48 and 64 bits per pixel
// and one byte otherwise, so channel 1 of pixel 2 in a 48-bit image lies 2 x 6 + 2 = 14 bytes into
// its row. Coordinates and channel are not checked; callers stay inside the image.
uint32_t Sample(const ImageBuffer& image, int32_t x, int32_t y, int32_t c) {
    const int32_t size = (image.BitsPerPixel() == 16 || image.BitsPerPixel() >= 48) ? 2 : 1;
    const uint8_t* p = image.Row(y) + x * image.BytesPerPixel() + c * size;
    if (size == 1) {
        return *p;
    }
    // memcpy reads the word without needing p to be aligned for uint16_t and without breaking the
    // aliasing rules.
    uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
}

// The counterpart of Sample, with the same offset arithmetic. A value above the sample's range is
// cut to its low bits, not clamped, so callers limit it first, as ReferenceSharpen does.
void SetSample(ImageBuffer& image, int32_t x, int32_t y, int32_t c, uint32_t v) {
    const int32_t size = (image.BitsPerPixel() == 16 || image.BitsPerPixel() >= 48) ? 2 : 1;
    uint8_t* p = image.Row(y) + x * image.BytesPerPixel() + c * size;
    if (size == 1) {
        *p = static_cast<uint8_t>(v);
    } else {
        const auto w = static_cast<uint16_t>(v);
        std::memcpy(p, &w, 2);
    }
}

// The default branch stands for the 32-bit and 64-bit depths. Loops that must leave the fourth
// channel alone take min(n, 3) of this result.
int32_t SamplesPerPixel(const ImageBuffer& image) {
    switch (image.BitsPerPixel()) {
    case 8:
    case 16:
        return 1;
    case 24:
    case 48:
        return 3;
    default:
        return 4;
    }
}

// The largest sample value serves both as the clamp limit of the references and, plus one, as the
// modulus in Randomise. Being unsigned 32-bit, 65535 + 1 does not overflow.
uint32_t TopOf(const ImageBuffer& image) {
    return (image.BitsPerPixel() == 16 || image.BitsPerPixel() >= 48) ? 65535u : 255u;
}

// Random samples; the fourth channel of colour pixels stays 0.
void Randomise(ImageBuffer& image, uint32_t seed) {
    // mt19937 gives a fixed sequence for a seed, so a failing case comes back with the same
    // samples. The loop order belongs to that sequence: changing it changes the test images.
    std::mt19937 rng(seed);
    const int32_t n = SamplesPerPixel(image);
    for (int32_t y = 0; y < image.Height(); ++y) {
        for (int32_t x = 0; x < image.Width(); ++x) {
            for (int32_t c = 0; c < std::min(n, 3); ++c) {
                SetSample(image, x, y, c, static_cast<uint32_t>(rng() % (TopOf(image) + 1)));
            }
        }
    }
}

// Compares the whole buffers, so a changed fourth channel or border pixel counts as a difference
// too. Only the byte sizes are compared, not width and height.
bool SamePixels(const ImageBuffer& a, const ImageBuffer& b) {
    return a.ByteSize() == b.ByteSize() && std::memcmp(a.Pixels(), b.Pixels(), a.ByteSize()) == 0;
}

// ASSERT_EQ leaves only the function it stands in, which must return void. After a failed
// CreateLike the test is marked as failed, but the caller goes on with its next line.
void Copy(ImageBuffer& to, const ImageBuffer& from) {
    ASSERT_EQ(to.CreateLike(&from), 1);
    std::memcpy(to.Pixels(), from.Pixels(), from.ByteSize());
}

// ---- gray mode 1 ----

// [mode][row parity][column parity] as the site table lists them.
constexpr GraySite kSites[4][2][2] = {{{kSiteG1, kSiteR}, {kSiteB, kSiteG2}},
                                      {{kSiteB, kSiteG2}, {kSiteG1, kSiteR}},
                                      {{kSiteR, kSiteG1}, {kSiteG2, kSiteB}},
                                      {{kSiteG2, kSiteB}, {kSiteR, kSiteG1}}};

// Runs the gain kernels directly on the image in place, without the measuring and skipping of
// ApplyGrayMode1, which is why the expected values come from a copy made beforehand. The odd size
// of 7 x 5 ends in a column and a row that have no partner in the 2 x 2 site pattern.
TEST(GrayGains, EverySiteGetsItsGainAndOffset) {
    GrayParams params;
    const int32_t gains[4] = {128, 255, 0, 77};    // R unchanged, G1 doubled, G2 off
    const int32_t offsets[4] = {0, -255, 100, -3}; // negative offsets clamp at 0
    std::copy(gains, gains + 4, params.gain);
    std::copy(offsets, offsets + 4, params.offset);
    for (int32_t bits : {8, 16}) {
        for (int32_t mode = 0; mode < 4; ++mode) {
            ImageBuffer image;
            ASSERT_EQ(image.Create(7, 5, bits), 1);
            Randomise(image, static_cast<uint32_t>(mode + bits));
            ImageBuffer before;
            Copy(before, image);
            params.bayerMode = mode;
            ASSERT_EQ(ImageBuffer::ApplyKernel(image,
                                               bits == 8 ? GrayGainOffset8 : GrayGainOffset16,
                                               image, nullptr, 0, 0, &params, nullptr),
                      1);
            for (int32_t y = 0; y < 5; ++y) {
                for (int32_t x = 0; x < 7; ++x) {
                    const GraySite site = kSites[mode][y & 1][x & 1];
                    const int64_t v = Sample(before, x, y, 0);
                    // The quotient is cut before the offset is added, and the clamp comes last.
                    // For G1 at 8 bits, 200 gives 255 x 200 / 128 = 398, less 255 is 143, while
                    // 100 gives 199 - 255 = -56 and ends as 0.
                    const int64_t want =
                        std::clamp<int64_t>(offsets[site] + gains[site] * v / 128, 0, TopOf(image));
                    ASSERT_EQ(Sample(image, x, y, 0), want) << bits << " " << mode << " " << x;
                }
            }
        }
    }
}

// A field with the given level at every site of mode 0.
void SiteField(ImageBuffer& image, const uint32_t levels[4]) {
    // The levels are indexed by site constant, not by position, and laid out for mode 0 only.
    // Tests that use this field leave params.bayerMode at its default and so depend on that being
    // mode 0.
    for (int32_t y = 0; y < image.Height(); ++y) {
        for (int32_t x = 0; x < image.Width(); ++x) {
            SetSample(image, x, y, 0, levels[kSites[0][y & 1][x & 1]]);
        }
    }
}

// Each gain brings the mean of its site to the green level of 100, with 128 as unity: R gets 128 x
// 100 / 50 = 256 and B gets 128 x 100 / 25 = 512. The same call then applies the gains to the
// frame it measured.
TEST(GrayGains, AutoGainMeasuresUnclippedSamplesAndCountsDown) {
    ImageBuffer image;
    ASSERT_EQ(image.Create(8, 6, 8), 1);
    const uint32_t levels[4] = {50, 100, 100, 25}; // R, G1, G2, B
    SiteField(image, levels);
    // Clipped samples do not count.
    SetSample(image, 1, 0, 0, 255);
    // Both altered samples are on R sites. If they counted, the mean of the 12 R samples would be
    // (10 x 50 + 255) / 12, about 63, and the gain would come out near 203 instead of 256.
    SetSample(image, 3, 0, 0, 0);
    GrayParams params;
    std::fill(params.offset, params.offset + 4, 0);
    int32_t count = 1;
    // The result tells whether gains were measured in this call; the count goes down by one
    // through the pointer.
    EXPECT_EQ(ApplyGrayMode1(image, params, &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(params.gain[kSiteR], 256);
    EXPECT_EQ(params.gain[kSiteG1], 128);
    EXPECT_EQ(params.gain[kSiteG2], 128);
    EXPECT_EQ(params.gain[kSiteB], 512) << "measured gains are not limited";
    EXPECT_EQ(params.bitDepth, 8);
    // Applied on the same frame: R sites 50 x 256 / 128 = 100.
    EXPECT_EQ(Sample(image, 5, 0, 0), 100u);
    // This is a B site: 25 x 512 / 128 = 100, so red and blue both end at the green level.
    EXPECT_EQ(Sample(image, 0, 1, 0), 100u);
    // Count 0: nothing is measured.
    SiteField(image, levels);
    EXPECT_EQ(ApplyGrayMode1(image, params, &count), 0);
    EXPECT_EQ(params.gain[kSiteB], 512);
    // Count -1 ("all frames") stays non-zero as it goes down.
    count = -1;
    for (int i = 0; i < 3; ++i) {
        // The field is written again in each round because the previous call changed the samples
        // in place.
        SiteField(image, levels);
        EXPECT_EQ(ApplyGrayMode1(image, params, &count), 1);
    }
    EXPECT_EQ(count, -4);
    // One less than the smallest int32_t cannot be represented, so the countdown needs a special
    // case here. The test leaves the resulting value open and only demands that it is not 0, which
    // would end the measuring.
    count = std::numeric_limits<int32_t>::min();
    EXPECT_EQ(ApplyGrayMode1(image, params, &count), 1);
    EXPECT_NE(count, 0) << "never wraps";
}

// With 9 x 7 pixels the sites have unequal numbers of samples: 20 for G1, 16 for R, 15 for B and
// 12 for G2. Gains taken from sums instead of means would therefore not come out as 128 on a flat
// field.
TEST(GrayGains, FlatFieldsMeasureUnityAndEmptySitesChangeNothing) {
    for (int32_t bits : {8, 16}) {
        ImageBuffer image;
        ASSERT_EQ(image.Create(9, 7, bits), 1);
        const uint32_t flat[4] = {90, 90, 90, 90};
        SiteField(image, flat);
        GrayParams params;
        // A value other than unity, to show that a successful measurement replaces the old gain.
        params.gain[kSiteR] = 7;
        int32_t count = 1;
        EXPECT_EQ(ApplyGrayMode1(image, params, &count), 1);
        for (int32_t g : params.gain) {
            EXPECT_EQ(g, 128);
        }
        // Blue sites all clipped: no gain changes, the count still goes down.
        const uint32_t clipped[4] = {90, 90, 90, bits == 8 ? 255u : 65535u};
        SiteField(image, clipped);
        params.gain[kSiteR] = 7;
        count = 1;
        // With the blue samples all at the top value no blue sample is left to average. The call
        // then gives up the whole measurement, so the 7 in the red gain survives even though red
        // could have been measured.
        EXPECT_EQ(ApplyGrayMode1(image, params, &count), 0);
        EXPECT_EQ(params.gain[kSiteR], 7);
        EXPECT_EQ(count, 0);
    }
}

// The null count rules out measuring, so only the decision to skip is tested. If the gains were
// applied, a red sample of 10 would become 10 + 128 = 138 and the comparison would fail.
TEST(GrayGains, UnityGainsWithOffsets128AreSkipped) {
    ImageBuffer image;
    ASSERT_EQ(image.Create(6, 4, 8), 1);
    Randomise(image, 3);
    ImageBuffer before;
    Copy(before, image);
    GrayParams params;
    std::fill(params.offset, params.offset + 4, 128);
    params.offset[kSiteB] = 0; // not part of the rule
    EXPECT_EQ(ApplyGrayMode1(image, params, nullptr), 0);
    EXPECT_TRUE(SamePixels(image, before));
}

TEST(Luminance, WeighsRedGreenBlue) {
    ImageBuffer colour;
    ImageBuffer grey;
    ASSERT_EQ(colour.Create(3, 2, 24), 1);
    ASSERT_EQ(grey.Create(3, 2, 8), 1);
    const uint32_t pixels[6][3] = {{0, 0, 255},     {0, 255, 0},  {255, 0, 0},
                                   {255, 255, 255}, {10, 20, 30}, {1, 1, 1}}; // B, G, R
    for (int32_t i = 0; i < 6; ++i) {
        for (int32_t c = 0; c < 3; ++c) {
            SetSample(colour, i % 3, i / 3, c, pixels[i][c]);
        }
    }
    // The weights add up to 100, so white stays 255, and the division cuts the fraction: red 30,
    // green 20, blue 10 gives (900 + 1180 + 110) / 100 = 21.
    ASSERT_EQ(ApplyLuminance(grey, colour), 1);
    for (int32_t i = 0; i < 6; ++i) {
        const uint32_t want = (30 * pixels[i][2] + 59 * pixels[i][1] + 11 * pixels[i][0]) / 100;
        EXPECT_EQ(Sample(grey, i % 3, i / 3, 0), want) << i;
    }
    ImageBuffer other;
    ASSERT_EQ(other.Create(4, 2, 8), 1);
    // The target is one pixel wider than the source, and the call must refuse the pair by
    // returning 0.
    EXPECT_EQ(ApplyLuminance(other, colour), 0);
}

// ---- hue / saturation ----

// The hue/saturation formulas, tables built here.
uint32_t ReferenceHue(int32_t r, int32_t g, int32_t b, int32_t hue, int32_t saturation) {
    // Turns degrees into 1/65536 parts of the circle. The division cuts towards zero, so -120
    // gives -21845, and the double remainder in the next step brings negative hues into 0..65535,
    // here 43691. Hues of 360 and -360 both become 0.
    int64_t l = static_cast<int64_t>(hue) * 65536 / 360;
    l = ((l % 65536) + 65536) % 65536;
    // u counts 256 steps per sextant, 0 to 1535. Hue -120 gives 43691 x 6 / 256 = 1024, the start
    // of the fifth sextant.
    const int64_t u = (l * 6) >> 8;
    // Splits u into the nearest primary colour t and a signed distance m of -256 to 255 from it.
    // The offset then counts 255 steps per sextant, 510 per primary. Hue 359 gives u = 1531, m =
    // -5 and t = 0, so the offset -5 wraps to 1525.
    int64_t m = u % 512;
    if (m >= 256) {
        m -= 512;
    }
    const int64_t t = ((u + 256) >> 9) % 3;
    int64_t offset = m + 510 * t;
    offset = offset < 0 ? offset + 1530 : (offset > 1529 ? offset - 1530 : offset);
    // The saturation factor in 1/65536 units: 0 gives 65536, which is exactly 1, -255 gives 1/256,
    // and 255 gives 511/256, just under 2. The sat function multiplies by it and rounds to
    // nearest.
    const int64_t s = static_cast<int64_t>(saturation + 256) << 8;
    const auto sat = [&](int64_t c) { return (s * c + 0x8000) >> 16; };
    // 255 x 65536 divided by the chroma, so that n times this, rounded and shifted down by 16, is
    // the position within the sextant from 0 to 255. Grey has no chroma and must not reach the
    // division.
    const auto recip = [](int64_t c) { return c == 0 ? 0 : 0xFF0000 / c; };
    const auto grey = [](int64_t k) { return k * 0x010101; };
    // Indexed by sextant, in packed red-green-blue order. A mask names the channels that are full
    // where the sextant begins, and the step names the channel that changes and its direction.
    // Sextant 1 starts at red with green rising; sextant 2 starts at yellow with red falling.
    const int64_t masks[6] = {0xFF00FF, 0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF, 0x0000FF};
    const int64_t steps[6] = {-1, 256, -65536, 1, -256, 65536};
    int64_t base, n;
    // On a tie red goes before green and green before blue. The order decides the sextant of mixed
    // colours such as yellow, so it is part of the result the kernels must reproduce.
    if (r >= g && r >= b) {
        base = 1;
        n = g - b;
    } else if (g >= b) {
        base = 3;
        n = b - r;
    } else {
        base = 5;
        n = r - g;
    }
    const int64_t mx = std::max({r, g, b});
    const int64_t mn = std::min({r, g, b});
    const int64_t lightness = mx + mn;
    const int64_t ch = mx - mn;
    int64_t sextant = base;
    // A negative difference means that the colour lies before its primary, in the sextant below.
    // Red 200, green 50, blue 100 has chroma 150 and n = -50, which becomes sextant 0 with n =
    // 100: blue has fallen two thirds of the way from magenta to red.
    if (n < 0) {
        sextant = base - 1;
        n += ch;
    }
    const int64_t v = lightness;
    // The lightness here is the sum of largest and smallest channel, 0 to 510. The limit keeps
    // both ends inside a byte: for a sum of 300 the chroma may reach 211, giving a smallest
    // channel of 44 and a largest of 255.
    const int64_t lim = lightness < 256 ? lightness : 511 - lightness;
    const int64_t c2 = std::min(lim, sat(ch));
    const int64_t lo = (v - c2) >> 1;
    int64_t result = grey(lo);
    if (ch != 0) {
        // The rounded position is at most 255 and the remainder at most 254, so a single carry
        // into the next sextant brings w back to 0..254. k can pass 5, hence the remainder by 6
        // where it is used.
        int64_t w = ((n * recip(ch) + 0x8000) >> 16) + offset % 255;
        int64_t k = sextant + offset / 255;
        if (w > 254) {
            ++k;
            w -= 255;
        }
        const int64_t a = ((v + c2) >> 1) - lo;
        // Red 200, green 100, blue 100 turned by 120 degrees: the offset is 509, so w = 254 and k
        // = 2, with lo = 100 and a = 100. Yellow at 200, 200, 100 loses (25400 + 128) >> 8 = 99 of
        // red, leaving 101, 200, 100. The amount moved never exceeds a, so no channel borrows from
        // or carries into its neighbour.
        result = result + (grey(a) & masks[k % 6]) + ((a * w + 128) >> 8) * steps[k % 6];
    }
    return static_cast<uint32_t>(result);
}

// Saturation -255 scales a chroma of 100 to (100 x 256 + 32768) >> 16 = 0. Chromas below 128
// vanish in this way, and what remains is half the sum of the extremes, (200 + 100) / 2 = 150, in
// every channel.
TEST(HueSaturation, DesaturatingAWeakColourGivesItsLightness) {
    for (int32_t bits : {24, 32, 48, 64}) {
        ImageBuffer image;
        ASSERT_EQ(image.Create(1, 1, bits), 1);
        const uint32_t shift = bits >= 48 ? 8 : 0;
        SetSample(image, 0, 0, 0, 100u << shift);
        SetSample(image, 0, 0, 1, 100u << shift);
        SetSample(image, 0, 0, 2, 200u << shift);
        CHueSaturationTables tables;
        ApplyHueSaturation(image, 0, -255, &tables);
        for (int32_t c = 0; c < 3; ++c) {
            EXPECT_EQ(Sample(image, 0, 0, c), 150u << shift) << bits;
        }
    }
}

// The width of 17 is odd, so a kernel that works on several pixels at once also has to handle a
// remainder. The settings include a full turn in both directions, which must behave as hue 0, and
// a turn of a single degree.
TEST_P(AdjustmentPaths, HueSaturationMatchesTheReferenceOnEveryDepth) {
    const int32_t settings[][2] = {{0, 100},  {45, 0},    {-120, -255}, {360, 255},
                                   {200, 37}, {-360, -1}, {1, 0}};
    for (int32_t bits : {24, 32, 48, 64}) {
        for (const auto& hs : settings) {
            ImageBuffer image;
            ASSERT_EQ(image.Create(17, 9, bits), 1);
            Randomise(image, static_cast<uint32_t>(bits + hs[0]));
            // The 16-bit kernels see the high byte; their low bytes carry noise.
            ImageBuffer before;
            Copy(before, image);
            if (bits == 32) {
                SetSample(image, 3, 3, 3, 0x77); // the fourth byte is kept
            }
            CHueSaturationTables tables;
            ApplyHueSaturation(image, hs[0], hs[1], &tables);
            // At 16 bits per channel the reference gets the high byte, and its result goes back
            // into the high byte with a zero low byte. A sample of 0x1234 thus enters as 0x12.
            const uint32_t shift = bits >= 48 ? 8 : 0;
            for (int32_t y = 0; y < 9; ++y) {
                for (int32_t x = 0; x < 17; ++x) {
                    const uint32_t want = ReferenceHue(
                        static_cast<int32_t>(Sample(before, x, y, 2) >> shift),
                        static_cast<int32_t>(Sample(before, x, y, 1) >> shift),
                        static_cast<int32_t>(Sample(before, x, y, 0) >> shift), hs[0], hs[1]);
                    ASSERT_EQ(Sample(image, x, y, 0), (want & 0xFF) << shift)
                        << bits << " hue " << hs[0] << " sat " << hs[1] << " at " << x << "," << y;
                    ASSERT_EQ(Sample(image, x, y, 1), ((want >> 8) & 0xFF) << shift);
                    ASSERT_EQ(Sample(image, x, y, 2), ((want >> 16) & 0xFF) << shift);
                }
            }
            if (bits == 32) {
                EXPECT_EQ(Sample(image, 3, 3, 3), 0x77u);
            }
        }
    }
}

// Colours across the whole cube (greys, pure and mixed colours, every
// largest channel and tie) through both hue kernels.
TEST_P(AdjustmentPaths, HueSaturationCoversTheColourCube) {
    // Steps of 15 hit both 0 and 255, since 17 x 15 = 255, so each channel takes 18 values and the
    // grid has 5832 colours.
    std::vector<uint32_t> colours;
    for (uint32_t r = 0; r < 256; r += 15) {
        for (uint32_t g = 0; g < 256; g += 15) {
            for (uint32_t b = 0; b < 256; b += 15) {
                colours.push_back(r << 16 | g << 8 | b);
            }
        }
    }
    // Every pair of chroma and position within the sextant, red largest.
    for (uint32_t chroma = 1; chroma < 256; ++chroma) {
        for (uint32_t n = 0; n <= chroma; ++n) {
            colours.push_back(chroma << 16 | n << 8);
        }
    }
    std::mt19937 rng(99);
    for (int i = 0; i < 4000; ++i) {
        colours.push_back(static_cast<uint32_t>(rng()) & 0xFFFFFF);
    }
    // The list holds 5832 + 32895 + 4000 = 42727 colours. Eight rows of 5340 take 42720 of them;
    // the seven left over are random ones from the end, so the grid and the chroma pairs are
    // complete.
    const auto width = static_cast<int32_t>(colours.size() / 8);
    const int32_t settings[][2] = {{0, -255}, {90, 255}, {-45, 128}, {359, -1}, {180, 0}};
    for (int32_t bits : {24, 32}) {
        for (const auto& hs : settings) {
            ImageBuffer image;
            ASSERT_EQ(image.Create(width, 8, bits), 1);
            for (size_t i = 0; i < static_cast<size_t>(width) * 8; ++i) {
                const auto x = static_cast<int32_t>(i % static_cast<size_t>(width));
                const auto y = static_cast<int32_t>(i / static_cast<size_t>(width));
                for (int32_t c = 0; c < 3; ++c) {
                    // Colours are packed with red in the high byte while channel 0 of a pixel is
                    // blue, so the shift by 8 x c matches the channel order.
                    SetSample(image, x, y, c, (colours[i] >> (8 * c)) & 0xFF);
                }
            }
            CHueSaturationTables tables;
            ApplyHueSaturation(image, hs[0], hs[1], &tables);
            for (size_t i = 0; i < static_cast<size_t>(width) * 8; ++i) {
                const auto x = static_cast<int32_t>(i % static_cast<size_t>(width));
                const auto y = static_cast<int32_t>(i / static_cast<size_t>(width));
                const uint32_t c = colours[i];
                const uint32_t want = ReferenceHue(static_cast<int32_t>(c >> 16),
                                                   static_cast<int32_t>((c >> 8) & 0xFF),
                                                   static_cast<int32_t>(c & 0xFF), hs[0], hs[1]);
                const uint32_t got = Sample(image, x, y, 2) << 16 | Sample(image, x, y, 1) << 8 |
                                     Sample(image, x, y, 0);
                ASSERT_EQ(got, want & 0xFFFFFF) << std::hex << "colour " << c << " hue " << std::dec
                                                << hs[0] << " sat " << hs[1] << " bits " << bits;
            }
        }
    }
}

// Unlike the fourth byte of 32-bit pixels, which is kept, the fourth word is cleared. It starts as
// 0xBEEF so that a kernel leaving it alone is noticed, and the 0x34 in the blue sample shows in
// the same way that low bytes are cleared.
TEST(HueSaturation, SixtyFourBitPixelsGetAZeroFourthWord) {
    ImageBuffer image;
    ASSERT_EQ(image.Create(2, 1, 64), 1);
    SetSample(image, 0, 0, 3, 0xBEEF);
    SetSample(image, 0, 0, 0, 0x1234);
    CHueSaturationTables tables;
    ApplyHueSaturation(image, 30, 0, &tables);
    EXPECT_EQ(Sample(image, 0, 0, 3), 0u);
    EXPECT_EQ(Sample(image, 0, 0, 0) & 0xFF, 0u);
}

// Passing null selects the shared tables, which the threads use with different saturations at the
// same time. A call that ran on tables built for another thread's setting would differ from the
// result made beforehand with its own tables.
TEST(HueSaturation, SharedTablesUnderTheLockMatchOwnTablesFromManyThreads) {
    const int32_t saturations[] = {-200, -50, 0, 90, 255};
    std::vector<ImageBuffer> source(5);
    std::vector<ImageBuffer> own(5);
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_EQ(source[i].Create(64, 32, 24), 1);
        Randomise(source[i], static_cast<uint32_t>(i));
        Copy(own[i], source[i]);
        CHueSaturationTables tables;
        ApplyHueSaturation(own[i], 33, saturations[i], &tables);
    }
    std::vector<ImageBuffer> shared(5);
    for (size_t i = 0; i < 5; ++i) {
        // The results are shaped before the threads start. Each thread then writes only the pixels
        // of its own element and the vector is not changed, so the test needs no lock.
        Copy(shared[i], source[i]);
    }
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 5; ++i) {
        // The index is captured by value because the loop variable changes while the threads run.
        // The rest is captured by reference, so the joins must come before those vectors go out of
        // scope.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                ImageBuffer frame;
                Copy(frame, source[i]);
                ApplyHueSaturation(frame, 33, saturations[i], nullptr);
                // The earlier rounds keep the threads competing for the tables; only the last
                // frame is kept for the comparison.
                if (round == 19) {
                    std::memcpy(shared[i].Pixels(), frame.Pixels(), frame.ByteSize());
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(SamePixels(shared[i], own[i])) << saturations[i];
    }
}

// ---- tables ----

TEST(ChannelTables, GammaContrastBrightnessEdgeCases) {
    Table8 t;
    // The exponent is 100 / gamma, and the result is cut, not rounded. Gamma 50 squares the scaled
    // sample: (128 / 255)^2 x 255 = 64.25 becomes 64.
    BuildGammaTable(50, t);
    EXPECT_EQ(t[128], 64);
    EXPECT_EQ(t[255], 255);
    // Gamma 0 has no finite exponent. The expected table is the limit: everything below the top
    // value turns black and the top value stays.
    BuildGammaTable(0, t);
    EXPECT_EQ(t[254], 0);
    EXPECT_EQ(t[255], 255);
    BuildGammaTable(200, t);
    EXPECT_EQ(t[64], static_cast<uint8_t>(std::pow(64 / 255.0, 0.5) * 255));
    Table16 w;
    BuildGammaTable(50, w);
    EXPECT_EQ(w[32768], static_cast<uint16_t>(std::pow(32768 / 65535.0, 2.0) * 65535));
    EXPECT_EQ(w[0], 0);

    // A positive contrast c maps i to (i - c) x 256 / (256 - 2c), clamped. For 64 the slope is 2,
    // so 100 gives 72, 191 gives 254, and the ends up to 64 and from 192 are flat.
    BuildContrastTable(64, t);
    for (int i = 0; i <= 64; ++i) {
        EXPECT_EQ(t[static_cast<size_t>(i)], 0) << i;
    }
    for (int i = 192; i <= 255; ++i) {
        EXPECT_EQ(t[static_cast<size_t>(i)], 255) << i;
    }
    EXPECT_EQ(t[100], 72);
    EXPECT_EQ(t[191], 254);
    // A negative contrast flattens the line: 0 gives 127 x 256 / 510 = 63.7, cut to 63, and 255
    // gives 191. The 16-bit table uses the same line with the contrast scaled by 256, 127 x 256 =
    // 32512.
    BuildContrastTable(-127, t);
    EXPECT_EQ(t[0], 63);
    EXPECT_EQ(t[255], 191);
    BuildContrastTable(-127, w);
    EXPECT_EQ(w[0], static_cast<uint16_t>(65536.0 / (65536 + 2 * 32512) * 32512));
    BuildContrastTable(127, w);
    EXPECT_EQ(w[32511], 0);
    EXPECT_EQ(w[65535 - 32511], 65535);

    // Brightness is a factor, not an offset. At 255 it is about 11: 20 becomes 220, while 30 would
    // pass 255 and is clamped.
    BuildBrightnessTable(255, t);
    EXPECT_EQ(t[30], 255);
    EXPECT_EQ(t[20], 220);
    BuildBrightnessTable(-128, t);
    EXPECT_EQ(t[200], 99);
    BuildBrightnessTable(-255, t);
    EXPECT_EQ(t[255], 0);
    BuildBrightnessTable(-128, w);
    // The factor comes from the tested code itself, so this line checks the scaling and the cut to
    // an integer, not the factor.
    EXPECT_EQ(w[65535], static_cast<uint16_t>(65535.0f * BrightnessFactor(-128)));
}

// Randomise leaves the fourth channel at 0, which this contrast maps to 63 at 8 bits and 16319 at
// 16 bits. A kernel that also sent the fourth channel through the table would therefore be caught.
TEST_P(AdjustmentPaths, ChannelTablesColourImagesKeepTheirFourthChannel) {
    for (int32_t bits : {8, 16, 24, 32, 48, 64}) {
        ImageBuffer image;
        ASSERT_EQ(image.Create(5, 3, bits), 1);
        Randomise(image, 11);
        ImageBuffer before;
        Copy(before, image);
        ApplyContrast(image, -127);
        Table16 w;
        Table8 t;
        BuildContrastTable(-127, w);
        BuildContrastTable(-127, t);
        const int32_t n = SamplesPerPixel(image);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < 5; ++x) {
                for (int32_t c = 0; c < n; ++c) {
                    const uint32_t v = Sample(before, x, y, c);
                    const uint32_t want = c == 3 ? v : (TopOf(image) == 255 ? t[v] : w[v]);
                    ASSERT_EQ(Sample(image, x, y, c), want) << bits;
                }
            }
        }
    }
}

// ---- sharpness ----

// Blur into the output, then sharpen from the copy: literally the two passes.
void ReferenceSharpen(ImageBuffer& out, const ImageBuffer& work, int32_t s) {
    const int32_t n = std::min(SamplesPerPixel(out), 3);
    const int32_t w = out.Width();
    const int32_t h = out.Height();
    // The blur window covers rows and columns -2 to +1, 16 samples, so a shift by 4 gives the
    // mean. It is not centred on the pixel. A border two pixels wide on all sides is not written
    // and keeps what out held before.
    for (int32_t y = 2; y <= h - 3; ++y) {
        for (int32_t x = 2; x <= w - 3; ++x) {
            for (int32_t c = 0; c < n; ++c) {
                uint32_t sum = 0;
                for (int32_t dy = -2; dy <= 1; ++dy) {
                    for (int32_t dx = -2; dx <= 1; ++dx) {
                        sum += Sample(work, x + dx, y + dy, c);
                    }
                }
                SetSample(out, x, y, c, sum >> 4);
            }
        }
    }
    // Each sample is computed from its own blur alone, so the second pass can overwrite the
    // blurred values in out while it reads them. The window sums above had to come from work for
    // the opposite reason.
    for (int32_t y = 2; y <= h - 3; ++y) {
        for (int32_t x = 2; x <= w - 3; ++x) {
            for (int32_t c = 0; c < n; ++c) {
                const auto o = static_cast<int64_t>(Sample(work, x, y, c));
                const auto b = static_cast<int64_t>(Sample(out, x, y, c));
                // Strength 10 adds the whole difference from the blur. With 7, a sample of 120
                // over a blur of 100 gains 20 x 7 / 10 = 14 and becomes 134. Negative differences
                // are cut towards zero, so 100 over 103 loses 2, not 3.
                SetSample(out, x, y, c,
                          static_cast<uint32_t>(
                              std::clamp<int64_t>(o + (o - b) * s / 10, 0, TopOf(out))));
            }
        }
    }
}

// Strength 7 runs on three threads and the others on the calling thread alone, all against the
// same reference. The expected image starts as a copy because ReferenceSharpen leaves the border
// unwritten.
TEST_P(AdjustmentPaths, SharpnessMatchesBlurThenSharpenAndLeavesTheFrameAlone) {
    CRowBandWorkers workers(3);
    for (int32_t bits : {8, 16, 24, 32, 48, 64}) {
        for (int32_t s : {1, 7, 30}) {
            ImageBuffer image;
            ASSERT_EQ(image.Create(23, 70, bits), 1);
            Randomise(image, static_cast<uint32_t>(bits * s));
            ImageBuffer want;
            Copy(want, image);
            ImageBuffer original;
            Copy(original, image);
            ReferenceSharpen(want, original, s);
            ImageBuffer work; // empty: shaped on first use
            ASSERT_EQ(ApplySharpness(image, work, s, s == 7 ? &workers : nullptr), 1);
            EXPECT_TRUE(SamePixels(image, want)) << bits << " " << s;
            EXPECT_TRUE(SamePixels(work, original)) << "work holds the unsharpened copy";
        }
    }
}

// On a flat image the blur equals the sample, so nothing is added even at strength 30. The levels
// differ by channel, so a blur that mixed channels would show. A 4 x 4 image has no interior, as
// row 2 is already past h - 3 = 1; the work buffer still has the shape of the larger image when
// that call begins.
TEST(Sharpness, FlatAndTinyImagesDoNotChange) {
    for (int32_t bits : {8, 24, 48}) {
        ImageBuffer image;
        ASSERT_EQ(image.Create(12, 9, bits), 1);
        for (int32_t y = 0; y < 9; ++y) {
            for (int32_t x = 0; x < 12; ++x) {
                for (int32_t c = 0; c < SamplesPerPixel(image); ++c) {
                    SetSample(image, x, y, c, 100u + static_cast<uint32_t>(c));
                }
            }
        }
        ImageBuffer before;
        Copy(before, image);
        ImageBuffer work;
        ASSERT_EQ(ApplySharpness(image, work, 30), 1);
        EXPECT_TRUE(SamePixels(image, before));
        ImageBuffer tiny;
        ASSERT_EQ(tiny.Create(4, 4, bits), 1);
        Randomise(tiny, 5);
        ImageBuffer tinyBefore;
        Copy(tinyBefore, tiny);
        ApplySharpness(tiny, work, 30);
        EXPECT_TRUE(SamePixels(tiny, tinyBefore));
    }
}

// ---- the merged step ----

void StepByStep(ImageBuffer& image, ImageBuffer& work, const AdjustmentSettings& s) {
    // The order is part of the expected result, because each step cuts and clamps. Contrast 64 and
    // then brightness -128 takes 200 to 255 and on to about 127; the other way round it goes to 99
    // and then 70. Neutral gamma is 100, the other neutral values are 0, and hue and saturation
    // are passed on even when both are 0.
    CHueSaturationTables tables;
    ApplyHueSaturation(image, s.hue, s.saturation, &tables);
    if (s.gamma != 100) {
        ApplyGamma(image, s.gamma);
    }
    if (s.contrast != 0) {
        ApplyContrast(image, s.contrast);
    }
    if (s.sharpness != 0) {
        ApplySharpness(image, work, s.sharpness);
    }
    if (s.brightness != 0) {
        ApplyBrightness(image, s.brightness);
    }
}

// hue, saturation, gamma, contrast, sharpness, brightness
constexpr AdjustmentSettings kAdjustmentCases[] = {
    {0, 0, 100, 0, 0, 0},    {30, -40, 100, 0, 0, 0},  {0, 0, 60, 0, 0, 0},
    {0, 0, 100, -50, 0, 0},  {0, 0, 100, 0, 12, 0},    {0, 0, 100, 0, 0, 99},
    {0, 0, 150, 20, 0, -30}, {10, 80, 70, 30, 20, 40}, {-90, 0, 100, 0, 5, -255},
    {0, 0, 100, 0, 30, 0},
};

// The expected image is built once per case and compared with a run on one thread and a banded
// run. The 67 rows do not divide evenly among four workers, so the bands cannot all be equally
// high.
TEST_P(AdjustmentPaths, AdjustmentsMergedStepEqualsTheStepsOneAfterTheOther) {
    CRowBandWorkers workers(4);
    for (int32_t bits : {8, 24, 32, 16, 48, 64}) {
        for (const AdjustmentSettings& s : kAdjustmentCases) {
            ImageBuffer image;
            ASSERT_EQ(image.Create(41, 67, bits), 1);
            Randomise(image, static_cast<uint32_t>(bits + s.gamma + s.sharpness));
            ImageBuffer want;
            Copy(want, image);
            ImageBuffer wantWork;
            StepByStep(want, wantWork, s);
            // The cast gives both list elements the same pointer type, which the braced list needs
            // to deduce its type.
            for (CRowBandWorkers* w : {static_cast<CRowBandWorkers*>(nullptr), &workers}) {
                ImageBuffer got;
                Copy(got, image);
                ImageBuffer work;
                CHueSaturationTables tables;
                ApplyAdjustments(got, work, s, &tables, w);
                ASSERT_TRUE(SamePixels(got, want))
                    << bits << " bits, hue " << s.hue << " sat " << s.saturation << " gamma "
                    << s.gamma << " contrast " << s.contrast << " sharp " << s.sharpness
                    << " bright " << s.brightness << (w ? " banded" : "");
                // Without sharpening StepByStep never touches its work buffer, so there is no copy
                // to compare.
                if (s.sharpness != 0) {
                    EXPECT_TRUE(SamePixels(work, wantWork));
                }
            }
        }
    }
}

// The demosaic with the adjustments in one pass over the frame gives the
// image (and the unsharpened copy) of the demosaic followed by the steps.
TEST_P(AdjustmentPaths, DemosaicAdjustedEqualsTheDemosaicThenTheSteps) {
    CRowBandWorkers two(2);
    CRowBandWorkers three(3);
    const int32_t pairs[][2] = {{8, 24}, {8, 32}, {16, 48}, {16, 64}};
    // Narrow rows and rows of more than 64 interior pixels (the widest
    // vector steps, with a last step that overlaps the one before); bands of
    // about 24 rows (three threads on 71), of 18 (two on 37), a frame of
    // fewer rows than the sharpening keeps in flight, and rows converted in
    // pieces of 512 pixels with a last piece of fewer than 64.
    const int32_t sizes[][2] = {{45, 71}, {133, 37}, {6, 9}, {550, 20}};
    for (const auto& size : sizes) {
        for (const auto& pair : pairs) {
            for (const AdjustmentSettings& s : kAdjustmentCases) {
                ImageBuffer raw;
                ASSERT_EQ(raw.Create(size[0], size[1], pair[0]), 1);
                Randomise(raw, static_cast<uint32_t>(pair[1] + s.gamma + s.hue));
                WhiteBalanceState state;
                // The gammas in the case table leave remainders of 0 and 2 only, so these are the
                // two Bayer modes the test runs.
                state.bayerMode = s.gamma % 4;
                state.redGain = 130;
                state.blueGain = 85;
                // Every other case measures the gains first.
                state.gainAuto = s.sharpness % 2 == 0 ? 1 : 0;
                ImageBuffer want;
                ASSERT_EQ(want.Create(size[0], size[1], pair[1]), 1);
                // Measuring overwrites the gains in the state, so the reference and every later
                // run each start from their own copy of the same values.
                WhiteBalanceState wantState = state;
                ASSERT_EQ(Demosaic(want, raw, wantState), 1);
                ImageBuffer wantWork;
                StepByStep(want, wantWork, s);
                for (CRowBandWorkers* w : {static_cast<CRowBandWorkers*>(nullptr), &two, &three}) {
                    ImageBuffer got;
                    ASSERT_EQ(got.Create(size[0], size[1], pair[1]), 1);
                    ImageBuffer work;
                    CHueSaturationTables tables;
                    WhiteBalanceState gotState = state;
                    bool measured = false;
                    ASSERT_EQ(DemosaicAdjusted(got, raw, gotState, work, s, &tables, w, &measured),
                              1);
                    // Only the case with sharpness 5 has an odd value and keeps the given gains of
                    // 130 and 85; the others measure. The gains written back are compared as well,
                    // since a caller carries them on in its state.
                    EXPECT_EQ(measured, state.gainAuto != 0);
                    EXPECT_EQ(gotState.redGain, wantState.redGain);
                    EXPECT_EQ(gotState.blueGain, wantState.blueGain);
                    ASSERT_TRUE(SamePixels(got, want))
                        << pair[1] << " bits, hue " << s.hue << " sat " << s.saturation << " gamma "
                        << s.gamma << " contrast " << s.contrast << " sharp " << s.sharpness
                        << " bright " << s.brightness << " width " << size[0]
                        << (w ? " banded" : "");
                    // 8-bit rows are sharpened from scratch rows; the
                    // separate 16-bit passes leave the unsharpened copy.
                    if (s.sharpness != 0 && pair[0] == 16) {
                        EXPECT_TRUE(SamePixels(work, wantWork));
                    }
                }
            }
        }
    }
    // Images that do not pair up are left alone.
    ImageBuffer raw;
    ASSERT_EQ(raw.Create(3, 9, 8), 1);
    ImageBuffer out;
    ASSERT_EQ(out.Create(3, 9, 24), 1);
    // A recognisable fill, so that even a partial write before the refusal would be seen.
    std::memset(out.Pixels(), 0x5A, out.ByteSize());
    ImageBuffer work;
    WhiteBalanceState state;
    // Case 7 has all six adjustments away from neutral, so none of them may touch the output once
    // the pair is refused.
    EXPECT_EQ(DemosaicAdjusted(out, raw, state, work, kAdjustmentCases[7], nullptr), 0);
    EXPECT_TRUE(std::all_of(out.Pixels(), out.Pixels() + out.ByteSize(),
                            [](uint8_t b) { return b == 0x5A; }));
}

// A frame of more than 8 MiB, whose rows go to memory past the cache, into
// 24 and into 32 bits: the same image as the separate steps, on one thread
// and on two.
TEST_P(AdjustmentPaths, DemosaicAdjustedOfALargeFrameEqualsTheSteps) {
    constexpr int32_t kWidth = 1800;
    constexpr int32_t kHeight = 1700;
    // This case turns on all six adjustments, so the large frame passes through every stage of the
    // combined pass.
    const AdjustmentSettings& s = kAdjustmentCases[7];
    ImageBuffer raw;
    ASSERT_EQ(raw.Create(kWidth, kHeight, 8), 1);
    Randomise(raw, 77);
    WhiteBalanceState state;
    state.redGain = 150;
    state.blueGain = 70;
    CRowBandWorkers two(2);
    for (int32_t bits : {24, 32}) {
        ImageBuffer want;
        ASSERT_EQ(want.Create(kWidth, kHeight, bits), 1);
        // Guards the purpose of the test: 1800 x 1700 x 3 = 9180000 bytes is above the 8388608
        // needed. If someone shrinks the frame, this fails instead of quietly testing the ordinary
        // path.
        ASSERT_GE(want.ByteSize(), size_t{8} << 20);
        WhiteBalanceState wantState = state;
        ASSERT_EQ(Demosaic(want, raw, wantState), 1);
        ImageBuffer wantWork;
        StepByStep(want, wantWork, s);
        for (CRowBandWorkers* w : {static_cast<CRowBandWorkers*>(nullptr), &two}) {
            ImageBuffer got;
            ASSERT_EQ(got.Create(kWidth, kHeight, bits), 1);
            ImageBuffer work;
            CHueSaturationTables tables;
            WhiteBalanceState gotState = state;
            ASSERT_EQ(DemosaicAdjusted(got, raw, gotState, work, s, &tables, w), 1);
            EXPECT_TRUE(SamePixels(got, want)) << bits << " bits" << (w ? ", two threads" : "");
        }
    }
}

// The TEST_P bodies above are only patterns; this line turns them into tests, one set for each
// value from AllKernelPaths(), with names from KernelPathName.
INSTANTIATE_TEST_SUITE_P(Kernels, AdjustmentPaths, AllKernelPaths(), KernelPathName);

} // namespace
} // namespace vexlor
