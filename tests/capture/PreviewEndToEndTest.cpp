// The preview window through the exports on the virtual camera: what the
// window shows (screenshots against the frame the camera sent) for each way
// of starting, 1 : 1 and scaled, in 8 and 16 bits; two handles at once; the
// user closing the window while capture goes on; parents that cannot be
// used, and the headless preview on Linux.
#include <algorithm>
#include <optional>
#include <string>

#include "capture/CaptureFixture.h"
#include "support/PreviewScreen.h"

namespace vexlor::test {
namespace {

// A small still picture keeps the screenshots cheap (the virtual camera
// sends the same frame while its settings stay).
constexpr int32_t kImageW = 160;
constexpr int32_t kImageH = 120;
// An exposure (100 us units) of a tenth of the usual light: the picture's
// gradient then passes through the sample 0x1234.
constexpr int32_t kSixteenBitExposure = 10;

enum class Start { kPreview, kCallBackPreview, kTrigger };

class PreviewEndToEnd : public CaptureFixture {
protected:
    void SetUp() override {
        CaptureFixture::SetUp();
        // A window of the sensor (the namesake's width is not adjustable
        // through the export).
        object->GetGeometry().captureWidth = kImageW;
        object->GetGeometry().captureHeight = kImageH;
    }

    // Starts frames flowing to the callback window and the buffer, with the
    // preview window the placement asks for.
    int32_t Begin(Start start) {
        DropQueuedFrames(); // an earlier run's are not this run's frames
        buffer.assign(2 * kImageW * kImageH, 0);
        const auto size = static_cast<int32_t>(buffer.size());
        switch (start) {
        case Start::kPreview:
            return Vexlor_Preview(handle);
        case Start::kCallBackPreview:
            return Vexlor_CallBackPreview(handle, callback.Handle(), buffer.data(), size, 1);
        case Start::kTrigger:
            if (Vexlor_Trigger(handle, callback.Handle(), buffer.data(), size, 1) == 0) {
                return 0;
            }
            triggered = true;
            return WaitUntil([&] { return object->Engine()->TransferThreadRunning(); }, 5000) ? 1
                                                                                              : 0;
        }
        return 0;
    }

    // Waits for the next delivered frame; in the trigger loop it pulses.
    bool NextDelivered() {
        PostedMessage message;
        for (int pulse = 0; pulse < (triggered ? 5 : 1); ++pulse) {
            if (triggered && VexlorSim_Trigger(0) != 1) {
                return false;
            }
            while (NextFrame(message, triggered ? 2000 : 5000)) {
                if (message.wParam != 0) {
                    return true;
                }
            }
        }
        return false;
    }

    void DropQueuedFrames() {
        PostedMessage message;
        while (callback.Next(message, 0)) {
        }
    }

    platform::CPreviewSurface* Surface() {
        return object->PreviewWindow() != nullptr ? &object->PreviewWindow()->Surface() : nullptr;
    }

    std::vector<uint8_t> buffer;
    bool triggered = false;
};

// What the window shows at (x, y) of a w x h client area, from the frame the
// camera sent (rows in wire order: the camera sends the bottom line first):
// the high byte of each sample, picked by nearest neighbour with rows
// counted from the bottom line, as the bitmap is stored.
uint32_t ShownFromSent(const std::vector<uint8_t>& sent, int bytes, int32_t x, int32_t y, int32_t w,
                       int32_t h) {
    const float gx = static_cast<float>(kImageW) / static_cast<float>(w);
    const float gy = static_cast<float>(kImageH) / static_cast<float>(h);
    const int32_t fromBottom =
        std::min(static_cast<int32_t>(static_cast<float>(h - 1 - y) * gy), kImageH - 1);
    const int32_t sx = std::min(static_cast<int32_t>(static_cast<float>(x) * gx), kImageW - 1);
    const size_t sample = static_cast<size_t>(fromBottom) * kImageW + static_cast<size_t>(sx);
    const uint8_t grey = sent[sample * static_cast<size_t>(bytes) + static_cast<size_t>(bytes - 1)];
    return grey * 0x010101u;
}

// Compares the window's screenshot with the frame camera `port` sent; counts
// mismatches and reports the first few.
int CompareWithSent(uintptr_t window, int32_t w, int32_t h, int bytes, Screenshot* keep = nullptr,
                    int port = 0) {
    Screenshot shot;
    std::string why;
    if (!TakeScreenshot(window, w, h, shot, why)) {
        ADD_FAILURE() << why;
        return -1;
    }
    std::vector<uint8_t> sent(2 * kFrameBytes);
    int width = 0;
    int height = 0;
    int sentBytes = 0;
    const int size = VexlorSim_GetLastFrame(port, sent.data(), static_cast<int>(sent.size()),
                                            &width, &height, &sentBytes);
    if (size <= 0 || width != kImageW || height != kImageH || sentBytes != bytes) {
        ADD_FAILURE() << "sent " << width << "x" << height << "x" << sentBytes;
        return -1;
    }
    int mismatches = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t expected = ShownFromSent(sent, bytes, x, y, w, h);
            if (shot.At(x, y) != expected && mismatches++ < 5) {
                ADD_FAILURE() << w << "x" << h << " at " << x << "," << y << ": " << std::hex
                              << shot.At(x, y) << " instead of " << expected;
            }
        }
    }
    if (keep != nullptr) {
        *keep = std::move(shot);
    }
    return mismatches;
}

struct ScreenCase {
    const char* name;
    Start start;
    int32_t bits;
    bool child;               // else free-standing, sized to the image
    int32_t windowW, windowH; // the child's size
};

TEST_F(PreviewEndToEnd, WindowShowsTheSentFrameForEachStartAndScale) {
    ScreenLock screen;
    if (!ScreenAvailable()) {
        GTEST_SKIP() << "no screen to show windows on";
    }
    const ScreenCase cases[] = {
        {"free-standing, 1 : 1", Start::kPreview, 8, false, 0, 0},
        {"child twice the size: 2 x 2 blocks", Start::kCallBackPreview, 8, true, 2 * kImageW,
         2 * kImageH},
        {"child half the size: every second row and column", Start::kTrigger, 8, true, kImageW / 2,
         kImageH / 2},
        {"16-bit, free-standing", Start::kCallBackPreview, 16, false, 0, 0},
        {"16-bit, child twice the size", Start::kTrigger, 16, true, 2 * kImageW, 2 * kImageH},
    };
    ParentWindow parent(400, 300);
    ASSERT_NE(parent.Handle(), nullptr);
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        triggered = false;
        ASSERT_EQ(Vexlor_SetColorMode(handle, c.bits), 1);
        // The free-standing window takes the image size whatever the rectangle.
        ASSERT_EQ(
            c.child ? Vexlor_SetPreviewWindow(handle, parent.Handle(), 10, 20, c.windowW, c.windowH)
                    : Vexlor_SetPreviewWindow(handle, nullptr, 1, 2, 3, 4),
            1);
        ASSERT_EQ(Begin(c.start), 1);
        platform::CPreviewSurface* surface = Surface();
        ASSERT_NE(surface, nullptr);
        int32_t w = 0;
        int32_t h = 0;
        ASSERT_TRUE(surface->DrawableSize(w, h));
        EXPECT_EQ(w, c.child ? c.windowW : kImageW);
        EXPECT_EQ(h, c.child ? c.windowH : kImageH);
        if (!c.child) {
            EXPECT_TRUE(PlacedCentred(surface->NativeHandle()));
        }
        // Vexlor_Preview announces nothing: the window's count tells.
        for (uint64_t n = 1; n <= 2; ++n) {
            ASSERT_TRUE(c.start == Start::kPreview || NextDelivered());
            ASSERT_TRUE(surface->WaitPresented(n, 5000));
        }
        EXPECT_EQ(CompareWithSent(surface->NativeHandle(), w, h, c.bits / 8), 0);
        EXPECT_EQ(Vexlor_Close(handle), 1);
        EXPECT_EQ(object->PreviewWindow(), nullptr);
        EXPECT_TRUE(DrainErrors().empty());
    }
}

TEST_F(PreviewEndToEnd, SixteenBitSample0x1234IsShownAsGrey0x12) {
    ScreenLock screen;
    if (!ScreenAvailable()) {
        GTEST_SKIP() << "no screen to show windows on";
    }
    ASSERT_EQ(Vexlor_SetColorMode(handle, 16), 1);
    ASSERT_EQ(Vexlor_SetExposureTime(handle, kSixteenBitExposure), 1);
    ASSERT_EQ(Vexlor_SetPreviewWindow(handle, nullptr, 0, 0, 640, 512), 1);
    ASSERT_EQ(Begin(Start::kCallBackPreview), 1);
    ASSERT_TRUE(NextDelivered());
    ASSERT_TRUE(NextDelivered());
    ASSERT_TRUE(Surface()->WaitPresented(2, 5000));
    Screenshot shot;
    ASSERT_EQ(CompareWithSent(Surface()->NativeHandle(), kImageW, kImageH, 2, &shot), 0);
    ASSERT_EQ(Vexlor_Close(handle), 1);
    // The caller's buffer holds the top line first: find the sample there.
    std::optional<std::pair<int32_t, int32_t>> at;
    for (int32_t y = 0; y < kImageH && !at; ++y) {
        for (int32_t x = 0; x < kImageW && !at; ++x) {
            const size_t i = 2 * (static_cast<size_t>(y) * kImageW + static_cast<size_t>(x));
            if (buffer[i] == 0x34 && buffer[i + 1] == 0x12) {
                at.emplace(x, y);
            }
        }
    }
    ASSERT_TRUE(at.has_value()) << "no sample 0x1234 in the frame";
    EXPECT_EQ(shot.At(at->first, at->second), 0x121212u);
}

TEST_F(PreviewEndToEnd, TwoHandlesPreviewAtOnceInWindowsOfTheirOwnClasses) {
    ScreenLock screen;
    if (!ScreenAvailable()) {
        GTEST_SKIP() << "no screen to show windows on";
    }
    // A second camera for a second handle; the first handle is reopened on
    // camera 0 of the new set.
    TearDown();
    Open("3150,3150");
    object->GetGeometry().captureWidth = kImageW;
    object->GetGeometry().captureHeight = kImageH;
    const int32_t second = Vexlor_Initialize(nullptr);
    ASSERT_NE(second, 0);
    ASSERT_EQ(Vexlor_SetDeviceNumber(second, 1), 1);
    std::shared_ptr<CVexlor> other = CSdkChain::Instance().Acquire(second);
    ASSERT_NE(other, nullptr);
    other->GetGeometry().captureWidth = kImageW;
    other->GetGeometry().captureHeight = kImageH;
    ASSERT_EQ(Vexlor_SetColorMode(second, 16), 1);
    ASSERT_EQ(Vexlor_SetPreviewWindow(handle, nullptr, 0, 0, 640, 512), 1);
    ASSERT_EQ(Vexlor_SetPreviewWindow(second, nullptr, 0, 0, 640, 512), 1);

    ASSERT_EQ(Begin(Start::kCallBackPreview), 1);
    ASSERT_EQ(Vexlor_Preview(second), 1);
    const uintptr_t first = Surface()->NativeHandle();
    const uintptr_t next = other->PreviewWindow()->Surface().NativeHandle();
    const std::string firstClass = object->PreviewClassName();
    EXPECT_NE(firstClass, other->PreviewClassName());
    EXPECT_EQ(WindowClassName(first), firstClass);
    EXPECT_EQ(WindowClassName(next), other->PreviewClassName());
    for (const std::string& name : {firstClass, std::string(other->PreviewClassName())}) {
        EXPECT_EQ(name.rfind("VideoRenderer_", 0), 0u) << name;
    }
    // Both are centred, the second in front: each is looked at while it is
    // the one in front, and both keep drawing.
    ASSERT_TRUE(other->PreviewWindow()->Surface().WaitPresented(2, 5000));
    EXPECT_EQ(CompareWithSent(next, kImageW, kImageH, 2, nullptr, 1), 0);
    const uint64_t drawn = Surface()->PresentedFrames();
    ASSERT_TRUE(Surface()->WaitPresented(drawn + 2, 5000));
    EXPECT_EQ(Vexlor_Close(second), 1);
    // The first, now uncovered, shows its own frames.
    ASSERT_TRUE(NextDelivered());
    ASSERT_TRUE(Surface()->WaitPresented(Surface()->PresentedFrames() + 2, 5000));
    EXPECT_EQ(CompareWithSent(first, kImageW, kImageH, 1), 0);
    EXPECT_EQ(Vexlor_Close(handle), 1);
    other.reset();
    Vexlor_Release(second);
    EXPECT_TRUE(DrainErrors().empty());
}

TEST_F(PreviewEndToEnd, WindowClosedByTheUserStopsDrawingWhileFramesGoOnUntilClose) {
    ScreenLock screen;
    if (!ScreenAvailable()) {
        GTEST_SKIP() << "no screen to show windows on";
    }
    ASSERT_EQ(Vexlor_SetPreviewWindow(handle, nullptr, 0, 0, 640, 512), 1);
    for (Start start : {Start::kCallBackPreview, Start::kTrigger}) {
        SCOPED_TRACE(start == Start::kTrigger ? "trigger" : "preview");
        triggered = false;
        ASSERT_EQ(Begin(start), 1);
        platform::CPreviewSurface* surface = Surface();
        ASSERT_TRUE(NextDelivered());
        ASSERT_TRUE(surface->WaitPresented(1, 5000));
        CloseLikeTheUser(surface->NativeHandle());
        int32_t w = 0;
        int32_t h = 0;
        ASSERT_TRUE(WaitUntil([&] { return !surface->DrawableSize(w, h); }, 5000));
        // From now on frames go on being copied into the buffer and
        // announced, without being drawn.
        DropQueuedFrames();
        const uint64_t drawn = surface->PresentedFrames();
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(NextDelivered()) << "frame " << i;
        }
        EXPECT_EQ(surface->PresentedFrames(), drawn);
        ASSERT_EQ(Vexlor_StopPreview(handle), 1);
        std::vector<uint8_t> image(buffer.size());
        ASSERT_EQ(Vexlor_GetImage(handle, image.data(), static_cast<int32_t>(image.size()), 1), 1);
        EXPECT_EQ(image, buffer);
        EXPECT_EQ(Vexlor_Close(handle), 1);
        EXPECT_EQ(object->PreviewWindow(), nullptr);
        EXPECT_TRUE(DrainErrors().empty());
    }
}

TEST_F(PreviewEndToEnd, ParentThatCannotBeUsedFailsWithError4AndHeadlessPreviewDelivers) {
    // A handle that names no window, on every platform.
    const auto bogus = reinterpret_cast<VexlorHwnd>(static_cast<uintptr_t>(0x3FFFFF01));
    ASSERT_EQ(Vexlor_SetPreviewWindow(handle, bogus, 0, 0, 64, 48), 1);
    for (Start start : {Start::kPreview, Start::kCallBackPreview, Start::kTrigger}) {
        EXPECT_EQ(Begin(start), 0);
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{VEXLOR_ERR_WINDOW});
        EXPECT_EQ(object->CaptureMode(), CVexlor::kModeIdle);
    }
#ifndef _WIN32
    // No display: a free-standing preview runs without drawing and frames
    // still reach the port and the buffer; any parent fails.
    ScopedEnvironment headless("DISPLAY", std::nullopt);
    const auto parent = reinterpret_cast<VexlorHwnd>(static_cast<uintptr_t>(0x200001));
    ASSERT_EQ(Vexlor_SetPreviewWindow(handle, parent, 0, 0, 64, 48), 1);
    EXPECT_EQ(Begin(Start::kCallBackPreview), 0);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{VEXLOR_ERR_WINDOW});
    ASSERT_EQ(Vexlor_SetPreviewWindow(handle, nullptr, 0, 0, 640, 512), 1);
    for (Start start : {Start::kCallBackPreview, Start::kTrigger}) {
        triggered = false;
        ASSERT_EQ(Begin(start), 1);
        ASSERT_NE(object->PreviewWindow(), nullptr);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(NextDelivered()) << "frame " << i;
        }
        EXPECT_EQ(Surface()->PresentedFrames(), 0u);
        ASSERT_EQ(Vexlor_StopPreview(handle), 1);
        std::vector<uint8_t> image(buffer.size());
        ASSERT_EQ(Vexlor_GetImage(handle, image.data(), static_cast<int32_t>(image.size()), 1), 1);
        EXPECT_EQ(image, buffer);
        EXPECT_EQ(Vexlor_Close(handle), 1);
        EXPECT_TRUE(DrainErrors().empty());
    }
#endif
}

} // namespace
} // namespace vexlor::test
