// Cost of running a kernel over a whole image through ApplyKernel: a plain
// byte copy, the floor every per-pixel step is measured against.
#include <benchmark/benchmark.h>

#include <cstring>

#include "imaging/ImageBuffer.h"

namespace {

using vexlor::ImageBuffer;
using vexlor::KernelRect;

// Copies r, given in source coordinates, so that its top left corner lands at (dx, dy) in the
// destination. The row length comes from srcBytes alone, so both images need the same pixel size,
// and r.right must not be below r.left, or the unsigned length turns huge.
int CopyRowsKernel(uint8_t* dst, const uint8_t* src, const KernelRect& r, int32_t dx, int32_t dy,
                   uint16_t dstBytes, uint16_t srcBytes, int32_t dstPitch, int32_t srcPitch, void*,
                   void*) {
    const size_t rowBytes = static_cast<size_t>(r.right - r.left) * srcBytes;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        std::memcpy(dst + static_cast<ptrdiff_t>(dy + y - r.top) * dstPitch + dx * dstBytes,
                    src + static_cast<ptrdiff_t>(y) * srcPitch + r.left * srcBytes, rowBytes);
    }
    return 1;
}

void BM_ApplyKernelCopy(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    ImageBuffer src;
    ImageBuffer dst;
    src.Create(width, height, 8);
    dst.Create(width, height, 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ImageBuffer::ApplyKernel(dst, CopyRowsKernel, src, nullptr, 0, 0, nullptr, nullptr));
        // Makes the compiler treat the copied pixels as read, so the writes to dst cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    // At 8 bits, pixels equal bytes: 5472 x 3648 gives 19,961,856 per pass, which would overflow a
    // 32-bit total at pass 108.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height);
}

} // namespace

BENCHMARK(BM_ApplyKernelCopy)->Args({640, 512})->Args({5472, 3648})->Unit(benchmark::kMicrosecond);
