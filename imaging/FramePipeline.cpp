/*
 * Moves raw frames of one- or two-byte samples between memory layouts, and derives gain and
 * exposure corrections from their brightness. Tightly packed rows are spread out to the image
 * pitch, an orientation chosen from mirror flags is applied into a second image, and pixels are
 * copied to a caller's buffer in either row order. For brightness, the means of five regions
 * become one factor, which a dead band tests and which scales a gain or an exposure within limits.
 * Nothing is kept between calls, so the caller carries each result to the next step.
 */
#include "imaging/FramePipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vexlor {

namespace {

// Reverses the order of the samples in a 64-bit word of 1- or 2-byte samples.
template <typename Sample>
uint64_t ReverseWord(uint64_t v) {
    if constexpr (sizeof(Sample) == 1) {
        return __builtin_bswap64(v);
    } else {
        // Swapping the 32-bit halves and then the 16-bit pairs inside each turns samples A B C D
        // into D C B A, with the bytes of each sample in order.
        v = (v >> 32) | (v << 32);
        return ((v & 0xFFFF0000FFFF0000ull) >> 16) | ((v & 0x0000FFFF0000FFFFull) << 16);
    }
}

// Reverses one row of samples from src into dst (different images), eight
// bytes at a time.
template <typename Sample>
void MirrorRow(uint8_t* dst, const uint8_t* src, int32_t width) {
    constexpr size_t kWord = sizeof(uint64_t);
    const size_t bytes = static_cast<size_t>(width) * sizeof(Sample);
    size_t done = 0;
    for (; done + kWord <= bytes; done += kWord) {
        uint64_t word = 0;
        std::memcpy(&word, src + done, kWord);
        word = ReverseWord<Sample>(word);
        std::memcpy(dst + bytes - done - kWord, &word, kWord);
    }
    // Samples that do not fill a word land at the start of dst: with 10 one-byte samples the word
    // goes to offsets 2 to 9, then samples 8 and 9 go to 1 and 0.
    for (; done < bytes; done += sizeof(Sample)) {
        std::memcpy(dst + bytes - done - sizeof(Sample), src + done, sizeof(Sample));
    }
}

// The region kernel: sums the samples of the (memory-row) rectangle.
struct RegionSum {
    uint64_t sum = 0;
    uint64_t count = 0;
};

// Adds to whatever param already holds, so the caller must pass a zeroed RegionSum.
int SumRegion(uint8_t*, const uint8_t* src, const KernelRect& rect, int32_t, int32_t, uint16_t,
              uint16_t srcBytesPerPixel, int32_t, int32_t srcPitch, void* param, void*) {
    auto* result = static_cast<RegionSum*>(param);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * srcPitch;
        if (srcBytesPerPixel == 2) {
            const auto* words = reinterpret_cast<const uint16_t*>(row);
            for (int32_t x = rect.left; x < rect.right; ++x) {
                // Bits 2 to 9 put two-byte samples on the 0 to 255 scale of the byte samples, so
                // 1023 counts as 255 and both depths share the limits in kIrisSteps.
                result->sum += static_cast<uint32_t>(words[x] >> 2) & 0xFFu;
            }
        } else {
            for (int32_t x = rect.left; x < rect.right; ++x) {
                result->sum += row[x];
            }
        }
        result->count += static_cast<uint64_t>(rect.right - rect.left);
    }
    return 1;
}

// Corners of the five regions as fractions of width and height.
struct IrisRegion {
    double left, top, right, bottom;
};
constexpr std::array<IrisRegion, kIrisRegions> kIrisRegionTable{{
    {0.1, 0.1, 0.2, 0.2},
    {0.1, 0.8, 0.2, 0.9},
    {0.45, 0.45, 0.55, 0.55},
    {0.8, 0.1, 0.9, 0.2},
    {0.8, 0.8, 0.9, 0.9},
}};

// Factor steps by the region mean: the first row whose test holds applies.
struct IrisStep {
    bool above; // test "mean > limit" (else "mean < limit")
    int32_t limit;
    double change;
};
// The order matters because the first match wins: the stricter limit must precede the looser one
// on each side, or a mean of 210 would stop at the 160 row. Means from 100 to 160 match nothing.
constexpr std::array<IrisStep, 4> kIrisSteps{{
    {true, 200, -0.15},
    {true, 160, -0.1},
    {false, 50, 0.1},
    {false, 100, 0.05},
}};

int32_t Fraction(double fraction, int32_t extent) {
    return static_cast<int32_t>(fraction * extent);
}

} // namespace

// Works in place: with 5 one-byte samples per row and a pitch of 8, row 2 moves from offset 10 to
// 16. Padding bytes are not cleared.
void RepackRows(ImageBuffer& image) {
    const int32_t bytes = image.BytesPerPixel();
    if (image.Empty() || (bytes != 1 && bytes != 2)) {
        return;
    }
    const size_t packed = static_cast<size_t>(image.Width()) * static_cast<size_t>(bytes);
    if (packed == static_cast<size_t>(image.Pitch())) {
        return;
    }
    uint8_t* base = image.Pixels();
    // Row 0 is already in place; every later row moves forward, and a row's
    // new place never overlaps a packed row not yet moved (memmove copies
    // overlapping bytes as if from the last one backwards).
    for (int32_t y = image.Height() - 1; y > 0; --y) {
        std::memmove(image.Row(y), base + static_cast<size_t>(y) * packed, packed);
    }
}

// Reversed rows are the starting point: with all flags zero the result is kReverseRows, and either
// vertical flag removes the reversal. A nonzero nativeH suppresses the horizontal mirror.
Orientation OrientationFor(int32_t mirrorH, int32_t mirrorV, int32_t nativeH, int32_t nativeV) {
    const bool h = mirrorH != 0 && nativeH == 0;
    const bool v = mirrorV != 0 || nativeV != 0;
    if (h) {
        return v ? Orientation::kMirrorRows : Orientation::kMirrorAndReverse;
    }
    return v ? Orientation::kNone : Orientation::kReverseRows;
}

// The images must not share memory, since a reversed source row would be overwritten before it is
// read. Mirrored rows leave the padding in dst untouched.
bool OrientInto(const ImageBuffer& src, ImageBuffer& dst, Orientation orientation) {
    const int32_t bytes = src.BytesPerPixel();
    if (src.Empty() || src.Width() != dst.Width() || src.Height() != dst.Height() ||
        src.BitsPerPixel() != dst.BitsPerPixel() || (bytes != 1 && bytes != 2)) {
        return false;
    }
    const int32_t h = src.Height();
    const bool reverse =
        orientation == Orientation::kReverseRows || orientation == Orientation::kMirrorAndReverse;
    const bool mirror =
        orientation == Orientation::kMirrorRows || orientation == Orientation::kMirrorAndReverse;
    if (orientation == Orientation::kNone) {
        std::memcpy(dst.Pixels(), src.Pixels(), src.ByteSize());
        return true;
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = src.Row(reverse ? h - 1 - y : y);
        uint8_t* out = dst.Row(y);
        if (!mirror) {
            std::memcpy(out, in, static_cast<size_t>(src.Pitch()));
        } else if (bytes == 2) {
            MirrorRow<uint16_t>(out, in, src.Width());
        } else {
            MirrorRow<uint8_t>(out, in, src.Width());
        }
    }
    return true;
}

size_t CopySize(const ImageBuffer& image) {
    return image.ByteSize();
}

// A nonzero order keeps the memory order, zero puts the last row first. Padding is copied too, so
// buffer must hold CopySize bytes.
void CopyRows(const ImageBuffer& image, int32_t order, uint8_t* buffer) {
    if (order != 0) {
        std::memcpy(buffer, image.Pixels(), image.ByteSize());
        return;
    }
    const auto pitch = static_cast<size_t>(image.Pitch());
    const int32_t h = image.Height();
    for (int32_t y = 0; y < h; ++y) {
        std::memcpy(buffer + static_cast<size_t>(y) * pitch, image.Row(h - 1 - y), pitch);
    }
}

std::array<int32_t, kIrisRegions> IrisRegionMeans(const ImageBuffer& raw) {
    std::array<int32_t, kIrisRegions> means{};
    const int32_t w = raw.Width();
    const int32_t h = raw.Height();
    for (size_t i = 0; i < kIrisRegionTable.size(); ++i) {
        const IrisRegion& r = kIrisRegionTable[i];
        const KernelRect rect{Fraction(r.left, w), Fraction(r.top, h), Fraction(r.right, w),
                              Fraction(r.bottom, h)};
        RegionSum sum;
        // The source is only read; the destination argument is the same image.
        ImageBuffer::ApplyKernel(const_cast<ImageBuffer&>(raw), SumRegion, raw, &rect, 0, 0, &sum,
                                 nullptr);
        // A region too small to contain a sample reports 0, which IrisFactor then treats as dark.
        means[i] = sum.count != 0 ? static_cast<int32_t>(sum.sum / sum.count) : 0;
    }
    return means;
}

// Steps add up over the regions: means 30, 30, 30, 120 and 210 give 1 + 0.3 - 0.15 = 1.15. The
// result lies between about 0.25 and 1.5.
double IrisFactor(const std::array<int32_t, kIrisRegions>& means) {
    double factor = 1.0;
    for (int32_t mean : means) {
        for (const IrisStep& step : kIrisSteps) {
            if (step.above ? mean > step.limit : mean < step.limit) {
                factor += step.change;
                break;
            }
        }
    }
    return factor;
}

// Factors strictly between 0.6 and 1.2 are left alone, so small deviations cause no correction.
bool IrisActs(double factor) {
    return !(factor > 0.6 && factor < 1.2);
}

int32_t IrisGain(int32_t current, double factor, int32_t minimum, int32_t maximum) {
    // A gain of 0 could never grow by multiplication, so scaling starts from at least 4: 0 with
    // factor 1.5 gives 6.
    const double g = std::max(current, 4);
    auto next = static_cast<int32_t>(std::trunc(g * factor));
    if (factor > 1.0 && next <= 4) {
        next = 4;
    }
    // Raising the upper bound to at least minimum keeps std::clamp's precondition; minimum wins
    // when the limits cross.
    return std::clamp(next, minimum, std::max(minimum, maximum));
}

int32_t IrisExposure(int32_t current, double factor, int32_t minimum, int32_t maximum) {
    const double product = std::trunc(static_cast<double>(current) * factor);
    // Taken to 16 bits, as the exposure register of the step holds it.
    auto next = static_cast<int32_t>(static_cast<uint16_t>(
        static_cast<uint32_t>(static_cast<int64_t>(std::clamp(product, -1e15, 1e15)))));
    // An exposure of 0 would stay 0 under later scaling.
    if (next == 0) {
        next = 1;
    }
    return std::clamp(next, minimum, std::max(minimum, maximum));
}

} // namespace vexlor
