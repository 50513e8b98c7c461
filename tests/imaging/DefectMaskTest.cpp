// The defect mask: maps from references, reference capture, and the mask and
// dot filters, checked against straightforward versions of the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imaging/DefectMask.h"
#include "support/MaskImagesFixture.h"

namespace vexlor {
namespace {

using test::MaskImagesFixture;
using Fixture = MaskImagesFixture;

// These five pickers map a depth to its slot in the mask images. Anything other than 16 falls to
// the 8-bit slot, so callers pass the raw depth, 8 or 16, and nothing else.
int Dark(int bits) {
    return bits == 16 ? kMaskDark16 : kMaskDark8;
}
int Bright(int bits) {
    return bits == 16 ? kMaskBright16 : kMaskBright8;
}
int Hot(int bits) {
    return bits == 16 ? kMaskHot16 : kMaskHot8;
}
int Dead(int bits) {
    return bits == 16 ? kMaskDead16 : kMaskDead8;
}
int Mark(int bits) {
    return bits == 16 ? kMaskMark16 : kMaskMark8;
}

// Samples come out row by row, so pixel (x, y) is at index y * Width() + x. The border test below
// computes that index itself and depends on this order.
std::vector<int32_t> Samples(const ImageBuffer& image) {
    std::vector<int32_t> out;
    for (int32_t y = 0; y < image.Height(); ++y) {
        for (int32_t x = 0; x < image.Width(); ++x) {
            out.push_back(Fixture::Get(image, x, y));
        }
    }
    return out;
}

// The mask filter as described, in plain integer arithmetic.
void PlainMaskFilter(ImageBuffer& raw, const ImageBuffer& dark, const ImageBuffer& bright,
                     const MaskWindow& w) {
    // The border depends on the window, not on the raw image, and one full dimension is enough.
    // The 640x4 window therefore gets a border of 2, which leaves no row to filter (2 up to, but
    // not including, 2), and the image must come back unchanged.
    const int32_t b = (w.width == kMaskWidth || w.height == kMaskHeight) ? 2 : 0;
    for (int32_t i = b; i < raw.Height() - b; ++i) {
        for (int32_t x = b; x < raw.Width() - b; ++x) {
            const int32_t rx = w.x + x;
            const int32_t ry = w.y + i;
            // A window may hang over the references. For 17x13 at (630, 505) only raw columns 0 to
            // 9 and rows 0 to 6 have a reference; the rest keep their value.
            if (rx < 0 || ry < 0 || rx >= kMaskWidth || ry >= kMaskHeight) {
                continue;
            }
            // The arithmetic is 64-bit because a 16-bit difference times 65536 reaches 65535 *
            // 65536 = 4294901760, which does not fit in int32_t.
            const int64_t d = Fixture::Get(dark, rx, ry);
            const int64_t wh = Fixture::Get(bright, rx, ry);
            const int64_t p = Fixture::Get(raw, x, i);
            // The depths treat reversed references differently. At 8 bits only equality is
            // excluded, so dark above bright still gives a quotient with a negative divisor; at 16
            // bits the pixel is left alone unless dark is below bright.
            if (raw.BitsPerPixel() == 8 && d != wh) {
                Fixture::Put(
                    raw, x, i,
                    static_cast<int32_t>(std::clamp<int64_t>((p - d) * 256 / (wh - d), 0, 255)));
            } else if (raw.BitsPerPixel() == 16 && d < wh) {
                Fixture::Put(raw, x, i,
                             static_cast<int32_t>(
                                 std::clamp<int64_t>((p - d) * 65536 / (wh - d), 0, 65535)));
            }
        }
    }
}

// The dot filter as described: clear, mark, repair. The maps are looked up
// at the pixel's sensor position (window origin + raw position).
void PlainDotFilter(ImageBuffer& raw, const ImageBuffer& hot, const ImageBuffer& dead,
                    const MaskWindow& w, int32_t threshold) {
    const int32_t W = raw.Width();
    const int32_t H = raw.Height();
    // Marks live outside the image so that the first pass judges every pixel by its original
    // neighbours. The second pass reads only unmarked pixels and writes only marked ones, so no
    // repaired value feeds another repair and the scan order does not affect the result.
    std::vector<uint8_t> mark(static_cast<size_t>(W) * H, 0);
    auto at = [&](int32_t x, int32_t y) -> uint8_t& {
        return mark[static_cast<size_t>(y) * W + x];
    };
    // Only inner pixels can be marked, since the mean needs four neighbours. With a width or
    // height of 1 or 2 the loops do not run at all. The outermost pixels keep mark 0 and can serve
    // as repair sources.
    for (int32_t y = 1; y <= H - 2; ++y) {
        for (int32_t x = 1; x <= W - 2; ++x) {
            const int32_t sx = w.x + x;
            const int32_t sy = w.y + y;
            // A pixel whose sensor position lies outside the maps cannot be named by them, but it
            // is still tested against its neighbours' mean.
            const bool inMaps = sx >= 0 && sy >= 0 && sx < kMaskWidth && sy < kMaskHeight;
            const bool mapped =
                inMaps && (Fixture::Get(hot, sx, sy) == 1 || Fixture::Get(dead, sx, sy) == 1);
            // The shift rounds the mean down: neighbours 10, 10, 10 and 13 sum to 43 and give 10.
            // A difference equal to the threshold already marks the pixel.
            const int32_t mean = (Fixture::Get(raw, x - 1, y) + Fixture::Get(raw, x + 1, y) +
                                  Fixture::Get(raw, x, y - 1) + Fixture::Get(raw, x, y + 1)) >>
                                 2;
            at(x, y) = mapped || std::abs(Fixture::Get(raw, x, y) - mean) >= threshold;
        }
    }
    for (int32_t y = 1; y <= H - 2; ++y) {
        for (int32_t x = 1; x <= W - 2; ++x) {
            if (!at(x, y)) {
                continue;
            }
            int32_t sum = 0;
            int32_t count = 0;
            const int32_t dx[] = {-1, 1, 0, 0};
            const int32_t dy[] = {0, 0, -1, 1};
            // Each direction is walked past marked pixels to the first unmarked one, however far
            // away, and all sources weigh the same. Because the outermost pixels are never marked
            // here, every walk ends at the edge at the latest and count reaches 4.
            for (int k = 0; k < 4; ++k) {
                for (int32_t px = x + dx[k], py = y + dy[k]; px >= 0 && py >= 0 && px < W && py < H;
                     px += dx[k], py += dy[k]) {
                    if (!at(px, py)) {
                        sum += Fixture::Get(raw, px, py);
                        ++count;
                        break;
                    }
                }
            }
            if (count > 0) {
                Fixture::Put(raw, x, y, sum / count);
            }
        }
    }
}

// The size serves both as the raw image's size and as the window's size, while x and y are the
// window's origin on the sensor. The origin may be negative, as in the 40x30 window at (620, -10),
// whose first ten rows lie above the references.
struct WindowCase {
    int32_t width;
    int32_t height;
    int32_t x;
    int32_t y;
};

// Full frame, a centred window, windows that reach past the references'
// edge, full width at a row offset, and degenerate sizes.
constexpr WindowCase kWindows[] = {{640, 512, 0, 0}, {320, 256, 100, 50}, {17, 13, 630, 505},
                                   {640, 4, 0, 200}, {40, 30, 620, -10},  {3, 3, 0, 0},
                                   {1, 5, 0, 0},     {2, 2, 5, 5}};

// The parameter is the raw depth, so every test here runs once at 8 and once at 16 bits.
// GoogleTest builds a new object for each run, so changes a test makes to the mask images do not
// reach the next one.
class FilterTest : public ::testing::TestWithParam<int> {
protected:
    int Bits() const { return GetParam(); }
    int32_t Full() const { return Bits() == 16 ? 65535 : 255; }
    // Noise around a level with a sprinkling of extreme pixels.
    void Noise(ImageBuffer& image, std::mt19937& rng) {
        // Levels span a quarter to a half of full scale, 63 to 127 at 8 bits. On average one pixel
        // in 41 is drawn from the whole range instead, which puts isolated outliers into the
        // field.
        std::uniform_int_distribution<int32_t> level(Full() / 4, Full() / 2);
        std::uniform_int_distribution<int32_t> any(0, Full());
        std::uniform_int_distribution<int32_t> pick(0, 40);
        for (int32_t y = 0; y < image.Height(); ++y) {
            for (int32_t x = 0; x < image.Width(); ++x) {
                Fixture::Put(image, x, y, pick(rng) == 0 ? any(rng) : level(rng));
            }
        }
    }
    // About one pixel in 61 is set to 1, the value that names a defect; the others are 0.
    void RandomMap(ImageBuffer& map, std::mt19937& rng) {
        std::uniform_int_distribution<int32_t> pick(0, 60);
        for (int32_t y = 0; y < map.Height(); ++y) {
            for (int32_t x = 0; x < map.Width(); ++x) {
                Fixture::Put(map, x, y, pick(rng) == 0 ? 1 : 0);
            }
        }
    }
    // The filter and its plain version on the same noise, for every window.
    template <typename Filter, typename Plain>
    void ExpectSameOverWindows(std::mt19937& rng, Filter filter, Plain plain) {
        // The generator is passed by reference and runs on, so each window gets different noise,
        // yet a fixed seed makes the whole sequence repeatable.
        for (const WindowCase& c : kWindows) {
            ImageBuffer raw;
            ASSERT_EQ(raw.Create(c.width, c.height, Bits()), 1);
            Noise(raw, rng);
            ImageBuffer expected;
            ASSERT_EQ(expected.CreateLike(&raw), 1);
            // The copy has to be taken before either filter runs, because both work in place.
            // Copying ByteSize() bytes in one go relies on CreateLike giving both images the same
            // row layout.
            std::memcpy(expected.Pixels(), raw.Pixels(), raw.ByteSize());
            const MaskWindow window{c.width, c.height, c.x, c.y};
            plain(expected, window);
            filter(raw, window);
            EXPECT_EQ(Samples(raw), Samples(expected))
                << c.width << "x" << c.height << "+" << c.x << "+" << c.y;
        }
    }
    // Tests assert mask_.Ok() before they touch an image in it. A fresh fixture starts with dark
    // at 0 and bright at full scale, which several tests use as their starting point.
    MaskImagesFixture mask_;
};

TEST_P(FilterTest, DotFilterMatchesThePlainRules) {
    ASSERT_TRUE(mask_.Ok());
    std::mt19937 rng(7);
    RandomMap(mask_[Hot(Bits())], rng);
    RandomMap(mask_[Dead(Bits())], rng);
    ExpectSameOverWindows(
        rng,
        [&](ImageBuffer& raw, const MaskWindow& window) {
            const int32_t threshold = DotThreshold(raw);
            // Both sides take their threshold from DotThreshold, so a wrong value would go
            // unnoticed in the comparison. This literal check is what pins it, and it must hold
            // for every window size.
            EXPECT_EQ(threshold, Bits() == 16 ? 480 : 30);
            DotFilter(raw, mask_.Set(), window, threshold);
        },
        [&](ImageBuffer& raw, const MaskWindow& window) {
            PlainDotFilter(raw, mask_[Hot(Bits())], mask_[Dead(Bits())], window, DotThreshold(raw));
        });
}

TEST_P(FilterTest, MaskFilterMatchesThePlainRules) {
    ASSERT_TRUE(mask_.Ok());
    std::mt19937 rng(11);
    // References of every relation: dark below, equal to and above bright.
    std::uniform_int_distribution<int32_t> any(0, Full());
    ImageBuffer& dark = mask_[Dark(Bits())];
    ImageBuffer& bright = mask_[Bright(Bits())];
    for (int32_t y = 0; y < kMaskHeight; ++y) {
        for (int32_t x = 0; x < kMaskWidth; ++x) {
            const int32_t d = any(rng);
            Fixture::Put(dark, x, y, d);
            // Two independent 16-bit draws are equal only about once in 65536, so every ninth
            // diagonal forces bright equal to dark. The remaining pixels fall on either side by
            // chance.
            Fixture::Put(bright, x, y, (x + y) % 9 == 0 ? d : any(rng));
        }
    }
    ExpectSameOverWindows(
        rng,
        [&](ImageBuffer& raw, const MaskWindow& window) { MaskFilter(raw, mask_.Set(), window); },
        [&](ImageBuffer& raw, const MaskWindow& window) {
            PlainMaskFilter(raw, dark, bright, window);
        });
}

TEST_P(FilterTest, DotFilterRepairsAHotPixelAndOneTheMapsName) {
    ASSERT_TRUE(mask_.Ok());
    const int32_t flat = Bits() == 16 ? 1000 : 100;
    ImageBuffer raw;
    ASSERT_EQ(raw.Create(kMaskWidth, kMaskHeight, Bits()), 1);
    Fixture::Fill(raw, flat);
    // At 8 bits the spike differs from its mean by 155. Each neighbour sees (255 + 3 * 100) >> 2 =
    // 138, which is 38 away from its own 100 and so past the threshold of 30.
    Fixture::Put(raw, 200, 100, Full());
    // Close to the field, so only the map names it; it sits at sensor
    // (305, 207), which a window at (5, 7) shows at raw (300, 200).
    Fixture::Put(raw, 300, 200, flat + 5);
    Fixture::Put(mask_[Dead(Bits())], 305, 207, 1);
    // The hot pixel pulls its four neighbours' means past the threshold too:
    // five marks around it, one by the map.
    EXPECT_EQ(
        DotFilter(raw, mask_.Set(), MaskWindow{kMaskWidth, kMaskHeight, 5, 7}, DotThreshold(raw)),
        6);
    // Each repair has to reach past the marked cluster. The pixel right of the spike walks left
    // over the spike and its left neighbour before it finds 100, so the whole image ends up flat.
    const std::vector<int32_t> repaired = Samples(raw);
    EXPECT_TRUE(
        std::all_of(repaired.begin(), repaired.end(), [flat](int32_t v) { return v == flat; }));
    EXPECT_EQ(Fixture::Get(raw, 200, 100), flat);
    EXPECT_EQ(Fixture::Get(raw, 300, 200), flat);
}

// RepairMarked is called directly with a hand-made mark image, since a cross that reaches the
// edges cannot come from the dot filter, which leaves the outermost pixels unmarked.
TEST_P(FilterTest, APixelWhoseRowAndColumnAreAllMarkedKeepsItsValue) {
    ASSERT_TRUE(mask_.Ok());
    ImageBuffer raw;
    ASSERT_EQ(raw.Create(9, 7, Bits()), 1);
    Fixture::Fill(raw, 50);
    Fixture::Put(raw, 4, 3, 77);
    Fixture::Put(raw, 2, 5, 99); // marked, with unmarked neighbours off the cross
    ImageBuffer& mark = mask_[Mark(Bits())];
    Fixture::Fill(mark, 0);
    // Row 3 and column 4 are marked from edge to edge, so all four walks from (4, 3) leave the
    // image without a source and the 77 stays. Marks are addressed by raw position, although the
    // mark image is larger than this 9x7 raw image.
    for (int32_t x = 0; x < 9; ++x) {
        Fixture::Put(mark, x, 3, 1);
    }
    for (int32_t y = 0; y < 7; ++y) {
        Fixture::Put(mark, 4, y, 1);
    }
    Fixture::Put(mark, 2, 5, 1);
    RepairMarked(raw, mark);
    EXPECT_EQ(Fixture::Get(raw, 4, 3), 77);
    // The nearest unmarked pixels of (2, 5) are its direct neighbours (1, 5), (3, 5), (2, 4) and
    // (2, 6), all 50, so the repair gives 50.
    EXPECT_EQ(Fixture::Get(raw, 2, 5), 50);
}

TEST_P(FilterTest, DotFilterNeverChangesTheOutermostRowsAndColumns) {
    ASSERT_TRUE(mask_.Ok());
    std::mt19937 rng(3);
    // With all inner pixels marked, the only repair sources left are the outermost pixels, so this
    // setup exercises the code that reads the edge while checking that nothing writes to it.
    Fixture::Fill(mask_[Hot(Bits())], 1); // every inner pixel is marked
    ImageBuffer raw;
    ASSERT_EQ(raw.Create(kMaskWidth, kMaskHeight, Bits()), 1);
    Noise(raw, rng);
    const std::vector<int32_t> before = Samples(raw);
    DotFilter(raw, mask_.Set(), MaskWindow{}, DotThreshold(raw));
    const std::vector<int32_t> after = Samples(raw);
    for (int32_t y = 0; y < kMaskHeight; ++y) {
        for (int32_t x = 0; x < kMaskWidth; ++x) {
            if (x == 0 || y == 0 || x == kMaskWidth - 1 || y == kMaskHeight - 1) {
                const size_t i = static_cast<size_t>(y) * kMaskWidth + x;
                ASSERT_EQ(after[i], before[i]) << x << "," << y;
            }
        }
    }
}

TEST_P(FilterTest, MaskFilterBorderFollowsTheWindow) {
    ASSERT_TRUE(mask_.Ok());
    // A bright reference at half scale doubles every filtered pixel.
    Fixture::Fill(mask_[Bright(Bits())], Bits() == 16 ? 32768 : 128);
    const int32_t p = Bits() == 16 ? 10000 : 100;
    const int32_t scaled = 2 * p;
    struct BorderCase {
        MaskWindow window;
        int32_t rawWidth;
        int32_t rawHeight;
        int32_t border;
    };
    // Full width alone and full height alone each bring the border of 2 on all four sides; the
    // smaller window away from the sensor's edge is filtered right up to its own edges.
    const BorderCase cases[] = {{{kMaskWidth, kMaskHeight, 0, 0}, kMaskWidth, kMaskHeight, 2},
                                {{kMaskWidth, 100, 0, 0}, kMaskWidth, 100, 2},
                                {{100, kMaskHeight, 0, 0}, 100, kMaskHeight, 2},
                                {{320, 256, 10, 10}, 320, 256, 0}};
    for (const BorderCase& c : cases) {
        ImageBuffer raw;
        ASSERT_EQ(raw.Create(c.rawWidth, c.rawHeight, Bits()), 1);
        Fixture::Fill(raw, p);
        MaskFilter(raw, mask_.Set(), c.window);
        for (int32_t y = 0; y < c.rawHeight; ++y) {
            for (int32_t x = 0; x < c.rawWidth; ++x) {
                const bool edge = x < c.border || y < c.border || x >= c.rawWidth - c.border ||
                                  y >= c.rawHeight - c.border;
                ASSERT_EQ(Fixture::Get(raw, x, y), edge ? p : scaled)
                    << c.rawWidth << "x" << c.rawHeight << " at " << x << "," << y;
            }
        }
    }
}

// GoogleTest accepts only letters, digits and underscores in these suffixes and needs them to be
// distinct; the runs are named 8bit and 16bit.
INSTANTIATE_TEST_SUITE_P(Depths, FilterTest, ::testing::Values(8, 16),
                         [](const auto& p) { return std::to_string(p.param) + "bit"; });

// One sample p with its dark and bright reference values, and the value the filter must leave in
// its place.
struct FormulaCase {
    int32_t bits;
    int32_t p;
    int32_t dark;
    int32_t bright;
    int32_t expected;
};

TEST(MaskFilter, FormulaAtTheEdges) {
    // Cases cover equal and reversed references, clamping at both ends and truncation. In the last
    // one the references are two apart: (65534 - 65533) * 65536 / 2 = 32768.
    const FormulaCase cases[] = {
        {8, 100, 40, 40, 100},        // dark equal to bright: unchanged
        {8, 100, 200, 40, 160},       // dark above bright: (-100 * 256) / -160 = 160
        {8, 10, 200, 40, 255},        // (-190 * 256) / -160 = 304 -> 255
        {8, 30, 40, 140, 0},          // below dark -> 0
        {8, 90, 40, 140, 128},        // (50 * 256) / 100
        {8, 255, 0, 255, 255},        // 256 -> 255
        {8, 254, 0, 255, 254},        // 65024 / 255 = 254.99 -> 254
        {16, 100, 400, 400, 100},     // dark equal to bright: unchanged
        {16, 100, 500, 400, 100},     // dark above bright: unchanged
        {16, 30000, 0, 65535, 30000}, // 30000 * 65536 / 65535 = 30000.46
        {16, 65535, 0, 65535, 65535}, // 65536 -> 65535
        {16, 5, 10, 20, 0},           // below dark -> 0
        {16, 15, 10, 20, 32768},      // half way
        {16, 65535, 0, 1, 65535},     // huge quotient limited
        {16, 65534, 65533, 65535, 32768},
    };
    for (const FormulaCase& c : cases) {
        // Each case starts from a fresh fixture, and only pixel (10, 10) is set and checked. The
        // 20x20 window spans neither full dimension, so there is no border that could shield that
        // pixel.
        MaskImagesFixture mask;
        ASSERT_TRUE(mask.Ok());
        Fixture::Put(mask[Dark(c.bits)], 10, 10, c.dark);
        Fixture::Put(mask[Bright(c.bits)], 10, 10, c.bright);
        ImageBuffer raw;
        ASSERT_EQ(raw.Create(20, 20, c.bits), 1);
        Fixture::Put(raw, 10, 10, c.p);
        MaskFilter(raw, mask.Set(), MaskWindow{20, 20, 0, 0});
        EXPECT_EQ(Fixture::Get(raw, 10, 10), c.expected)
            << c.bits << "-bit p " << c.p << " dark " << c.dark << " bright " << c.bright;
    }
}

// The 8-bit filter divides in single precision; every sample, dark and bright
// value gives the integer quotient.
TEST(MaskFilter, EightBitQuotientIsExactForEveryInput) {
    MaskImagesFixture mask;
    ASSERT_TRUE(mask.Ok());
    ImageBuffer raw;
    ASSERT_EQ(raw.Create(256, 256, 8), 1);
    // Row y holds bright value y, raw column x holds sample x, and dark is constant within a pass.
    // One pass thus covers all 65536 pairs, and the 256 passes cover all 16777216 combinations.
    for (int32_t y = 0; y < 256; ++y) {
        for (int32_t x = 0; x < 256; ++x) {
            Fixture::Put(mask[kMaskBright8], x, y, y);
        }
    }
    int64_t wrong = 0;
    for (int32_t d = 0; d < 256; ++d) {
        for (int32_t y = 0; y < 256; ++y) {
            std::memset(mask[kMaskDark8].Row(y), d, 256);
            // The filter overwrites the raw image, so the ramp must be written again for every
            // dark value.
            for (int32_t x = 0; x < 256; ++x) {
                raw.Row(y)[x] = static_cast<uint8_t>(x);
            }
        }
        MaskFilter(raw, mask.Set(), MaskWindow{256, 256, 0, 0});
        for (int32_t w = 0; w < 256; ++w) {
            for (int32_t p = 0; p < 256; ++p) {
                // Equal references must leave the sample alone, and testing for that first also
                // keeps the integer division away from zero. Mismatches are counted and checked
                // once at the end instead of being reported one by one.
                const int32_t want = d == w ? p : std::clamp((p - d) * 256 / (w - d), 0, 255);
                wrong += raw.Row(w)[p] != want;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(DefectMap, ThresholdsAndTheUntouchedBorder) {
    MaskImagesFixture mask;
    ASSERT_TRUE(mask.Ok());
    // The defect and good values sit on either side of a limit. Dark references are defective
    // above 192 or 0x3000, bright ones below 64 or 4096, and the limit itself still counts as
    // good.
    struct MapCase {
        int reference;
        int map;
        int kind;
        int depth;
        int32_t defect;
        int32_t good;
    };
    const MapCase cases[] = {{kMaskDark8, kMaskHot8, kDarkReference, 8, 193, 192},
                             {kMaskBright8, kMaskDead8, kBrightReference, 8, 63, 64},
                             {kMaskDark16, kMaskHot16, kDarkReference, 16, 0x3001, 0x3000},
                             {kMaskBright16, kMaskDead16, kBrightReference, 16, 4095, 4096}};
    for (const MapCase& c : cases) {
        Fixture::Fill(mask[c.reference], c.defect);
        Fixture::Put(mask[c.reference], 50, 60, c.good);
        // The 7 is neither of the two values a map build writes, so a border pixel that still
        // holds 7 was not written. Starting from 0 or 1 could not show that.
        Fixture::Fill(mask[c.map], 7);
        BuildDefectMap(mask.Set(), c.depth, c.kind);
        for (int32_t y = 0; y < kMaskHeight; ++y) {
            for (int32_t x = 0; x < kMaskWidth; ++x) {
                const bool border = x < 2 || y < 2 || x >= kMaskWidth - 2 || y >= kMaskHeight - 2;
                const int32_t want = border ? 7 : (x == 50 && y == 60 ? 0 : 1);
                ASSERT_EQ(Fixture::Get(mask[c.map], x, y), want)
                    << c.depth << "-bit kind " << c.kind << " at " << x << "," << y;
            }
        }
    }
}

TEST(CaptureReference, FullFrameFillsTheReferenceOfItsDepthAndRebuildsItsMap) {
    for (int32_t bits : {8, 16}) {
        MaskImagesFixture mask;
        ASSERT_TRUE(mask.Ok());
        // This is the lowest level that counts as hot at each depth, one above the limit checked
        // in the threshold test.
        const int32_t hotLevel = bits == 16 ? 0x3001 : 193;
        ImageBuffer raw;
        ASSERT_EQ(raw.Create(kMaskWidth, kMaskHeight, bits), 1);
        Fixture::Fill(raw, 20);
        Fixture::Put(raw, 100, 200, hotLevel);
        ASSERT_TRUE(CaptureReference(raw, mask.Set(), kDarkReference));
        EXPECT_EQ(std::memcmp(mask[Dark(bits)].Pixels(), raw.Pixels(), raw.ByteSize()), 0);
        // No map is built explicitly here, so a 1 at the bright spot and a 0 beside it show that
        // the capture itself rebuilt the map.
        EXPECT_EQ(Fixture::Get(mask[Hot(bits)], 100, 200), 1);
        EXPECT_EQ(Fixture::Get(mask[Hot(bits)], 101, 200), 0);
        // Another kind fails and leaves both references alone.
        Fixture::Fill(raw, 33);
        const std::vector<int32_t> bright = Samples(mask[Bright(bits)]);
        EXPECT_FALSE(CaptureReference(raw, mask.Set(), 2));
        EXPECT_EQ(Samples(mask[Bright(bits)]), bright);
        EXPECT_EQ(Fixture::Get(mask[Dark(bits)], 0, 0), 20);
    }
}

TEST(CaptureReference, AnotherSizeSucceedsAndChangesNothing) {
    for (int32_t bits : {8, 16}) {
        MaskImagesFixture mask;
        ASSERT_TRUE(mask.Ok());
        ImageBuffer raw;
        ASSERT_EQ(raw.Create(320, 256, bits), 1);
        Fixture::Fill(raw, 250);
        // The size decides before the kind does: kind 5 also returns true here, although an
        // unknown kind fails for a full frame. A true result therefore does not mean that a
        // reference was captured.
        for (int32_t kind : {kDarkReference, kBrightReference, 5}) {
            EXPECT_TRUE(CaptureReference(raw, mask.Set(), kind));
        }
        // The fixture's starting values, 0 for dark and full scale for bright, both differ from
        // the frame's 250, so either copy would be noticed.
        EXPECT_EQ(Fixture::Get(mask[Dark(bits)], 10, 10), 0);
        EXPECT_EQ(Fixture::Get(mask[Bright(bits)], 10, 10), bits == 16 ? 65535 : 255);
        // No frame yet: nothing to copy either.
        ImageBuffer empty;
        EXPECT_TRUE(CaptureReference(empty, mask.Set(), kDarkReference));
    }
}

TEST(DefectFilters, SkipImagesTheyCannotHandle) {
    MaskImagesFixture mask;
    ASSERT_TRUE(mask.Ok());
    ImageBuffer colour;
    ASSERT_EQ(colour.Create(8, 8, 24), 1);
    // A 24-bit image is neither of the raw depths. Both filters must leave it alone, and the dot
    // filter reports 0 marked pixels.
    std::memset(colour.Pixels(), 200, colour.ByteSize());
    MaskFilter(colour, mask.Set(), MaskWindow{});
    EXPECT_EQ(DotFilter(colour, mask.Set(), MaskWindow{}, 30), 0);
    EXPECT_EQ(colour.Pixels()[0], 200);
    // Missing mask images: the filters do nothing.
    MaskImages missing = mask.Set();
    // One null entry is enough to stop the dot filter: it returns 0 and the bright pixel keeps its
    // 255.
    missing[kMaskMark8] = nullptr;
    ImageBuffer raw;
    ASSERT_EQ(raw.Create(8, 8, 8), 1);
    Fixture::Put(raw, 4, 4, 255);
    EXPECT_EQ(DotFilter(raw, missing, MaskWindow{}, 30), 0);
    EXPECT_EQ(Fixture::Get(raw, 4, 4), 255);
}

} // namespace
} // namespace vexlor
