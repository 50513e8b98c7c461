// Camera settings changed and read from the application's thread while the
// capture thread runs a preview or trigger loop with automatic exposure and
// gain: the loop's pipeline and the exports share exposure, gains, mirrors,
// the capture window and the colour mode. Run under ThreadSanitizer these
// tests report any access to them that is not ordered with the loop's.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "capture/CaptureFixture.h"

namespace vexlor::test {
namespace {

class SettingsWhileCapturing : public CaptureFixture {
protected:
    // A second thread calls every getter and setter of the shared settings
    // in turn, for the given time, with values that swing the picture
    // between dark and saturated so that the automatic exposure and gain
    // keep acting; pulse, when set, runs on every pass. This thread counts
    // the frames that arrive meanwhile (the callback window's messages come
    // to the thread that made it) and returns their number.
    int HammerSettings(std::chrono::milliseconds duration, const std::function<void()>& pulse) {
        CVexlorD3E7Base& e = *object->Engine();
        const int32_t exposureMin = e.GetExposureTimeMin();
        const int32_t exposureMax = std::min(e.GetExposureTimeMax(), 2000);
        const int32_t gainMin = e.GetGainMin();
        const int32_t gainMax = e.GetGainMax();
        const int32_t colourMin = e.GetColorGainMin();
        const int32_t colourMax = e.GetColorGainMax();
        std::atomic<bool> done{false};
        int32_t sink = 0;
        std::thread hammer([&] {
            int32_t ok = 0;
            for (int pass = 0; !done.load(); ++pass) {
                const bool high = pass % 2 == 0;
                if (pulse) {
                    pulse();
                }
                // Auto iris: exposure on even passes, gain on odd ones.
                Vexlor_SetAutoIris(handle, high ? 1 : 2);
                sink += Vexlor_GetAutoIris(handle, &ok);
                Vexlor_SetExposureTime(handle, high ? exposureMax : exposureMin);
                sink += Vexlor_GetExposureTime(handle, &ok);
                Vexlor_SetRealExposureTime(handle, (high ? exposureMin : exposureMax) * 100);
                sink += Vexlor_GetRealExposureTime(handle, &ok);
                Vexlor_SetExposureTimeEx(handle, high ? 0.15 : 0.0005);
                sink += static_cast<int32_t>(Vexlor_GetExposureTimeEx(handle, &ok) * 1000.0);
                Vexlor_SetGlobalGain(handle, high ? gainMax : gainMin);
                sink += Vexlor_GetGlobalGain(handle, &ok);
                Vexlor_SetColorGainRed(handle, high ? colourMin : colourMax);
                sink += Vexlor_GetColorGainRed(handle, &ok);
                sink += Vexlor_GetFilterValue(handle, FILTER_GAIN_MODE, &ok);
                Vexlor_SetMirrorH(handle, high ? 1 : 0);
                Vexlor_SetMirrorV(handle, high ? 0 : 1);
                sink += Vexlor_GetMirrorH(handle) + Vexlor_GetMirrorV(handle);
                // The window and the colour mode the loop captures with.
                Vexlor_SetCaptureWindowEx(handle, kWidth, 0, kWidth, kHeight, 0, kHeight);
                int32_t w = 0;
                int32_t h = 0;
                int32_t x = 0;
                int32_t y = 0;
                int32_t tw = 0;
                int32_t th = 0;
                Vexlor_GetCaptureWindowEx(handle, &tw, &x, &w, &th, &y, &h);
                sink += w + h + x + y + tw + th + Vexlor_Width(handle) + Vexlor_Height(handle);
                Vexlor_SetColorMode(handle, 8);
                sink += Vexlor_GetColorMode(handle);
                Vexlor_SetSubSample(handle, 0);
                sink += Vexlor_GetSubSample(handle);
                Vexlor_SetWaitTime(handle, high ? 0 : 1);
                sink += Vexlor_GetWaitTime(handle);
            }
        });
        int frames = 0;
        PostedMessage message;
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            if (NextFrame(message, 50) && message.wParam != 0) {
                ++frames;
            }
        }
        done.store(true);
        hammer.join();
        EXPECT_NE(sink, -1); // keeps the reads
        return frames;
    }
};

TEST_F(SettingsWhileCapturing, PreviewWithAutoIris) {
    ASSERT_EQ(Vexlor_SetAutoIris(handle, 1), 1);
    ASSERT_EQ(Vexlor_CallBackPreview(handle, callback.Handle(), nullptr, 0, 1), 1);
    EXPECT_GT(HammerSettings(std::chrono::milliseconds(1500), nullptr), 0);
    // Automatic exposure still acts: a saturating exposure comes down.
    CVexlorD3E7Base& e = *object->Engine();
    const int32_t high = std::min(e.GetExposureTimeMax(), 2000);
    ASSERT_EQ(Vexlor_SetAutoIris(handle, 1), 1);
    // The hammering leaves the gain at either extreme: at the highest the
    // picture saturates for certain.
    ASSERT_EQ(Vexlor_SetGlobalGain(handle, e.GetGainMax()), 1);
    ASSERT_EQ(Vexlor_SetExposureTime(handle, high), 1);
    int32_t ok = 0;
    EXPECT_TRUE(WaitUntil([&] { return Vexlor_GetExposureTime(handle, &ok) < high; }, 10000));
    ASSERT_EQ(Vexlor_StopPreview(handle), 1);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{});
}

TEST_F(SettingsWhileCapturing, TriggerWithAutoIris) {
    ASSERT_EQ(Vexlor_SetAutoIris(handle, 2), 1);
    ASSERT_EQ(Vexlor_Trigger(handle, callback.Handle(), nullptr, 0, 1), 1);
    // Pulses before the loop arms its transfer are not taken.
    ASSERT_TRUE(WaitUntil([&] { return object->Engine()->TransferThreadRunning(); }, 5000));
    EXPECT_GT(HammerSettings(std::chrono::milliseconds(1500), [] { VexlorSim_Trigger(0); }), 0);
    ASSERT_EQ(Vexlor_StopPreview(handle), 1);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{});
}

} // namespace
} // namespace vexlor::test
