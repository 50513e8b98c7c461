// The frame transfer engine on the virtual camera: buffer sizes, the ring
// and its frame event, trigger mode, faults that end a capture, unplugging,
// and a stop that releases a blocked read. The copy-out rules and the
// framing table are checked on an engine without a camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/CVexlorD3E7Base.h"
#include "engine/FramingTable.h"
#include "sim/SimControl.h"
#include "support/TestEnvironment.h"
#include "vexlor/VexlorSim.h"

namespace vexlor {
namespace {

using Clock = std::chrono::steady_clock;

// One byte per pixel: 327680 bytes. Tests with two bytes per pixel use twice this.
constexpr uint32_t kFrame640x512 = 640 * 512;

// Polls until the condition holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    // A steady clock keeps the limit unaffected by changes to the system time. The condition is
    // tested before the limit, so it is tried at least once even with a time of 0, and once more
    // after the last sleep.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The engine with the counters and buffers a test looks at.
class TestEngine final : public CVexlorD3E7Base {
public:
    // Counts every set-up, including those the engine starts itself, because the override catches
    // the virtual call.
    int setups = 0;
    int SetupTransfer() override {
        ++setups;
        return CVexlorD3E7Base::SetupTransfer();
    }
    // Gives the engine a sensor but no controller, which is enough for set-up and copy-out without
    // a camera.
    void Bind(int32_t productId, std::unique_ptr<CSensorBase> sensor) {
        SetProductId(productId);
        sensor_ = std::move(sensor);
    }
    // The index is not checked and must lie within the ring.
    uint8_t* Slot(int index) { return frameRing_[static_cast<size_t>(index)].get(); }
    // The newest frame is the one before the write index, so setting 1 presents slot 0 as the
    // latest arrival.
    void SetWriteIndex(int32_t index) { ringWriteIndex_.store(index); }
    void SetTransferWidth(uint32_t width) { transferWidth_ = width; }
    // Selects camera 0 of the product and binds the given sensor to it, for
    // products whose sensor class is not in this build.
    bool BindToCamera(int32_t productId, std::unique_ptr<CSensorBase> sensor) {
        SetProductId(productId);
        // The order matters: the controller must exist before it can enumerate, a device must be
        // found before it is selected, and the transfer buffer is allocated last. The chain stops
        // at the first step that returns 0.
        if (CreateController(nullptr, nullptr) == 0 || controller_->EnumerateDevices() == 0 ||
            controller_->SelectDevice(0) == 0 || controller_->AllocateTransferBuffer() == 0) {
            return false;
        }
        // Open is bypassed, so the mark that a device has been chosen is set by hand.
        deviceSelected_ = true;
        sensor_ = std::move(sensor);
        return true;
    }
};

// The namesake camera, opened, streaming without pacing.
class EngineOnVirtualCamera : public ::testing::Test {
protected:
    void SetUp() override {
        // The virtual camera is configured before the engine enumerates, otherwise Open would find
        // nothing. Pacing is turned off so that the tests do not wait on a real frame rate.
        ASSERT_EQ(VexlorSim_Configure("3150"), 1);
        ASSERT_TRUE(sim::SetPacing(0, false));
        engine = std::make_unique<TestEngine>();
        engine->SetProductId(0x3150);
        ASSERT_EQ(engine->CreateController(nullptr, nullptr), 1);
        ASSERT_NE(engine->Open(0), 0);
    }
    void TearDown() override {
        // The engine goes first, so that it closes its device while the virtual camera still
        // exists.
        engine.reset();
        VexlorSim_Configure(nullptr);
    }
    // The camera's last frame as it sent it.
    static std::vector<uint8_t> LastSentFrame() {
        // The buffer is large enough for two bytes per pixel and is then cut to the reported
        // length. A failure gives an empty vector, which cannot equal an image by accident.
        std::vector<uint8_t> frame(2 * kFrame640x512);
        const int bytes = VexlorSim_GetLastFrame(0, frame.data(), static_cast<int>(frame.size()),
                                                 nullptr, nullptr, nullptr);
        frame.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
        return frame;
    }
    // Waits until the capture has given up, as WaitFrame reports it.
    int WaitForGiveUp(int timeoutMs) {
        // Waits in slices of 200 ms and stops at the first 1. If the time runs out, the last other
        // answer is returned, so callers compare with 1.
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int result = 0;
        while (Clock::now() < end && (result = engine->WaitFrame(200)) != 1) {
        }
        return result;
    }

    test::ScopedDeviceTableName table;
    // Fixture members are constructed before SetUp runs, so the variable is already set when the
    // camera is configured.
    test::ScopedEnvironment motion{"VEXLOR_SIM_MOTION", "1"};
    std::unique_ptr<TestEngine> engine;
};

TEST_F(EngineOnVirtualCamera, BuffersAreSizedForOneAndTwoBytesPerPixel) {
    struct Case {
        int transferBits;
        uint32_t frameSize;
        int fpgaWidthRegister;
    };
    const Case cases[] = {{0, kFrame640x512, 1}, {1, 2 * kFrame640x512, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transferBits);
        ASSERT_EQ(engine->SetTransferBits(c.transferBits), 1);
        // Choosing the width does not guarantee that the buffers exist, so set-up is run by hand
        // if the frame size is still 0.
        if (engine->FrameSize() == 0) {
            ASSERT_EQ(engine->SetupTransfer(), 1);
        }
        EXPECT_EQ(engine->FrameSize(), c.frameSize);
        // The raw capacity is the same for both widths: 768 x 640 x 2 = 983040, which is 120
        // blocks of 8192.
        EXPECT_EQ(engine->RawCapacity(), 983040u) << "768 x 640 x 2, a multiple of 8192";
        EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x3C), c.fpgaWidthRegister);
        // The geometry went to the FPGA: width 640, height 512.
        EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x44), 0x80);
        // Each dimension is split into a low and a high byte. 0x02 and 0x80 make 0x0280 = 640 for
        // the width; 0x02 and 0x00 make 0x0200 = 512 for the height.
        EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x45), 0x02);
        EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x40), 0x00);
        EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x41), 0x02);
        EXPECT_FALSE(engine->SetupNeeded());
        // A frame of that size arrives whole.
        ASSERT_EQ(engine->StartCapture(1), 1);
        ASSERT_EQ(engine->WaitFrame(3000), 3);
        std::vector<uint8_t> image(c.frameSize);
        engine->GetLatestImage(image.data(), 0, 0, 0, 1);
        EXPECT_EQ(image, LastSentFrame());
        engine->StopCapture();
    }
}

TEST_F(EngineOnVirtualCamera, SetTransferBitsOneTwiceRewritesTheRegisterOnly) {
    ASSERT_EQ(engine->SetTransferBits(1), 1);
    const int setups = engine->setups;
    // The register is changed behind the engine's back, so reading 2 afterwards proves a new write
    // and not the old value.
    ASSERT_EQ(engine->FpgaWriteRegister(0x3C, 1), 1);
    EXPECT_EQ(engine->SetTransferBits(1), 1);
    EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x3C), 2) << "written again";
    EXPECT_EQ(engine->setups, setups) << "the buffers are kept";
    EXPECT_EQ(engine->FrameSize(), 2 * kFrame640x512);
}

TEST_F(EngineOnVirtualCamera, RingWrapsAfterFourFrames) {
    std::vector<std::vector<uint8_t>> sent;
    for (int frame = 0; frame < 4; ++frame) {
        // A start with 1 takes a single frame and the thread then ends by itself. Waiting for that
        // end makes sure the camera's last frame is the one this round stored.
        ASSERT_EQ(engine->StartCapture(1), 1);
        ASSERT_TRUE(WaitUntil([&] { return !engine->TransferThreadRunning(); }, 3000));
        // The frame count runs on across captures, so the fourth round must show 4.
        ASSERT_EQ(engine->Statistics().frames, static_cast<uint64_t>(frame + 1));
        sent.push_back(LastSentFrame());
    }
    // If the frames were alike, the slot comparisons below would pass whichever slot was read.
    ASSERT_NE(sent[0], sent[3]) << "the moving scene tells the frames apart";
    // Four frames fill slots 0 to 3 and bring the index from 0 back to 0. The newest frame is
    // therefore in the slot before it, counted round the ring: slot 3.
    EXPECT_EQ(engine->RingWriteIndex(), 0);
    std::vector<uint8_t> image(kFrame640x512);
    EXPECT_EQ(engine->GetLatestImage(image.data(), 0, 0, 0, 1), 0);
    EXPECT_EQ(image, sent[3]) << "slot 3 holds the newest frame";
    EXPECT_EQ(std::memcmp(engine->Slot(0), sent[0].data(), kFrame640x512), 0);
    // Reading moves the read index up to the write index, which marks everything as seen.
    EXPECT_EQ(engine->RingReadIndex(), 0);
}

// WaitFrame answers 3 for a new frame, 2 when there is none to report, and 1 when the capture has
// given up. A signalled event is not enough for a 3; the frame must also be unread.
TEST_F(EngineOnVirtualCamera, WaitFrameAfterAReadReportsNoNewFrame) {
    ASSERT_EQ(engine->StartCapture(1), 1);
    // The frame arrives and signals the event; nobody waits for it yet.
    ASSERT_TRUE(WaitUntil([&] { return engine->Statistics().frames == 1; }, 3000));
    std::vector<uint8_t> image(kFrame640x512);
    engine->GetLatestImage(image.data(), 0, 0, 0, 1);
    EXPECT_EQ(engine->WaitFrame(100), 2) << "signalled, but the frame was read";
    EXPECT_EQ(engine->StopCapture(), 1);
    EXPECT_EQ(engine->WaitFrame(5000), 2) << "after a stop there is no event to wait for";
}

TEST_F(EngineOnVirtualCamera, UnreadFramesOfEarlierCapturesDoNotHideTheNextFrame) {
    // Nobody reads these frames: the write index runs round the ring and
    // passes the read index, yet each capture's frame is new to it.
    for (int capture = 0; capture < 2 * CVexlorD3E7Base::kRingSlots; ++capture) {
        // Eight captures go round the four slots twice. After the fourth, the write index is back
        // at the untouched read index, so comparing the two without regard to the new start would
        // report no frame.
        ASSERT_EQ(engine->StartCapture(1), 1);
        ASSERT_EQ(engine->WaitFrame(3000), 3) << "capture " << capture;
    }
    // A free run stopped with frames unread, then one frame.
    ASSERT_EQ(engine->StartCapture(0), 1);
    // The count includes the earlier captures, so progress is measured from a value taken now.
    const uint64_t frames = engine->Statistics().frames;
    ASSERT_TRUE(WaitUntil([&] { return engine->Statistics().frames >= frames + 3; }, 3000));
    ASSERT_EQ(engine->StopCapture(), 1);
    ASSERT_EQ(engine->StartCapture(1), 1);
    EXPECT_EQ(engine->WaitFrame(3000), 3);
}

TEST_F(EngineOnVirtualCamera, ContinuousCaptureDeliversTheNewestFrame) {
    ASSERT_EQ(engine->StartCapture(0), 1);
    std::vector<uint8_t> image(kFrame640x512);
    // Unpaced, four frames may pass between two waits and bring the write
    // index back to the read index (WaitFrame then reports 2).
    int newFrames = 0;
    // The loop is bounded by the number of waits because a 2 is a legal answer here and does not
    // count as progress. Only a 1 ends the test early.
    for (int wait = 0; wait < 2000 && newFrames < 20; ++wait) {
        const int result = engine->WaitFrame(3000);
        ASSERT_NE(result, 1);
        if (result == 3) {
            ++newFrames;
            EXPECT_EQ(engine->GetLatestImage(image.data(), 0, 0, 0, 1), 0);
        }
    }
    EXPECT_EQ(newFrames, 20);
    EXPECT_TRUE(engine->TransferThreadRunning());
    EXPECT_EQ(engine->StopCapture(), 1);
    EXPECT_FALSE(engine->TransferThreadRunning());
    EXPECT_GE(engine->Statistics().frames, 20u);
}

TEST_F(EngineOnVirtualCamera, TriggerModeTakesOneFramePerPulse) {
    // 0x3150 keeps the bits 0x83 of the mode in FPGA register 0x24.
    ASSERT_EQ(engine->SelectTriggerMode(0x87, 0), 1);
    // 0x87 & 0x83 = 0x83: the bit 0x04 is dropped before the write.
    EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x24), 0x83);
    ASSERT_EQ(engine->SelectTriggerMode(1, 0), 1);
    ASSERT_EQ(VexlorSim_ReadFpgaRegister(0, 0x24), 1);
    for (int pulse = 0; pulse < 3; ++pulse) {
        SCOPED_TRACE(pulse);
        const uint64_t before = engine->Statistics().frames;
        // A start with 2 arms the capture for a pulse. The short wait that follows comes back with
        // 2 and leaves it armed, so the pulse after it still yields the frame.
        ASSERT_EQ(engine->StartCapture(2), 1);
        EXPECT_EQ(engine->WaitFrame(200), 2) << "no frame without a pulse";
        ASSERT_EQ(VexlorSim_Trigger(0), 1);
        ASSERT_EQ(engine->WaitFrame(3000), 3);
        // The frame ends the capture before it is reported, so a caller that
        // re-arms on the report never finds the spent capture still running.
        EXPECT_FALSE(engine->TransferThreadRunning()) << "the loop takes one frame and ends";
        EXPECT_EQ(engine->Statistics().frames, before + 1);
        std::vector<uint8_t> image(kFrame640x512);
        engine->GetLatestImage(image.data(), 0, 0, 0, 1);
        EXPECT_EQ(image, LastSentFrame());
    }
    // An unforced selection of the applied mode leaves the camera alone; a
    // forced one writes it again.
    ASSERT_EQ(engine->FpgaWriteRegister(0x24, 0), 1);
    EXPECT_EQ(engine->SelectTriggerMode(1, 0), 1);
    // The register was set to 0 by hand while the engine remembers mode 1. Still reading 0 shows
    // that the unforced call succeeded without writing.
    EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x24), 0);
    EXPECT_EQ(engine->SelectTriggerMode(1, 1), 1);
    EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x24), 1);
    // No force is needed here, because mode 0 differs from the one last applied.
    EXPECT_EQ(engine->SelectTriggerMode(0, 0), 1);
    EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x24), 0);
}

TEST_F(EngineOnVirtualCamera, StalledStreamEndsTheCaptureAfterFiveFailures) {
    ASSERT_EQ(engine->StartCapture(0), 1);
    // The fault is set only after a frame has come through, so the test covers a running stream
    // that stops and not one that never began.
    ASSERT_TRUE(WaitUntil([&] { return engine->Statistics().frames > 0; }, 3000));
    ASSERT_EQ(VexlorSim_SetFault(0, "stall"), 1);
    // One wait for a header can last over 3 s, so five failures can take 15 s or more; the limit
    // leaves ample room.
    EXPECT_EQ(WaitForGiveUp(40000), 1);
    EXPECT_EQ(engine->Statistics().failures, 5);
    EXPECT_TRUE(WaitUntil([&] { return !engine->TransferThreadRunning(); }, 1000));
    // The failure is remembered: even a wait of 0 reports it after the thread has ended.
    EXPECT_EQ(engine->WaitFrame(0), 1) << "until the next capture start";
    ASSERT_EQ(VexlorSim_SetFault(0, "none"), 1);
    const uint64_t frames = engine->Statistics().frames;
    ASSERT_EQ(engine->StartCapture(0), 1);
    // A 2 would be acceptable here, since unpaced frames can bring the indices together. Only a
    // leftover 1 would be wrong.
    EXPECT_NE(engine->WaitFrame(3000), 1) << "a new start clears the failure";
    EXPECT_TRUE(WaitUntil([&] { return engine->Statistics().frames > frames; }, 3000));
}

TEST_F(EngineOnVirtualCamera, DroppedTriggeredFramesEndTheCaptureAfterFive) {
    ASSERT_EQ(engine->SelectTriggerMode(1, 1), 1);
    // The fault loses as many frames as the capture tolerates failures, so no frame may ever be
    // counted.
    ASSERT_EQ(VexlorSim_SetFault(0, "drop:5"), 1);
    ASSERT_EQ(engine->StartCapture(2), 1);
    // One pulse per failure: each frame is lost and the header never comes.
    for (int failure = 0; failure < 5; ++failure) {
        ASSERT_EQ(VexlorSim_Trigger(0), 1);
        // Each failure is awaited before the next pulse, so that one pulse accounts for exactly
        // one failure.
        ASSERT_TRUE(WaitUntil([&] { return engine->Statistics().failures == failure + 1; }, 10000))
            << failure;
    }
    EXPECT_EQ(WaitForGiveUp(5000), 1);
    EXPECT_TRUE(WaitUntil([&] { return !engine->TransferThreadRunning(); }, 1000));
    EXPECT_EQ(engine->Statistics().frames, 0u);
}

TEST_F(EngineOnVirtualCamera, UnplugDuringCaptureEndsIt) {
    ASSERT_EQ(engine->StartCapture(0), 1);
    ASSERT_TRUE(WaitUntil([&] { return engine->Statistics().frames > 0; }, 3000));
    ASSERT_EQ(VexlorSim_Unplug(0), 1);
    EXPECT_EQ(WaitForGiveUp(20000), 1);
    EXPECT_TRUE(WaitUntil([&] { return !engine->TransferThreadRunning(); }, 1000));
    // Stopping and closing still answer 1 with the device gone, so the clean-up path does not
    // depend on the camera.
    EXPECT_EQ(engine->StopCapture(), 1);
    EXPECT_EQ(engine->Close(), 1);
}

TEST_F(EngineOnVirtualCamera, StopReleasesAReadBlockedInTheController) {
    ASSERT_EQ(VexlorSim_SetFault(0, "stall"), 1);
    ASSERT_EQ(engine->StartCapture(0), 1);
    // The thread now waits for a header; unreleased, its 30 attempts of
    // 100 ms would keep it there for more than 3 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    EXPECT_EQ(engine->StopCapture(), 1);
    const auto stopped = Clock::now() - start;
    EXPECT_FALSE(engine->TransferThreadRunning());
    // The limit of 2 s is below the 3 s the blocked wait would need by itself, so passing it shows
    // that the stop released the read.
    EXPECT_LT(stopped, std::chrono::milliseconds(2000));
    EXPECT_EQ(engine->WaitFrame(0), 2) << "a stop is not a failed transfer";
}

TEST_F(EngineOnVirtualCamera, DataTimeoutFollowsTheExposure) {
    struct Case {
        const char* name;
        std::function<int()> set;
        uint32_t timeout;
    };
    // Up to 50,000 units the time-out is 5000; above that it is a fifth of the units, and 50001 /
    // 5 = 10000 in whole numbers. An exposure in seconds leaves it alone at 2.0 and gives
    // milliseconds plus 1000 beyond: 2.5 s becomes 2500 + 1000 = 3500.
    const Case cases[] = {
        {"50,000 units", [&] { return engine->SetExposureTime(50000); }, 5000},
        {"50,001 units", [&] { return engine->SetExposureTime(50001); }, 10000},
        {"2.0 s", [&] { return engine->SetRealExposureTime(2.0); }, 1234},
        {"2.5 s", [&] { return engine->SetRealExposureTime(2.5); }, 3500},
        {"2.3 s", [&] { return engine->SetRealExposureTime(2.3); }, 3300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting each case from 1234 tells a time-out left alone from one set to its usual
        // value, and keeps the cases independent.
        engine->SetDataTimeout(1234);
        c.set();
        EXPECT_EQ(engine->DataTimeout(), c.timeout);
    }
}

// In register 0x90 the value 15 means on and 8 means off. The engine's answer follows the
// register, so the power-up value of 8 already reads as off.
TEST_F(EngineOnVirtualCamera, InternalCorrectionOfTheNamesake) {
    EXPECT_EQ(engine->HasInternalCorrection(), 1);
    EXPECT_EQ(engine->GetInternalCorrection(), 0) << "register 0x90 powers up as 8";
    EXPECT_EQ(engine->SetInternalCorrection(1), 1);
    EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x90), 15);
    EXPECT_EQ(engine->GetInternalCorrection(), 1);
    EXPECT_EQ(engine->SetInternalCorrection(1), 1) << "already on";
    EXPECT_EQ(engine->SetInternalCorrection(0), 1);
    EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x90), 8);
    EXPECT_EQ(engine->GetInternalCorrection(), 0);
    EXPECT_EQ(engine->HasCorrectionParameter(), 0);
    EXPECT_EQ(engine->GetCorrectionParameterMax(), 0);
    // The 7 shows that a product without the parameter leaves the caller's variable untouched.
    int parameter = 7;
    EXPECT_EQ(engine->GetCorrectionParameter(&parameter), 0);
    EXPECT_EQ(parameter, 7);
}

TEST_F(EngineOnVirtualCamera, SnapshotCopiesTheFrameIntoSlotZero) {
    // Here 0 means success. The frame is fetched within the call, and the closing wait shows that
    // it is not announced as a new frame of a capture.
    EXPECT_EQ(engine->CaptureSnapshot(), 0);
    std::vector<uint8_t> image(kFrame640x512);
    EXPECT_EQ(engine->GetSnapshotImage(image.data(), 0, 0, 0, 1), 0);
    EXPECT_EQ(image, LastSentFrame());
    // A null buffer has its own code, distinct from the 0 of a successful copy.
    EXPECT_EQ(engine->GetSnapshotImage(nullptr, 0, 0, 0, 1), -2);
    EXPECT_EQ(engine->WaitFrame(0), 2);
}

// A sensor whose window, readout orientation and version word a test sets.
class WindowSensor final : public CSensorBase {
public:
    // Fills in the settings directly, so the engine sees a window and an orientation without any
    // sensor hardware being asked.
    WindowSensor(int width, int height, int orientation, int versionWord)
        : CSensorBase(nullptr, 0) {
        settings_.WindowWidth = width;
        settings_.WindowHeight = height;
        settings_.ReadoutOrientation = orientation;
        versionWord_ = versionWord;
    }
    // Tells whether an exposure reached the sensor or was held back by the engine.
    int setExposures = 0;
    int SetExposureTime(uint32_t) override {
        ++setExposures;
        return 1;
    }
};

TEST(EngineWholeFrames, TheBareFrameCameraStreamsAndSnapsThroughEndpoint0x83) {
    test::ScopedDeviceTableName table;
    ASSERT_EQ(VexlorSim_Configure("3042"), 1);
    ASSERT_TRUE(sim::SetPacing(0, false));
    constexpr int kWidth = 3840;
    constexpr int kHeight = 2752;
    {
        // The inner block destroys the engine before the virtual camera is taken away at the end.
        TestEngine engine;
        ASSERT_TRUE(
            engine.BindToCamera(0x3042, std::make_unique<WindowSensor>(kWidth, kHeight, 0, 0)));
        EXPECT_EQ(engine.SetupTransfer(), 0) << "no FPGA geometry: set-up stays due";
        EXPECT_TRUE(engine.SetupNeeded());
        // The buffers are sized although set-up answered 0: 3840 x 2752 = 10567680 bytes. That is
        // why the capture below can start.
        ASSERT_EQ(engine.FrameSize(), static_cast<uint32_t>(kWidth * kHeight));
        ASSERT_EQ(engine.StartCapture(0), 1);
        ASSERT_TRUE(WaitUntil([&] { return engine.Statistics().frames >= 3; }, 10000));
        std::vector<uint8_t> image(engine.FrameSize());
        // This copy is not compared, because the camera may already have sent further frames. The
        // comparison comes after the snapshot, when the stream has stopped and the last frame is
        // settled.
        engine.GetLatestImage(image.data(), 0, 0, 0, 1);
        EXPECT_EQ(engine.StopCapture(), 1);
        EXPECT_EQ(engine.CaptureSnapshot(), 0);
        EXPECT_EQ(engine.GetSnapshotImage(image.data(), 0, 0, 0, 1), 0);
        std::vector<uint8_t> sent(image.size());
        ASSERT_EQ(VexlorSim_GetLastFrame(0, sent.data(), static_cast<int>(sent.size()), nullptr,
                                         nullptr, nullptr),
                  static_cast<int>(sent.size()));
        EXPECT_EQ(image, sent);
        EXPECT_EQ(engine.FpgaReadRegister(7, nullptr), 0) << "no register bank";
    }
    VexlorSim_Configure(nullptr);
}

// ---- Without a camera ----------------------------------------------------

// A frame of 3 pixels x 4 rows whose bytes name row and pixel (row * 16 + pixel).
struct CopyOutCase {
    const char* name;
    int32_t productId;
    int readoutOrientation;
    int versionWord;
    int orientation;
    std::vector<int> rows; // input row of each output row
    bool mirrored;
};

TEST(EngineCopyOut, ReadoutOrientationRows) {
    // Orientation 2 mirrors the pixels, 3 reverses the rows and 4 does both; asking for bottom up
    // reverses the row order once more. In the last row the first output row repeats input row 2,
    // so input row 3 does not appear at all.
    const CopyOutCase cases[] = {
        {"normal, top down", 0x3150, 0, 0, 1, {0, 1, 2, 3}, false},
        {"normal, bottom up", 0x3150, 0, 0, 0, {3, 2, 1, 0}, false},
        {"orientation 1 as 0", 0x3150, 1, 0, 1, {0, 1, 2, 3}, false},
        {"rows mirrored", 0x3150, 2, 0, 1, {0, 1, 2, 3}, true},
        {"rows mirrored, bottom up", 0x3150, 2, 0, 0, {3, 2, 1, 0}, true},
        {"row order reversed", 0x3150, 3, 0, 1, {3, 2, 1, 0}, false},
        {"row order reversed, asked for", 0x3150, 3, 0, 0, {0, 1, 2, 3}, false},
        {"both", 0x3150, 4, 0, 1, {3, 2, 1, 0}, true},
        {"both, asked for", 0x3150, 4, 0, 0, {0, 1, 2, 3}, true},
        {"0x31E0 version 8", 0x31E0, 0, 8, 1, {3, 2, 1, 0}, false},
        {"0x31E0 version 7", 0x31E0, 0, 7, 1, {2, 2, 1, 0}, false},
    };
    for (const CopyOutCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedDeviceTableName table;
        TestEngine engine;
        engine.Bind(c.productId,
                    std::make_unique<WindowSensor>(3, 4, c.readoutOrientation, c.versionWord));
        ASSERT_EQ(engine.SetupTransfer(), 1);
        ASSERT_EQ(engine.FrameSize(), 12u);
        for (int i = 0; i < 12; ++i) {
            // Byte 7 belongs to row 2, pixel 1, and gets 2 * 16 + 1 = 33, so any misplaced byte
            // names its origin.
            engine.Slot(0)[i] = static_cast<uint8_t>((i / 3) * 16 + i % 3);
        }
        engine.SetWriteIndex(1);
        std::vector<uint8_t> out(12, 0xEE);
        // One byte less than the 12 of the frame is refused outright; there is no partial copy.
        EXPECT_EQ(engine.GetFrameData(out.data(), 11, 0, c.orientation), 0) << "too short";
        ASSERT_EQ(engine.GetFrameData(out.data(), 12, 0, c.orientation), 1);
        for (int r = 0; r < 4; ++r) {
            for (int p = 0; p < 3; ++p) {
                // For a mirrored row of 3 pixels, output pixel 0 comes from input pixel 2 and the
                // middle one stays.
                const int source = c.mirrored ? 2 - p : p;
                EXPECT_EQ(out[static_cast<size_t>(r * 3 + p)], c.rows[r] * 16 + source)
                    << "row " << r << " pixel " << p;
            }
        }
    }
}

TEST(EngineCopyOut, TwoBytePixelsAreMirroredWhole) {
    test::ScopedDeviceTableName table;
    TestEngine engine;
    engine.Bind(0x3150, std::make_unique<WindowSensor>(2, 1, 2, 0));
    ASSERT_EQ(engine.SetTransferBits(1), 0) << "no controller";
    // Two bytes per pixel, as SetTransferBits(1) leaves the engine.
    engine.SetTransferWidth(1);
    ASSERT_EQ(engine.SetupTransfer(), 1);
    ASSERT_EQ(engine.FrameSize(), 4u);
    const uint8_t frame[4] = {0x11, 0x12, 0x21, 0x22};
    std::memcpy(engine.Slot(0), frame, 4);
    uint8_t out[4] = {};
    ASSERT_EQ(engine.GetFrameData(out, 4, 1, 1), 1);
    // The two pixels change places but each keeps its byte order. Mirroring single bytes would
    // give 0x22, 0x21, 0x12, 0x11 instead.
    const uint8_t expected[4] = {0x21, 0x22, 0x11, 0x12};
    EXPECT_EQ(std::memcmp(out, expected, 4), 0);
}

TEST(EngineCopyOut, NothingIsCopiedBeforeTheBuffersExist) {
    test::ScopedDeviceTableName table;
    TestEngine engine;
    uint8_t out[16] = {};
    EXPECT_EQ(engine.GetFrameData(out, 16, 0, 1), 0);
    EXPECT_EQ(engine.GetFrameData(nullptr, 16, 0, 1), 0);
    // GetLatestImage also answers 0 after a successful copy, so this value does not tell a caller
    // whether the buffer was filled.
    EXPECT_EQ(engine.GetLatestImage(out, 0, 0, 0, 1), 0);
    EXPECT_EQ(engine.WaitFrame(0), 2);
    // The snapshot answers 2 here, against 0 when it succeeds.
    EXPECT_EQ(engine.CaptureSnapshot(), 2);
    EXPECT_EQ(engine.SetupTransfer(), 0) << "no sensor";
}

// An engine of the product with a 3 x 4 window sensor bound.
struct BoundWindowEngine {
    // The plain pointer is taken before ownership moves into the engine. It is valid only as long
    // as that sensor stays bound; a second Bind destroys the sensor behind it.
    explicit BoundWindowEngine(int32_t productId) {
        auto bound = std::make_unique<WindowSensor>(3, 4, 0, 0);
        sensor = bound.get();
        engine.Bind(productId, std::move(bound));
    }
    test::ScopedDeviceTableName table;
    TestEngine engine;
    WindowSensor* sensor;
};

TEST(EngineCopyOut, AWindowChangedAfterSetUpDoesNotWidenTheCopy) {
    BoundWindowEngine bound(0x3150);
    TestEngine& engine = bound.engine;
    WindowSensor& s = *bound.sensor;
    ASSERT_EQ(engine.SetupTransfer(), 1);
    // If the copy used the live window, it would take 3000 x 4000 bytes from a 12-byte frame into
    // a 12-byte buffer. The geometry must be the one recorded at set-up.
    s.Settings().WindowWidth = 3000;
    s.Settings().WindowHeight = 4000;
    std::vector<uint8_t> out(12);
    EXPECT_EQ(engine.GetFrameData(out.data(), 12, 1, 1), 1) << "the frame keeps its geometry";
}

TEST(EngineExposure, TheDeferredExposureOf0x3200WaitsForTheTransferLoop) {
    BoundWindowEngine bound(0x3200);
    TestEngine& engine = bound.engine;
    WindowSensor& s = *bound.sensor;
    // The call answers 1 although the sensor has not been touched yet. The time-out is raised at
    // once all the same: 60000 / 5 = 12000.
    EXPECT_EQ(engine.SetExposureTime(60000), 1);
    EXPECT_EQ(s.setExposures, 0);
    EXPECT_EQ(engine.DataTimeout(), 12000u);
    // This Bind destroys the first sensor, so s must not be used from here on; the last line asks
    // the engine for the new one.
    engine.Bind(0x3150, std::make_unique<WindowSensor>(3, 4, 0, 0));
    EXPECT_EQ(engine.SetExposureTime(10), 1);
    EXPECT_EQ(static_cast<WindowSensor*>(engine.Sensor())->setExposures, 1);
}

// The input holds the window and sensor geometry in the order listed in the test, and the expected
// bytes are r48, r49, r4C and r4D.
struct FramingCase {
    const char* name;
    int32_t productId;
    FramingInput in;
    FramingBytes expected;
};

// In the full 0x31C0 case the value is sensor width - width - x = 1000 - 100 - 8 = 892 = 0x037C,
// split into 0x7C for r4C and 3 for r4D. For 0x30F0, register 0x11 decides: 0x13 gives the new
// values and 0x12 gives zeros.
TEST(EngineFramingTable, ComputedRows) {
    // subSampleMode, width, height, sensorWidth, sensorHeight, x, y, mirrorV, mirrorH, reg 0x11
    const FramingCase cases[] = {
        {"0x31C0 sub-sampled", 0x31C0, {1, 100, 50, 1000, 800, 8, 4, 0, 0, 0}, {0x0B, 0, 0, 0}},
        {"0x31C0 full", 0x31C0, {0, 100, 50, 1000, 800, 8, 4, 0, 0, 0}, {0x0C, 0, 892 & 0xFF, 3}},
        {"0x31F0 m=0 mirrored", 0x31F0, {0, 10, 10, 99, 99, 300, 250, 1, 0, 0}, {35, 1, 108, 1}},
        {"0x31F0 m=2", 0x31F0, {2, 10, 10, 99, 99, 300, 250, 1, 0, 0}, {8, 1, 76, 1}},
        {"0x3260 full height", 0x3280, {0, 10, 800, 99, 800, 0, 0, 0, 1, 0}, {0x19, 0, 0x68, 0}},
        {"0x3260 m=1", 0x3290, {1, 10, 80, 99, 800, 0, 0, 0, 0, 0}, {0x17, 0, 4, 0}},
        {"0x3300 full frame", 0x3300, {0, 99, 80, 99, 80, 0, 0, 0, 0, 0}, {0x13, 0, 8, 0}},
        {"0x3300 sub-sampled", 0x3300, {1, 99, 80, 99, 80, 0, 0, 1, 0, 0}, {0x0B, 0, 4, 0}},
        {"0x30F0 new FPGA", 0x30F0, {0, 1, 1, 1, 1, 0, 0, 0, 0, 0x13}, {0x1F, 0, 0x0C, 0}},
        {"0x30F0 old FPGA", 0x30F0, {0, 1, 1, 1, 1, 0, 0, 0, 0, 0x12}, {0, 0, 0, 0}},
        {"0x32B0", 0x32B0, {}, {0x27, 0, 0x4F, 0}},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases named after 0x3260 look up 0x3280 and 0x3290, so those ids must find a row as
        // well.
        const FramingRow* row = FindFramingRow(c.productId);
        ASSERT_NE(row, nullptr);
        // The row holds a function that computes the bytes, and it is checked before it is called
        // through.
        ASSERT_NE(row->bytes, nullptr);
        const FramingBytes b = row->bytes(c.in);
        EXPECT_EQ(b.r48, c.expected.r48);
        EXPECT_EQ(b.r49, c.expected.r49);
        EXPECT_EQ(b.r4C, c.expected.r4C);
        EXPECT_EQ(b.r4D, c.expected.r4D);
    }
    EXPECT_EQ(FindFramingRow(0x3150), nullptr) << "the namesake writes its geometry only";
    // The geometry registers depend on the product too: 0x32D0 has its own set, while 0x3150 uses
    // the 0x44 that the buffer test reads back.
    EXPECT_EQ(FindGeometryRegisters(0x32D0).widthLow, 0x9C);
    EXPECT_EQ(FindGeometryRegisters(0x3150).widthLow, 0x44);
}

} // namespace
} // namespace vexlor
