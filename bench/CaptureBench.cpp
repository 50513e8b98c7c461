// The capture front end: the monochrome pipeline steps (orientation and the
// copy into the caller's buffer) against two plain frame copies, and the
// preview on the virtual camera against the engine's own frame rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "api/CSdkChain.h"
#include "api/CVexlor.h"
#include "imaging/FramePipeline.h"
#include "sim/SimControl.h"
#include "vexlor/VexlorPort.h"
#include "vexlor/VexlorSim.h"

namespace {

using vexlor::ImageBuffer;
using vexlor::Orientation;

constexpr int64_t kSizes[][2] = {{640, 512}, {5472, 3648}};

// Orientation (row reversal, or mirror and reversal) plus the copy out.
void BM_MonochromeSteps(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    const auto orientation = static_cast<Orientation>(state.range(2));
    ImageBuffer raw;
    ImageBuffer spare;
    raw.Create(width, height, 8);
    spare.Create(width, height, 8);
    std::vector<uint8_t> buffer(raw.ByteSize());
    for (auto _ : state) {
        vexlor::OrientInto(raw, spare, orientation);
        vexlor::CopyRows(spare, 1, buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height);
}

// The budget: two copies of the frame.
void BM_TwoFrameCopies(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> a(bytes), b(bytes), c(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        std::memcpy(c.data(), b.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height);
}

void SizeArgs(benchmark::internal::Benchmark* b, bool withOrientation) {
    for (const auto& size : kSizes) {
        if (withOrientation) {
            b->Args({size[0], size[1], static_cast<int64_t>(Orientation::kReverseRows)});
            b->Args({size[0], size[1], static_cast<int64_t>(Orientation::kMirrorAndReverse)});
        } else {
            b->Args({size[0], size[1]});
        }
    }
}

BENCHMARK(BM_MonochromeSteps)->Apply([](auto* b) { SizeArgs(b, true); });
BENCHMARK(BM_TwoFrameCopies)->Apply([](auto* b) { SizeArgs(b, false); });

// A handle on the virtual namesake camera, opened, in a settings store and
// device table of its own.
struct BenchCamera {
    explicit BenchCamera(bool paced) {
        const std::string pid = std::to_string(getpid());
        setenv("VEXLOR_SHM_NAME", ("vexlor-capture-bench-" + pid).c_str(), 1);
        char dir[] = "/tmp/vexlor-capture-bench-XXXXXX";
        if (mkdtemp(dir) != nullptr) {
            configHome = dir;
            setenv("XDG_CONFIG_HOME", dir, 1);
        }
        VexlorSim_Configure("3150");
        vexlor::sim::SetPacing(0, paced);
        port = VexlorPort_Create();
        handle = Vexlor_Initialize(nullptr);
        object = vexlor::CSdkChain::Instance().Acquire(handle);
        if (object != nullptr) {
            object->Engine()->Open(0);
            object->GetCameraSettings().exposure = 92; // 9.2 ms + readout: 100 fps
            object->GetCameraSettings().exposureSeconds = 0.0092;
            object->GetCameraSettings().globalGain = 64;
            object->SetCaptureFormat(0, 0);
            object->SetWaitTime(0);
        }
    }
    ~BenchCamera() {
        object.reset();
        Vexlor_Release(handle);
        VexlorPort_Destroy(port);
        VexlorSim_Configure(nullptr);
        if (!configHome.empty()) {
            std::string command = "rm -rf '" + configHome + "'";
            [[maybe_unused]] int ignored = std::system(command.c_str());
        }
    }
    VexlorHwnd Window() const { return reinterpret_cast<VexlorHwnd>(port); }

    std::string configHome;
    VexlorPort* port = nullptr;
    int32_t handle = 0;
    std::shared_ptr<vexlor::CVexlor> object;
};

// Frames the engine puts into its ring per second with nobody reading them.
void BM_EngineRawRate(benchmark::State& state) {
    BenchCamera camera(state.range(0) != 0);
    vexlor::CVexlorD3E7Base& engine = *camera.object->Engine();
    Vexlor_SnapShot(camera.handle, nullptr, 0, 1); // prepares the camera and the buffers
    uint64_t frames = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        engine.StartCapture(0);
        const uint64_t before = engine.Statistics().frames;
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        frames += engine.Statistics().frames - before;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        engine.StopCapture();
    }
    state.counters["fps"] = static_cast<double>(frames) / seconds;
}

// Frames per second a bare reader of the engine gets: WaitFrame and
// GetLatestImage into a buffer, nothing else.
void BM_EngineReadRate(benchmark::State& state) {
    BenchCamera camera(state.range(0) != 0);
    vexlor::CVexlorD3E7Base& engine = *camera.object->Engine();
    Vexlor_SnapShot(camera.handle, nullptr, 0, 1);
    std::vector<uint8_t> buffer(engine.FrameSize());
    uint64_t frames = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        engine.StartCapture(0);
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) {
            if (engine.WaitFrame(3000) == 3) {
                engine.GetLatestImage(buffer.data(), 0, 0, 0, 1);
                ++frames;
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        engine.StopCapture();
    }
    state.counters["fps"] = static_cast<double>(frames) / seconds;
}

// The preview with a callback port and a caller buffer: frames delivered per
// second, and the share of the engine's frames of the same run delivered.
void BM_PreviewDelivery(benchmark::State& state) {
    BenchCamera camera(state.range(0) != 0);
    camera.object->SetWaitTime(static_cast<int32_t>(state.range(1)));
    vexlor::CVexlorD3E7Base& engine = *camera.object->Engine();
    std::vector<uint8_t> buffer(640 * 512);
    uint64_t delivered = 0;
    uint64_t made = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        Vexlor_CallBackPreview(camera.handle, camera.Window(), buffer.data(),
                               static_cast<int32_t>(buffer.size()), 1);
        // Counted from the first frame, so the start does not count.
        VexlorMessage message;
        while (VexlorPort_Wait(camera.port, &message, 3000) == 1 && message.wParam == 0) {
        }
        const uint64_t before = engine.Statistics().frames;
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(5);
        auto count = [&](const VexlorMessage& m) {
            if (m.message == WM_CAMERA_FRAME && m.wParam != 0) {
                ++delivered;
            }
        };
        while (std::chrono::steady_clock::now() < end) {
            if (VexlorPort_Wait(camera.port, &message, 100) == 1) {
                count(message);
            }
        }
        // The frames made until the stop, against those delivered until then
        // (at most the one in hand at the stop is lost).
        Vexlor_StopPreview(camera.handle);
        made += engine.Statistics().frames - before;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        while (VexlorPort_Peek(camera.port, &message) == 1) {
            count(message);
        }
    }
    state.counters["fps"] = static_cast<double>(delivered) / seconds;
    state.counters["engine_fps"] = static_cast<double>(made) / seconds;
    state.counters["delivered_share"] =
        made != 0 ? static_cast<double>(delivered) / static_cast<double>(made) : 0.0;
}

// Argument: 0 unpaced, 1 paced (100 fps). Every run is one measurement of
// seconds, on one camera.
BENCHMARK(BM_EngineRawRate)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineReadRate)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
// Arguments: paced, wait time (ms).
BENCHMARK(BM_PreviewDelivery)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
