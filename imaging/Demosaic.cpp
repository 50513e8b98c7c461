#include "imaging/Demosaic.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "imaging/Adjustments.h"
#include "imaging/KernelSupport.h"
#include "imaging/SimdRows.h"

namespace vexlor {

namespace {

using kernels::PixelAt;
using kernels::RowAt;
using kernels::RowRange;
using kernels::RowsOf;

// Output values are (weighted sum x factor) >> 11, at most the sample range:
// the product reaches 0x80000 (8-bit) or 0x8000000 (16-bit) exactly where
// the shifted value would leave the range.
constexpr int kGainShift = 11;
// Outputs computed per pass over a row; the vertical sums live on the stack.
constexpr int32_t kChunk = 512;

// Canonical site of a sample after the mode's flips: row parity 1 and column
// parity 0 is red, row 0 and column 1 blue, equal parities green.
struct Phase {
    int32_t rowFlip;
    int32_t colFlip;
    explicit Phase(int32_t mode) : rowFlip(mode & 1), colFlip((mode >> 1) & 1) {}
    int32_t Row(int32_t y) const { return (y + rowFlip) & 1; }
    int32_t Col(int32_t x) const { return (x + colFlip) & 1; }
};

template <class T>
bool DepthsPair(uint16_t dstBytes, uint16_t srcBytes) {
    return srcBytes == sizeof(T) && (dstBytes == 3 * sizeof(T) || dstBytes == 4 * sizeof(T));
}

// The weighted sums of one output pixel from any sample accessor.
struct PixelSums {
    uint32_t red;
    uint32_t blue;
    uint32_t green2; // the two green samples added
};

template <class At>
PixelSums SumsAt(const At& at, const Phase& phase, int32_t x, int32_t y) {
    const int32_t yr = phase.Row(y) == 1 ? y : y - 1;
    const int32_t yb = phase.Row(y) == 0 ? y : y - 1;
    const int32_t xr = phase.Col(x) == 0 ? x : x - 1;
    const int32_t xb = phase.Col(x) == 1 ? x : x - 1;
    // The far row or column of a site lies on the other side of the centre.
    const auto far = [](int32_t c, int32_t own) { return c == own ? c - 2 : c + 2; };
    const auto weighted = [&](int32_t sx, int32_t sy) {
        const int32_t fx = far(sx, x);
        const int32_t fy = far(sy, y);
        return 9u * at(sx, sy) + 3u * at(fx, sy) + 3u * at(sx, fy) + at(fx, fy);
    };
    const uint32_t green2 =
        phase.Row(y) == phase.Col(x) ? at(x - 1, y - 1) + at(x, y) : at(x, y - 1) + at(x - 1, y);
    return PixelSums{weighted(xr, yr), weighted(xb, yb), green2};
}

template <class T>
void StorePixel(T* out, uint16_t dstBytes, const PixelSums& s, uint32_t kR, uint32_t kB) {
    constexpr uint32_t kMax = static_cast<T>(~T{0});
    out[0] = static_cast<T>(std::min((s.blue * kB) >> kGainShift, kMax));
    out[1] = static_cast<T>(s.green2 >> 1);
    out[2] = static_cast<T>(std::min((s.red * kR) >> kGainShift, kMax));
    if (dstBytes == 4 * sizeof(T)) {
        out[3] = 0;
    }
}

// One interior row segment [x0, x1) of output row y. The vertical pairs of
// both colour sites are formed first for the whole segment, then every
// output picks its horizontal pair by column parity; all loops are straight
// and branch-free so that they vectorise.
template <class T, int kChannels>
void InteriorRow(const T* const rows[4], T* out, int32_t x0, int32_t x1, int32_t y,
                 const Phase& phase, uint32_t kR, uint32_t kB) {
    using Wide = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;
    constexpr uint32_t kMax = static_cast<T>(~T{0});
    // rows[0..3] are y - 2 .. y + 1. The near row of a site carries weight 3,
    // the far row (two away, other side of the centre) weight 1.
    const bool redNear0 = phase.Row(y) == 1;
    const T* const redNear = redNear0 ? rows[2] : rows[1];
    const T* const redFar = redNear0 ? rows[0] : rows[3];
    const T* const blueNear = redNear0 ? rows[1] : rows[2];
    const T* const blueFar = redNear0 ? rows[3] : rows[0];
    const T* const above = rows[1];
    const T* const here = rows[2];
    const int32_t diagonalGreen = phase.Row(y);

    Wide vr[kChunk + 3];
    Wide vb[kChunk + 3];
    for (int32_t c0 = x0; c0 < x1; c0 += kChunk) {
        const int32_t n = std::min(kChunk, x1 - c0);
        const int32_t base = c0 - 2;
        for (int32_t j = 0; j < n + 3; ++j) {
            vr[j] = static_cast<Wide>(3u * redNear[base + j] + redFar[base + j]);
            vb[j] = static_cast<Wide>(3u * blueNear[base + j] + blueFar[base + j]);
        }
        const int32_t colPhase = phase.Col(c0);
        T* o = out + static_cast<ptrdiff_t>(c0 - x0) * kChannels;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t j = i + 2;
            const int32_t x = c0 + i;
            // Own column first (site in this column), else the column before.
            const uint32_t rOwn = 3u * vr[j] + vr[j - 2];
            const uint32_t rPrev = 3u * vr[j - 1] + vr[j + 1];
            const uint32_t bOwn = 3u * vb[j] + vb[j - 2];
            const uint32_t bPrev = 3u * vb[j - 1] + vb[j + 1];
            const bool redColumn = ((i + colPhase) & 1) == 0;
            const uint32_t sr = redColumn ? rOwn : rPrev;
            const uint32_t sb = redColumn ? bPrev : bOwn;
            const uint32_t gDiag = static_cast<uint32_t>(above[x - 1]) + here[x];
            const uint32_t gAnti = static_cast<uint32_t>(above[x]) + here[x - 1];
            const uint32_t g2 = (((i + colPhase) & 1) == diagonalGreen) ? gDiag : gAnti;
            o[i * kChannels + 0] = static_cast<T>(std::min((sb * kB) >> kGainShift, kMax));
            o[i * kChannels + 1] = static_cast<T>(g2 >> 1);
            o[i * kChannels + 2] = static_cast<T>(std::min((sr * kR) >> kGainShift, kMax));
            if constexpr (kChannels == 4) {
                o[i * kChannels + 3] = 0;
            }
        }
    }
}

// Output pixels [x0, x1) of row y from the sample rows y - 2 .. y + 1:
// the vector routine where there is one, the plain loop for the rest.
template <class T>
void DemosaicSpan(const T* const window[4], T* out, int32_t x0, int32_t x1, int32_t y,
                  const Phase& phase, uint32_t kR, uint32_t kB, int channels) {
    int32_t done = 0;
    if constexpr (sizeof(T) == 1) {
        if (const simd::DemosaicRow8 vector = simd::Routines().demosaic8) {
            const bool redRow = phase.Row(y) == 1;
            done =
                vector(window, out, x0, x1, redRow, phase.Col(x0), phase.Row(y), kR, kB, channels);
            // The rest of the span as one more full step that ends at x1: the
            // pixels it computes again come out the same.
            constexpr int32_t kStep = 16;
            if (done < x1 - x0 && x1 - x0 >= kStep) {
                const int32_t start = x1 - kStep;
                vector(window, out + static_cast<ptrdiff_t>(start - x0) * channels, start, x1,
                       redRow, phase.Col(start), phase.Row(y), kR, kB, channels);
                done = x1 - x0;
            }
        }
    }
    out += static_cast<ptrdiff_t>(done) * channels;
    if (channels == 3) {
        InteriorRow<T, 3>(window, out, x0 + done, x1, y, phase, kR, kB);
    } else {
        InteriorRow<T, 4>(window, out, x0 + done, x1, y, phase, kR, kB);
    }
}

// What both conversion kernels take from their arguments; none when the
// depths do not pair up or the image is below 4 x 4.
struct Setup {
    Phase phase;
    uint32_t kR;
    uint32_t kB;
};

template <class T>
std::optional<Setup> SetUp(const void* param, uint16_t dstBytes, uint16_t srcBytes,
                           const KernelRect& rect) {
    if (param == nullptr || !DepthsPair<T>(dstBytes, srcBytes) || rect.right - rect.left < 4 ||
        rect.bottom - rect.top < 4) {
        return std::nullopt;
    }
    const auto& p = *static_cast<const BayerParams*>(param);
    return Setup{Phase(p.bayerMode), static_cast<uint32_t>(WhiteGainFactor(p.redGain)),
                 static_cast<uint32_t>(WhiteGainFactor(p.blueGain))};
}

template <class T>
int InteriorKernel(uint8_t* dst, const uint8_t* src, const KernelRect& rect, int32_t dstX,
                   int32_t dstY, uint16_t dstBytes, uint16_t srcBytes, int32_t dstPitch,
                   int32_t srcPitch, void* param, void* param2) {
    const std::optional<Setup> setup = SetUp<T>(param, dstBytes, srcBytes, rect);
    if (!setup) {
        return 0;
    }
    const auto& [phase, kR, kB] = *setup;
    const RowRange rows = RowsOf(rect, param2, rect.top + 2, rect.bottom - 2);
    const int32_t x0 = rect.left + 2;
    const int32_t x1 = rect.right - 2;
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        const T* const window[4] = {RowAt<T>(src, srcPitch, y - 2), RowAt<T>(src, srcPitch, y - 1),
                                    RowAt<T>(src, srcPitch, y), RowAt<T>(src, srcPitch, y + 1)};
        DemosaicSpan(
            window, PixelAt<T>(dst, dstPitch, dstBytes, dstX + x0 - rect.left, dstY + y - rect.top),
            x0, x1, y, phase, kR, kB, dstBytes / static_cast<int>(sizeof(T)));
    }
    return 1;
}

// The side columns of one row through the vector routine: the first and the
// last 16 pixels are computed from copies of the side columns with folded
// coordinates (every pixel of such a block comes out as the image defines
// it; only the outer two of each side need the copies).
constexpr int32_t kSideSpan = 16;
// Window index k holds column first + k (relative to left).
constexpr int32_t kSideWindow = kSideSpan + 4;

// The sample rows of both sides of one output row: [side][row][column].
using SideWindows = uint8_t[2][4][kSideWindow];

inline int32_t SideFirst(int side, int32_t width) {
    return side == 0 ? -2 : width - kSideSpan - 2;
}

void CopySideWindows(const uint8_t* const rows[4], int32_t left, int32_t width,
                     SideWindows& windows) {
    for (int side = 0; side < 2; ++side) {
        const int32_t first = SideFirst(side, width);
        // Two columns lie beyond the edge: -2, -1 fold to 2, 3 on the left,
        // width, width + 1 to width - 4, width - 3 on the right.
        for (int32_t i = 0; i < 4; ++i) {
            const uint8_t* row = rows[i] + left;
            uint8_t* w = windows[side][i];
            if (side == 0) {
                w[0] = row[2];
                w[1] = row[3];
                std::memcpy(w + 2, row, kSideWindow - 2);
            } else {
                std::memcpy(w, row + first, kSideWindow - 2);
                w[kSideWindow - 2] = row[width - 4];
                w[kSideWindow - 1] = row[width - 3];
            }
        }
    }
}

void SideBlocks(simd::DemosaicRow8 vector, const SideWindows& windows, int32_t left, int32_t width,
                int32_t y, const Phase& phase, uint32_t kR, uint32_t kB, int channels,
                uint8_t* out) {
    for (int side = 0; side < 2; ++side) {
        const int32_t first = SideFirst(side, width);
        const uint8_t* windowRows[4] = {windows[side][0], windows[side][1], windows[side][2],
                                        windows[side][3]};
        // Pixels first + 2 .. first + 17, at window indices 2 .. 17.
        vector(windowRows, out + static_cast<ptrdiff_t>(first + 2) * channels, 2, 2 + kSideSpan,
               phase.Row(y) == 1, phase.Col(left + first + 2), phase.Row(y), kR, kB, channels);
    }
}

// Rows are copied a few at a time before any of them is read, so that the
// vector loads do not wait for the small stores of the copy.
constexpr int32_t kSideRows = 16;

template <class T>
int BorderKernel(uint8_t* dst, const uint8_t* src, const KernelRect& rect, int32_t dstX,
                 int32_t dstY, uint16_t dstBytes, uint16_t srcBytes, int32_t dstPitch,
                 int32_t srcPitch, void* param, void* param2) {
    const std::optional<Setup> setup = SetUp<T>(param, dstBytes, srcBytes, rect);
    if (!setup) {
        return 0;
    }
    const auto& [phase, kR, kB] = *setup;
    // A coordinate beyond an edge is replaced by the one 4 further inside,
    // which carries the same colour.
    const auto fold = [](int32_t c, int32_t lo, int32_t hi) {
        return c < lo ? c + 4 : (c >= hi ? c - 4 : c);
    };
    const auto window = [&](int32_t y, const T* rows[4]) {
        for (int32_t i = 0; i < 4; ++i) {
            rows[i] = RowAt<T>(src, srcPitch, fold(y - 2 + i, rect.top, rect.bottom));
        }
    };
    const int channels = dstBytes / static_cast<int>(sizeof(T));
    const RowRange all = RowsOf(rect, param2, rect.top, rect.bottom);
    // Rows 0-1 and the last two rows: away from the side columns only the
    // rows fold, so they run like interior rows.
    const int32_t edgeRows[4] = {rect.top, rect.top + 1, rect.bottom - 2, rect.bottom - 1};
    for (int32_t y : edgeRows) {
        if (y >= all.begin && y < all.end) {
            const T* rows[4];
            window(y, rows);
            DemosaicSpan(rows, PixelAt<T>(dst, dstPitch, dstBytes, dstX + 2, dstY + y - rect.top),
                         rect.left + 2, rect.right - 2, y, phase, kR, kB, channels);
        }
    }
    // Columns 0-1 and the last two columns over all rows.
    const int32_t right = rect.right - rect.left;
    if constexpr (sizeof(T) == 1) {
        const simd::DemosaicRow8 vector =
            right >= kSideSpan + 2 ? simd::Routines().demosaic8 : nullptr;
        if (vector != nullptr) {
            SideWindows windows[kSideRows];
            for (int32_t y0 = all.begin; y0 < all.end; y0 += kSideRows) {
                const int32_t y1 = std::min(all.end, y0 + kSideRows);
                for (int32_t y = y0; y < y1; ++y) {
                    const T* rows[4];
                    window(y, rows);
                    CopySideWindows(rows, rect.left, right, windows[y - y0]);
                }
                for (int32_t y = y0; y < y1; ++y) {
                    SideBlocks(vector, windows[y - y0], rect.left, right, y, phase, kR, kB,
                               channels,
                               PixelAt<T>(dst, dstPitch, dstBytes, dstX, dstY + y - rect.top));
                }
            }
            return 1;
        }
    }
    for (int32_t y = all.begin; y < all.end; ++y) {
        const T* rows[4];
        window(y, rows);
        const int32_t edgeColumns[4] = {rect.left, rect.left + 1, rect.right - 2, rect.right - 1};
        for (int32_t x : edgeColumns) {
            int32_t columns[4];
            for (int32_t i = 0; i < 4; ++i) {
                columns[i] = fold(x - 2 + i, rect.left, rect.right);
            }
            const auto at = [&](int32_t sx, int32_t sy) -> uint32_t {
                return rows[sy - y + 2][columns[sx - x + 2]];
            };
            StorePixel(
                PixelAt<T>(dst, dstPitch, dstBytes, dstX + x - rect.left, dstY + y - rect.top),
                dstBytes, SumsAt(at, phase, x, y), kR, kB);
        }
    }
    return 1;
}

// Sums of the samples at even and at odd absolute columns of one row.
struct ParitySums {
    uint64_t even = 0;
    uint64_t odd = 0;
};

template <class T>
ParitySums SumRowByParity(const T* row, int32_t left, int32_t right) {
    ParitySums sums;
    int32_t x = left;
    if (x < right && (x & 1) != 0) {
        sums.odd += row[x++];
    }
    // Blocks small enough for 32-bit partial sums, which vectorise well.
    constexpr int32_t kPairsPerBlock = 32768;
    while (right - x >= 2) {
        const int32_t pairs = std::min(kPairsPerBlock, (right - x) / 2);
        uint32_t even = 0;
        uint32_t odd = 0;
        const T* p = row + x;
        for (int32_t i = 0; i < pairs; ++i) {
            even += p[2 * i];
            odd += p[2 * i + 1];
        }
        sums.even += even;
        sums.odd += odd;
        x += 2 * pairs;
    }
    if (x < right) {
        sums.even += row[x];
    }
    return sums;
}

template <class T>
int MeasureKernel(uint8_t*, const uint8_t* src, const KernelRect& rect, int32_t, int32_t, uint16_t,
                  uint16_t srcBytes, int32_t, int32_t srcPitch, void* param, void*) {
    if (param == nullptr || srcBytes != sizeof(T)) {
        return 0;
    }
    auto& m = *static_cast<WhiteBalanceMeasure*>(param);
    const Phase phase(m.bayerMode);
    // Sums and counts by canonical site: [row parity][column parity].
    uint64_t sum[2][2] = {};
    uint64_t count[2][2] = {};
    const int32_t evenColumns = (rect.right + 1) / 2 - (rect.left + 1) / 2;
    const int32_t oddColumns = (rect.right - rect.left) - evenColumns;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const ParitySums s = SumRowByParity(RowAt<T>(src, srcPitch, y), rect.left, rect.right);
        const int32_t r = phase.Row(y);
        const int32_t evenSite = phase.Col(0);
        sum[r][evenSite] += s.even;
        sum[r][1 - evenSite] += s.odd;
        count[r][evenSite] += static_cast<uint64_t>(evenColumns);
        count[r][1 - evenSite] += static_cast<uint64_t>(oddColumns);
    }
    const uint64_t greenSum = sum[0][0] + sum[1][1];
    const uint64_t greenCount = count[0][0] + count[1][1];
    if (count[1][0] == 0 || count[0][1] == 0 || greenCount == 0 || sum[1][0] == 0 ||
        sum[0][1] == 0 || greenSum == 0) {
        return 0;
    }
    const double mR = static_cast<double>(sum[1][0]) / static_cast<double>(count[1][0]);
    const double mB = static_cast<double>(sum[0][1]) / static_cast<double>(count[0][1]);
    const double mG = static_cast<double>(greenSum) / static_cast<double>(greenCount);
    const double s = mG + mB + mR;
    const double q = s / mG / 3;
    const auto limited = [](double gain) {
        return static_cast<int32_t>(std::min(gain, static_cast<double>(kMaxWhiteGain)));
    };
    m.blueGain = limited(s / mB / 3 * 100 / q);
    m.redGain = limited(s / mR / 3 * 100 / q);
    m.greenGain = kUnityWhiteGain;
    return 1;
}

} // namespace

int32_t WhiteGainFactor(int32_t gain) {
    return static_cast<int32_t>(std::clamp(gain, 0, kMaxWhiteGain) * 1.28);
}

const PixelKernel DemosaicInterior8 = InteriorKernel<uint8_t>;

const PixelKernel DemosaicBorder8 = BorderKernel<uint8_t>;

const PixelKernel DemosaicInterior16 = InteriorKernel<uint16_t>;

const PixelKernel DemosaicBorder16 = BorderKernel<uint16_t>;

const PixelKernel MeasureWhiteBalance8 = MeasureKernel<uint8_t>;

const PixelKernel MeasureWhiteBalance16 = MeasureKernel<uint16_t>;

namespace {

// Scratch memory of the calling thread, at least bytes long and 64-byte
// aligned; kept for the next frames and grown only when a frame needs more.
// Null when it cannot be had.
uint8_t* ThreadScratch(size_t bytes) {
    struct Scratch {
        std::unique_ptr<uint8_t[]> memory;
        size_t size = 0;
    };
    thread_local Scratch scratch;
    if (scratch.size < bytes + 64) {
        scratch.memory.reset(new (std::nothrow) uint8_t[bytes + 64]);
        scratch.size = scratch.memory ? bytes + 64 : 0;
        if (!scratch.memory) {
            return nullptr;
        }
    }
    const auto at = reinterpret_cast<uintptr_t>(scratch.memory.get());
    return scratch.memory.get() + ((64 - (at & 63)) & 63);
}

// What a conversion runs once the gains are settled: the kernels of the
// depth and their parameter record.
struct DemosaicJob {
    const ImageBuffer& src;
    ImageBuffer& dst;
    BayerParams params;
    PixelKernel interior;
    PixelKernel border;

    // The rows of band into target (the kernels place source row y at
    // destination row y - band.begin).
    void RowsInto(RowBand band, const RowTarget& target) {
        for (PixelKernel kernel : {interior, border}) {
            Run(kernel, band, target);
        }
    }

    // RowsInto, then the hue/saturation of job (8-bit images). Each inner row
    // (two or more from the top and the bottom) goes through the hue as each
    // block of it is converted, from copies of its raw rows with the two
    // columns beyond each side folded in (4 further inside, as the border
    // kernel takes them), so the whole row is one vector span. The edge rows
    // follow through the border kernel and the hue kernel.
    void RowsWithHue(RowBand band, const RowTarget& target, const HueSaturationJob& job) {
        const int32_t width = src.Width();
        const int32_t height = src.Height();
        const uint16_t bytes = target.bytes;
        uint8_t* const out = target.rows;
        const int32_t pitch = target.pitch;
        const auto hue = [&](uint8_t* pixels, int32_t rowCount) {
            const KernelRect rect{0, 0, width, rowCount};
            HueSaturation8(pixels, pixels, rect, 0, 0, bytes, bytes, pitch, pitch,
                           const_cast<HueSaturationJob*>(&job), nullptr);
        };
        const simd::DemosaicHueRow8 fused =
            src.BitsPerPixel() == 8 && width >= 64 ? simd::Routines().demosaicHue8 : nullptr;
        const RowBand inner{std::max(band.begin, 2), std::min(band.end, height - 2)};
        // Four raw rows of width + 4 samples, and room for the vector reads.
        const size_t stride = (static_cast<size_t>(width) + 4 + 127) & ~size_t{63};
        uint8_t* padded =
            fused != nullptr && inner.begin < inner.end ? ThreadScratch(4 * stride) : nullptr;
        const std::optional<Setup> setup =
            SetUp<uint8_t>(&params, bytes, 1, KernelRect{0, 0, width, height});
        if (padded == nullptr || !setup) {
            RowsInto(band, target);
            hue(out, band.end - band.begin);
            return;
        }
        const auto rowOf = [&](int32_t y) {
            return out + static_cast<ptrdiff_t>(y - band.begin) * pitch;
        };
        for (int32_t y = band.begin; y < band.end; ++y) {
            if (y < inner.begin || y >= inner.end) {
                RowsInto(RowBand{y, y + 1}, RowTarget{rowOf(y), pitch, bytes});
                hue(rowOf(y), 1);
            }
        }
        const auto& [phase, kR, kB] = *setup;
        const int32_t satScale = (job.tables->Saturation() + 256) << 8;
        const int32_t offset = HueOffset(job.record.hue);
        // Raw row r, folded, in slot r mod 4; column 0 at byte 2.
        const auto slot = [&](int32_t r) { return padded + static_cast<size_t>(r & 3) * stride; };
        const auto pad = [&](int32_t r) {
            const uint8_t* row = RowAt<uint8_t>(src.Pixels(), src.Pitch(), r);
            uint8_t* p = slot(r);
            p[0] = row[2];
            p[1] = row[3];
            std::memcpy(p + 2, row, static_cast<size_t>(width));
            p[width + 2] = row[width - 4];
            p[width + 3] = row[width - 3];
        };
        for (int32_t r = inner.begin - 2; r < inner.begin + 1; ++r) {
            pad(r);
        }
        for (int32_t y = inner.begin; y < inner.end; ++y) {
            // The raw row needed two rows on is fetched while this one is
            // converted (large frames come from memory).
            if (y + 3 < height) {
                const uint8_t* ahead = RowAt<uint8_t>(src.Pixels(), src.Pitch(), y + 3);
                for (int32_t x = 0; x < width; x += 64) {
                    __builtin_prefetch(ahead + x);
                }
            }
            pad(y + 1);
            const uint8_t* const window[4] = {slot(y - 2) + 2, slot(y - 1) + 2, slot(y) + 2,
                                              slot(y + 1) + 2};
            fused(window, rowOf(y), 0, width, phase.Row(y) == 1, phase.Col(0), phase.Row(y), kR, kB,
                  bytes, satScale, offset, job.then);
        }
    }

private:
    void Run(PixelKernel kernel, RowBand band, const RowTarget& target) {
        const KernelRect whole{0, 0, src.Width(), src.Height()};
        kernel(target.rows, src.Pixels(), whole, 0, -band.begin, target.bytes, src.BytesPerPixel(),
               target.pitch, src.Pitch(), &params, &band);
    }
};

// Checks the pair of images and measures the gains when asked; none when
// the images do not pair up.
std::optional<DemosaicJob> PrepareDemosaic(ImageBuffer& dst, const ImageBuffer& src,
                                           WhiteBalanceState& state, bool* measured) {
    if (measured != nullptr) {
        *measured = false;
    }
    if (src.Empty() || dst.Empty() || dst.Width() != src.Width() || dst.Height() != src.Height() ||
        src.Width() < 4 || src.Height() < 4) {
        return std::nullopt;
    }
    const bool deep = src.BitsPerPixel() == 16;
    const bool pairs =
        deep ? (dst.BitsPerPixel() == 48 || dst.BitsPerPixel() == 64)
             : (src.BitsPerPixel() == 8 && (dst.BitsPerPixel() == 24 || dst.BitsPerPixel() == 32));
    if (!pairs) {
        return std::nullopt;
    }
    if (state.gainAuto != 0) {
        WhiteBalanceMeasure m;
        m.bayerMode = state.bayerMode;
        const PixelKernel measure = deep ? MeasureWhiteBalance16 : MeasureWhiteBalance8;
        // The measurement reads only the source; the destination is a
        // placeholder of the convention.
        if (ImageBuffer::ApplyKernel(dst, measure, src, nullptr, 0, 0, &m, nullptr) == 1) {
            state.blueGain = m.blueGain;
            state.greenGain = m.greenGain;
            state.redGain = m.redGain;
            if (state.onceFlags[0] != 0 && state.onceFlags[1] != 0) {
                state.gainAuto = 0;
                state.onceFlags[0] = 0;
                state.onceFlags[1] = 0;
            }
            if (measured != nullptr) {
                *measured = true;
            }
        }
    }
    return DemosaicJob{
        src, dst, BayerParams{state.bayerMode, state.redGain, state.greenGain, state.blueGain},
        deep ? DemosaicInterior16 : DemosaicInterior8, deep ? DemosaicBorder16 : DemosaicBorder8};
}

} // namespace

int Demosaic(ImageBuffer& dst, const ImageBuffer& src, WhiteBalanceState& state,
             CRowBandWorkers* workers, bool* measured) {
    std::optional<DemosaicJob> job = PrepareDemosaic(dst, src, state, measured);
    if (!job) {
        return 0;
    }
    RunRowBands(workers, 0, src.Height(), [&](RowBand band) {
        job->RowsInto(band, RowTarget{dst.Row(band.begin), dst.Pitch(), dst.BytesPerPixel()});
    });
    return 1;
}

int DemosaicAdjusted(ImageBuffer& dst, const ImageBuffer& src, WhiteBalanceState& state,
                     ImageBuffer& work, const AdjustmentSettings& settings,
                     CHueSaturationTables* hueTables, CRowBandWorkers* workers, bool* measured) {
    std::optional<DemosaicJob> job = PrepareDemosaic(dst, src, state, measured);
    if (!job) {
        return 0;
    }
    RowSource source;
    source.context = &*job;
    source.produce = [](void* context, RowBand rows, const RowTarget& target) {
        static_cast<DemosaicJob*>(context)->RowsInto(rows, target);
    };
    if (src.BitsPerPixel() == 8) {
        source.produceHue = [](void* context, RowBand rows, const RowTarget& target,
                               const HueSaturationJob& hue) {
            static_cast<DemosaicJob*>(context)->RowsWithHue(rows, target, hue);
        };
    }
    ApplyAdjustments(dst, work, settings, hueTables, workers, &source);
    return 1;
}

} // namespace vexlor
