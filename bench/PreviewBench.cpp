// Per-frame cost of the preview: the display conversions, the scaling into
// displayImage, and (with a display) what drawing a frame costs the capture
// thread on Linux, where the frame is only handed to the window thread.
#include <benchmark/benchmark.h>

#include <array>

#include "capture/CPreviewWindow.h"
#include "capture/DisplayKernels.h"

namespace {

using vexlor::ImageBuffer;
using vexlor::capture::ChannelReduction;

void BM_ReduceToDisplay(benchmark::State& state) {
    const auto srcBits = static_cast<int32_t>(state.range(0));
    ImageBuffer src;
    ImageBuffer dst;
    src.Create(640, 512, srcBits);
    dst.Create(640, 512, srcBits == 16 ? 8 : 24);
    ChannelReduction reduction = srcBits == 16   ? ChannelReduction{1, 2}
                                 : srcBits == 32 ? ChannelReduction{3, 1}
                                                 : ChannelReduction{3, 2};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ImageBuffer::ApplyKernel(
            dst, vexlor::capture::ReduceChannelsKernel, src, nullptr, 0, 0, &reduction, nullptr));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 640 * 512);
}

void BM_ScaleIntoDisplayImage(benchmark::State& state) {
    const auto bits = static_cast<int32_t>(state.range(0));
    const auto width = static_cast<int32_t>(state.range(1));
    const auto height = static_cast<int32_t>(state.range(2));
    ImageBuffer src;
    ImageBuffer dst;
    src.Create(640, 512, bits);
    dst.Create(width, height, bits);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ImageBuffer::ApplyScaledKernel(dst, vexlor::capture::ScaleNearestFlippedKernel, src,
                                           nullptr, nullptr, nullptr, nullptr));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * width * height);
}

// The whole draw-frame step on a real window, as the capture thread sees it.
void BM_DrawFrameOnScreen(benchmark::State& state) {
    const auto mode = static_cast<int32_t>(state.range(0));
    const auto windowW = static_cast<int32_t>(state.range(1));
    const auto windowH = static_cast<int32_t>(state.range(2));
    std::array<ImageBuffer, 6> output;
    ImageBuffer display;
    const int32_t bits[6] = {8, 16, 24, 32, 48, 64};
    output[static_cast<size_t>(mode)].Create(640, 512, bits[mode]);
    vexlor::capture::PreviewImages images;
    for (size_t i = 0; i < output.size(); ++i) {
        images.output[i] = &output[i];
    }
    images.display = &display;
    int owner = 0;
    // A free-standing window: its size is the one given as image size.
    auto host = vexlor::capture::CPreviewWindow::Create(&owner, vexlor::capture::PreviewPlacement{},
                                                        windowW, windowH);
    int32_t w = 0;
    int32_t h = 0;
    if (host == nullptr || !host->Surface().DrawableSize(w, h)) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state) {
        host->DrawFrame(mode, images);
    }
    state.counters["drawn"] = static_cast<double>(host->Surface().PresentedFrames());
}

} // namespace

BENCHMARK(BM_ReduceToDisplay)->Arg(16)->Arg(32)->Arg(48)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScaleIntoDisplayImage)
    ->Args({8, 1280, 1024})
    ->Args({24, 1280, 1024})
    ->Args({24, 320, 256})
    ->Args({24, 800, 600})
    ->Unit(benchmark::kMicrosecond);
// Colour mode, window size (the frame is 640 x 512): 1 : 1, twice, half.
BENCHMARK(BM_DrawFrameOnScreen)
    ->Args({0, 640, 512})
    ->Args({0, 1280, 1024})
    ->Args({0, 320, 256})
    ->Args({2, 640, 512})
    ->Args({2, 1280, 1024})
    ->Args({1, 640, 512})
    ->Unit(benchmark::kMicrosecond);
