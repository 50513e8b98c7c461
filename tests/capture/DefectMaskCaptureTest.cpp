// The defect mask on the virtual camera, through the exports: references
// taken from snapshots (in the order the camera sent the rows), a window that
// is not the full frame, the mask and dot filters in snapshots against
// straightforward versions written here, the mask file round trip, and the
// filter switches changed while a preview runs.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "capture/CaptureFixture.h"
#include "sim/SimScene.h"
#include "support/TempDir.h"

namespace vexlor::test {
namespace {

// A frame as samples, rows in the order the camera sent them.
struct Samples {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 8;
    std::vector<int32_t> v;

    int32_t& At(int32_t x, int32_t y) { return v[static_cast<size_t>(y) * width + x]; }
    int32_t At(int32_t x, int32_t y) const { return v[static_cast<size_t>(y) * width + x]; }
    int32_t Full() const { return bits == 16 ? 65535 : 255; }
};

// Packed little-endian rows; `reverse` reads the rows bottom up.
Samples FromBytes(const uint8_t* bytes, int32_t width, int32_t height, int32_t bits, int32_t pitch,
                  bool reverse) {
    Samples s{width, height, bits, std::vector<int32_t>(static_cast<size_t>(width) * height)};
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = bytes + static_cast<size_t>(reverse ? height - 1 - y : y) * pitch;
        for (int32_t x = 0; x < width; ++x) {
            s.At(x, y) = bits == 16 ? row[2 * x] | row[2 * x + 1] << 8 : row[x];
        }
    }
    return s;
}

Samples FromImage(const ImageBuffer& image) {
    return FromBytes(image.Pixels(), image.Width(), image.Height(), image.BitsPerPixel(),
                     image.Pitch(), false);
}

// The map the references give: rows and columns 2 to size - 3 hold 1 where
// the dark reference is above 192 / 0x3000 (hot) or the bright one below
// 64 / 4096 (dead); the rest 0, as the maps start.
Samples MapOf(const Samples& reference, bool hot) {
    Samples map{reference.width, reference.height, reference.bits,
                std::vector<int32_t>(reference.v.size(), 0)};
    const bool wide = reference.bits == 16;
    for (int32_t y = 2; y < reference.height - 2; ++y) {
        for (int32_t x = 2; x < reference.width - 2; ++x) {
            const int32_t r = reference.At(x, y);
            map.At(x, y) = hot ? r > (wide ? 0x3000 : 192) : r < (wide ? 4096 : 64);
        }
    }
    return map;
}

// Two-point normalisation of the full-frame window (border 2).
Samples MaskFiltered(Samples p, const Samples& dark, const Samples& bright) {
    for (int32_t y = 2; y < p.height - 2; ++y) {
        for (int32_t x = 2; x < p.width - 2; ++x) {
            const int64_t d = dark.At(x, y);
            const int64_t w = bright.At(x, y);
            const bool apply = p.bits == 16 ? d < w : d != w;
            if (apply) {
                const int64_t q = (p.At(x, y) - d) * (p.bits == 16 ? 65536 : 256) / (w - d);
                p.At(x, y) = static_cast<int32_t>(std::clamp<int64_t>(q, 0, p.Full()));
            }
        }
    }
    return p;
}

// Marks pixels from the maps or the 4-neighbour test, then replaces each by
// the mean of the nearest unmarked pixel in each direction.
Samples DotFiltered(const Samples& p, const Samples& hot, const Samples& dead) {
    const int32_t threshold = p.bits == 16 ? 480 : 30;
    const int32_t w = p.width;
    const int32_t h = p.height;
    std::vector<bool> marked(p.v.size(), false);
    auto isMarked = [&](int32_t x, int32_t y) { return marked[static_cast<size_t>(y) * w + x]; };
    for (int32_t y = 1; y < h - 1; ++y) {
        for (int32_t x = 1; x < w - 1; ++x) {
            const int32_t mean =
                (p.At(x - 1, y) + p.At(x + 1, y) + p.At(x, y - 1) + p.At(x, y + 1)) >> 2;
            marked[static_cast<size_t>(y) * w + x] =
                hot.At(x, y) != 0 || dead.At(x, y) != 0 || std::abs(p.At(x, y) - mean) >= threshold;
        }
    }
    Samples out = p;
    for (int32_t y = 1; y < h - 1; ++y) {
        for (int32_t x = 1; x < w - 1; ++x) {
            if (!isMarked(x, y)) {
                continue;
            }
            int64_t sum = 0;
            int32_t count = 0;
            auto take = [&](int32_t fx, int32_t fy, int32_t dx, int32_t dy) {
                for (; fx >= 0 && fx < w && fy >= 0 && fy < h; fx += dx, fy += dy) {
                    if (!isMarked(fx, fy)) {
                        sum += p.At(fx, fy);
                        ++count;
                        return;
                    }
                }
            };
            take(x - 1, y, -1, 0);
            take(x + 1, y, 1, 0);
            take(x, y - 1, 0, -1);
            take(x, y + 1, 0, 1);
            if (count > 0) {
                out.At(x, y) = static_cast<int32_t>(sum / count);
            }
        }
    }
    return out;
}

// Positions where two frames differ (at most a few, for the failure message).
std::string Differences(const Samples& a, const Samples& b) {
    if (a.width != b.width || a.height != b.height) {
        return "sizes differ";
    }
    std::string text;
    int shown = 0;
    size_t count = 0;
    for (int32_t y = 0; y < a.height; ++y) {
        for (int32_t x = 0; x < a.width; ++x) {
            if (a.At(x, y) != b.At(x, y)) {
                ++count;
                if (shown++ < 5) {
                    text += " (" + std::to_string(x) + "," + std::to_string(y) +
                            "): " + std::to_string(a.At(x, y)) + " vs " +
                            std::to_string(b.At(x, y));
                }
            }
        }
    }
    return count == 0 ? std::string() : std::to_string(count) + " differ:" + text;
}

class DefectMaskOnCamera : public CaptureFixture {
protected:
    // A snapshot at the colour depth (8 or 16) and exposure (0: unchanged):
    // the frame the camera sent and the snapshot, both in arrival order.
    struct Shot {
        Samples sent;
        Samples output;
    };
    Shot Snap(int32_t bits, int32_t exposure = 0) {
        EXPECT_EQ(Vexlor_SetColorMode(handle, bits), 1);
        if (exposure != 0) {
            EXPECT_EQ(Vexlor_SetExposureTime(handle, exposure), 1);
        }
        const int32_t bytes = bits / 8;
        std::vector<uint8_t> buffer(static_cast<size_t>(kFrameBytes) * bytes);
        Shot shot;
        EXPECT_EQ(Vexlor_SnapShot(handle, buffer.data(), static_cast<int32_t>(buffer.size()), 1),
                  1);
        const std::vector<uint8_t> sent = LastSentFrame();
        EXPECT_EQ(sent.size(), buffer.size());
        if (sent.size() != buffer.size()) {
            return shot;
        }
        shot.sent = FromBytes(sent.data(), kWidth, kHeight, bits, kWidth * bytes, false);
        // The default orientation puts the camera's last row at the top.
        shot.output = FromBytes(buffer.data(), kWidth, kHeight, bits, kWidth * bytes, true);
        return shot;
    }
    Samples Mask(int index) const { return FromImage(*object->Image(index)); }
    int32_t DefaultExposure() const { return object->Engine()->GetExposureTimeDefault(); }
};

// Kinds 0 and 1 copy the snapshot's raw frame, in the order the camera sent
// its rows, into the reference of its depth and rebuild that depth's hot or
// dead map; another kind fails with error 12 and changes nothing.
TEST_F(DefectMaskOnCamera, UpdateMaskDataTakesTheFrameInArrivalOrder) {
    struct Case {
        int32_t bits;
        int32_t mirrorH;
        int dark, bright, hot, dead;
    };
    const Case cases[] = {
        {8, 0, kDarkFrame8, kBrightFrame8, kHotMap8, kDeadMap8},
        {8, 1, kDarkFrame8, kBrightFrame8, kHotMap8, kDeadMap8},
        {16, 0, kDarkFrame16, kBrightFrame16, kHotMap16, kDeadMap16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, mirror H " << c.mirrorH);
        ASSERT_EQ(Vexlor_SetMirrorH(handle, c.mirrorH), 1);
        // A bright frame as the dark reference and a dark one as the bright
        // reference, so that both maps get pixels.
        const Shot dark = Snap(c.bits, DefaultExposure() * 2);
        ASSERT_EQ(Vexlor_UpdateMaskData(handle, 0), 1);
        const Shot bright = Snap(c.bits, DefaultExposure() / 2);
        ASSERT_EQ(Vexlor_UpdateMaskData(handle, 1), 1);
        EXPECT_EQ(Differences(Mask(c.dark), dark.sent), "");
        EXPECT_EQ(Differences(Mask(c.bright), bright.sent), "");
        const Samples hot = MapOf(dark.sent, true);
        const Samples dead = MapOf(bright.sent, false);
        ASSERT_NE(std::count(hot.v.begin(), hot.v.end(), 1), 0) << "the scene has hot pixels";
        ASSERT_NE(std::count(dead.v.begin(), dead.v.end(), 1), 0) << "and dead ones";
        EXPECT_EQ(Differences(Mask(c.hot), hot), "");
        EXPECT_EQ(Differences(Mask(c.dead), dead), "");

        Snap(c.bits, DefaultExposure());
        DrainErrors();
        EXPECT_EQ(Vexlor_UpdateMaskData(handle, 2), 0);
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{VEXLOR_ERR_FILE_WRITE});
        EXPECT_EQ(Differences(Mask(c.dark), dark.sent), "");
        EXPECT_EQ(Differences(Mask(c.bright), bright.sent), "");
        EXPECT_EQ(Differences(Mask(c.dead), dead), "");
    }
}

// A frame of another size than the references copies nothing and succeeds.
TEST_F(DefectMaskOnCamera, SmallWindowChangesNoReference) {
    SensorSettings& sensor = object->Engine()->Sensor()->Settings();
    sensor.WidthAdjustable = 1;
    sensor.HeightAdjustable = 1;
    ASSERT_EQ(Vexlor_SetCaptureWindowEx(handle, kWidth, 0, 320, kHeight, 0, 256), 1);
    std::vector<uint8_t> buffer(320 * 256);
    ASSERT_EQ(Vexlor_SnapShot(handle, buffer.data(), static_cast<int32_t>(buffer.size()), 1), 1);
    ASSERT_EQ(LastSentFrame().size(), buffer.size());
    std::vector<Samples> before;
    for (int index = kDarkFrame8; index <= kDeadMap16; ++index) {
        before.push_back(Mask(index));
    }
    for (int32_t kind : {0, 1, 2}) {
        EXPECT_EQ(Vexlor_UpdateMaskData(handle, kind), 1) << kind;
    }
    EXPECT_TRUE(DrainErrors().empty());
    for (int index = kDarkFrame8; index <= kDeadMap16; ++index) {
        EXPECT_EQ(Differences(Mask(index), before[static_cast<size_t>(index - kDarkFrame8)]), "")
            << index;
    }
}

// Snapshots of a camera with hot pixels, with the dot filter alone and after
// the mask filter with the initial references, at both depths.
TEST_F(DefectMaskOnCamera, DotFilteredSnapshotRepairsHotPixels) {
    constexpr uint32_t kHot = 200;
    ASSERT_EQ(VexlorSim_SetFault(0, "hot:200"), 1);
    const Samples noMap{kWidth, kHeight, 8, std::vector<int32_t>(kFrameBytes, 0)};
    for (int32_t bits : {8, 16}) {
        for (int32_t mask : {0, 1}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, mask filter " << mask);
            ASSERT_EQ(Vexlor_SetDotFilter(handle, 1), 1);
            ASSERT_EQ(Vexlor_SetMaskFilter(handle, mask), 1);
            const Shot shot = Snap(bits);
            Samples expected = shot.sent;
            if (mask != 0) {
                expected = MaskFiltered(expected, Mask(bits == 16 ? kDarkFrame16 : kDarkFrame8),
                                        Mask(bits == 16 ? kBrightFrame16 : kBrightFrame8));
            }
            expected = DotFiltered(expected, noMap, noMap);
            EXPECT_EQ(Differences(shot.output, expected), "");
            // The filter has teeth: most hot pixels were found and repaired.
            uint32_t repaired = 0;
            for (uint32_t i = 0; i < kHot; ++i) {
                int32_t x = 0;
                int32_t y = 0;
                ASSERT_TRUE(sim::CSceneRenderer::HotPixelAt(i, kWidth, kHeight, &x, &y));
                ASSERT_EQ(shot.sent.At(x, y), shot.sent.Full());
                repaired += shot.output.At(x, y) < shot.sent.Full() * 9 / 10 ? 1 : 0;
            }
            EXPECT_GT(repaired, kHot * 3 / 4);
        }
    }
}

// References captured from a dark and a bright snapshot, then a snapshot
// with the mask filter (and, in the second case, the dot filter with the
// maps of those references) against the formulas.
TEST_F(DefectMaskOnCamera, MaskFilteredSnapshotFollowsTheReferences) {
    for (int32_t bits : {8, 16}) {
        // The references are taken from unfiltered frames.
        ASSERT_EQ(Vexlor_SetMaskFilter(handle, 0), 1);
        ASSERT_EQ(Vexlor_SetDotFilter(handle, 0), 1);
        const Samples dark = Snap(bits, DefaultExposure() / 4).sent;
        ASSERT_EQ(Vexlor_UpdateMaskData(handle, 0), 1);
        const Samples bright = Snap(bits, DefaultExposure() * 2).sent;
        ASSERT_EQ(Vexlor_UpdateMaskData(handle, 1), 1);
        for (int32_t dot : {0, 1}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, dot filter " << dot);
            ASSERT_EQ(Vexlor_SetMaskFilter(handle, 1), 1);
            ASSERT_EQ(Vexlor_SetDotFilter(handle, dot), 1);
            const Shot shot = Snap(bits, DefaultExposure());
            Samples expected = MaskFiltered(shot.sent, dark, bright);
            if (dot != 0) {
                expected = DotFiltered(expected, MapOf(dark, true), MapOf(bright, false));
            }
            EXPECT_EQ(Differences(shot.output, expected), "");
            EXPECT_NE(Differences(shot.output, shot.sent), "") << "the filter changed the frame";
        }
    }
}

// Saved references come back from the file, with their maps, after others
// were captured in between.
TEST_F(DefectMaskOnCamera, SavedMaskLoadsBackThroughTheExports) {
    TempDir dir;
    const std::string path = dir.File("camera.msk");
    for (int32_t bits : {8, 16}) {
        Snap(bits, DefaultExposure() / 2);
        ASSERT_EQ(Vexlor_UpdateMaskData(handle, 0), 1);
        Snap(bits, DefaultExposure() * 2);
        ASSERT_EQ(Vexlor_UpdateMaskData(handle, 1), 1);
    }
    std::vector<Samples> saved;
    for (int index = kDarkFrame8; index <= kDeadMap16; ++index) {
        saved.push_back(Mask(index));
    }
    ASSERT_EQ(Vexlor_SaveMaskFile(handle, path.c_str()), 1);
    for (int32_t bits : {8, 16}) {
        Snap(bits, DefaultExposure());
        ASSERT_EQ(Vexlor_UpdateMaskData(handle, 0), 1);
        ASSERT_EQ(Vexlor_UpdateMaskData(handle, 1), 1);
    }
    ASSERT_NE(Differences(Mask(kDarkFrame8), saved[0]), "");
    ASSERT_EQ(Vexlor_LoadMaskFile(handle, path.c_str()), 1);
    for (int index = kDarkFrame8; index <= kDeadMap16; ++index) {
        EXPECT_EQ(Differences(Mask(index), saved[static_cast<size_t>(index - kDarkFrame8)]), "")
            << index;
    }
    EXPECT_TRUE(DrainErrors().empty());
}

// The switches are set and read from another thread while the preview loop
// filters frames (a data race here is what the thread sanitizer looks for).
TEST_F(DefectMaskOnCamera, SwitchesChangeWhilePreviewRuns) {
    object->SetWaitTime(0);
    ASSERT_EQ(VexlorSim_SetFault(0, "hot:50"), 1);
    std::vector<uint8_t> buffer(kFrameBytes);
    ASSERT_EQ(Vexlor_CallBackPreview(handle, callback.Handle(), buffer.data(), kFrameBytes, 1), 1);
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int32_t n = 0; !stop.load(); ++n) {
            Vexlor_SetDotFilter(handle, n & 1);
            Vexlor_SetMaskFilter(handle, (n >> 1) & 1);
            int32_t ok = 0;
            EXPECT_EQ(Vexlor_GetDotFilter(handle, &ok), n & 1);
            EXPECT_EQ(ok, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int frames = 0;
    PostedMessage message;
    while (frames < 20 && NextFrame(message)) {
        EXPECT_NE(message.wParam, 0u);
        ++frames;
    }
    stop = true;
    setter.join();
    ASSERT_EQ(Vexlor_StopPreview(handle), 1);
    EXPECT_EQ(frames, 20);
    EXPECT_TRUE(DrainErrors().empty());
}

} // namespace
} // namespace vexlor::test
