// The monochrome pipeline kernels: re-spacing packed rows, the auto-iris
// measurement and its factor rules; and auto iris closing the loop on the
// virtual camera's scene.
#include <gtest/gtest.h>

#include <cstring>

#include "capture/CaptureFixture.h"
#include "imaging/FramePipeline.h"

namespace vexlor::test {
namespace {

// RepackRows works in place, so the order of moves matters. With 637-byte rows and a pitch of 640,
// row 1 would end at byte 1276, over the start of row 2 at 1274. Moving rows from the top down
// would destroy data not yet moved, which the byte pattern exposes.
TEST(FramePipeline, RepackRowsSpreadsPackedRowsToThePitch) {
    struct Case {
        int32_t width, bits;
    };
    for (const Case c : {Case{637, 8}, Case{3, 8}, Case{319, 16}, Case{640, 8}, Case{2, 16}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.bits);
        ImageBuffer image;
        const int32_t height = 7;
        ASSERT_EQ(image.Create(c.width, height, c.bits), 1);
        const size_t packed = static_cast<size_t>(c.width) * (c.bits / 8);
        // The engine writes the rows packed at the start of the block.
        for (size_t i = 0; i < packed * height; ++i) {
            // The value depends only on the packed offset, so the check can recompute it without a
            // second copy. At width 637, offset 637 (row 1, byte 0) holds 637 * 7 + 1 = 4460,
            // stored as 108.
            image.Pixels()[i] = static_cast<uint8_t>(i * 7 + i / packed);
        }
        RepackRows(image);
        for (int32_t y = 0; y < height; ++y) {
            for (size_t i = 0; i < packed; ++i) {
                const size_t source = static_cast<size_t>(y) * packed + i;
                ASSERT_EQ(image.Row(y)[i], static_cast<uint8_t>(source * 7 + source / packed))
                    << "row " << y << " byte " << i;
            }
        }
    }
}

TEST(FramePipeline, OrientIntoMirrorsSamplesAndReversesRows) {
    for (int32_t bits : {8, 16}) {
        // Odd widths have a centre column that mirrors onto itself; at width 1 mirroring changes
        // nothing.
        for (int32_t width : {1, 5, 13, 37}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, width " << width);
            const int32_t height = 3;
            ImageBuffer src;
            ImageBuffer dst;
            ASSERT_EQ(src.Create(width, height, bits), 1);
            ASSERT_EQ(dst.Create(width, height, bits), 1);
            auto sample = [&](const ImageBuffer& image, int32_t x, int32_t y) -> uint32_t {
                const uint8_t* row = image.Row(y);
                return bits == 8 ? row[x] : reinterpret_cast<const uint16_t*>(row)[x];
            };
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    // The largest value is 2 * 1000 + 36 * 3 + 1 = 2109, which fits 16 bits. In 8
                    // bits it wraps, but a row spans at most 108 steps, so samples within a row
                    // stay distinct and a wrong column shows.
                    const auto value = static_cast<uint32_t>(y * 1000 + x * 3 + 1);
                    if (bits == 8) {
                        src.Row(y)[x] = static_cast<uint8_t>(value);
                    } else {
                        reinterpret_cast<uint16_t*>(src.Row(y))[x] = static_cast<uint16_t>(value);
                    }
                }
            }
            struct Case {
                Orientation orientation;
                bool mirror, reverse;
            };
            for (const Case c : {Case{Orientation::kNone, false, false},
                                 Case{Orientation::kReverseRows, false, true},
                                 Case{Orientation::kMirrorRows, true, false},
                                 Case{Orientation::kMirrorAndReverse, true, true}}) {
                // The destination is reused without clearing, so each orientation has to overwrite
                // what the previous one left.
                ASSERT_TRUE(OrientInto(src, dst, c.orientation));
                for (int32_t y = 0; y < height; ++y) {
                    for (int32_t x = 0; x < width; ++x) {
                        // At width 5, a mirrored column 0 comes from source column 4; with rows
                        // reversed, row 0 comes from row 2.
                        ASSERT_EQ(sample(dst, x, y), sample(src, c.mirror ? width - 1 - x : x,
                                                            c.reverse ? height - 1 - y : y))
                            << static_cast<int>(c.orientation) << " at " << x << ", " << y;
                    }
                }
            }
        }
    }
    // The table of the orientation rules.
    EXPECT_EQ(OrientationFor(0, 0, 0, 0), Orientation::kReverseRows);
    // With all four arguments 0 the rows are reversed. Setting only the second or only the fourth
    // drops the reversal; the first adds a mirror, which the third takes away again.
    EXPECT_EQ(OrientationFor(0, 1, 0, 0), Orientation::kNone);
    EXPECT_EQ(OrientationFor(1, 0, 0, 0), Orientation::kMirrorAndReverse);
    EXPECT_EQ(OrientationFor(1, 1, 0, 0), Orientation::kMirrorRows);
    EXPECT_EQ(OrientationFor(1, 0, 1, 0), Orientation::kReverseRows);
    EXPECT_EQ(OrientationFor(0, 0, 0, 1), Orientation::kNone);
    ImageBuffer other;
    ASSERT_EQ(other.Create(4, 4, 8), 1);
    ImageBuffer wide;
    ASSERT_EQ(wide.Create(4, 4, 16), 1);
    // Width and height agree here; the sample depth alone has to cause the refusal.
    EXPECT_FALSE(OrientInto(other, wide, Orientation::kReverseRows)) << "shapes differ";
}

TEST(FramePipeline, IrisFactorRules) {
    struct Case {
        std::array<int32_t, kIrisRegions> means;
        double factor;
    };
    // Each region shifts the factor from 1.0: above 200 by -0.15, above 160 by -0.1, 100 to 160 by
    // nothing, 50 to 99 by +0.05, below 50 by +0.1. Five regions at 255 give 1.0 - 5 * 0.15 =
    // 0.25. The other rows sit on the edges of these bands.
    const Case cases[] = {
        {{255, 255, 255, 255, 255}, 0.25},
        {{201, 161, 160, 100, 99}, 1.0 - 0.15 - 0.1 + 0.05},
        {{49, 49, 49, 49, 120}, 1.4},
        {{50, 100, 200, 160, 130}, 1.0 + 0.05 - 0.1},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(IrisFactor(c.means), c.factor);
    }
    // Factors between 0.6 and 1.2 leave the setting alone, which lets the loop come to rest; the
    // two limits themselves already act.
    EXPECT_FALSE(IrisActs(0.61));
    EXPECT_FALSE(IrisActs(1.19));
    EXPECT_TRUE(IrisActs(0.6));
    EXPECT_TRUE(IrisActs(1.2));
    // Gain: at least 4 before scaling, 4 when rising from below, limited.
    EXPECT_EQ(IrisGain(100, 0.25, 0, 255), 25);
    // Zero times any factor stays zero, so the gain is lifted to 4 first; 4 * 1.4 = 5.6 then loses
    // its fraction.
    EXPECT_EQ(IrisGain(0, 1.4, 0, 255), 5);
    EXPECT_EQ(IrisGain(2, 1.2, 0, 255), 4);
    EXPECT_EQ(IrisGain(250, 1.4, 0, 255), 255);
    // Exposure: 16 bits, at least 1, limited.
    EXPECT_EQ(IrisExposure(1000, 0.25, 1, 10000), 250);
    // 3 * 0.25 = 0.75 would truncate to 0; the floor of 1 holds even though the lower limit passed
    // in is 0.
    EXPECT_EQ(IrisExposure(3, 0.25, 0, 10000), 1);
    EXPECT_EQ(IrisExposure(9000, 1.4, 1, 10000), 10000);
    // 84000 cut to 16 bits is 18464, so the limit of 100000 has no effect.
    EXPECT_EQ(IrisExposure(60000, 1.4, 1, 100000), (84000 & 0xFFFF));
}

TEST(FramePipeline, IrisRegionsAreMeasuredWhereTheyLie) {
    ImageBuffer image;
    ASSERT_EQ(image.Create(100, 100, 16), 1);
    // Region 2 (rows and columns 45-54) at 0x0FFC: bits 2-9 are 0xFF.
    for (int32_t y = 45; y < 55; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(image.Row(y));
        for (int32_t x = 45; x < 55; ++x) {
            row[x] = 0x0FFC;
        }
    }
    // Region 0 in bottom-up coordinates is memory rows 80-89.
    for (int32_t y = 80; y < 90; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(image.Row(y));
        for (int32_t x = 10; x < 20; ++x) {
            row[x] = 100 << 2;
        }
    }
    // The test writes nothing to regions 1, 3 and 4, so their zeros rely on Create supplying
    // zeroed pixels. Reading region 0 top-down would hit untouched rows 10-19 and give 0 instead
    // of 100.
    const std::array<int32_t, kIrisRegions> expected{100, 0, 255, 0, 0};
    EXPECT_EQ(IrisRegionMeans(image), expected);
}

class AutoIris : public CaptureFixture {
protected:
    // Runs the preview until the setting has moved from where it started
    // and then stops changing; the settled value. (Waiting for the first
    // move keeps a slow start on a loaded machine from looking settled.)
    int32_t Settle(int32_t CameraSettings::*field) {
        object->SetWaitTime(0);
        const auto read = [&] {
            // Auto iris runs on the capture thread under the capture lock.
            platform::CScopedLock lock(object->CaptureLock());
            // Any field other than exposure is polled as gain, so Settle suits only these two
            // settings.
            return field == &CameraSettings::exposure ? object->Engine()->GetExposureTime()
                                                      : object->Engine()->GetGain();
        };
        // Taken before the preview starts, because auto iris may change the setting from then on.
        const int32_t start = object->GetCameraSettings().*field;
        EXPECT_EQ(Vexlor_Preview(handle), 1);
        bool moved = false;
        int32_t last = -1;
        int steady = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Ten equal polls 50 ms apart count as settled. Running out of the 20 seconds reports
        // nothing here; the callers' expectations have to catch it.
        while (steady < 10 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const int32_t now = read();
            moved = moved || now != start;
            // From a start of 2, the polls 2, 2, 5, 7, 7 give counts 0, 0, 0, 0, 1: nothing counts
            // before the first move, and each change starts again.
            steady = moved && now == last ? steady + 1 : 0;
            last = now;
        }
        EXPECT_EQ(Vexlor_StopPreview(handle), 1);
        return object->GetCameraSettings().*field;
    }
    // The factor of the frame in the raw image.
    double Factor() { return IrisFactor(IrisRegionMeans(*object->RawImage())); }
};

TEST_F(AutoIris, ExposureRisesInTheDarkAndFallsInTheLight) {
    CameraSettings& c = object->GetCameraSettings();
    c.autoIris = 1;
    for (int32_t start : {2, 2000}) {
        SCOPED_TRACE(start);
        // Both forms of the exposure must agree: 2 units of 100 us are 0.0002 s, and 2000 are 0.2
        // s.
        c.exposure = start;
        c.exposureSeconds = start / 10000.0; // the namesake takes real exposure times
        const int32_t settled = Settle(&CameraSettings::exposure);
        if (start == 2) {
            EXPECT_GT(settled, start);
        } else {
            EXPECT_LT(settled, start);
        }
        EXPECT_EQ(object->Engine()->GetExposureTime(), settled);
        // Settle has stopped the preview by now, so Factor measures a frame that no longer
        // changes. A factor inside the dead band shows that the loop stopped because it was
        // satisfied.
        EXPECT_FALSE(IrisActs(Factor())) << "the settled frame is well exposed";
    }
}

TEST_F(AutoIris, GainFollowsTheScene) {
    CameraSettings& c = object->GetCameraSettings();
    c.autoIris = 2;
    // Mode 2 moves the gain, so the exposure is pinned to the same value for both starts.
    c.exposure = 100;
    for (int32_t start : {4, 255}) {
        SCOPED_TRACE(start);
        c.globalGain = start;
        const int32_t settled = Settle(&CameraSettings::globalGain);
        if (start == 4) {
            EXPECT_GT(settled, start);
        } else {
            EXPECT_LT(settled, start);
        }
        // Only globalGain was set above, so the red and blue gains can match it only if auto iris
        // writes them too.
        EXPECT_EQ(c.colorGainR, settled);
        EXPECT_EQ(c.colorGainB, settled);
        EXPECT_EQ(object->Engine()->GetGain(), settled);
        EXPECT_FALSE(IrisActs(Factor()));
    }
}

} // namespace
} // namespace vexlor::test
