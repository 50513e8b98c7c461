// Per-frame cost of recording 640 x 512: converting the output image of each
// depth into a 24-bit bottom-up frame, writing the frame chunk, and both
// together. At the paced camera's 100 fps a frame may take up to 10 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "fileio/AviFrame.h"
#include "fileio/AviRecorder.h"
#include "fileio/AviWriter.h"
#include "platform/Clock.h"

namespace {

using vexlor::CAviFrameConverter;
using vexlor::CAviWriter;
using vexlor::ImageBuffer;

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 512;
// Files are finished and started again after this many frames (about 250 MB)
// so that a long run neither fills the disk nor reaches the 32-bit limit.
constexpr uint32_t kFramesPerFile = 256;

std::string BenchFile() {
    return (std::filesystem::temp_directory_path() /
            ("vexlor-avi-bench-" + std::to_string(std::hash<std::string>{}(__FILE__)) + ".avi"))
        .string();
}

// A 640 x 512 output image of the given depth with a pattern in every byte.
void MakeOutput(ImageBuffer& image, int32_t bits) {
    image.Create(kWidth, kHeight, bits);
    for (int32_t y = 0; y < image.Height(); ++y) {
        for (int32_t x = 0; x < image.Pitch(); ++x) {
            image.Row(y)[x] = static_cast<uint8_t>(x + 3 * y);
        }
    }
}

// The output image of the depth in the benchmark's argument and a converter
// for it; false (the run marked failed) without work images.
bool PrepareConversion(benchmark::State& state, ImageBuffer& output,
                       CAviFrameConverter& converter) {
    MakeOutput(output, static_cast<int32_t>(state.range(0)));
    if (!converter.Prepare(kWidth, kHeight)) {
        state.SkipWithError("no work images");
        return false;
    }
    return true;
}

void BM_AviConvertFrame(benchmark::State& state) {
    ImageBuffer output;
    CAviFrameConverter converter;
    if (!PrepareConversion(state, output, converter)) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(converter.Convert(output));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Writes frames of the given source; times only the per-frame work.
template <typename FrameFn>
void WriteFrames(benchmark::State& state, FrameFn frame) {
    const std::string path = BenchFile();
    CAviWriter writer;
    if (writer.Open(path.c_str(), kWidth, kHeight) == 0) {
        state.SkipWithError("cannot open the bench file");
        return;
    }
    for (auto _ : state) {
        if (writer.FrameCount() == kFramesPerFile) {
            state.PauseTiming();
            writer.Finish(10000);
            writer.Open(path.c_str(), kWidth, kHeight);
            state.ResumeTiming();
        }
        if (writer.WriteFrame(frame()) == 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    writer.Finish(10000);
    std::remove(path.c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * kWidth * kHeight);
}

void BM_AviWriteFrame(benchmark::State& state) {
    ImageBuffer frame;
    MakeOutput(frame, 24);
    WriteFrames(state, [&] { return frame.Pixels(); });
}

void BM_AviRecordFrame(benchmark::State& state) {
    ImageBuffer output;
    CAviFrameConverter converter;
    if (!PrepareConversion(state, output, converter)) {
        return;
    }
    WriteFrames(state, [&] { return converter.Convert(output); });
}

// A preview loop at 100 frames per second on its own thread, and the recorder
// thread writing what it makes for one second: the counters show how many
// frames the recorder wrote and how many it skipped.
class CPacedPreview : public vexlor::CRecordSource {
public:
    explicit CPacedPreview(int32_t bits) { MakeOutput(output_, bits); }
    vexlor::platform::CRecursiveLock& CaptureLock() override { return lock_; }
    const ImageBuffer* OutputImage() override { return &output_; }

private:
    vexlor::platform::CRecursiveLock lock_;
    ImageBuffer output_;
};

void BM_AviRecorderAt100Fps(benchmark::State& state) {
    const std::string path = BenchFile();
    uint32_t written = 0;
    uint32_t skipped = 0;
    uint32_t made = 0;
    for (auto _ : state) {
        CPacedPreview preview(static_cast<int32_t>(state.range(0)));
        vexlor::CAviRecorder recorder(preview);
        if (recorder.Start(path.c_str(), 1000) != 0) {
            state.SkipWithError("cannot start");
            break;
        }
        // Frames on a fixed 10 ms grid, as the paced camera delivers them.
        auto next = std::chrono::steady_clock::now();
        while (recorder.Recording()) {
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(10);
            vexlor::platform::CScopedLock lock(preview.CaptureLock());
            recorder.NewFrameFlag().Set();
            ++made;
        }
        recorder.Stop();
        written += recorder.Summary().framesWritten;
        skipped += recorder.Summary().framesSkipped;
    }
    std::remove(path.c_str());
    state.counters["written"] = benchmark::Counter(written, benchmark::Counter::kAvgIterations);
    state.counters["skipped"] = benchmark::Counter(skipped, benchmark::Counter::kAvgIterations);
    state.counters["made"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(BM_AviConvertFrame)
    ->ArgName("bits")
    ->Arg(8)
    ->Arg(16)
    ->Arg(24)
    ->Arg(32)
    ->Arg(48)
    ->Arg(64)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AviWriteFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AviRecordFrame)
    ->ArgName("bits")
    ->Arg(8)
    ->Arg(24)
    ->Arg(64)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AviRecorderAt100Fps)
    ->ArgName("bits")
    ->Arg(8)
    ->Arg(24)
    ->Arg(64)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
