// The recorder thread fed by a synthetic preview: start checks, finishing on
// the duration or on stop, the measured rate, skipped frames, and the files
// it leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fileio/AviRecorder.h"
#include "fileio/AviTestSupport.h"
#include "platform/Clock.h"
#include "vexlor/VexlorSdk.h"

namespace vexlor {
namespace {

using test::U32At;

// The recorder's clock in these tests: the preview sets it with each frame.
std::atomic<uint32_t> gNow{0};
uint32_t FakeClock() {
    return gNow.load();
}

// Stands in for the capture front end: one output image, the capture lock,
// and a preview loop step that makes frame i at a given time.
class CFakePreview : public CRecordSource {
public:
    CFakePreview(int32_t width, int32_t height, int32_t bits) {
        output_.Create(width, height, bits);
    }
    platform::CRecursiveLock& CaptureLock() override { return lock_; }
    const ImageBuffer* OutputImage() override { return output_.Empty() ? nullptr : &output_; }
    ImageBuffer& Output() { return output_; }

    // Draws frame i (memory row 0 the top line), sets the clock and the
    // new-frame flag under the capture lock.
    void MakeFrame(CAviRecorder& recorder, int i, uint32_t now) {
        platform::CScopedLock lock(lock_);
        Paint(i);
        gNow = now;
        recorder.NewFrameFlag().Set();
    }
    // MakeFrame, then waits until the recorder has taken the frame.
    void Deliver(CAviRecorder& recorder, int i, uint32_t now) {
        MakeFrame(recorder, i, now);
        WaitTaken(recorder);
    }
    // Waits until the recorder has taken the flagged frame and, since it
    // converts under the capture lock, until the frame is converted.
    void WaitTaken(CAviRecorder& recorder) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (recorder.NewFrameFlag().IsSet() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        platform::CScopedLock lock(lock_);
    }
    void Paint(int i) {
        for (int32_t y = 0; y < output_.Height(); ++y) {
            for (int32_t x = 0; x < output_.Width() * output_.BytesPerPixel(); ++x) {
                output_.Row(y)[x] = static_cast<uint8_t>(x * 3 + y * 5 + i * 17);
            }
        }
    }
    // The top-down bgr24 picture of frame i (24-bit output).
    std::vector<uint8_t> Picture(int i) {
        Paint(i);
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < output_.Height(); ++y) {
            out.insert(out.end(), output_.Row(y), output_.Row(y) + output_.Width() * 3);
        }
        return out;
    }

private:
    platform::CRecursiveLock lock_;
    ImageBuffer output_;
};

// Waits until the recorder has completed its file on its own.
bool WaitFinished(const CAviRecorder& recorder) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (recorder.Recording() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !recorder.Recording();
}

class AviRecorder : public ::testing::Test {
protected:
    static constexpr int32_t kWidth = 40;
    static constexpr int32_t kHeight = 30;
    static constexpr uint32_t kFrameBytes = 3 * kWidth * kHeight;

    // The file is complete: frame count, sizes and index agree, and ffmpeg
    // (on Linux) decodes the frames with the first one as expected.
    void ExpectComplete(uint32_t frames, const std::vector<uint8_t>& firstPicture) {
        const std::vector<uint8_t> bytes = test::ReadBytes(path_);
        ASSERT_EQ(bytes.size(), 232 + frames * (8 + kFrameBytes) + 8 + 16 * frames);
        EXPECT_EQ(U32At(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(U32At(bytes, 48), frames);
        EXPECT_EQ(U32At(bytes, 140), frames);
        EXPECT_EQ(U32At(bytes, 224), 4 + frames * (8 + kFrameBytes));
        if (!test::CanRunFfmpeg()) {
            return;
        }
        const test::ProbedStream probe = test::Probe(path_);
        ASSERT_TRUE(probe.ok);
        EXPECT_EQ(probe.framesRead, static_cast<int>(frames));
        EXPECT_EQ(probe.width, kWidth);
        EXPECT_EQ(probe.height, kHeight);
        if (frames > 0) {
            const std::vector<uint8_t> decoded = test::DecodeBgr24(path_);
            ASSERT_EQ(decoded.size(), frames * kFrameBytes);
            EXPECT_EQ(std::vector<uint8_t>(decoded.begin(), decoded.begin() + kFrameBytes),
                      firstPicture);
        }
    }

    test::CTempFolder folder_;
    std::string path_ = folder_.File("record.avi");
    CFakePreview preview_{kWidth, kHeight, 24};
    CAviRecorder recorder_{preview_, FakeClock};
};

TEST_F(AviRecorder, DurationZeroFinishesAtTheSecondFrame) {
    ASSERT_EQ(recorder_.Start(path_.c_str(), 0), VEXLOR_ERR_NONE);
    EXPECT_TRUE(recorder_.Recording());
    preview_.Deliver(recorder_, 0, 5000); // only sets the start time
    EXPECT_TRUE(recorder_.Recording());
    preview_.MakeFrame(recorder_, 1, 5010);
    ASSERT_TRUE(WaitFinished(recorder_));
    const RecordSummary summary = recorder_.Summary();
    EXPECT_EQ(summary.framesWritten, 2u);
    EXPECT_EQ(summary.rateHundredths, 10000u); // one interval of 10 ms
    EXPECT_EQ(U32At(test::ReadBytes(path_), 32), 10000u);
    ExpectComplete(2, preview_.Picture(0));
}

TEST_F(AviRecorder, TheMeasuredRateIsPatchedIntoBothHeaders) {
    ASSERT_EQ(recorder_.Start(path_.c_str(), 1000), VEXLOR_ERR_NONE);
    // 25 frames per second: the frame 1040 ms after the first ends it.
    for (int i = 0; i < 27; ++i) {
        ASSERT_TRUE(recorder_.Recording()) << "frame " << i;
        preview_.Deliver(recorder_, i, 1000 + 40 * static_cast<uint32_t>(i));
    }
    ASSERT_TRUE(WaitFinished(recorder_));
    const RecordSummary summary = recorder_.Summary();
    EXPECT_EQ(summary.framesWritten, 27u);
    EXPECT_EQ(summary.framesSkipped, 0u);
    EXPECT_EQ(summary.rateHundredths, 2500u);
    const std::vector<uint8_t> bytes = test::ReadBytes(path_);
    EXPECT_EQ(U32At(bytes, 32), 40000u);
    EXPECT_EQ(U32At(bytes, 128), 400000u);
    ExpectComplete(27, preview_.Picture(0));
    if (test::CanRunFfmpeg()) {
        EXPECT_EQ(test::Probe(path_).frameRate, "25/1");
    }
}

TEST_F(AviRecorder, StopInTheMiddleCompletesTheFileWithTheFramesSoFar) {
    ASSERT_EQ(recorder_.Start(path_.c_str(), 60000), VEXLOR_ERR_NONE);
    for (int i = 0; i < 5; ++i) {
        preview_.Deliver(recorder_, i, 70000 + 20 * static_cast<uint32_t>(i));
    }
    recorder_.Stop();
    EXPECT_FALSE(recorder_.Recording());
    const RecordSummary summary = recorder_.Summary();
    EXPECT_EQ(summary.framesWritten, 5u);
    EXPECT_EQ(summary.rateHundredths, 5000u); // four intervals of 20 ms
    ExpectComplete(5, preview_.Picture(0));
    recorder_.Stop(); // nothing left to stop
}

TEST_F(AviRecorder, AStopBeforeTheSecondFrameKeepsThirtyFramesPerSecond) {
    for (int frames : {0, 1}) {
        ASSERT_EQ(recorder_.Start(path_.c_str(), 60000), VEXLOR_ERR_NONE);
        if (frames == 1) {
            preview_.Deliver(recorder_, 0, 123);
        }
        recorder_.Stop();
        const std::vector<uint8_t> bytes = test::ReadBytes(path_);
        EXPECT_EQ(recorder_.Summary().rateHundredths, 3000u);
        EXPECT_EQ(U32At(bytes, 32), 33333u);
        EXPECT_EQ(U32At(bytes, 128), 333333u);
        ExpectComplete(static_cast<uint32_t>(frames), preview_.Picture(0));
    }
}

TEST_F(AviRecorder, AFrameReplacedBeforeTheRecorderTookItIsSkipped) {
    ASSERT_EQ(recorder_.Start(path_.c_str(), 60000), VEXLOR_ERR_NONE);
    {
        // Two frames while the recorder cannot take one: the second wins.
        platform::CScopedLock lock(preview_.CaptureLock());
        preview_.MakeFrame(recorder_, 7, 100);
        preview_.MakeFrame(recorder_, 8, 110);
    }
    preview_.WaitTaken(recorder_);
    preview_.Deliver(recorder_, 9, 120);
    // A frame of another size than the recording's is not written.
    {
        platform::CScopedLock lock(preview_.CaptureLock());
        ImageBuffer& output = preview_.Output();
        ASSERT_EQ(output.Create(kWidth + 1, kHeight, 24), 1);
        preview_.MakeFrame(recorder_, 10, 130);
    }
    preview_.WaitTaken(recorder_);
    recorder_.Stop();
    const RecordSummary summary = recorder_.Summary();
    EXPECT_EQ(summary.framesWritten, 2u);
    EXPECT_EQ(summary.framesSkipped, 2u);
    ASSERT_EQ(preview_.Output().Create(kWidth, kHeight, 24), 1);
    ExpectComplete(2, preview_.Picture(8));
}

TEST_F(AviRecorder, TheOutputDepthMayChangeWhileRecording) {
    ASSERT_EQ(recorder_.Start(path_.c_str(), 60000), VEXLOR_ERR_NONE);
    uint32_t now = 1000;
    for (int bits : {24, 8, 64}) {
        now += 10;
        {
            platform::CScopedLock lock(preview_.CaptureLock());
            ASSERT_EQ(preview_.Output().Create(kWidth, kHeight, bits), 1);
        }
        preview_.Deliver(recorder_, bits, now);
    }
    recorder_.Stop();
    EXPECT_EQ(recorder_.Summary().framesWritten, 3u);
    EXPECT_EQ(recorder_.Summary().framesSkipped, 0u);
    ASSERT_EQ(preview_.Output().Create(kWidth, kHeight, 24), 1);
    ExpectComplete(3, preview_.Picture(24));
}

TEST_F(AviRecorder, StartRefusesWhatItCannotRecord) {
    struct Case {
        const char* path;
        int32_t duration;
        int32_t code;
    };
    const std::string unopenable = folder_.File("missing/record.avi");
    const Case cases[] = {{nullptr, 1000, VEXLOR_ERR_PARAMETER},
                          {"", 1000, VEXLOR_ERR_PARAMETER},
                          {path_.c_str(), -1, VEXLOR_ERR_PARAMETER},
                          {unopenable.c_str(), 1000, VEXLOR_ERR_FILE_WRITE}};
    for (const Case& c : cases) {
        EXPECT_EQ(recorder_.Start(c.path, c.duration), c.code) << c.duration;
        EXPECT_FALSE(recorder_.Recording());
    }
    EXPECT_EQ(CAviRecorder::CheckArguments(path_.c_str(), 0), VEXLOR_ERR_NONE);

    // No output image to take the geometry from.
    CFakePreview idle(0, 0, 24);
    CAviRecorder idleRecorder(idle, FakeClock);
    EXPECT_EQ(idleRecorder.Start(path_.c_str(), 1000), VEXLOR_ERR_FILE_WRITE);

    // A second start while one runs starts nothing and leaves the first alone.
    ASSERT_EQ(recorder_.Start(path_.c_str(), 60000), VEXLOR_ERR_NONE);
    const std::string other = folder_.File("other.avi");
    EXPECT_EQ(recorder_.Start(other.c_str(), 60000), VEXLOR_ERR_NOT_READY);
    EXPECT_TRUE(recorder_.Recording());
    preview_.Deliver(recorder_, 0, 10);
    recorder_.Stop();
    ExpectComplete(1, preview_.Picture(0));
    EXPECT_TRUE(test::ReadBytes(other).empty());

    // After a recording ended by itself, the next one starts.
    ASSERT_EQ(recorder_.Start(path_.c_str(), 0), VEXLOR_ERR_NONE);
    preview_.Deliver(recorder_, 3, 10);
    preview_.MakeFrame(recorder_, 4, 20);
    ASSERT_TRUE(WaitFinished(recorder_));
    ASSERT_EQ(recorder_.Start(path_.c_str(), 0), VEXLOR_ERR_NONE);
    recorder_.Stop();
    ExpectComplete(0, {});
}

// A preview thread of its own at about 100 frames per second and the real
// clock: the recorder ends on its own after the duration with a complete file.
TEST(AviRecorderPaced, RecordsAPacedPreviewUntilTheDurationHasPassed) {
    test::CTempFolder folder;
    const std::string path = folder.File("paced.avi");
    CFakePreview preview(64, 48, 32);
    CAviRecorder recorder(preview);
    ASSERT_EQ(recorder.Start(path.c_str(), 200), VEXLOR_ERR_NONE);
    std::thread loop([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; recorder.Recording() && std::chrono::steady_clock::now() < deadline; ++i) {
            {
                platform::CScopedLock lock(preview.CaptureLock());
                preview.Paint(i);
                recorder.NewFrameFlag().Set();
            }
            platform::SleepMilliseconds(10);
        }
    });
    loop.join();
    ASSERT_FALSE(recorder.Recording());
    const RecordSummary summary = recorder.Summary();
    EXPECT_GE(summary.framesWritten, 2u);
    EXPECT_GT(summary.rateHundredths, 0u);
    const std::vector<uint8_t> bytes = test::ReadBytes(path);
    EXPECT_EQ(U32At(bytes, 48), summary.framesWritten);
    EXPECT_EQ(U32At(bytes, 4), bytes.size() - 8);
    if (test::CanRunFfmpeg()) {
        EXPECT_EQ(test::Probe(path).framesRead, static_cast<int>(summary.framesWritten));
    }
}

} // namespace
} // namespace vexlor
