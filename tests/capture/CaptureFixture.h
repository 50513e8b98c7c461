// A handle on the virtual namesake camera, opened, with the engine's camera
// defaults, its own device table and settings store, a notification window
// for errors and a callback window for frames.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "api/CSdkChain.h"
#include "api/CVexlor.h"
#include "sim/SimControl.h"
#include "support/ScopedSettingsStore.h"
#include "support/TestEnvironment.h"
#include "support/TestWindow.h"
#include "vexlor/VexlorSim.h"

namespace vexlor::test {

inline constexpr int32_t kWidth = 640;
inline constexpr int32_t kHeight = 512;
inline constexpr int32_t kFrameBytes = kWidth * kHeight;

class CaptureFixture : public testing::Test {
protected:
    // paced: the camera keeps its frame period (else frames come as fast as
    // they are read).
    void Open(const char* cameras = "3150", bool paced = false) {
        ASSERT_GE(VexlorSim_Configure(cameras), 1);
        ASSERT_TRUE(sim::SetPacing(0, paced));
        handle = Vexlor_Initialize(errors.Handle());
        ASSERT_NE(handle, 0);
        object = CSdkChain::Instance().Acquire(handle);
        ASSERT_NE(object, nullptr);
        CVexlorD3E7Base& e = *object->Engine();
        ASSERT_NE(e.Open(0), 0);
        CameraDefaults defaults;
        defaults.gain = e.GetGainDefault();
        defaults.colorGain = e.GetColorGainDefault();
        defaults.exposure = e.GetExposureTimeDefault();
        defaults.mirrorV = e.GetMirrorVDefault();
        defaults.mirrorH = e.GetMirrorHDefault();
        defaults.hasRealExposureTime = e.HasRealExposureTime() != 0;
        e.GetRealExposureTimeDefault(&defaults.realExposure);
        object->LoadDeviceSettings(0, defaults);
        if (!keepStoredFormat) {
            object->SetCaptureFormat(0, 0);
        }
        // No preview window: these tests are about frames, and the shared
        // test display belongs to the preview window's screenshot tests.
        ASSERT_EQ(object->SetPreviewWindow(nullptr, 0, 0, 0, 0), 1);
        DrainErrors();
    }
    void SetUp() override { Open(); }
    void TearDown() override {
        object.reset();
        if (handle != 0) {
            Vexlor_Release(handle);
        }
        VexlorSim_Configure(nullptr);
    }

    // The error stack, newest first, emptied.
    std::vector<int32_t> DrainErrors() {
        std::vector<int32_t> codes;
        for (int32_t code = Vexlor_GetLastError(handle); code != 0;
             code = Vexlor_GetLastError(handle)) {
            codes.push_back(code);
        }
        return codes;
    }
    // The next frame message on the callback window; false after the time.
    bool NextFrame(PostedMessage& out, int timeoutMs = 5000) {
        while (callback.Next(out, timeoutMs)) {
            if (out.message == WM_CAMERA_FRAME) {
                return true;
            }
        }
        return false;
    }
    // The camera's last frame as it sent it.
    static std::vector<uint8_t> LastSentFrame() {
        std::vector<uint8_t> frame(2 * kFrameBytes);
        int width = 0;
        int height = 0;
        int bytes = 0;
        const int size = VexlorSim_GetLastFrame(0, frame.data(), static_cast<int>(frame.size()),
                                                &width, &height, &bytes);
        frame.resize(size > 0 ? static_cast<size_t>(size) : 0);
        return frame;
    }
    static bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Open keeps the colour mode loaded from the settings store (else 8-bit
    // monochrome).
    bool keepStoredFormat = false;
    ScopedDeviceTableName table;
    ScopedSettingsStore store;
    TestWindow errors;
    TestWindow callback;
    int32_t handle = 0;
    std::shared_ptr<CVexlor> object;
};

} // namespace vexlor::test
