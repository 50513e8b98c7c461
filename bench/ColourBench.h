// Shared set-up of the colour benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

namespace vexlor::bench {

// A reproducible random mosaic.
void FillRaw(uint8_t* pixels, size_t bytes);
// Bytes processed (raw input) and milliseconds per megapixel.
void ReportFrame(benchmark::State& state, int32_t width, int32_t height);
// The frame sizes and thread counts every colour benchmark runs.
void FrameArgs(benchmark::internal::Benchmark* b);

} // namespace vexlor::bench
