// The reference point for the demosaic: OpenCV's bilinear Bayer-to-BGR
// conversion on the same frames and thread counts.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/ColourBench.h"

namespace vexlor::bench {
namespace {

void BM_OpenCvBayer8To24(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    cv::setNumThreads(static_cast<int>(state.range(2)));
    cv::Mat raw(height, width, CV_8UC1);
    FillRaw(raw.data, raw.total());
    cv::Mat bgr(height, width, CV_8UC3);
    for (auto _ : state) {
        cv::cvtColor(raw, bgr, cv::COLOR_BayerGB2BGR);
        benchmark::ClobberMemory();
    }
    ReportFrame(state, width, height);
}

} // namespace

BENCHMARK(BM_OpenCvBayer8To24)->Apply(FrameArgs);

} // namespace vexlor::bench
