// Cost of saving one 640 x 512 output image per format and depth, and of the
// conversion alone (the generic per-sample path of the table).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fileio/Conversion.h"
#include "fileio/StillImage.h"
#include "vexlor/VexlorSdk.h"

namespace {

using vexlor::ImageBuffer;

// Writes a repeatable diagonal ramp over the full pitch, row padding included, so no byte is left
// unset. Values wrap at 256: row 100 starts at 300, stored as 44.
void Fill(ImageBuffer& image) {
    for (int32_t y = 0; y < image.Height(); ++y) {
        uint8_t* row = image.Row(y);
        for (int32_t i = 0; i < image.Pitch(); ++i) {
            row[i] = static_cast<uint8_t>(i + 3 * y);
        }
    }
}

void BM_SaveImageFile(benchmark::State& state) {
    const auto format = static_cast<int32_t>(state.range(0));
    const auto bits = static_cast<int32_t>(state.range(1));
    ImageBuffer image;
    image.Create(640, 512, bits);
    Fill(image);
    // The name carries the format but not the depth, so the 8, 24 and 64 bit runs of one format
    // use the same path in turn.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vexlor-bench-" + std::to_string(format)))
            .string();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vexlor::fileio::SaveImageFile(image, path.c_str(), format));
    }
    // Deleted after the loop, which keeps the removal out of the measured time.
    std::remove(path.c_str());
    // Counts the bytes of the image in memory, not of the file written, so compressed and
    // uncompressed formats compare on equal input.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(image.ByteSize()));
}
BENCHMARK(BM_SaveImageFile)
    ->ArgNames({"format", "bits"})
    ->ArgsProduct({{VEXLOR_FILE_BMP, VEXLOR_FILE_RAW, VEXLOR_FILE_JPEG_70, VEXLOR_FILE_PNG,
                    VEXLOR_FILE_TIFF},
                   {8, 24, 64}})
    ->Unit(benchmark::kMillisecond);

void BM_ConvertForPng64(benchmark::State& state) {
    ImageBuffer image;
    image.Create(640, 512, 64);
    Fill(image);
    const vexlor::fileio::Conversion* conversion =
        vexlor::fileio::FindConversion(vexlor::fileio::FileKind::Png, 64);
    // Allocated once before the loop, so only the conversion is timed. The output takes the size
    // and pitch of the source image.
    std::vector<uint8_t> out(image.ByteSize());
    for (auto _ : state) {
        vexlor::fileio::ConvertImage(*conversion, image, out.data(),
                                     static_cast<size_t>(image.Pitch()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(image.ByteSize()));
}
BENCHMARK(BM_ConvertForPng64)->Unit(benchmark::kMillisecond);

} // namespace
