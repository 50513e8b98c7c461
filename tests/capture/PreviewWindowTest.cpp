// The preview window: what each colour mode draws and how (into a recording
// surface), and what reaches the screen (screenshots of real windows, skipped
// where no screen can be shown).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/CSdkChain.h"
#include "api/CVexlor.h"
#include "capture/CPreviewWindow.h"
#include "support/PreviewScreen.h"
#include "support/TestEnvironment.h"

namespace vexlor::capture {
namespace {

// ---- Frames ----

// The six output images of the colour modes and displayImage.
struct Frames {
    std::array<ImageBuffer, 6> output;
    ImageBuffer display;
    PreviewImages Images() {
        PreviewImages images;
        for (size_t i = 0; i < output.size(); ++i) {
            images.output[i] = &output[i];
        }
        images.display = &display;
        return images;
    }
};

constexpr std::array<int32_t, 6> kModeBits{8, 16, 24, 32, 48, 64};

// The colour (0xRRGGBB) the test frames show at (x, y), top line y = 0.
uint32_t Expected(int32_t mode, int32_t x, int32_t y) {
    const auto v = static_cast<uint32_t>((y * 8 + x) & 0xFF);
    if (mode <= 1) {
        return v * 0x010101u;
    }
    return (((v + 100) & 0xFF) << 16) | (((v * 3) & 0xFF) << 8) | v;
}

// Fills the output image of the mode so that it shows Expected(); deep
// samples carry noise in their low bytes, 32- and 64-bit pixels in the
// fourth channel. Memory row 0 is the top line.
void MakeFrame(Frames& frames, int32_t mode, int32_t width, int32_t height) {
    ImageBuffer& image = frames.output[static_cast<size_t>(mode)];
    ASSERT_EQ(image.Create(width, height, kModeBits[static_cast<size_t>(mode)]), 1);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = image.Row(y);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t c = Expected(mode, x, y);
            const uint8_t bgr[3] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                    static_cast<uint8_t>(c >> 16)};
            switch (mode) {
            case 0:
                p[x] = bgr[0];
                break;
            case 1:
                p[2 * x] = 0x34;
                p[2 * x + 1] = bgr[0];
                break;
            case 2:
            case 3:
                std::memcpy(p + x * (mode + 1), bgr, 3);
                if (mode == 3) {
                    p[x * 4 + 3] = 0xA5;
                }
                break;
            default: {
                const int bytes = mode == 4 ? 6 : 8;
                for (int c2 = 0; c2 < bytes / 2; ++c2) {
                    p[x * bytes + 2 * c2] = 0x5A;
                    p[x * bytes + 2 * c2 + 1] = c2 < 3 ? bgr[c2] : 0xFF;
                }
            }
            }
        }
    }
}

// ---- A surface that records what is drawn ----

struct Drawn {
    bool topDown = false;
    const void* memory = nullptr; // the pixel memory handed over
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> shown; // 0xRRGGBB, top line first
};

uint32_t PixelOf(const platform::BlitSurface& s, int32_t x, int32_t memoryRow) {
    const uint8_t* p = s.memory->pixels + static_cast<size_t>(memoryRow) * s.pitch;
    if (s.header->bitCount == 8) {
        const RgbQuad q = s.palette[p[x]];
        return (uint32_t{q.red} << 16) | (uint32_t{q.green} << 8) | q.blue;
    }
    p += 3 * x;
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

class RecordingSurface final : public platform::CPreviewSurface {
public:
    RecordingSurface(std::vector<Drawn>& log, int32_t width, int32_t height)
        : log_(log), width_(width), height_(height) {}
    bool visible = true;
    bool DrawableSize(int32_t& width, int32_t& height) override {
        width = width_;
        height = height_;
        return visible;
    }
    void PresentTopDown(const platform::BlitSurface& image) override { Record(image, true); }
    void PresentBottomUp(const platform::BlitSurface& image) override { Record(image, false); }
    uintptr_t NativeHandle() const override { return 0; }
    uint64_t PresentedFrames() const override { return log_.size(); }
    bool WaitPresented(uint64_t count, int) override { return log_.size() >= count; }

private:
    void Record(const platform::BlitSurface& s, bool topDown) {
        Drawn d;
        d.topDown = topDown;
        d.width = s.header->width;
        d.height = s.header->height;
        d.memory = s.memory;
        for (int32_t y = 0; y < d.height; ++y) {
            for (int32_t x = 0; x < d.width; ++x) {
                d.shown.push_back(PixelOf(s, x, topDown ? y : d.height - 1 - y));
            }
        }
        log_.push_back(std::move(d));
    }
    std::vector<Drawn>& log_;
    int32_t width_;
    int32_t height_;
};

const void* MemoryOf(ImageBuffer& image) {
    return &image.Memory();
}

TEST(PreviewDraw, EachColourModeShowsTheSamePictureOneToOneOrThroughDisplayImage) {
    for (int32_t mode = 0; mode < 6; ++mode) {
        std::vector<Drawn> log;
        auto window = CPreviewWindow::ForSurface(std::make_unique<RecordingSurface>(log, 7, 5));
        Frames frames;
        MakeFrame(frames, mode, 7, 5);
        window->DrawFrame(mode, frames.Images());
        ASSERT_EQ(log.size(), 1u) << mode;
        // The 16-bit mode always goes through displayImage; the others are
        // drawn 1 : 1 from rawImage8 or rgbImage24.
        const bool oneToOne = mode != 1;
        EXPECT_EQ(log[0].topDown, oneToOne) << mode;
        const void* expectedImage = !oneToOne   ? MemoryOf(frames.display)
                                    : mode == 0 ? MemoryOf(frames.output[0])
                                                : MemoryOf(frames.output[2]);
        EXPECT_EQ(log[0].memory, expectedImage) << mode;
        for (int32_t y = 0; y < 5; ++y) {
            for (int32_t x = 0; x < 7; ++x) {
                ASSERT_EQ(log[0].shown[static_cast<size_t>(y * 7 + x)], Expected(mode, x, y))
                    << "mode " << mode << " at " << x << "," << y;
            }
        }
    }
}

TEST(PreviewDraw, ScaledFramesReuseDisplayImageAndHiddenWindowsDrawNothing) {
    std::vector<Drawn> log;
    auto surface = std::make_unique<RecordingSurface>(log, 14, 10);
    RecordingSurface* raw = surface.get();
    auto window = CPreviewWindow::ForSurface(std::move(surface));
    Frames frames;
    MakeFrame(frames, 2, 7, 5);
    window->DrawFrame(2, frames.Images());
    const uint8_t* displayPixels = frames.display.Pixels();
    window->DrawFrame(2, frames.Images());
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[1].topDown);
    EXPECT_EQ(frames.display.Width(), 14);
    EXPECT_EQ(frames.display.BitsPerPixel(), 24);
    EXPECT_EQ(frames.display.Pixels(), displayPixels) << "re-created without a size change";
    for (int32_t y = 0; y < 10; ++y) {
        for (int32_t x = 0; x < 14; ++x) {
            ASSERT_EQ(log[1].shown[static_cast<size_t>(y * 14 + x)], Expected(2, x / 2, y / 2));
        }
    }
    // A mode of other depth re-creates it as 8-bit grey.
    MakeFrame(frames, 0, 7, 5);
    window->DrawFrame(0, frames.Images());
    EXPECT_EQ(frames.display.BitsPerPixel(), 8);
    raw->visible = false;
    window->DrawFrame(0, frames.Images());
    EXPECT_EQ(log.size(), 3u);
    // Unknown modes and missing frames are skipped.
    raw->visible = true;
    window->DrawFrame(6, frames.Images());
    window->DrawFrame(-1, frames.Images());
    Frames empty;
    window->DrawFrame(2, empty.Images());
    EXPECT_EQ(log.size(), 3u);
}

TEST(PreviewDraw, SixteenBitFramesFillAnUnsizedRawImage8) {
    // Capture preparation sizes rawImage8 only for the modes that read raw
    // frames into it; the 16-bit mode's grey image is sized by the drawing.
    std::vector<Drawn> log;
    auto window = CPreviewWindow::ForSurface(std::make_unique<RecordingSurface>(log, 3, 2));
    Frames frames;
    MakeFrame(frames, 1, 3, 2);
    ASSERT_EQ(frames.output[0].Create(9, 9, 8), 1); // stale size of an earlier mode
    window->DrawFrame(1, frames.Images());
    EXPECT_EQ(frames.output[0].Width(), 3);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].shown[0], 0x000000u);
    EXPECT_EQ(log[0].shown[5], Expected(1, 2, 1));
}

// ---- Real windows ----

class PreviewScreen : public ::testing::Test {
protected:
    test::ScreenLock screen_;

    void SetUp() override {
        if (!test::ScreenAvailable()) {
            GTEST_SKIP() << "no screen to show windows on";
        }
    }

    // Draws the frame and compares the window's screenshot with the picture
    // scaled by nearest neighbour.
    static void ExpectOnScreen(CPreviewWindow& window, int32_t mode, int32_t imageW, int32_t imageH,
                               const PreviewImages& images) {
        int32_t w = 0;
        int32_t h = 0;
        ASSERT_TRUE(window.Surface().DrawableSize(w, h));
        const uint64_t before = window.Surface().PresentedFrames();
        window.DrawFrame(mode, images);
        ASSERT_TRUE(window.Surface().WaitPresented(before + 1, 5000));
        test::Screenshot shot;
        std::string why;
        ASSERT_TRUE(test::TakeScreenshot(window.Surface().NativeHandle(), w, h, shot, why)) << why;
        const float gx = static_cast<float>(imageW) / static_cast<float>(w);
        const float gy = static_cast<float>(imageH) / static_cast<float>(h);
        int mismatches = 0;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                // Rows are picked counting from the bottom line, as the
                // bitmap is stored; 1 : 1 and whole multiples show every
                // pixel in place.
                const int32_t fromBottom =
                    std::min(static_cast<int32_t>(static_cast<float>(h - 1 - y) * gy), imageH - 1);
                const auto sx = static_cast<int32_t>(static_cast<float>(x) * gx);
                const int32_t sy = imageH - 1 - fromBottom;
                if (shot.At(x, y) != Expected(mode, sx, sy) && mismatches++ < 5) {
                    ADD_FAILURE() << "mode " << mode << " " << w << "x" << h << " at " << x << ","
                                  << y << ": " << std::hex << shot.At(x, y) << " instead of "
                                  << Expected(mode, sx, sy);
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
};

TEST_F(PreviewScreen, FreeStandingWindowHasTheImageSizeAndShowsTheFrameUpright) {
    Frames frames;
    MakeFrame(frames, 2, 160, 120);
    // The rectangle only asks for a window; its size is the image's.
    auto window = CPreviewWindow::Create(this, PreviewPlacement{nullptr, 1, 2, 3, 4}, 160, 120);
    ASSERT_NE(window, nullptr);
    int32_t w = 0;
    int32_t h = 0;
    ASSERT_TRUE(window->Surface().DrawableSize(w, h));
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
    EXPECT_TRUE(test::PlacedCentred(window->Surface().NativeHandle()));
    ExpectOnScreen(*window, 2, 160, 120, frames.Images());
}

TEST_F(PreviewScreen, SixteenBitSampleIsShownAsItsHighByte) {
    Frames frames;
    MakeFrame(frames, 1, 160, 120);
    // Expected(1, 2, 2) is grey 0x12: the sample there is 0x1234.
    ASSERT_EQ(frames.output[1].Row(2)[5], 0x12);
    ASSERT_EQ(frames.output[1].Row(2)[4], 0x34);
    auto window = CPreviewWindow::Create(this, PreviewPlacement{}, 160, 120);
    ASSERT_NE(window, nullptr);
    ExpectOnScreen(*window, 1, 160, 120, frames.Images());
}

struct ChildCase {
    int32_t mode;
    int32_t imageW, imageH, windowW, windowH;
};

TEST_F(PreviewScreen, ChildWindowsShowTheFrameScaledToTheirSize) {
    const ChildCase cases[] = {
        {0, 40, 30, 80, 60}, // twice: 2 x 2 blocks
        {3, 80, 60, 40, 30}, // half: every second row and column
        {5, 50, 40, 50, 40}, // 1 : 1 in a child
        {4, 30, 20, 70, 50}, // uneven
    };
    test::ParentWindow parent(300, 200);
    ASSERT_NE(parent.Handle(), nullptr);
    for (const ChildCase& c : cases) {
        Frames frames;
        MakeFrame(frames, c.mode, c.imageW, c.imageH);
        auto window = CPreviewWindow::Create(
            this, PreviewPlacement{parent.Handle(), 10, 20, c.windowW, c.windowH}, c.imageW,
            c.imageH);
        ASSERT_NE(window, nullptr);
        ExpectOnScreen(*window, c.mode, c.imageW, c.imageH, frames.Images());
    }
}

TEST_F(PreviewScreen, TwoPreviewsAtOnceHaveTheirOwnClassesAndPictures) {
    int ownerA = 0;
    int ownerB = 0;
    Frames a;
    Frames b;
    MakeFrame(a, 2, 160, 120);
    MakeFrame(b, 0, 160, 120);
    auto first = CPreviewWindow::Create(&ownerA, PreviewPlacement{}, 160, 120);
    auto second = CPreviewWindow::Create(&ownerB, PreviewPlacement{}, 160, 120);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STRNE(first->ClassName(), second->ClassName());
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "VideoRenderer_%08x_",
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&ownerA)));
    EXPECT_EQ(std::string(first->ClassName()).rfind(prefix, 0), 0u) << first->ClassName();
    EXPECT_EQ(std::strlen(first->ClassName()), std::strlen(prefix) + 8);
    EXPECT_EQ(test::WindowClassName(first->Surface().NativeHandle()), first->ClassName());
    EXPECT_EQ(test::WindowClassName(second->Surface().NativeHandle()), second->ClassName());
    // Both are centred, one on top of the other: each is looked at while it
    // is the one in front.
    ExpectOnScreen(*second, 0, 160, 120, b.Images());
    second.reset();
    ExpectOnScreen(*first, 2, 160, 120, a.Images());
}

TEST_F(PreviewScreen, WindowClosedByTheUserStopsDrawingWhileFramesGoOn) {
    Frames frames;
    MakeFrame(frames, 2, 160, 120);
    auto window = CPreviewWindow::Create(this, PreviewPlacement{}, 160, 120);
    ASSERT_NE(window, nullptr);
    window->DrawFrame(2, frames.Images());
    ASSERT_TRUE(window->Surface().WaitPresented(1, 5000));
    test::CloseLikeTheUser(window->Surface().NativeHandle());
    int32_t w = 0;
    int32_t h = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (window->Surface().DrawableSize(w, h) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(window->Surface().DrawableSize(w, h));
    const uint64_t presented = window->Surface().PresentedFrames();
    for (int i = 0; i < 20; ++i) {
        window->DrawFrame(2, frames.Images());
    }
    EXPECT_EQ(window->Surface().PresentedFrames(), presented);
    window.reset(); // tearing down a window that is gone is fine
}

TEST_F(PreviewScreen, ChildWhoseParentIsDestroyedStopsDrawing) {
    Frames frames;
    MakeFrame(frames, 2, 40, 30);
    auto parent = std::make_unique<test::ParentWindow>(200, 100);
    ASSERT_NE(parent->Handle(), nullptr);
    auto window =
        CPreviewWindow::Create(this, PreviewPlacement{parent->Handle(), 0, 0, 80, 60}, 40, 30);
    ASSERT_NE(window, nullptr);
    window->DrawFrame(2, frames.Images());
    ASSERT_TRUE(window->Surface().WaitPresented(1, 5000));
    // Frames keep coming while the application destroys its window; drawing
    // into the vanished child must neither fail the process nor go on.
    parent.reset();
    int32_t w = 0;
    int32_t h = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (window->Surface().DrawableSize(w, h) && std::chrono::steady_clock::now() < deadline) {
        window->DrawFrame(2, frames.Images());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(window->Surface().DrawableSize(w, h));
    window->DrawFrame(2, frames.Images());
}

TEST(PreviewWindow, NoWindowIsMadeForAnEmptyPlacementAndAParentThatIsNoWindowFails) {
    EXPECT_EQ(CPreviewWindow::Create(nullptr, PreviewPlacement{nullptr, 0, 0, 0, 0}, 64, 48),
              nullptr);
    // A handle that names no window (and, headless, any parent) fails.
    const auto bogus = reinterpret_cast<VexlorHwnd>(static_cast<uintptr_t>(0x3FFFFF01));
    EXPECT_EQ(CPreviewWindow::Create(nullptr, PreviewPlacement{bogus, 0, 0, 64, 48}, 64, 48),
              nullptr);
}

#ifndef _WIN32
TEST(PreviewWindow, HeadlessPreviewRunsWithoutDrawingAndAParentFails) {
    test::ScopedEnvironment headless("DISPLAY", std::nullopt);
    auto window = CPreviewWindow::Create(nullptr, PreviewPlacement{}, 64, 48);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Surface().NativeHandle(), 0u);
    int32_t w = 0;
    int32_t h = 0;
    EXPECT_FALSE(window->Surface().DrawableSize(w, h));
    Frames frames;
    MakeFrame(frames, 2, 64, 48);
    window->DrawFrame(2, frames.Images());
    EXPECT_EQ(window->Surface().PresentedFrames(), 0u);
    EXPECT_TRUE(frames.display.Empty());
    const auto parent = reinterpret_cast<VexlorHwnd>(static_cast<uintptr_t>(0x200001));
    EXPECT_EQ(CPreviewWindow::Create(nullptr, PreviewPlacement{parent, 0, 0, 64, 48}, 64, 48),
              nullptr);
}
#endif

// ---- The CVexlor entries ----

TEST(PreviewEntries, SetPreviewWindowStoresThePlacementForTheNextStart) {
    const int32_t handle = Vexlor_Initialize(nullptr);
    ASSERT_NE(handle, 0);
    const auto parent = reinterpret_cast<VexlorHwnd>(static_cast<uintptr_t>(0x1234));
    EXPECT_EQ(Vexlor_SetPreviewWindow(handle, parent, 1, 2, 300, 400), 1);
    {
        std::shared_ptr<CVexlor> object = CSdkChain::Instance().Acquire(handle);
        ASSERT_NE(object, nullptr);
        const PreviewPlacement& p = object->PreviewPlacement();
        EXPECT_EQ(p.parent, parent);
        EXPECT_EQ(p.left, 1);
        EXPECT_EQ(p.top, 2);
        EXPECT_EQ(p.right, 300);
        EXPECT_EQ(p.bottom, 400);
        EXPECT_EQ(object->PreviewWindow(), nullptr) << "nothing is made by the setter";
    }
    EXPECT_EQ(Vexlor_SetPreviewWindow(handle + 1000, nullptr, 0, 0, 0, 0), 0);
    Vexlor_Release(handle);
}

TEST(PreviewEntries, StartMakesCloseTearsDownAndDrawingUsesTheColourMode) {
    test::ScreenLock screen;
    CVexlor object;
    object.Setup(nullptr); // the images; colour mode 1, the first-use default
    EXPECT_EQ(object.PreviewPlacement().right, 640);
    EXPECT_EQ(object.SetPreviewWindow(nullptr, 0, 0, 0, 0), 1);
    EXPECT_TRUE(object.CreatePreviewWindow());
    EXPECT_EQ(object.PreviewWindow(), nullptr);
    EXPECT_STREQ(object.PreviewClassName(), "");

    object.SetPreviewWindow(nullptr, 0, 0, 640, 512);
    if (!object.CreatePreviewWindow()) {
        // Only where windows cannot be shown at all (Wine without a display);
        // headless Linux previews without a window instead.
        ASSERT_FALSE(test::ScreenAvailable());
        GTEST_SKIP() << "no screen to show windows on";
    }
    ASSERT_NE(object.PreviewWindow(), nullptr);
    const std::string firstClass = object.PreviewClassName();
    EXPECT_EQ(firstClass.rfind("VideoRenderer_", 0), 0u);
    // A new start replaces the window with one of a new class.
    ASSERT_TRUE(object.CreatePreviewWindow());
    EXPECT_NE(firstClass, object.PreviewClassName());

    // Colour mode 1: rawImage16 of the capture size, shown through rawImage8
    // 1 : 1.
    ASSERT_EQ(object.Image(kRawImage16)->Create(640, 512, 16), 1);
    platform::CPreviewSurface& surface = object.PreviewWindow()->Surface();
    int32_t w = 0;
    int32_t h = 0;
    if (surface.DrawableSize(w, h)) {
        object.DrawPreviewFrame();
        EXPECT_TRUE(surface.WaitPresented(1, 5000));
        object.SizePreviewDisplay();
        EXPECT_EQ(object.Image(kDisplayImage)->Width(), w);
        EXPECT_EQ(object.Image(kDisplayImage)->BitsPerPixel(), 8);
    } else {
        object.DrawPreviewFrame(); // headless: nothing to draw into
    }
    object.DestroyPreviewWindow();
    EXPECT_EQ(object.PreviewWindow(), nullptr);
    EXPECT_STREQ(object.PreviewClassName(), "");
    object.DrawPreviewFrame();
}

} // namespace
} // namespace vexlor::capture
