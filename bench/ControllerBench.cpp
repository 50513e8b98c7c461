// The controller on the unpaced virtual camera: a whole frame read as the
// engine reads it (header, then 512 KiB chunks), one FPGA register read (two
// vendor requests, each on a freshly opened handle), and an enumeration of
// eight cameras through the shared device table with its cross-process lock.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "sim/SimControl.h"
#include "transport/CVexlorCy3Cam.h"
#include "vexlor/VexlorSim.h"

namespace {

using vexlor::transport::CVexlorCy3Cam;

// A table of its own and unpaced virtual cameras for one benchmark.
class Setting {
public:
    Setting(const char* cameras, int count) {
        const std::string name = "VexlorBench-" + std::to_string(getpid());
        setenv("VEXLOR_SHM_NAME", name.c_str(), 1);
        VexlorSim_Configure(cameras);
        for (int port = 0; port < count; ++port) {
            vexlor::sim::SetPacing(port, false);
        }
        cam = std::make_unique<CVexlorCy3Cam>();
        cam->EnumerateDevices();
        cam->SelectDevice(0);
        cam->AllocateTransferBuffer();
    }
    ~Setting() {
        cam.reset();
        VexlorSim_Configure(nullptr);
    }
    std::unique_ptr<CVexlorCy3Cam> cam;
};

void BM_ControllerReadFrame(benchmark::State& state) {
    Setting setting("3150", 1);
    CVexlorCy3Cam& cam = *setting.cam;
    cam.WriteFpgaReg(0x3C, static_cast<uint8_t>(state.range(0))); // bytes per pixel
    std::vector<uint8_t> buffer(640 * 512 * 2);
    vexlor::FrameRequest request;
    request.buffer = buffer.data();
    request.capacity = static_cast<uint32_t>(buffer.size());
    int64_t bytes = 0;
    for (auto _ : state) {
        if (cam.ReadFrameHeader(&request) == 0 || cam.ReadFrameData(&request, 1000) == 0) {
            state.SkipWithError("frame read failed");
            break;
        }
        bytes += 640 * 512 * state.range(0);
    }
    cam.CloseStream();
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ControllerReadFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_ControllerReadFpgaReg(benchmark::State& state) {
    Setting setting("3150", 1);
    uint8_t value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(setting.cam->ReadFpgaReg(0x10, &value));
    }
}
BENCHMARK(BM_ControllerReadFpgaReg)->Unit(benchmark::kMicrosecond);

void BM_EnumerateEightCameras(benchmark::State& state) {
    Setting setting("3150,3150,3150,3150,3150,3150,3150,3150", 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(setting.cam->EnumerateDevices());
    }
}
BENCHMARK(BM_EnumerateEightCameras)->Unit(benchmark::kMicrosecond);

} // namespace
