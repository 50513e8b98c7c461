// The colour path: the demosaic of an 8-bit frame into 24 bits, and the whole
// path (demosaic, hue/saturation, gamma, contrast, sharpness, brightness), on
// one and on two threads. Bytes processed are raw 8-bit input bytes, so the
// rate reads directly as the camera data rate the path keeps up with.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "bench/ColourBench.h"
#include "bench/HeapCount.h"
#include "imaging/Adjustments.h"
#include "imaging/Demosaic.h"

namespace vexlor::bench {

void FillRaw(uint8_t* pixels, size_t bytes) {
    std::mt19937 rng(1);
    for (size_t i = 0; i < bytes; ++i) {
        pixels[i] = static_cast<uint8_t>(rng());
    }
}

void ReportFrame(benchmark::State& state, int32_t width, int32_t height) {
    const double pixels = static_cast<double>(width) * height;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height);
    state.counters["per_MP"] = benchmark::Counter(
        pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

namespace {

struct Frame {
    ImageBuffer raw;
    ImageBuffer rgb;
    ImageBuffer work;
    std::unique_ptr<CRowBandWorkers> workers;
    WhiteBalanceState wb;

    Frame(int32_t width, int32_t height, int threads, int32_t outBits = 24) {
        wb.redGain = 130;
        wb.blueGain = 90;
        raw.Create(width, height, 8);
        rgb.Create(width, height, outBits);
        work.CreateLike(&rgb);
        FillRaw(raw.Pixels(), raw.ByteSize());
        if (threads > 1) {
            workers = std::make_unique<CRowBandWorkers>(threads);
        }
    }
};

void BM_Demosaic8To24(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    Frame frame(width, height, static_cast<int>(state.range(2)));
    for (auto _ : state) {
        Demosaic(frame.rgb, frame.raw, frame.wb, frame.workers.get());
        benchmark::ClobberMemory();
    }
    ReportFrame(state, width, height);
}

// Every adjustment of the colour path switched on.
AdjustmentSettings EveryAdjustment() {
    AdjustmentSettings settings;
    settings.hue = 20;
    settings.saturation = 40;
    settings.gamma = 80;
    settings.contrast = 10;
    settings.sharpness = 5;
    settings.brightness = 12;
    return settings;
}

// The whole path as the frame pipeline runs it (demosaic and adjustments in
// one pass over the frame, block of rows by block of rows), or as two passes
// over the frame (demosaic, then adjustments): what the single pass saves.
void ColourPath(benchmark::State& state, bool twoPasses, int32_t outBits = 24) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    Frame frame(width, height, static_cast<int>(state.range(2)), outBits);
    const AdjustmentSettings settings = EveryAdjustment();
    CHueSaturationTables tables;
    CRowBandWorkers* workers = frame.workers.get();
    const uint64_t allocations0 = HeapAllocations();
    for (auto _ : state) {
        if (twoPasses) {
            Demosaic(frame.rgb, frame.raw, frame.wb, workers);
            ApplyAdjustments(frame.rgb, frame.work, settings, &tables, workers);
        } else {
            DemosaicAdjusted(frame.rgb, frame.raw, frame.wb, frame.work, settings, &tables,
                             workers);
        }
        benchmark::ClobberMemory();
    }
    // Heap allocations per frame (scratch rows kept per thread grow once).
    state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(HeapAllocations() - allocations0), benchmark::Counter::kAvgIterations);
    ReportFrame(state, width, height);
}

void BM_ColourPath8To24(benchmark::State& state) {
    ColourPath(state, false);
}

void BM_ColourPathTwoPasses8To24(benchmark::State& state) {
    ColourPath(state, true);
}

// Into 32 bits (B, G, R, 0), the colour mode the namesake camera offers.
void BM_ColourPath8To32(benchmark::State& state) {
    ColourPath(state, false, 32);
}

// One adjustment at a time on a 24-bit frame, one thread: where the time of
// the whole path goes.
void BM_AdjustmentStep(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    Frame frame(width, height, 1);
    Demosaic(frame.rgb, frame.raw, frame.wb);
    AdjustmentSettings settings;
    switch (state.range(2)) {
    case 0:
        settings.hue = 20;
        settings.saturation = 40;
        state.SetLabel("hue/saturation");
        break;
    case 1:
        settings.gamma = 80;
        state.SetLabel("gamma");
        break;
    case 2:
        settings.sharpness = 5;
        state.SetLabel("sharpness");
        break;
    default:
        settings.gamma = 80;
        settings.contrast = 10;
        settings.brightness = 12;
        state.SetLabel("gamma+contrast+brightness");
        break;
    }
    CHueSaturationTables tables;
    for (auto _ : state) {
        ApplyAdjustments(frame.rgb, frame.work, settings, &tables);
        benchmark::ClobberMemory();
    }
    ReportFrame(state, width, height);
}

} // namespace

void FrameArgs(benchmark::internal::Benchmark* b) {
    for (int threads : {1, 2}) {
        b->Args({640, 512, threads});
        b->Args({5472, 3648, threads});
    }
    b->ArgNames({"w", "h", "threads"})->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(BM_Demosaic8To24)->Apply(FrameArgs);
BENCHMARK(BM_ColourPath8To24)->Apply(FrameArgs);
BENCHMARK(BM_ColourPathTwoPasses8To24)->Apply(FrameArgs);
BENCHMARK(BM_ColourPath8To32)->Apply(FrameArgs);
BENCHMARK(BM_AdjustmentStep)
    ->ArgsProduct({{640}, {512}, {0, 1, 2, 3}})
    ->ArgNames({"w", "h", "step"})
    ->Unit(benchmark::kMicrosecond);

} // namespace vexlor::bench
