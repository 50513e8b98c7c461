// The colour path end to end on the virtual camera: the colour mode comes
// from the stored "Color" setting, the image settings from the filter
// exports, and the caller's buffer is compared with the camera's last frame
// taken through a demosaic, luminance and tables written from the formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CaptureFixture.h"
#include "platform/Registry.h"
#include "resources/Brand.h"
#include "support/ReferenceDemosaic.h"

namespace vexlor::test {
namespace {

using reference::Raw;
using reference::Rgb;

// The image settings of a case; 100 and 0 leave the pixels alone.
struct Look {
    // Cases fill this struct by position, so the order of the fields matters: {1, 130, 90} is
    // Bayer mode 1, red 130, blue 90, with gamma and brightness left neutral.
    int32_t bayerMode = 0;
    int32_t redGain = 100;
    int32_t blueGain = 100;
    int32_t gamma = 100;
    int32_t brightness = 0;
};

// Gamma, then brightness, on one sample, as their tables define them.
uint32_t Tables(uint32_t v, uint32_t top, const Look& look) {
    // Gamma is in hundredths and the curve uses its inverse. With gamma 50 the exponent is 2, so
    // 128 of 255 becomes 64.25 and is cut to 64. Black stays black, and min keeps the result
    // within the sample range.
    if (look.gamma != 100 && v != 0) {
        const double n = top;
        const double g = std::trunc(std::pow(v / n, 1.0 / (look.gamma / 100.0)) * n);
        v = static_cast<uint32_t>(std::min(n, g));
    }
    // A positive step weighs ten times as much as a negative one: 60 gives a factor of about
    // 3.353, so 50 becomes 167 and 100 is clamped to 255, while -128 gives about 0.498, so 1000
    // becomes 498. The factor is rounded to float before it is used, and the product is truncated,
    // not rounded, so doing this in double could differ by one.
    if (look.brightness != 0) {
        const double b = look.brightness;
        const auto f = static_cast<float>(b > 0 ? 1.0 + b * 0.0392156862745098
                                                : 1.0 + b * 0.00392156862745098);
        const float scaled = std::trunc(static_cast<float>(v) * f);
        v = static_cast<uint32_t>(std::clamp(scaled, 0.0f, static_cast<float>(top)));
    }
    return v;
}

// A test calls Reopen, then Snap, then Expected, in that order. Expected works from the camera's
// last sent frame, so it has to run before another snapshot replaces that frame.
class ColourPipeline : public CaptureFixture {
protected:
    // A new handle whose device key holds "Color" = colorMode, and the
    // image settings set through the filter exports.
    void Reopen(int32_t colorMode, const Look& look, int32_t grayMode = 0) {
        // The old object and handle go first and the key is written and flushed before Open,
        // because the colour mode is meant to come from the stored value and not from a later
        // call. The function returns void because the ASSERT macros need that.
        object.reset();
        Vexlor_Release(handle);
        handle = 0;
        const platform::CRegistryKey key = platform::CRegistryKey::CreateCurrentUser(
            std::string(kBrand.registryRoot) + "\\Camera_00");
        ASSERT_TRUE(key.IsOpen());
        ASSERT_TRUE(key.SetDword("Color", static_cast<uint32_t>(colorMode)));
        ASSERT_TRUE(key.Flush());
        keepStoredFormat = true;
        Open();
        // Filters that Expected does not model are set to 0 explicitly, so that nothing left in
        // the settings can change the pixels. The automatic gain is among them; a test that wants
        // it switches it on after Reopen.
        const std::pair<int32_t, int32_t> filters[] = {{FILTER_BAYER_MODE, look.bayerMode},
                                                       {FILTER_BAYER_GAIN_RED, look.redGain},
                                                       {FILTER_BAYER_GAIN_BLUE, look.blueGain},
                                                       {FILTER_GAMMA, look.gamma},
                                                       {FILTER_BRIGHTNESS, look.brightness},
                                                       {FILTER_GRAY_MODE, grayMode},
                                                       {FILTER_BAYER_GAIN_AUTO, 0},
                                                       {FILTER_SATURATION, 0},
                                                       {FILTER_HUE, 0},
                                                       {FILTER_CONTRAST, 0},
                                                       {FILTER_SHARPNESS, 0}};
        for (const auto& [id, value] : filters) {
            ASSERT_EQ(Vexlor_SetFilterValue(handle, id, value), 1) << "filter " << id;
        }
    }

    // The camera's last frame as samples; rows reversed (top line first,
    // the order after orientation) when asked.
    static Raw SentRaw(int32_t rawBits, bool topFirst) {
        // The sent frame is in the camera's own row order and has no padding between rows: 8 raw
        // bits take one byte a sample, 16 take two.
        const std::vector<uint8_t> sent = LastSentFrame();
        const size_t bytes = static_cast<size_t>(rawBits / 8);
        EXPECT_EQ(sent.size(), static_cast<size_t>(kFrameBytes) * bytes);
        Raw raw{kWidth, kHeight, std::vector<uint32_t>(static_cast<size_t>(kFrameBytes))};
        // The EXPECT above does not stop the function, and an ASSERT cannot be used where a value
        // is returned. Returning the zeroed frame here keeps the loops from indexing past a short
        // one.
        if (sent.size() != static_cast<size_t>(kFrameBytes) * bytes) {
            return raw;
        }
        for (int32_t y = 0; y < kHeight; ++y) {
            const int32_t from = topFirst ? kHeight - 1 - y : y;
            for (int32_t x = 0; x < kWidth; ++x) {
                // Sixteen-bit samples are little-endian: bytes 0x34, 0x12 read as 0x1234.
                const uint8_t* p = &sent[(static_cast<size_t>(from) * kWidth + x) * bytes];
                raw.samples[static_cast<size_t>(y) * kWidth + x] =
                    bytes == 1 ? p[0] : static_cast<uint32_t>(p[0] | p[1] << 8);
            }
        }
        return raw;
    }

    // What the caller's buffer (top line first) must hold.
    static std::vector<uint8_t> Expected(int32_t colorMode, int32_t grayMode, const Look& look) {
        // The stored colour mode, 0 to 5, is an index into this table, and Snap has the same table
        // in bytes. The two must stay in step or the size check in ExpectSame fails.
        const int32_t outBits[] = {8, 16, 24, 32, 48, 64};
        const int32_t bits = outBits[colorMode];
        const bool wide = colorMode == 4 || colorMode == 5;
        const uint32_t top = wide ? 65535 : 255;
        const int32_t channels = colorMode >= 2 ? 3 : 1;
        const size_t sample = wide ? 2 : 1;
        const size_t pixel = static_cast<size_t>(bits / 8);
        // The zero fill is part of the expectation: the fourth byte of a 32-bit pixel and the last
        // two bytes of a 64-bit one are not written below and must arrive as 0.
        std::vector<uint8_t> image(static_cast<size_t>(kFrameBytes) * pixel, 0);
        // Stores one sample low byte first. In 64-bit colour a pixel takes 8 bytes and a sample 2,
        // so channel 2 lands in bytes 4 and 5 of its pixel.
        const auto put = [&](int32_t x, int32_t y, int32_t c, uint32_t v) {
            uint8_t* p = &image[(static_cast<size_t>(y) * kWidth + x) * pixel + c * sample];
            p[0] = static_cast<uint8_t>(v);
            if (sample == 2) {
                p[1] = static_cast<uint8_t>(v >> 8);
            }
        };
        // Gray mode 2 converts before orientation, the colour modes after.
        const Raw raw = SentRaw(wide ? 16 : 8, channels == 3);
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                // The row index selects the mosaic phase, so it must count rows in the order the
                // conversion sees them: already flipped for colour, still in camera order for gray
                // mode 2.
                const Rgb c = reference::ReferencePixel(raw, look.bayerMode, x, y, look.redGain,
                                                        look.blueGain, top);
                if (channels == 3) {
                    // Channels are stored blue, green, red. The tables run after the demosaic and
                    // its gains, on each channel alone.
                    put(x, y, 0, Tables(c.b, top, look));
                    put(x, y, 1, Tables(c.g, top, look));
                    put(x, y, 2, Tables(c.r, top, look));
                } else if (grayMode == 2) {
                    // The weights add up to 100, so equal channels keep their value. The division
                    // truncates: red 200, green 100, blue 50 give 12450 / 100 = 124.
                    const uint32_t grey = (30 * c.r + 59 * c.g + 11 * c.b) / 100;
                    // The raw rows were read unflipped here, so the flip to top line first happens
                    // on writing.
                    put(x, kHeight - 1 - y, 0, Tables(grey, top, look));
                }
            }
        }
        return image;
    }

    static void ExpectSame(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
        // The sizes must match before std::mismatch runs, since it takes no end for the second
        // range and would read past a shorter one.
        ASSERT_EQ(got.size(), want.size());
        const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
        // The streamed message is evaluated only on failure, so the end iterators are not
        // dereferenced when the buffers are equal. The int conversion prints the bytes as numbers,
        // not characters.
        EXPECT_TRUE(diff.first == got.end())
            << "first difference at byte " << (diff.first - got.begin()) << ": got "
            << int{*diff.first} << " want " << int{*diff.second};
    }

    // One snapshot into a buffer of the output's size, top line first.
    std::vector<uint8_t> Snap(int32_t colorMode) {
        const int32_t outBytes[] = {1, 2, 3, 4, 6, 8};
        std::vector<uint8_t> buffer(static_cast<size_t>(kFrameBytes) *
                                    static_cast<size_t>(outBytes[colorMode]));
        EXPECT_EQ(Vexlor_SnapShot(handle, buffer.data(), static_cast<int32_t>(buffer.size()), 1),
                  1);
        EXPECT_TRUE(DrainErrors().empty());
        return buffer;
    }
};

TEST_F(ColourPipeline, DeliveredPixelsMatchTheReferenceConversion) {
    struct Case {
        const char* what;
        int32_t colorMode; // stored "Color"
        int32_t grayMode;
        Look look;
    };
    // The wide modes run the same steps with 65535 as the top value, and the blue gain of 400 can
    // push samples up to that limit. The gray cases store colour mode 0, so their output is one
    // byte a pixel although all three channels are computed.
    const Case cases[] = {
        {"32-bit colour", 3, 0, {}},
        {"48-bit colour, Bayer mode 1, gains", 4, 0, {1, 130, 90}},
        {"64-bit colour, Bayer mode 3, strong blue", 5, 0, {3, 100, 400}},
        {"32-bit colour, gamma 50", 3, 0, {0, 100, 100, 50}},
        {"64-bit colour, Bayer mode 2, brightness -128", 5, 0, {2, 120, 80, 100, -128}},
        {"gray mode 2, gains", 0, 2, {0, 110, 95}},
        {"gray mode 2, Bayer mode 1, brightness 60", 0, 2, {1, 100, 100, 100, 60}},
    };
    const int32_t colourBits[] = {8, 16, 24, 32, 48, 64};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reopen(c.colorMode, c.look, c.grayMode);
        // The export answers in bits per pixel, not in the stored index: stored 3 reads back as
        // 32.
        EXPECT_EQ(Vexlor_GetColorMode(handle), colourBits[c.colorMode]) << "the stored mode";
        const std::vector<uint8_t> got = Snap(c.colorMode);
        ExpectSame(got, Expected(c.colorMode, c.grayMode, c.look));
    }
}

// The one-shot request measures the first frame, stores the gains and turns
// the automatic balance off; the next frame uses the gains as set.
TEST_F(ColourPipeline, WhiteBalanceOnceMeasuresOneFrame) {
    Reopen(3, Look{});
    ASSERT_EQ(Vexlor_SetFilterValue(handle, FILTER_BAYER_GAIN_AUTO, 1), 1);
    {
        // The request flags are set directly on the object, under the capture lock. The block ends
        // before Snap so that this thread does not hold the lock through the capture.
        platform::CScopedLock lock(object->CaptureLock());
        object->GetImageAdjustments().whiteBalanceOnce[0] = 1;
        object->GetImageAdjustments().whiteBalanceOnce[1] = 1;
    }
    const std::vector<uint8_t> first = Snap(3);
    // The measurement over the oriented frame: site means as doubles.
    const Raw raw = SentRaw(8, true);
    double sum[3] = {};
    double count[3] = {};
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            // Mosaic 0 matches the Bayer mode of the default Look that Reopen was given; another
            // mode would need its own table row here.
            const auto site = reference::kMosaic[0][y & 1][x & 1];
            sum[site] += raw.samples[static_cast<size_t>(y) * kWidth + x];
            count[site] += 1;
        }
    }
    const double mR = sum[reference::kR] / count[reference::kR];
    const double mG = sum[reference::kG] / count[reference::kG];
    const double mB = sum[reference::kB] / count[reference::kB];
    // Algebraically each gain is 100 x mean green / mean of the channel. With means of red 60,
    // green 100 and blue 70 that is 166 and 142 after truncation, and a red mean of 20 would give
    // 500, capped at 400. The longer form is kept because another order of the floating-point
    // steps could truncate to a neighbouring integer.
    const double s = mG + mB + mR;
    const double q = s / mG / 3;
    Look measured;
    measured.redGain = static_cast<int32_t>(std::min(400.0, s / mR / 3 * 100 / q));
    measured.blueGain = static_cast<int32_t>(std::min(400.0, s / mB / 3 * 100 / q));
    ASSERT_NE(measured.redGain, 100) << "the scene is not balanced already";
    int32_t ok = 0;
    EXPECT_EQ(Vexlor_GetFilterValue(handle, FILTER_BAYER_GAIN_RED, &ok), measured.redGain);
    EXPECT_EQ(Vexlor_GetFilterValue(handle, FILTER_BAYER_GAIN_BLUE, &ok), measured.blueGain);
    EXPECT_EQ(Vexlor_GetFilterValue(handle, FILTER_BAYER_GAIN_GREEN, &ok), 100);
    EXPECT_EQ(Vexlor_GetFilterValue(handle, FILTER_BAYER_GAIN_AUTO, &ok), 0);
    EXPECT_EQ(object->GetImageAdjustments().whiteBalanceOnce[0], 0);
    EXPECT_EQ(object->GetImageAdjustments().whiteBalanceOnce[1], 0);
    // The measured frame itself must already carry the new gains, not just the frames after it.
    ExpectSame(first, Expected(3, 0, measured));

    // Not measured again: the gain set now stays and is used.
    ASSERT_EQ(Vexlor_SetFilterValue(handle, FILTER_BAYER_GAIN_RED, 150), 1);
    const std::vector<uint8_t> second = Snap(3);
    EXPECT_EQ(Vexlor_GetFilterValue(handle, FILTER_BAYER_GAIN_RED, &ok), 150);
    // Only red is replaced; blue keeps its measured value, so the comparison also shows that the
    // second frame left it alone.
    measured.redGain = 150;
    ExpectSame(second, Expected(3, 0, measured));
}

// Gray mode 1 in 8-bit monochrome: per-site gains and offsets by the raw
// frame's row and column parity (before orientation), and the automatic gain
// measured on request for one frame.
TEST_F(ColourPipeline, GrayModeOneAppliesSiteGainsAndMeasuresOnRequest) {
    // The order is that of the gray gain and offset filter ids, which the loops below reach by
    // adding the site to the id of R.
    enum Site { kSiteR, kSiteG1, kSiteG2, kSiteB };
    // [Bayer mode][row parity][column parity]
    constexpr Site kSites[4][2][2] = {{{kSiteG1, kSiteR}, {kSiteB, kSiteG2}},
                                      {{kSiteB, kSiteG2}, {kSiteG1, kSiteR}},
                                      {{kSiteR, kSiteG1}, {kSiteG2, kSiteB}},
                                      {{kSiteG2, kSiteB}, {kSiteR, kSiteG1}}};
    const int32_t mode = 2;
    // A gain of 128 means unchanged, as the product is divided by 128. The values cover gains
    // above, at and below that.
    int32_t gain[4] = {200, 128, 100, 50};
    const int32_t offset[4] = {-20, 0, 10, 5};
    Reopen(0, Look{mode}, 1);
    for (int32_t site = 0; site < 4; ++site) {
        ASSERT_EQ(Vexlor_SetFilterValue(handle, FILTER_GRAY_GAIN_R + site, gain[site]), 1);
        ASSERT_EQ(Vexlor_SetFilterValue(handle, FILTER_GRAY_OFFSET_R + site, offset[site]), 1);
    }
    // The gains are captured by reference, so the call at the end of the test uses the measured
    // values written into the array by then.
    const auto expected = [&](const Raw& raw) {
        std::vector<uint8_t> image(static_cast<size_t>(kFrameBytes));
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                const Site site = kSites[mode][y & 1][x & 1];
                const int32_t v =
                    static_cast<int32_t>(raw.samples[static_cast<size_t>(y) * kWidth + x]);
                // The site comes from the raw row, and only the write position is flipped. At an R
                // site 100 becomes -20 + 200 * 100 / 128 = 136, with the quotient 156.25 truncated
                // first. The arithmetic is signed so that a raw 0 gives -20 and clamps to 0
                // instead of wrapping.
                image[static_cast<size_t>(kHeight - 1 - y) * kWidth + x] =
                    static_cast<uint8_t>(std::clamp(offset[site] + gain[site] * v / 128, 0, 255));
            }
        }
        return image;
    };
    std::vector<uint8_t> got = Snap(0);
    ExpectSame(got, expected(SentRaw(8, false)));

    // One measured frame: G1 128, the others 128 x mean G1 / their mean over
    // the unclipped samples, in single precision.
    ASSERT_EQ(Vexlor_SetFilterValue(handle, FILTER_GRAY_AUTO, 1), 1);
    // This one snapshot both measures and is corrected with the result, so the raw frame read next
    // serves for the means and for the comparison.
    got = Snap(0);
    const Raw raw = SentRaw(8, false);
    uint64_t sum[4] = {};
    uint64_t count[4] = {};
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint32_t v = raw.samples[static_cast<size_t>(y) * kWidth + x];
            if (v != 0 && v != 255) {
                sum[kSites[mode][y & 1][x & 1]] += v;
                ++count[kSites[mode][y & 1][x & 1]];
            }
        }
    }
    // Each site needs at least one unclipped sample, or this divides by zero.
    const auto mean = [&](int32_t site) {
        return static_cast<float>(sum[site]) / static_cast<float>(count[site]);
    };
    for (int32_t site : {kSiteR, kSiteG2, kSiteB}) {
        // With a G1 mean of 100, a site mean of 80 gives 160 and a mean of 90 gives 142.2, cut to
        // 142. The offsets are not measured and stay as set above.
        gain[site] = static_cast<int32_t>(mean(kSiteG1) / mean(site) * 128.0f);
    }
    gain[kSiteG1] = 128;
    int32_t ok = 0;
    for (int32_t site = 0; site < 4; ++site) {
        EXPECT_EQ(Vexlor_GetFilterValue(handle, FILTER_GRAY_GAIN_R + site, &ok), gain[site])
            << "site " << site;
    }
    // The count is back at 0, so the request is used up by the one frame.
    EXPECT_EQ(object->GetImageAdjustments().grayGainAutoCount, 0);
    ExpectSame(got, expected(raw));
}

} // namespace
} // namespace vexlor::test
