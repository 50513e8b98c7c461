// The BMP file header, in the exact layout of the file.
#pragma once

#include <bit>
#include <cstdint>

namespace vexlor::fileio {

static_assert(std::endian::native == std::endian::little,
              "file records are written as they lie in memory");

#pragma pack(push, 1)
struct BitmapFileHeader {
    uint16_t type = 0x4D42; // "BM"
    uint32_t size = 0;      // whole file
    uint16_t reserved1 = 0;
    uint16_t reserved2 = 0;
    uint32_t offBits = 0; // start of the pixel block
};
#pragma pack(pop)

static_assert(sizeof(BitmapFileHeader) == 14, "BITMAPFILEHEADER is 14 bytes");

} // namespace vexlor::fileio
