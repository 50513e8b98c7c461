// The camera engine's transfer thread against the virtual camera without
// pacing: frames per second of continuous 640 x 512 capture and bytes per
// second of 5472 x 3648 capture (the benchmark model), with a consumer that
// waits for every frame and one that also copies it out, each next to the
// controller reading the same frames on one thread with no ring and no
// consumer (the rate the camera and the transport allow; that thread takes
// the transfer thread's priority, and SimBench.cpp has the camera alone into
// one buffer and into four in turn); heap allocations
// per frame on both paths (the engine adds none: the counts are the
// transport's and the virtual camera's); and, with the camera paced like the
// real one, the latency from the camera's last byte of a frame to
// WaitFrame's 3.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/BenchPriority.h"
#include "bench/HeapCount.h"
#include "engine/CVexlorD3E7Base.h"
#include "sensors/CSensorP3150.h"
#include "sim/SimControl.h"
#include "sim/SimPersonality.h"
#include "vexlor/VexlorSim.h"

namespace {

using namespace vexlor;

// An engine bound to camera 0 of the product: the namesake through Open;
// the benchmark model through its device-table entry with the namesake's
// sensor class given the model's window (no sensor class of that size
// exists).
class CBenchEngine final : public CVexlorD3E7Base {
public:
    bool Bind(uint16_t productId) {
        SetProductId(productId);
        if (CreateController(nullptr, nullptr) == 0) {
            return false;
        }
        if (productId == 0x3150) {
            return Open(0) != 0 && SetupTransfer() != 0;
        }
        if (controller_->EnumerateDevices() == 0 || controller_->SelectDevice(0) == 0 ||
            controller_->AllocateTransferBuffer() == 0) {
            return false;
        }
        deviceSelected_ = true;
        sensor_ = std::make_unique<CSensorP3150>(controller_->Controller(), 0x6C);
        SensorSettings& s = sensor_->Settings();
        s.SensorWidth = s.WindowWidth = 5472;
        s.SensorHeight = s.WindowHeight = 3648;
        return SetupTransfer() != 0;
    }
    transport::CVexlorCy3Cam& Cam() { return *controller_; }
    uint8_t* Raw() { return rawBuffer_.get(); }
    uint8_t* Slot(size_t index) { return frameRing_[index].get(); }
};

struct BenchCamera {
    explicit BenchCamera(const char* camera, bool paced) {
        ok = VexlorSim_Configure(camera) == 1 && sim::SetPacing(0, paced);
    }
    ~BenchCamera() { VexlorSim_Configure(nullptr); }
    bool ok;
};

const char* CameraOf(uint16_t productId) {
    return productId == 0x3150 ? "3150" : "3FF0";
}

// The virtual camera of the product and an engine bound to it.
struct BenchRig {
    BenchRig(uint16_t productId, bool paced) : camera(CameraOf(productId), paced) {
        ready = camera.ok && engine.Bind(productId);
    }
    BenchCamera camera;
    CBenchEngine engine;
    bool ready = false;
};

// Continuous capture; one iteration is one WaitFrame (and, with copyOut,
// one GetLatestImage) by a consumer; items are the frames the transfer
// thread put into the ring.
void EngineCapture(benchmark::State& state, uint16_t productId, bool copyOut) {
    BenchRig rig(productId, false);
    if (!rig.ready) {
        state.SkipWithError("no virtual camera");
        return;
    }
    CBenchEngine& engine = rig.engine;
    std::vector<uint8_t> image(engine.FrameSize());
    engine.StartCapture(0);
    engine.WaitFrame(3000); // the first frame starts the measurement
    const uint64_t frames0 = engine.Statistics().frames;
    const uint64_t allocations0 = bench::HeapAllocations();
    for (auto _ : state) {
        if (engine.WaitFrame(3000) != 3) {
            continue; // the ring went round once during the copy
        }
        if (copyOut) {
            engine.GetLatestImage(image.data(), 0, 0, 0, 1);
        }
        benchmark::DoNotOptimize(image.data());
    }
    const uint64_t frames = engine.Statistics().frames - frames0;
    const uint64_t allocations = bench::HeapAllocations() - allocations0;
    engine.StopCapture();
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.SetBytesProcessed(static_cast<int64_t>(frames * engine.FrameSize()));
    state.counters["allocs/frame"] =
        frames > 0 ? static_cast<double>(allocations) / static_cast<double>(frames) : 0.0;
    state.counters["realtime_priority"] =
        engine.Statistics().priority == platform::ThreadPriorityGrant::kRealTime ? 1 : 0;
}

// The same frames read by the controller alone on this thread (at the
// transfer thread's priority), into one buffer (which stays in the cache) or,
// like the transfer thread, into the four ring slots in turn.
void ControllerAlone(benchmark::State& state, uint16_t productId, bool rotate) {
    BenchRig rig(productId, false);
    if (!rig.ready) {
        state.SkipWithError("no virtual camera");
        return;
    }
    CBenchEngine& engine = rig.engine;
    FrameRequest request;
    request.buffer = engine.Raw();
    request.capacity = engine.RawCapacity();
    transport::CVexlorCy3Cam& cam = engine.Cam();
    cam.OpenStream();
    const bench::CTransferPriority priority;
    int64_t frames = 0;
    const uint64_t allocations0 = bench::HeapAllocations();
    size_t slot = 0;
    for (auto _ : state) {
        if (rotate) {
            request.buffer = engine.Slot(slot);
            slot = (slot + 1) % 4;
        }
        if (cam.ReadFrameHeader(&request) == 0 || cam.ReadFrameData(&request, 3000) == 0) {
            state.SkipWithError("read failed");
            break;
        }
        ++frames;
    }
    const uint64_t allocations = bench::HeapAllocations() - allocations0;
    cam.CloseStream();
    state.counters["realtime_priority"] = priority.RealTime() ? 1 : 0;
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(frames * static_cast<int64_t>(engine.FrameSize()));
    state.counters["allocs/frame"] =
        frames > 0 ? static_cast<double>(allocations) / static_cast<double>(frames) : 0.0;
}

// Paced camera (10 ms exposure, ~92 frames per second): time from the end
// of a frame's data to the WaitFrame that reports it.
void EngineLatency(benchmark::State& state) {
    BenchRig rig(0x3150, true);
    if (!rig.ready) {
        state.SkipWithError("no virtual camera");
        return;
    }
    CBenchEngine& engine = rig.engine;
    std::vector<uint8_t> image(engine.FrameSize());
    std::vector<double> latencies;
    latencies.reserve(100000);
    engine.StartCapture(0);
    engine.WaitFrame(3000);
    engine.GetLatestImage(image.data(), 0, 0, 0, 1);
    for (auto _ : state) {
        if (engine.WaitFrame(3000) != 3) {
            continue;
        }
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        latencies.push_back(static_cast<double>(now - engine.Statistics().lastFrameDoneNs) / 1e3);
        engine.GetLatestImage(image.data(), 0, 0, 0, 1);
    }
    engine.StopCapture();
    if (latencies.empty()) {
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] =
        latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    state.counters["max_us"] = latencies.back();
    state.SetItemsProcessed(static_cast<int64_t>(latencies.size()));
}

// Throughput cases: name, product, what runs (engine with or without the
// consumer's copy, controller into one buffer or the four slots), unit.
enum class Runner { kEngineCopy, kEngineWait, kController, kControllerSlots };
struct Case {
    const char* name;
    uint16_t productId;
    Runner runner;
    benchmark::TimeUnit unit;
};
const Case kCases[] = {
    {"BM_EngineCapture640x512", 0x3150, Runner::kEngineCopy, benchmark::kMicrosecond},
    {"BM_EngineCapture640x512WaitOnly", 0x3150, Runner::kEngineWait, benchmark::kMicrosecond},
    {"BM_ControllerFrames640x512", 0x3150, Runner::kController, benchmark::kMicrosecond},
    {"BM_ControllerFrames640x512IntoFourSlots", 0x3150, Runner::kControllerSlots,
     benchmark::kMicrosecond},
    {"BM_EngineCapture5472x3648", sim::kBenchProductId, Runner::kEngineCopy,
     benchmark::kMillisecond},
    {"BM_EngineCapture5472x3648WaitOnly", sim::kBenchProductId, Runner::kEngineWait,
     benchmark::kMillisecond},
    {"BM_ControllerFrames5472x3648", sim::kBenchProductId, Runner::kController,
     benchmark::kMillisecond},
    {"BM_ControllerFrames5472x3648IntoFourSlots", sim::kBenchProductId, Runner::kControllerSlots,
     benchmark::kMillisecond},
};

const bool kRegistered = [] {
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark(
            c.name,
            [c](benchmark::State& state) {
                switch (c.runner) {
                case Runner::kEngineCopy:
                case Runner::kEngineWait:
                    EngineCapture(state, c.productId, c.runner == Runner::kEngineCopy);
                    break;
                case Runner::kController:
                case Runner::kControllerSlots:
                    ControllerAlone(state, c.productId, c.runner == Runner::kControllerSlots);
                    break;
                }
            })
            ->Unit(c.unit)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("BM_EngineLatency640x512Paced", EngineLatency)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(500);
    return true;
}();

} // namespace
