/*
 * Rearranges pixels by looking up a rule set and interpreting it, so that format differences sit
 * in constant tables and one loop serves them all. FindConversion picks the rules for a file kind
 * and depth; the size functions then tell a caller how large a destination those rules need.
 * ConvertImage chooses the source line for each destination line and leaves the pixels to
 * ConvertRow, which can also be called directly for one line at a time. Nothing here allocates or
 * keeps state between calls.
 */
#include "fileio/Conversion.h"

#include <cstring>

namespace vexlor::fileio {

namespace {

constexpr ChannelRule Take(uint8_t channel) {
    return {ChannelOp::Take, channel};
}

// Samples of 16, 48 and 64-bit images are 16-bit words.
int SourceSampleBytes(uint16_t bits) {
    return bits == 16 || bits == 48 || bits == 64 ? 2 : 1;
}

// Its channel count is 0, so code must test asIs before it uses channels or rules.
constexpr Conversion kAsIs{true, false, SampleOp::Same, 0, {}};

// All four rules are filled in whatever the count; loops stop at channels, so the surplus ones are
// not read.
constexpr Conversion Same(uint8_t channels, bool reverseRows) {
    return {false, reverseRows, SampleOp::Same, channels, {Take(0), Take(1), Take(2), Take(3)}};
}

constexpr Conversion Make(SampleOp sample, uint8_t channels, std::array<ChannelRule, 4> rules) {
    return {false, false, sample, channels, rules};
}

constexpr std::array<ChannelRule, 4> kGrey{Take(0)};
constexpr std::array<ChannelRule, 4> kBgr{Take(0), Take(1), Take(2)};
// Source pixels hold B, G, R, hence channel 2 first. With a four-channel source the fourth sample
// is dropped, because the reader still steps by the full source pixel.
constexpr std::array<ChannelRule, 4> kRgb{Take(2), Take(1), Take(0)};

constexpr size_t kDepthCount = 6;
// The position of a depth here is its column in kConversions, so both must keep the same order.
constexpr std::array<uint16_t, kDepthCount> kDepths{8, 16, 24, 32, 48, 64};

// One row per file kind, one column per output depth (8, 16, 24, 32, 48, 64).
// BMP stores the bottom line first, so its rows are reversed; every other
// format stores the top line first, which is memory row 0. JPEG rows are
// converted one at a time as they are compressed (R, G, B, 8 bits); TIFF rows
// are packed without padding. PNG gets 16-bit samples big-endian and lets
// libpng exchange B and R.
constexpr std::array<std::array<Conversion, kDepthCount>, 5> kConversions{{
    // BMP
    {Same(1, true), Same(1, true), Same(3, true), Same(4, true), Same(3, true), Same(4, true)},
    // raw
    {kAsIs, kAsIs, kAsIs, kAsIs, kAsIs, kAsIs},
    // JPEG
    {Make(SampleOp::Same, 1, kGrey), Make(SampleOp::HighByte, 1, kGrey),
     Make(SampleOp::Same, 3, kRgb), Make(SampleOp::Same, 3, kRgb),
     Make(SampleOp::HighByte, 3, kRgb), Make(SampleOp::HighByte, 3, kRgb)},
    // PNG: a 32-bit image's fourth byte (0) becomes opaque alpha, a 64-bit
    // image's fourth word opaque alpha.
    {kAsIs, Make(SampleOp::BigEndian, 1, kGrey), kAsIs,
     Make(SampleOp::Same, 4, {Take(0), Take(1), Take(2), {ChannelOp::Invert, 3}}),
     Make(SampleOp::BigEndian, 3, kBgr),
     Make(SampleOp::BigEndian, 4, {Take(0), Take(1), Take(2), {ChannelOp::Full, 0}})},
    // TIFF: R, G, B order; a fourth byte 0, a fourth word 65535.
    {Make(SampleOp::Same, 1, kGrey), Make(SampleOp::Same, 1, kGrey), Make(SampleOp::Same, 3, kRgb),
     Make(SampleOp::Same, 4, {Take(2), Take(1), Take(0), {ChannelOp::Zero, 0}}),
     Make(SampleOp::Same, 3, kRgb),
     Make(SampleOp::Same, 4, {Take(2), Take(1), Take(0), {ChannelOp::Full, 0}})},
}};

// True when the rules would reproduce the source bytes exactly. The size test catches dropped
// channels: 3 channels from a 32-bit pixel give 3 bytes against 4. Row reversal does not matter,
// as it only affects which line is passed in.
bool IsIdentity(const Conversion& c, uint16_t sourceBits) {
    if (c.sample != SampleOp::Same ||
        c.channels * SourceSampleBytes(sourceBits) != sourceBits / 8) {
        return false;
    }
    for (uint8_t i = 0; i < c.channels; ++i) {
        if (c.rules[i].op != ChannelOp::Take || c.rules[i].source != i) {
            return false;
        }
    }
    return true;
}

} // namespace

const Conversion* FindConversion(FileKind kind, uint16_t bitsPerPixel) {
    for (size_t i = 0; i < kDepthCount; ++i) {
        if (kDepths[i] == bitsPerPixel) {
            // The enum value is the row index, so FileKind and the rows of kConversions must stay
            // in the same order.
            return &kConversions[static_cast<size_t>(kind)][i];
        }
    }
    return nullptr;
}

int DestinationSampleBytes(const Conversion& conversion, uint16_t sourceBits) {
    return conversion.sample == SampleOp::HighByte ? 1 : SourceSampleBytes(sourceBits);
}

int DestinationBytesPerPixel(const Conversion& conversion, uint16_t sourceBits) {
    if (conversion.asIs) {
        return sourceBits / 8;
    }
    // For example, a 64-bit source with three HighByte channels shrinks from 8 bytes per pixel to
    // 3.
    return conversion.channels * DestinationSampleBytes(conversion, sourceBits);
}

// Writes exactly width times DestinationBytesPerPixel bytes and no padding. It ignores
// reverseRows, and the two buffers must not overlap.
void ConvertRow(const Conversion& c, const uint8_t* source, uint16_t sourceBits, int32_t width,
                uint8_t* destination) {
    const size_t sourcePixel = sourceBits / 8u;
    // An as-is conversion has to leave here: with 0 channels the loop below would write nothing.
    if (c.asIs || IsIdentity(c, sourceBits)) {
        std::memcpy(destination, source, sourcePixel * static_cast<size_t>(width));
        return;
    }
    const int sourceSample = SourceSampleBytes(sourceBits);
    const uint32_t full = sourceSample == 2 ? 0xFFFFu : 0xFFu;
    // The channel counts samples, not bytes: channel 2 of a 48-bit pixel is read from bytes 4 and
    // 5, low byte first.
    const auto read = [sourceSample](const uint8_t* p, uint8_t channel) -> uint32_t {
        return sourceSample == 2 ? static_cast<uint32_t>(p[2 * channel] | p[2 * channel + 1] << 8)
                                 : p[channel];
    };
    uint8_t* out = destination;
    for (int32_t x = 0; x < width; ++x) {
        const uint8_t* pixel = source + static_cast<size_t>(x) * sourcePixel;
        for (uint8_t i = 0; i < c.channels; ++i) {
            const ChannelRule rule = c.rules[i];
            uint32_t v = 0;
            switch (rule.op) {
            case ChannelOp::Take:
                v = read(pixel, rule.source);
                break;
            case ChannelOp::Invert:
                v = full - read(pixel, rule.source);
                break;
            case ChannelOp::Zero:
                break;
            case ChannelOp::Full:
                v = full;
                break;
            }
            // One-byte samples skip the storage switch, whose Same case would write two bytes per
            // channel and overrun the row.
            if (sourceSample == 1) {
                *out++ = static_cast<uint8_t>(v);
                continue;
            }
            // A sample of 0x1234 is stored as 34 12 by Same, as 12 by HighByte (cut off, not
            // rounded) and as 12 34 by BigEndian.
            switch (c.sample) {
            case SampleOp::Same:
                *out++ = static_cast<uint8_t>(v);
                *out++ = static_cast<uint8_t>(v >> 8);
                break;
            case SampleOp::HighByte:
                *out++ = static_cast<uint8_t>(v >> 8);
                break;
            case SampleOp::BigEndian:
                *out++ = static_cast<uint8_t>(v >> 8);
                *out++ = static_cast<uint8_t>(v);
                break;
            }
        }
    }
}

void ConvertImage(const Conversion& c, const ImageBuffer& source, uint8_t* destination,
                  size_t destinationPitch) {
    const int32_t height = source.Height();
    for (int32_t y = 0; y < height; ++y) {
        // With height 512 and reversed rows, destination row 0 takes source row 511 and row 511
        // takes source row 0.
        const int32_t from = c.reverseRows ? height - 1 - y : y;
        ConvertRow(c, source.Row(from), source.BitsPerPixel(), source.Width(),
                   destination + static_cast<size_t>(y) * destinationPitch);
    }
}

} // namespace vexlor::fileio
