// Vexlor_Record on the virtual camera: refused starts, the end after the
// second frame at each output depth the camera reaches, a recording stopped
// or closed in the middle, and a recording taken on a running preview. Every
// file is read back by our own reader and, where they run, by ffprobe and
// ffmpeg, and its first frame is compared with the output image.
#include <filesystem>
#include <string>
#include <vector>

#include "capture/CaptureFixture.h"
#include "fileio/AviTestSupport.h"
#include "vexlor/VexlorExt.h"

namespace vexlor::test {
namespace {

constexpr uint32_t kAviFrameBytes = 3 * kWidth * kHeight;

// The picture an output image is recorded as, by the rules of its depth:
// top line first, blue-green-red.
std::vector<uint8_t> RecordedPicture(const ImageBuffer& image) {
    std::vector<uint8_t> out;
    out.reserve(kAviFrameBytes);
    const int bytes = image.BytesPerPixel();
    for (int32_t y = 0; y < image.Height(); ++y) {
        const uint8_t* row = image.Row(y);
        for (int32_t x = 0; x < image.Width(); ++x) {
            const uint8_t* pixel = row + x * bytes;
            switch (image.BitsPerPixel()) {
            case 8:
                out.insert(out.end(), 3, pixel[0]);
                break;
            case 16: // taken as 10-bit samples
                out.insert(out.end(), 3, static_cast<uint8_t>(((pixel[0] | pixel[1] << 8) >> 2)));
                break;
            case 24:
            case 32:
                out.insert(out.end(), pixel, pixel + 3);
                break;
            default: // 48, 64: the high byte of each 16-bit channel
                out.insert(out.end(), {pixel[1], pixel[3], pixel[5]});
                break;
            }
        }
    }
    return out;
}

class RecordExport : public CaptureFixture {
protected:
    VexlorRecordSummary Summary() const {
        VexlorRecordSummary s{};
        EXPECT_EQ(VexlorExt_GetRecordSummary(handle, &s), 1);
        return s;
    }
    // Until the recording has ended by itself.
    bool WaitRecorded() const {
        return WaitUntil([this] { return Summary().recording == 0; }, 10000);
    }
    // The picture of the current output image (the virtual camera's scene
    // does not change, so every frame of a recording has it).
    std::vector<uint8_t> OutputPicture() {
        platform::CScopedLock lock(object->CaptureLock());
        const ImageBuffer* output = object->OutputImage();
        return output != nullptr ? RecordedPicture(*output) : std::vector<uint8_t>{};
    }
    // The file is complete and plays: its frames, the rate of the summary in
    // both rate fields, and the first frame.
    void ExpectPlayable(const std::string& path, const VexlorRecordSummary& summary) {
        const std::vector<uint8_t> picture = OutputPicture();
        const ParsedAvi avi = ParseAvi(path);
        ASSERT_TRUE(avi.ok) << avi.fault;
        EXPECT_EQ(avi.frames, summary.framesWritten);
        EXPECT_EQ(avi.width, static_cast<uint32_t>(kWidth));
        EXPECT_EQ(avi.height, static_cast<uint32_t>(kHeight));
        ASSERT_GT(summary.rateHundredths, 0u);
        EXPECT_EQ(avi.microSecPerFrame, 100000000u / summary.rateHundredths);
        EXPECT_EQ(avi.scale, 1000000000u / summary.rateHundredths);
        EXPECT_TRUE(avi.firstFrame == picture) << "first frame";
        if (!CanRunFfmpeg()) {
            return;
        }
        const ProbedStream probe = Probe(path);
        ASSERT_TRUE(probe.ok);
        EXPECT_EQ(probe.codec, "rawvideo");
        EXPECT_EQ(probe.pixelFormat, "bgr24");
        EXPECT_EQ(probe.width, kWidth);
        EXPECT_EQ(probe.height, kHeight);
        EXPECT_EQ(probe.framesRead, static_cast<int>(summary.framesWritten));
        const std::vector<uint8_t> decoded = DecodeBgr24(path);
        ASSERT_EQ(decoded.size(), size_t{summary.framesWritten} * kAviFrameBytes);
        EXPECT_TRUE(std::equal(picture.begin(), picture.end(), decoded.begin()))
            << "first frame as ffmpeg decodes it";
    }

    CTempFolder folder_;
};

TEST_F(RecordExport, RefusedStartsRecordTheirErrorAndStartNothing) {
    const std::string path = folder_.File("refused.avi");
    const std::string unwritable = folder_.File("missing/refused.avi");
    const auto noWindow = reinterpret_cast<VexlorHwnd>(static_cast<uintptr_t>(0x3FFFFF01));
    struct Case {
        const char* what;
        const char* path;
        int32_t duration;
        VexlorHwnd parent;
        int32_t showWindow;
        int32_t error;
    };
    const Case cases[] = {
        {"null path", nullptr, 1000, nullptr, 0, VEXLOR_ERR_PARAMETER},
        {"empty path", "", 1000, nullptr, 0, VEXLOR_ERR_PARAMETER},
        {"negative duration", path.c_str(), -1, nullptr, 0, VEXLOR_ERR_PARAMETER},
        {"preview window", path.c_str(), 1000, noWindow, 1, VEXLOR_ERR_WINDOW},
        // The preview has started: the start closes it again.
        {"file", unwritable.c_str(), 1000, nullptr, 0, VEXLOR_ERR_FILE_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(
            Vexlor_SetPreviewWindow(handle, c.parent, 0, 0, c.parent ? 64 : 0, c.parent ? 48 : 0),
            1);
        EXPECT_EQ(Vexlor_Record(handle, c.path, c.duration, c.showWindow), 0);
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{c.error});
        EXPECT_EQ(object->CaptureMode(), CVexlor::kModeIdle);
        EXPECT_EQ(Summary().recording, 0);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_EQ(Vexlor_RecordW(handle, nullptr, 1000, 0), 0);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{VEXLOR_ERR_PARAMETER});
    EXPECT_EQ(VexlorExt_GetRecordSummary(handle, nullptr), 0);

    // One recording at a time: a second start leaves the first running.
    ASSERT_EQ(Vexlor_SetPreviewWindow(handle, nullptr, 0, 0, 0, 0), 1);
    ASSERT_EQ(Vexlor_Record(handle, path.c_str(), 60000, 0), 1);
    const std::string second = folder_.File("second.avi");
    EXPECT_EQ(Vexlor_Record(handle, second.c_str(), 0, 0), 0);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{VEXLOR_ERR_NOT_READY});
    EXPECT_EQ(Summary().recording, 1);
    EXPECT_FALSE(std::filesystem::exists(second));
    ASSERT_EQ(Vexlor_StopPreview(handle), 1);
    EXPECT_TRUE(ParseAvi(path).ok);
}

TEST_F(RecordExport, DurationZeroEndsAfterTheSecondFrameAtEachDepth) {
    for (int32_t mode = 0; mode < 6; ++mode) {
        SCOPED_TRACE(testing::Message() << "colour mode " << mode);
        object->SetCaptureFormat(mode, 0);
        const std::string path = folder_.File(("mode" + std::to_string(mode) + ".avi").c_str());
        if (Vexlor_Record(handle, path.c_str(), 0, 0) == 0) {
            // Colour output needs the colour kernels, which not every build
            // has yet: the preview start refuses it.
            EXPECT_GE(mode, 2);
            EXPECT_EQ(DrainErrors(),
                      (std::vector<int32_t>{VEXLOR_ERR_FILE_WRITE, VEXLOR_ERR_UNSUPPORTED}));
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        ASSERT_TRUE(WaitRecorded());
        // The first frame only starts the clock: the second one ends it.
        const VexlorRecordSummary summary = Summary();
        EXPECT_EQ(summary.framesWritten, 2u);
        EXPECT_EQ(summary.fileFull + summary.writeFailed, 0);
        // The preview goes on after the recording.
        EXPECT_EQ(object->CaptureMode(), CVexlor::kModePreview);
        ASSERT_EQ(Vexlor_StopPreview(handle), 1);
        ExpectPlayable(path, summary);
        EXPECT_TRUE(DrainErrors().empty());
    }
}

TEST_F(RecordExport, StopAndCloseCompleteARunningRecording) {
    struct Case {
        const char* what;
        int32_t (*stop)(int32_t);
        bool widePath;
    };
    const Case cases[] = {{"stop", &Vexlor_StopPreview, false}, {"close", &Vexlor_Close, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder_.File((std::string(c.what) + ".avi").c_str());
        const std::wstring widePath(path.begin(), path.end());
        ASSERT_EQ(c.widePath ? Vexlor_RecordW(handle, widePath.c_str(), 60000, 0)
                             : Vexlor_Record(handle, path.c_str(), 60000, 0),
                  1);
        const uintmax_t threeFrames = 232 + 3 * (8 + uintmax_t{kAviFrameBytes});
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::error_code ec;
                const uintmax_t size = std::filesystem::file_size(path, ec);
                return !ec && size >= threeFrames;
            },
            10000));
        ASSERT_EQ(c.stop(handle), 1);
        // Stopped, and the file finished before the call returned.
        EXPECT_EQ(object->CaptureMode(), CVexlor::kModeIdle);
        const VexlorRecordSummary summary = Summary();
        EXPECT_EQ(summary.recording, 0);
        EXPECT_GE(summary.framesWritten, 3u);
        ExpectPlayable(path, summary);
    }
}

TEST_F(RecordExport, RecordsARunningPreviewAndStopsItsDelivery) {
    std::vector<uint8_t> buffer(kFrameBytes);
    ASSERT_EQ(Vexlor_CallBackPreview(handle, callback.Handle(), buffer.data(), kFrameBytes, 1), 1);
    PostedMessage message;
    ASSERT_TRUE(NextFrame(message));
    const std::string path = folder_.File("running.avi");
    ASSERT_EQ(Vexlor_Record(handle, path.c_str(), 0, 0), 1);
    // From here on no frame is copied into the caller's buffer.
    std::fill(buffer.begin(), buffer.end(), uint8_t{0xEE});
    ASSERT_TRUE(WaitRecorded());
    EXPECT_EQ(object->CaptureMode(), CVexlor::kModePreview);
    // Messages posted before the start may still be queued; none come after.
    while (callback.Next(message, 0)) {
    }
    EXPECT_FALSE(NextFrame(message, 200));
    ASSERT_EQ(Vexlor_StopPreview(handle), 1);
    EXPECT_EQ(buffer, std::vector<uint8_t>(kFrameBytes, 0xEE));
    ExpectPlayable(path, Summary());
    EXPECT_TRUE(DrainErrors().empty());
}

} // namespace
} // namespace vexlor::test
