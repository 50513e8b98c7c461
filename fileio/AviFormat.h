// The records of an uncompressed AVI file as the recorder writes it: one
// video stream of 24-bit bottom-up frames, stored as "00db" chunks in the
// movie list and listed in an "idx1" index. All fields are little-endian.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "imaging/DibRecords.h"

namespace vexlor {

static_assert(std::endian::native == std::endian::little,
              "the AVI records are written as they lie in memory");

// A four-character code as it is stored: the first character at the lowest
// address.
constexpr uint32_t FourCc(const char (&code)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

inline constexpr uint32_t kAviHasIndex = 0x00000010;
inline constexpr uint32_t kAviWasCaptureFile = 0x00010000;
inline constexpr uint32_t kAviIndexKeyFrame = 0x00000010;
// Nominal frame rate until the measured one is known.
inline constexpr uint32_t kAviNominalFramesPerSecond = 30;
// The stream's time base: scale / rate seconds per frame, rate fixed.
inline constexpr uint32_t kAviStreamRate = 10000000;

#pragma pack(push, 1)
// Body of "avih".
struct AviMainHeader {
    uint32_t microSecPerFrame = 0;
    uint32_t maxBytesPerSec = 0;
    uint32_t paddingGranularity = 0;
    uint32_t flags = 0;
    uint32_t totalFrames = 0;
    uint32_t initialFrames = 0;
    uint32_t streams = 0;
    uint32_t suggestedBufferSize = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t reserved[4] = {};
};

// Body of "strh"; the frame rectangle is four 32-bit values.
struct AviStreamHeader {
    uint32_t type = 0;
    uint32_t handler = 0;
    uint32_t flags = 0;
    uint16_t priority = 0;
    uint16_t language = 0;
    uint32_t initialFrames = 0;
    uint32_t scale = 0;
    uint32_t rate = 0;
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t suggestedBufferSize = 0;
    uint32_t quality = 0;
    uint32_t sampleSize = 0;
    int32_t frame[4] = {};
};

struct AviChunkHeader {
    uint32_t id = 0;
    uint32_t size = 0;
};

// One entry of "idx1"; the offset counts from the "movi" code.
struct AviIndexEntry {
    uint32_t id = 0;
    uint32_t flags = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

// Everything before the first frame chunk, in file order.
struct AviFileHeader {
    AviChunkHeader riff;  // "RIFF", file size - 8
    uint32_t riffType;    // "AVI "
    AviChunkHeader hdrl;  // "LIST", 200
    uint32_t hdrlType;    // "hdrl"
    AviChunkHeader avih;  // "avih", 56
    AviMainHeader main;   //
    AviChunkHeader strl;  // "LIST", 124
    uint32_t strlType;    // "strl"
    AviChunkHeader strh;  // "strh", 64
    AviStreamHeader strm; //
    AviChunkHeader strf;  // "strf", 40
    BitmapInfoHeader format;
    AviChunkHeader movi; // "LIST", 4 + all frame chunks
    uint32_t moviType;   // "movi"
};
#pragma pack(pop)

static_assert(sizeof(AviMainHeader) == 56, "avih body is 56 bytes");
static_assert(sizeof(AviStreamHeader) == 64, "strh body is 64 bytes");
static_assert(sizeof(AviChunkHeader) == 8, "a chunk header is 8 bytes");
static_assert(sizeof(AviIndexEntry) == 16, "an index entry is 16 bytes");
static_assert(sizeof(AviFileHeader) == 232, "232 bytes precede the first frame chunk");
static_assert(offsetof(AviFileHeader, main) + offsetof(AviMainHeader, microSecPerFrame) == 32);
static_assert(offsetof(AviFileHeader, main) + offsetof(AviMainHeader, maxBytesPerSec) == 36);
static_assert(offsetof(AviFileHeader, main) + offsetof(AviMainHeader, totalFrames) == 48);
static_assert(offsetof(AviFileHeader, main) + offsetof(AviMainHeader, suggestedBufferSize) == 60);
static_assert(offsetof(AviFileHeader, strl) == 88);
static_assert(offsetof(AviFileHeader, strm) + offsetof(AviStreamHeader, scale) == 128);
static_assert(offsetof(AviFileHeader, strm) + offsetof(AviStreamHeader, length) == 140);
static_assert(offsetof(AviFileHeader, strm) + offsetof(AviStreamHeader, suggestedBufferSize) ==
              144);
static_assert(offsetof(AviFileHeader, strf) == 172);
static_assert(offsetof(AviFileHeader, format) == 180);
static_assert(offsetof(AviFileHeader, movi) + offsetof(AviChunkHeader, size) == 224);
static_assert(offsetof(AviFileHeader, moviType) == 228);

// Where the headers' end-of-recording fields lie.
inline constexpr uint64_t kAviRiffSizeOffset =
    offsetof(AviFileHeader, riff) + offsetof(AviChunkHeader, size);
inline constexpr uint64_t kAviMicroSecPerFrameOffset =
    offsetof(AviFileHeader, main) + offsetof(AviMainHeader, microSecPerFrame);
inline constexpr uint64_t kAviTotalFramesOffset =
    offsetof(AviFileHeader, main) + offsetof(AviMainHeader, totalFrames);
inline constexpr uint64_t kAviScaleOffset =
    offsetof(AviFileHeader, strm) + offsetof(AviStreamHeader, scale);
inline constexpr uint64_t kAviLengthOffset =
    offsetof(AviFileHeader, strm) + offsetof(AviStreamHeader, length);
inline constexpr uint64_t kAviMovieSizeOffset =
    offsetof(AviFileHeader, movi) + offsetof(AviChunkHeader, size);

} // namespace vexlor
