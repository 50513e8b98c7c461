// Test support for the still-image tests: a temporary directory per test and
// the decoders of libpng, libtiff and libjpeg, which read our files back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace vexlor::test {

std::vector<uint8_t> ReadFileBytes(const std::string& path);

struct DecodedPng {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int channels = 0;
    bool interlaced = false;
    size_t rowBytes = 0;
    std::vector<uint8_t> pixels; // as stored: 16-bit samples big-endian
};
DecodedPng ReadPng(const std::string& path);

struct DecodedTiff {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 0;
    uint16_t samplesPerPixel = 0;
    uint16_t photometric = 0;
    uint16_t compression = 0;
    uint16_t planar = 0;
    uint32_t strips = 0;
    std::vector<uint16_t> extraSamples; // kinds of the samples beyond the colour ones
    std::vector<uint8_t> strip;         // strip 0, 16-bit samples in host order
};
DecodedTiff ReadTiff(const std::string& path);

struct DecodedJpeg {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0;
    int colorSpace = 0; // J_COLOR_SPACE of the file
    bool progressive = false;
    std::vector<uint8_t> pixels; // top line first, R, G, B or grey
};
DecodedJpeg ReadJpeg(const std::string& path);

} // namespace vexlor::test
