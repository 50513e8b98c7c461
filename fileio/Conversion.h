// The conversion of an output image into the layout a file format wants: for
// each format and each output depth, which channels go where, how 16-bit
// samples are stored, and whether the rows are reversed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "imaging/ImageBuffer.h"

namespace vexlor::fileio {

enum class FileKind : uint8_t { Bmp, Raw, Jpeg, Png, Tiff };

// How a sample of the source is stored in the destination.
enum class SampleOp : uint8_t {
    Same,      // as in memory (16-bit little-endian)
    HighByte,  // 16-bit source, the high byte as an 8-bit sample
    BigEndian, // 16-bit source, the two bytes exchanged
};

// Where a destination channel comes from.
enum class ChannelOp : uint8_t {
    Take,   // source channel `source`
    Invert, // full scale minus source channel `source`
    Zero,   // 0
    Full,   // full scale (255 or 65535)
};

struct ChannelRule {
    ChannelOp op = ChannelOp::Zero;
    uint8_t source = 0;
};

struct Conversion {
    bool asIs = false;        // the image's own pixel block, unchanged
    bool reverseRows = false; // destination row i is source row height - 1 - i
    SampleOp sample = SampleOp::Same;
    uint8_t channels = 0; // destination channels per pixel
    std::array<ChannelRule, 4> rules{};
};

// The conversion for a format and an image depth; null for a depth other than
// 8, 16, 24, 32, 48 or 64 bits.
const Conversion* FindConversion(FileKind kind, uint16_t bitsPerPixel);

// Bytes of one destination sample (1 or 2) and pixel.
int DestinationSampleBytes(const Conversion& conversion, uint16_t sourceBits);
int DestinationBytesPerPixel(const Conversion& conversion, uint16_t sourceBits);

// Converts the `width` pixels of one row.
void ConvertRow(const Conversion& conversion, const uint8_t* source, uint16_t sourceBits,
                int32_t width, uint8_t* destination);

// Converts every row of the image into destination rows `destinationPitch`
// bytes apart (at least width x destination bytes per pixel). Bytes between
// the end of a row's pixels and the next row are left as they are.
void ConvertImage(const Conversion& conversion, const ImageBuffer& source, uint8_t* destination,
                  size_t destinationPitch);

} // namespace vexlor::fileio
