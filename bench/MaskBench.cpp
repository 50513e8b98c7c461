// Cost of the defect-mask steps on a full 640 x 512 frame: the mask filter and
// the dot filter (marking pass alone on a clean frame, and with defects to
// repair). Items are pixels, so items/s gives the cost per megapixel; allocs
// counts the heap allocations per pass (none is expected).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>

#include "bench/HeapCount.h"
#include "imaging/DefectMask.h"

namespace {

using namespace vexlor;

class MaskSetup {
public:
    explicit MaskSetup(int32_t bits) {
        for (size_t i = 0; i < set_.size(); ++i) {
            set_[i] = &images_[i];
        }
        CreateMaskImages(set_);
        raw_.Create(kMaskWidth, kMaskHeight, bits);
        std::mt19937 rng(1);
        // A dark reference with a little noise, a frame of mid-level noise.
        Noise(*set_[bits == 16 ? kMaskDark16 : kMaskDark8], rng, bits, 0, bits == 16 ? 500 : 8);
        Noise(raw_, rng, bits, bits == 16 ? 20000 : 100, bits == 16 ? 20100 : 104);
    }
    ImageBuffer& Raw() { return raw_; }
    const MaskImages& Set() const { return set_; }
    void Defects(int count) {
        std::mt19937 rng(2);
        for (int i = 0; i < count; ++i) {
            const auto x = static_cast<int32_t>(rng() % (kMaskWidth - 2) + 1);
            const auto y = static_cast<int32_t>(rng() % (kMaskHeight - 2) + 1);
            if (raw_.BitsPerPixel() == 16) {
                const uint16_t v = 65535;
                std::memcpy(raw_.Row(y) + 2 * x, &v, 2);
            } else {
                raw_.Row(y)[x] = 255;
            }
        }
    }

private:
    static void Noise(ImageBuffer& image, std::mt19937& rng, int32_t bits, int32_t low,
                      int32_t high) {
        std::uniform_int_distribution<int32_t> level(low, high);
        for (int32_t y = 0; y < image.Height(); ++y) {
            for (int32_t x = 0; x < image.Width(); ++x) {
                const int32_t v = level(rng);
                if (bits == 16) {
                    const auto w = static_cast<uint16_t>(v);
                    std::memcpy(image.Row(y) + 2 * x, &w, 2);
                } else {
                    image.Row(y)[x] = static_cast<uint8_t>(v);
                }
            }
        }
    }
    std::array<ImageBuffer, kMaskImageCount> images_;
    MaskImages set_{};
    ImageBuffer raw_;
};

constexpr int64_t kPixels = int64_t{kMaskWidth} * kMaskHeight;

// Pixels per pass, and the heap allocations of the passes since allocations0.
void ReportPasses(benchmark::State& state, uint64_t allocations0) {
    const uint64_t allocations = bench::HeapAllocations() - allocations0;
    state.SetItemsProcessed(state.iterations() * kPixels);
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_MaskFilter(benchmark::State& state) {
    MaskSetup setup(static_cast<int32_t>(state.range(0)));
    const uint64_t allocations0 = bench::HeapAllocations();
    for (auto _ : state) {
        MaskFilter(setup.Raw(), setup.Set(), MaskWindow{});
        benchmark::ClobberMemory();
    }
    ReportPasses(state, allocations0);
}

void BM_DotFilter(benchmark::State& state) {
    MaskSetup setup(static_cast<int32_t>(state.range(0)));
    setup.Defects(static_cast<int>(state.range(1)));
    // The repaired frame stays repaired, so every pass after the first marks
    // the same pixels' neighbourhoods again from a copy of the defective frame.
    ImageBuffer source;
    source.CreateLike(&setup.Raw());
    std::memcpy(source.Pixels(), setup.Raw().Pixels(), source.ByteSize());
    const uint64_t allocations0 = bench::HeapAllocations();
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(setup.Raw().Pixels(), source.Pixels(), source.ByteSize());
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            DotFilter(setup.Raw(), setup.Set(), MaskWindow{}, DotThreshold(setup.Raw())));
        benchmark::ClobberMemory();
    }
    ReportPasses(state, allocations0);
}

} // namespace

BENCHMARK(BM_MaskFilter)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);
// Depth, defective pixels: 0 measures the marking pass alone.
BENCHMARK(BM_DotFilter)
    ->Args({8, 0})
    ->Args({16, 0})
    ->Args({8, 1000})
    ->Args({16, 1000})
    ->Unit(benchmark::kMicrosecond);
