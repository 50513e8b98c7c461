// Throughput of the unpaced virtual camera through the driver seam, read the
// way the controller reads a frame: arm the endpoint, a 64-byte header with
// a 100 ms wait, then the image in 512 KiB direct transfers. One thread.
// Each frame goes either into one reused buffer (at 5472 x 3648 it stays in
// the last-level cache: the camera's best case) or into four buffers in
// turn, as the engine's ring takes frames (the fair yardstick for the
// engine, whose ring slots together exceed the cache). The reading thread
// runs at the transfer thread's priority, as the engine's does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BenchPriority.h"
#include "sim/SimControl.h"
#include "sim/SimPersonality.h"
#include "transport/DriverSeam.h"
#include "vexlor/VexlorSim.h"

namespace {

using namespace vexlor::transport;

constexpr uint32_t kChunk = 524288;

bool ArmEndpoint(CDriverHandle& h) {
    uint8_t buffer[kVendorBufferSize] = {};
    SingleTransfer r;
    r.bmRequestType = 0x42;
    r.bRequest = 0xC2;
    r.wLength = kVendorBufferSize;
    r.timeout = 3;
    r.bufferOffset = kSingleTransferSize;
    r.bufferLength = kVendorDataSize;
    std::memcpy(buffer, &r, sizeof r);
    uint32_t bytes = 0;
    return h.IoControl(kIoctlSendEp0ControlTransfer, buffer, sizeof buffer, buffer, sizeof buffer,
                       &bytes);
}

bool Transfer(CDriverHandle& h, uint8_t* data, uint32_t length, uint32_t timeoutMs) {
    SingleTransfer record;
    record.endpointAddress = 0x81;
    auto io = h.SubmitIoControl(kIoctlSendNonEp0Direct, &record, kSingleTransferSize, data, length);
    if (io->SubmitError() != kErrorSuccess &&
        (io->SubmitError() != kErrorIoPending || !io->Wait(timeoutMs))) {
        return false;
    }
    uint32_t bytes = 0;
    return io->Result(&bytes) && bytes == length;
}

// How the picture changes from frame to frame.
enum class Scene { kStill, kMoving, kGainPerFrame };

bool WriteGain(CDriverHandle& h, uint8_t gain) {
    uint8_t buffer[kVendorBufferSize] = {};
    SingleTransfer r;
    r.bmRequestType = 0x40;
    r.bRequest = 0x30;
    r.wValue = 3;
    r.wIndex = 0x40;
    r.timeout = 3;
    r.bufferOffset = kSingleTransferSize;
    r.bufferLength = kVendorDataSize;
    std::memcpy(buffer, &r, sizeof r);
    buffer[kSingleTransferSize] = 0x92;
    buffer[kSingleTransferSize + 2] = gain;
    uint32_t bytes = 0;
    return h.IoControl(kIoctlSendEp0ControlTransfer, buffer, sizeof buffer, buffer, sizeof buffer,
                       &bytes);
}

// Where the frames go: one buffer, or four in turn.
enum class Target { kOneBuffer, kFourBuffers };

void ReadFrames(benchmark::State& state, const char* camera, Scene scene, Target target) {
    setenv("VEXLOR_SIM_MOTION", scene == Scene::kMoving ? "1" : "0", 1);
    const int cameras = VexlorSim_Configure(camera);
    unsetenv("VEXLOR_SIM_MOTION");
    if (cameras != 1 || !vexlor::sim::SetPacing(0, false)) {
        state.SkipWithError("no virtual camera");
        return;
    }
    auto handle = ActiveDriver()->Open(vexlor::sim::Camera(0)->Path(), true);
    const vexlor::bench::CTransferPriority priority;
    std::vector<uint8_t> images[4];
    size_t next = 0;
    uint8_t header[64];
    int64_t bytes = 0;
    uint8_t gain = 64;
    for (auto _ : state) {
        if (scene == Scene::kGainPerFrame && !WriteGain(*handle, gain++)) {
            state.SkipWithError("gain write failed");
            break;
        }
        if (!ArmEndpoint(*handle) || !Transfer(*handle, header, 64, 100)) {
            state.SkipWithError("no header");
            break;
        }
        uint32_t size = 0;
        std::memcpy(&size, header + 16, 4);
        std::vector<uint8_t>& image = images[next];
        if (target == Target::kFourBuffers) {
            next = (next + 1) % 4;
        }
        if (image.size() != size) {
            // The first frame into a buffer: its pages are made outside the time.
            state.PauseTiming();
            image.resize(size);
            state.ResumeTiming();
        }
        for (uint32_t done = 0; done < size; done += kChunk) {
            if (!Transfer(*handle, image.data() + done, std::min(kChunk, size - done), 3000)) {
                state.SkipWithError("image transfer failed");
                break;
            }
        }
        bytes += size;
        benchmark::DoNotOptimize(image.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
    state.counters["realtime_priority"] = priority.RealTime() ? 1 : 0;
    handle.reset();
    VexlorSim_Configure(nullptr);
}

// 640 x 512 one byte per pixel (items per second are frames per second) and
// 5472 x 3648 one byte per pixel (the benchmark model; bytes per second),
// each with a still scene, a moving scene, and a new gain every frame (the
// picture is rendered anew each time, as under closed-loop exposure
// control); the still scenes also into four buffers in turn.
struct Case {
    const char* name;
    const char* camera;
    Scene scene;
    Target target;
    benchmark::TimeUnit unit;
};
const Case kCases[] = {
    {"BM_SimFrames640x512", "3150", Scene::kStill, Target::kOneBuffer, benchmark::kMicrosecond},
    {"BM_SimFrames640x512IntoFourBuffers", "3150", Scene::kStill, Target::kFourBuffers,
     benchmark::kMicrosecond},
    {"BM_SimFrames640x512Moving", "3150", Scene::kMoving, Target::kOneBuffer,
     benchmark::kMicrosecond},
    {"BM_SimFrames640x512GainPerFrame", "3150", Scene::kGainPerFrame, Target::kOneBuffer,
     benchmark::kMicrosecond},
    {"BM_SimFrames5472x3648", "3FF0", Scene::kStill, Target::kOneBuffer, benchmark::kMillisecond},
    {"BM_SimFrames5472x3648IntoFourBuffers", "3FF0", Scene::kStill, Target::kFourBuffers,
     benchmark::kMillisecond},
    {"BM_SimFrames5472x3648Moving", "3FF0", Scene::kMoving, Target::kOneBuffer,
     benchmark::kMillisecond},
    {"BM_SimFrames5472x3648GainPerFrame", "3FF0", Scene::kGainPerFrame, Target::kOneBuffer,
     benchmark::kMillisecond},
};

const bool kRegistered = [] {
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark(c.name, [c](benchmark::State& state) {
            ReadFrames(state, c.camera, c.scene, c.target);
        })->Unit(c.unit);
    }
    return true;
}();

} // namespace
