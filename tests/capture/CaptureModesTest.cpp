// The capture front end on the virtual camera: the mode table, capture
// preparation failures, snapshots and the copy into the caller's buffer,
// row order and mirroring against the frame the camera sent, the preview
// and trigger loops with their messages, the end of a stalled preview, and
// saving a captured frame.
#include <cstring>
#include <string>
#include <thread>

#include "capture/CaptureFixture.h"
#include "fileio/LibraryReaders.h"
#include "imaging/FramePipeline.h"

namespace vexlor::test {
namespace {

class CaptureModes : public CaptureFixture {};

// A failing cell of the mode table prints its operation as a number, counted from 0, so "op 3" is
// kPreview.
enum class Op {
    kCapture,
    kSnapShot,
    kStartPreview,
    kPreview,
    kCallBackPreview,
    kTrigger,
    kStop,
    kClose
};

// Each cell is a run of its own: close to get back to idle, enter the starting mode, empty the
// error stack, perform one operation, then compare its result, the recorded errors, the mode
// reached and the run flag.
TEST_F(CaptureModes, ModeTable) {
    struct Cell {
        int32_t from;
        Op op;
        int32_t result;
        std::vector<int32_t> errors; // newest first
        int32_t to;
    };
    constexpr int32_t I = CVexlor::kModeIdle;
    constexpr int32_t P = CVexlor::kModePreview;
    constexpr int32_t C = CVexlor::kModeCapture;
    constexpr int32_t T = CVexlor::kModeTrigger;
    // A refused operation normally records 1 and leaves the mode alone. Preview and
    // CallBackPreview out of capture or trigger mode differ: they record 1 and then 8, and the
    // handle ends up idle, so what was running before is gone although the call failed.
    // StartPreview from the same modes keeps them.
    const Cell cells[] = {
        {I, Op::kCapture, 1, {}, C},
        {I, Op::kSnapShot, 1, {}, I},
        {I, Op::kStartPreview, 1, {}, P},
        {I, Op::kPreview, 1, {}, P},
        {I, Op::kTrigger, 1, {}, T},
        {I, Op::kStop, 1, {}, I},
        {I, Op::kClose, 1, {}, I},
        {P, Op::kCapture, 0, {1}, P},
        {P, Op::kSnapShot, 0, {1}, P},
        {P, Op::kStartPreview, 1, {}, P},
        {P, Op::kCallBackPreview, 1, {}, P},
        {P, Op::kTrigger, 0, {1}, P},
        {P, Op::kStop, 1, {}, I},
        {P, Op::kClose, 1, {}, I},
        {C, Op::kCapture, 1, {}, C},
        {C, Op::kSnapShot, 1, {}, C},
        {C, Op::kStartPreview, 0, {1}, C},
        {C, Op::kPreview, 0, {8, 1}, I},
        {C, Op::kCallBackPreview, 0, {8, 1}, I},
        {C, Op::kTrigger, 0, {1}, C},
        {C, Op::kStop, 1, {}, I},
        {T, Op::kCapture, 0, {1}, T},
        {T, Op::kSnapShot, 0, {1}, T},
        {T, Op::kStartPreview, 0, {1}, T},
        {T, Op::kPreview, 0, {8, 1}, I},
        {T, Op::kCallBackPreview, 0, {8, 1}, I},
        {T, Op::kTrigger, 1, {}, T}, // starts again, one worker
        {T, Op::kStop, 1, {}, I},
        {T, Op::kClose, 1, {}, I},
    };
    // Declared outside the loop because a callback preview goes on copying frames into it after
    // the call has returned, until a later stop or close.
    std::vector<uint8_t> buffer(kFrameBytes);
    auto run = [&](Op op) -> int32_t {
        switch (op) {
        case Op::kCapture:
            return Vexlor_Capture(handle);
        case Op::kSnapShot:
            return Vexlor_SnapShot(handle, nullptr, 0, 1);
        case Op::kStartPreview:
            return Vexlor_StartPreview(handle);
        case Op::kPreview:
            return Vexlor_Preview(handle);
        case Op::kCallBackPreview:
            return Vexlor_CallBackPreview(handle, callback.Handle(), buffer.data(),
                                          static_cast<int32_t>(buffer.size()), 1);
        case Op::kTrigger:
            return Vexlor_Trigger(handle, nullptr, nullptr, 0, 1);
        case Op::kStop:
            return Vexlor_StopPreview(handle);
        case Op::kClose:
            return Vexlor_Close(handle);
        }
        // Neither 0 nor 1, so an operation without a case above cannot match an expected result.
        return -1;
    };
    // Indexed by the starting mode, so the order must follow the values of the kMode constants:
    // idle, preview, capture, trigger. Idle is entered by a stop, which succeeds with nothing
    // running.
    const Op enter[] = {Op::kStop, Op::kPreview, Op::kCapture, Op::kTrigger};
    for (const Cell& cell : cells) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << cell.from << " op " << static_cast<int>(cell.op));
        // Whatever mode the previous cell ended in, closing brings the handle back to idle, so the
        // cells do not depend on their order.
        ASSERT_EQ(Vexlor_Close(handle), 1);
        ASSERT_EQ(run(enter[cell.from]), 1);
        ASSERT_EQ(object->CaptureMode(), cell.from);
        // Drops anything recorded while entering the mode, so that the comparison below sees only
        // the errors of the operation under test.
        DrainErrors();
        EXPECT_EQ(run(cell.op), cell.result);
        EXPECT_EQ(DrainErrors(), cell.errors);
        EXPECT_EQ(object->CaptureMode(), cell.to);
        // A running mode has its worker; idle has none left running.
        EXPECT_EQ(object->RunFlag(), cell.to == P || cell.to == T ? 1 : 0);
    }
    EXPECT_EQ(Vexlor_Close(handle), 1);
}

// Snapshot, capture and preview start share the same checks of window and format, so each bad
// setting must give the same error from all three.
TEST_F(CaptureModes, PreparationFailures) {
    struct Case {
        const char* what;
        int32_t x, width, colorMode, subSample;
        int32_t error;
    };
    // The first window starts inside the 640 columns but ends at 600 + 100 = 700. A width of 0 is
    // reported as a memory error, not as a size error.
    const Case cases[] = {
        {"window past 640", 600, 100, 0, 0, VEXLOR_ERR_SIZE},
        {"negative offset", -4, 100, 0, 0, VEXLOR_ERR_SIZE},
        {"sub-sampling", 0, 640, 0, 1, VEXLOR_ERR_SIZE},
        {"sub-sampling 19", 0, 640, 0, 19, VEXLOR_ERR_SIZE},
        {"no such colour mode", 0, 640, 6, 0, VEXLOR_ERR_UNSUPPORTED},
        {"empty window", 0, 0, 0, 0, VEXLOR_ERR_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Offset, width and format are all set anew in each round, so no case inherits the bad
        // value of the one before.
        object->GetGeometry().xOffset = c.x;
        object->GetGeometry().captureWidth = c.width;
        object->SetCaptureFormat(c.colorMode, c.subSample);
        EXPECT_EQ(Vexlor_SnapShot(handle, nullptr, 0, 1), 0);
        EXPECT_EQ(Vexlor_Capture(handle), 0);
        EXPECT_EQ(Vexlor_StartPreview(handle), 0);
        // One code for each of the three calls: a failure is recorded exactly once.
        EXPECT_EQ(DrainErrors(), (std::vector<int32_t>{c.error, c.error, c.error}));
        // A failed preparation must not leave idle, otherwise the next call in the round would be
        // refused for its mode instead of its settings.
        EXPECT_EQ(object->CaptureMode(), CVexlor::kModeIdle);
    }
    // Without the camera, error 2.
    object->GetGeometry().xOffset = 0;
    // Width and format are made valid again along with the offset, so the unplugged camera is the
    // only thing left that can fail.
    object->GetGeometry().captureWidth = kWidth;
    object->SetCaptureFormat(0, 0);
    ASSERT_EQ(VexlorSim_Unplug(0), 1);
    EXPECT_EQ(Vexlor_SnapShot(handle, nullptr, 0, 1), 0);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{VEXLOR_ERR_NO_DEVICE});
}

// A snapshot without a buffer still keeps its processed image in the object, where Vexlor_GetImage
// can fetch it afterwards.
TEST_F(CaptureModes, SnapshotWithoutBufferProcessesTheFrame) {
    EXPECT_EQ(Vexlor_SaveImage(handle, "/nonexistent/x.png", VEXLOR_FILE_PNG), 0);
    DrainErrors();
    ASSERT_EQ(Vexlor_SnapShot(handle, nullptr, 0, 1), 1);
    // With no buffer the size is not held against the frame: 100 is far too small for one, yet the
    // call succeeds as it did with 0.
    ASSERT_EQ(Vexlor_SnapShot(handle, nullptr, 100, 1), 1);
    std::vector<uint8_t> buffer(kFrameBytes);
    ASSERT_EQ(Vexlor_GetImage(handle, buffer.data(), kFrameBytes, 1), 1);
    const std::vector<uint8_t> sent = LastSentFrame();
    ASSERT_EQ(sent.size(), static_cast<size_t>(kFrameBytes));
    // Rows reversed, nothing else changed.
    for (int32_t y = 0; y < kHeight; ++y) {
        // Row order 1 with the mirrors at their defaults turns the picture over: row 0 of the
        // buffer is row 511 as sent, and row 511 is row 0.
        ASSERT_EQ(std::memcmp(&buffer[static_cast<size_t>(y) * kWidth],
                              &sent[static_cast<size_t>(kHeight - 1 - y) * kWidth], kWidth),
                  0)
            << "row " << y;
    }
    EXPECT_TRUE(DrainErrors().empty());
    // The image read needs a buffer.
    EXPECT_EQ(Vexlor_GetImage(handle, nullptr, kFrameBytes, 1), 0);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{VEXLOR_ERR_MEMORY});
}

TEST_F(CaptureModes, SnapshotAfterAStoppedPreviewGetsItsFrame) {
    // A preview stopped while frames come leaves frames nobody read, its ring
    // position anywhere; the snapshot that follows still gets its frame. The
    // snapshot's frame equals the one the camera sent last.
    std::vector<uint8_t> buffer(kFrameBytes);
    // The place where the stop catches the ring differs from round to round, so several rounds are
    // run to meet different positions.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Vexlor_CallBackPreview(handle, callback.Handle(), nullptr, 0, 1), 1);
        PostedMessage message;
        ASSERT_TRUE(NextFrame(message));
        ASSERT_EQ(Vexlor_StopPreview(handle), 1);
        ASSERT_EQ(Vexlor_SnapShot(handle, nullptr, 0, 1), 1);
        // Row order 0 keeps the rows as the camera sent them, so the buffer can be compared with
        // the sent frame without turning it over.
        ASSERT_EQ(Vexlor_GetImage(handle, buffer.data(), kFrameBytes, 0), 1);
        EXPECT_EQ(buffer, LastSentFrame());
    }
    EXPECT_TRUE(DrainErrors().empty());
}

// Row order and mirroring: the caller's buffer against the frame the camera sent.
TEST_F(CaptureModes, RowOrderAndMirrorsAgainstTheSentFrame) {
    struct Case {
        int32_t mirrorH, mirrorV, nativeH, nativeV, rowOrder;
        bool reversedRows; // buffer row 0 is the camera's last row
        bool mirroredRows;
    };
    // In these cases the rows come out reversed when an odd number of rowOrder, mirrorV and
    // nativeV is set. For example, order 1 with mirrorV 1 cancels out and gives the camera's own
    // order, while order 0 with mirrorV 1 reverses it. The columns are mirrored when mirrorH is
    // set and nativeH is not.
    const Case cases[] = {
        {0, 0, 0, 0, 1, true, false},
        {0, 0, 0, 0, 0, false, false},
        {0, 1, 0, 0, 1, false, false},
        {0, 1, 0, 0, 0, true, false},
        {1, 0, 0, 0, 1, true, true},
        {1, 0, 0, 0, 0, false, true},
        {1, 1, 0, 0, 1, false, true},
        {1, 1, 0, 0, 0, true, true},
        // A sensor that flips vertically itself sends the top line first.
        {0, 0, 0, 1, 1, false, false},
        // A sensor that mirrors horizontally itself: only the vertical rule.
        {1, 0, 1, 0, 1, true, false},
    };
    std::vector<uint8_t> buffer(kFrameBytes);
    // A reference into the open sensor's settings: changes made through it in the loop apply to
    // the next snapshot without reopening the camera.
    SensorSettings& sensor = object->Engine()->Sensor()->Settings();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "H " << c.mirrorH << " V " << c.mirrorV << " native "
                                        << c.nativeH << c.nativeV << " order " << c.rowOrder);
        object->GetCameraSettings().mirrorH = c.mirrorH;
        object->GetCameraSettings().mirrorV = c.mirrorV;
        sensor.MirrorHNative = c.nativeH;
        sensor.MirrorVNative = c.nativeV;
        ASSERT_EQ(Vexlor_SnapShot(handle, buffer.data(), kFrameBytes, c.rowOrder), 1);
        const std::vector<uint8_t> sent = LastSentFrame();
        ASSERT_EQ(sent.size(), static_cast<size_t>(kFrameBytes));
        // The flag ends both loops at the first differing pixel, so a wrong case gives one failure
        // and not up to 327680 of them.
        bool same = true;
        for (int32_t y = 0; y < kHeight && same; ++y) {
            const uint8_t* in =
                &sent[static_cast<size_t>(c.reversedRows ? kHeight - 1 - y : y) * kWidth];
            const uint8_t* out = &buffer[static_cast<size_t>(y) * kWidth];
            for (int32_t x = 0; x < kWidth && same; ++x) {
                // In a mirrored row, pixel 0 is compared with the sent pixel 639, and pixel 639
                // with the sent pixel 0.
                same = out[x] == in[c.mirroredRows ? kWidth - 1 - x : x];
            }
        }
        EXPECT_TRUE(same);
    }
}

TEST_F(CaptureModes, BufferOneByteShort) {
    const int32_t shortSize = kFrameBytes - 1;
    // The fill pattern makes any write visible: the last comparison of the buffer covers both the
    // refused preview frames and the refused snapshot.
    std::vector<uint8_t> buffer(kFrameBytes, 0xAB);
    // In the preview every frame is refused and reported, without a frame message.
    ASSERT_EQ(Vexlor_CallBackPreview(handle, callback.Handle(), buffer.data(), shortSize, 1), 1);
    PostedMessage message;
    ASSERT_TRUE(NextFrame(message));
    // The same message number carries both outcomes. A frame has the address of its FrameInfo in
    // wParam; a failure has 0 there and the error code in lParam.
    EXPECT_EQ(message.wParam, 0u);
    EXPECT_EQ(message.lParam, VEXLOR_ERR_MEMORY);
    ASSERT_EQ(Vexlor_StopPreview(handle), 1);
    const std::vector<int32_t> recorded = DrainErrors();
    // How many frames were refused before the stop depends on timing, so the test asks for at
    // least one and then that every code is the same.
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded, std::vector<int32_t>(recorded.size(), VEXLOR_ERR_MEMORY));
    // This also empties the queue, so the message awaited after the snapshot below can only be the
    // snapshot's own. The preview has to be stopped first, or new messages would keep arriving.
    while (callback.Next(message, 0)) {
        EXPECT_EQ(message.wParam, 0u) << "no frame was delivered";
    }
    // A snapshot: error 5, the message to the callback window, nothing copied.
    EXPECT_EQ(Vexlor_SnapShot(handle, buffer.data(), shortSize, 1), 0);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{VEXLOR_ERR_MEMORY});
    // The snapshot call names no window; its failure goes to the callback window that the earlier
    // preview set.
    ASSERT_TRUE(NextFrame(message));
    EXPECT_EQ(message.wParam, 0u);
    EXPECT_EQ(message.lParam, VEXLOR_ERR_MEMORY);
    EXPECT_EQ(buffer, std::vector<uint8_t>(kFrameBytes, 0xAB));
    // The error went to the notification window as well.
    bool notified = false;
    // The preview's refusals may have queued notifications too, so the whole queue is read and one
    // matching message is enough.
    while (errors.Next(message, 0)) {
        notified |= message.message == WM_CAMERA_ERROR && message.lParam == VEXLOR_ERR_MEMORY;
    }
    EXPECT_TRUE(notified);
    // The full size is taken.
    EXPECT_EQ(Vexlor_SnapShot(handle, buffer.data(), kFrameBytes, 1), 1);
}

TEST_F(CaptureModes, PreviewDeliversFramesWithFrameInfo) {
    std::vector<uint8_t> buffer(kFrameBytes);
    object->SetWaitTime(0);
    ASSERT_EQ(Vexlor_CallBackPreview(handle, callback.Handle(), buffer.data(), kFrameBytes, 1), 1);
    int frames = 0;
    uintptr_t info = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    PostedMessage message;
    // NextFrame has a time limit of its own, 5000 ms by default, so the 1500 ms bound the run only
    // while frames keep coming.
    while (std::chrono::steady_clock::now() < end && NextFrame(message)) {
        ASSERT_NE(message.wParam, 0u) << "lParam " << message.lParam;
        info = message.wParam;
        ++frames;
    }
    ASSERT_EQ(Vexlor_StopPreview(handle), 1);
    EXPECT_GT(frames, 10);
    // Read once the loop has ended: the record belongs to the last frame.
    const auto* record = reinterpret_cast<const FrameInfo*>(info);
    EXPECT_EQ(record->reserved, 0);
    EXPECT_EQ(record->width, kWidth);
    EXPECT_EQ(record->height, kHeight);
    EXPECT_EQ(record->bitsPerPixel, 8);
    // The rate is in tenths, so this asks for more than 10 frames per second.
    EXPECT_GT(record->frameRateTenths, 100);
    EXPECT_EQ(record->buffer, buffer.data());
    std::vector<uint8_t> image(kFrameBytes);
    // Fetched with the same row order as the preview used, and after the stop, so that no newer
    // frame can come between the caller's copy and the kept image.
    ASSERT_EQ(Vexlor_GetImage(handle, image.data(), kFrameBytes, 1), 1);
    EXPECT_EQ(image, buffer);
    EXPECT_TRUE(DrainErrors().empty());
}

// Colour mode 1 delivers two bytes per pixel, so the buffer must be twice as large as in the 8-bit
// tests: 2 * 640 * 512 = 655360 bytes.
TEST_F(CaptureModes, SixteenBitPreview) {
    object->SetCaptureFormat(1, 0);
    std::vector<uint8_t> buffer(2 * kFrameBytes);
    ASSERT_EQ(Vexlor_CallBackPreview(handle, callback.Handle(), buffer.data(),
                                     static_cast<int32_t>(buffer.size()), 0),
              1);
    PostedMessage message;
    ASSERT_TRUE(NextFrame(message));
    ASSERT_NE(message.wParam, 0u);
    ASSERT_EQ(Vexlor_StopPreview(handle), 1);
    // The record stays readable after the stop, because the object that the fixture holds is still
    // alive.
    EXPECT_EQ(reinterpret_cast<const FrameInfo*>(message.wParam)->bitsPerPixel, 16);
    EXPECT_TRUE(DrainErrors().empty());
}

TEST_F(CaptureModes, TriggerFramesReachThePort) {
    std::vector<uint8_t> buffer(kFrameBytes);
    ASSERT_EQ(Vexlor_Trigger(handle, callback.Handle(), buffer.data(), kFrameBytes, 1), 1);
    // Only the low two bits are compared; the other bits of the register may hold anything.
    EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x24) & 3, 1);
    // The loop waits out the exposure before it arms the transfer; a pulse
    // before that is not taken.
    ASSERT_TRUE(WaitUntil([&] { return object->Engine()->TransferThreadRunning(); }, 5000));
    // Frames are counted one for one against the pulses: each pulse must bring its frame before
    // the next is sent, and the wait without a pulse must time out.
    PostedMessage message;
    int frames = 0;
    uintptr_t info = 0;
    for (int pulse = 0; pulse < 3; ++pulse) {
        // Each pulse is sent as soon as the frame of the one before has been
        // announced, while the loop re-arms the transfer.
        ASSERT_EQ(VexlorSim_Trigger(0), 1);
        ASSERT_TRUE(NextFrame(message, 10000)) << "pulse " << pulse;
        ASSERT_NE(message.wParam, 0u);
        info = message.wParam;
        ++frames;
    }
    // Without a pulse no frame comes.
    EXPECT_FALSE(NextFrame(message, 300));
    ASSERT_EQ(Vexlor_StopPreview(handle), 1);
    EXPECT_EQ(frames, 3);
    const auto* record = reinterpret_cast<const FrameInfo*>(info);
    // Triggered frames follow the pulses and not a steady rate, so the record reports 0, unlike in
    // the preview.
    EXPECT_EQ(record->frameRateTenths, 0);
    EXPECT_EQ(record->width, kWidth);
    EXPECT_EQ(record->buffer, buffer.data());
    EXPECT_TRUE(DrainErrors().empty());
    // Later snapshots wait up to 6000 ms for their frame.
    ASSERT_EQ(Vexlor_SnapShot(handle, nullptr, 0, 1), 1);
}

// A stall ends the worker but not the mode: the error arrives as a message and on the error stack,
// and the handle stays in preview mode until the caller stops it.
TEST_F(CaptureModes, PreviewEndsWithError13WhenTheCameraStalls) {
    ASSERT_EQ(Vexlor_CallBackPreview(handle, callback.Handle(), nullptr, 0, 1), 1);
    PostedMessage message;
    // One delivered frame proves that the preview was running before the fault is set.
    ASSERT_TRUE(NextFrame(message));
    ASSERT_EQ(VexlorSim_SetFault(0, "stall"), 1);
    // Shorter reads, so the transfer gives up sooner.
    object->Engine()->SetDataTimeout(100);
    bool stalled = false;
    // Frames announced before the stall may still be queued, so messages are read until the one
    // with a zero wParam and the device-lost code.
    while (!stalled && NextFrame(message, 60000)) {
        stalled = message.wParam == 0 && message.lParam == VEXLOR_ERR_DEVICE_LOST;
    }
    ASSERT_TRUE(stalled);
    // The message can arrive before the worker has cleared its run flag, so the flag is polled and
    // not read once.
    EXPECT_TRUE(WaitUntil([&] { return object->RunFlag() == 0; }, 5000));
    EXPECT_EQ(object->CaptureMode(), CVexlor::kModePreview);
    // The stall is recorded once, however many reads timed out before the transfer gave up.
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{VEXLOR_ERR_DEVICE_LOST});
    EXPECT_EQ(Vexlor_StopPreview(handle), 1);
    EXPECT_EQ(object->CaptureMode(), CVexlor::kModeIdle);
}

TEST_F(CaptureModes, CloseWithNothingRunning) {
    // The first call closes the camera that the fixture opened; the second finds nothing open and
    // still succeeds without recording an error.
    EXPECT_EQ(Vexlor_Close(handle), 1);
    EXPECT_EQ(Vexlor_Close(handle), 1);
    EXPECT_TRUE(DrainErrors().empty());
    EXPECT_EQ(Vexlor_Close(0x7FFFFFFF), 0) << "unknown handle";
}

TEST_F(CaptureModes, SnapshotSavedAsPngReadsBack) {
    std::vector<uint8_t> buffer(kFrameBytes);
    ASSERT_EQ(Vexlor_SnapShot(handle, buffer.data(), kFrameBytes, 1), 1);
    TempDir dir;
    const std::string path = dir.File("frame.png");
    ASSERT_EQ(Vexlor_SaveImage(handle, path.c_str(), VEXLOR_FILE_PNG), 1);
    const DecodedPng png = ReadPng(path);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, static_cast<uint32_t>(kWidth));
    EXPECT_EQ(png.height, static_cast<uint32_t>(kHeight));
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.channels, 1);
    // Row order 1 already puts the top line first, which is also the order of rows in a PNG, so
    // the decoded pixels can be compared with the buffer directly.
    EXPECT_EQ(png.pixels, buffer) << "the picture, top line first";
    // Close clears the image-ready flag.
    ASSERT_EQ(Vexlor_Close(handle), 1);
    // Path and format are the same as in the save that worked, so only the cleared flag can make
    // this one fail.
    EXPECT_EQ(Vexlor_SaveImage(handle, path.c_str(), VEXLOR_FILE_PNG), 0);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{VEXLOR_ERR_NOT_READY});
}

} // namespace
} // namespace vexlor::test
