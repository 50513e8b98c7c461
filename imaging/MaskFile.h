// The mask file: the four references of the defect mask in one file, read
// and written whole.
//
// Layout (little-endian, parts directly after each other): the header below,
// then the pixel blocks of the dark 8-bit, bright 8-bit, dark 16-bit and bright
// 16-bit references, each exactly as it lies in memory (rows in memory order,
// pitch bytes per row).
//
// A file is outside input: it is read whole and checked before anything of it
// reaches the references, so a short, damaged or hostile file changes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/DefectMask.h"

namespace vexlor {

struct MaskFileHeader {
    std::array<char, 16> text;         // "KOLVEN MASK1000" and one zero byte
    int32_t width;                     // of the dark 8-bit reference
    int32_t height;                    // of the dark 8-bit reference
    std::array<int32_t, 4> blockBytes; // pitch x height of each block, in file order
};
static_assert(sizeof(MaskFileHeader) == 40, "the mask file header is 40 bytes");

inline constexpr std::array<char, 16> kMaskFileText{"KOLVEN MASK1000"};

// The references in the order of their blocks in the file.
inline constexpr std::array<int, 4> kMaskFileBlocks{kMaskDark8, kMaskBright8, kMaskDark16,
                                                    kMaskBright16};

// Byte size of a full-frame reference of the given depth.
constexpr size_t MaskBlockBytes(int32_t bits) {
    const auto pitch = (static_cast<size_t>(kMaskWidth) * static_cast<size_t>(bits / 8) + 3) &
                       ~static_cast<size_t>(3);
    return pitch * static_cast<size_t>(kMaskHeight);
}

inline constexpr std::array<size_t, 4> kMaskFileBlockBytes{MaskBlockBytes(8), MaskBlockBytes(8),
                                                           MaskBlockBytes(16), MaskBlockBytes(16)};
inline constexpr size_t kMaskFileBytes = sizeof(MaskFileHeader) + kMaskFileBlockBytes[0] +
                                         kMaskFileBlockBytes[1] + kMaskFileBlockBytes[2] +
                                         kMaskFileBlockBytes[3];

// The whole file made from the references. False (file emptied) when a
// reference is not at full frame.
bool EncodeMaskFile(const MaskImages& images, std::vector<uint8_t>& file);

// True when the bytes begin with an accepted header (the text, the full-frame
// size, the four block sizes) and hold all four blocks. Bytes after the last
// block are ignored.
bool AcceptMaskFile(std::span<const uint8_t> file);

// Copies the blocks of an accepted file into the references and rebuilds the
// four defect maps. False, with nothing changed, when the file is not accepted
// or the references are not at full frame.
bool InstallMaskFile(std::span<const uint8_t> file, const MaskImages& images);

// Reads a mask file into file (at most one file's worth of bytes). False when
// it cannot be opened or read, is too short, or its header is not accepted.
bool ReadMaskFile(const char* path, std::vector<uint8_t>& file);

// Creates or truncates the file and writes the bytes. False when the file
// cannot be opened or a write fails.
bool WriteMaskFile(const char* path, std::span<const uint8_t> file);

} // namespace vexlor
