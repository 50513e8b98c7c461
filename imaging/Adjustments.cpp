#include "imaging/Adjustments.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "imaging/KernelSupport.h"
#include "imaging/SimdRows.h"

namespace vexlor {

namespace {

using kernels::PixelAt;
using kernels::RowAt;
using kernels::RowRange;
using kernels::RowsOf;

template <class T>
constexpr int32_t kTop = std::numeric_limits<T>::max();

// Grey images have one sample per pixel, colour images three channels and
// maybe a fourth that the adjustments leave alone.
template <class T>
bool GreyOrColour(uint16_t bytes) {
    return bytes == sizeof(T) || bytes == 3 * sizeof(T) || bytes == 4 * sizeof(T);
}

int32_t Width(const KernelRect& rect) {
    return rect.right - rect.left;
}

// ---- gray mode 1 ----

struct SitePhase {
    int32_t rowFlip;
    int32_t colFlip;
    explicit SitePhase(int32_t mode) : rowFlip(mode & 1), colFlip((mode >> 1) & 1) {}
    // Canonical parities (0, 0) G1, (0, 1) R, (1, 0) B, (1, 1) G2.
    GraySite At(int32_t x, int32_t y) const {
        static constexpr GraySite kSites[2][2] = {{kSiteG1, kSiteR}, {kSiteB, kSiteG2}};
        return kSites[(y + rowFlip) & 1][(x + colFlip) & 1];
    }
};

template <class T>
T GainOffset(int64_t v, int32_t gain, int32_t offset) {
    return static_cast<T>(std::clamp<int64_t>(offset + gain * v / kUnityGrayGain, 0, kTop<T>));
}

template <class T>
int GrayGainOffsetKernel(uint8_t* dst, const uint8_t* src, const KernelRect& rect, int32_t dstX,
                         int32_t dstY, uint16_t dstBytes, uint16_t srcBytes, int32_t dstPitch,
                         int32_t srcPitch, void* param, void* param2) {
    if (param == nullptr || srcBytes != sizeof(T) || dstBytes != sizeof(T)) {
        return 0;
    }
    const auto& p = *static_cast<const GrayParams*>(param);
    const SitePhase phase(p.bayerMode);
    const RowRange rows = RowsOf(rect, param2, rect.top, rect.bottom);
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        const T* s = RowAt<T>(src, srcPitch, y);
        T* d = PixelAt<T>(dst, dstPitch, dstBytes, dstX, dstY + y - rect.top);
        if constexpr (sizeof(T) == 1) {
            // One table per site of this row's parity: even and odd columns.
            uint8_t tables[2][256];
            for (int32_t c = 0; c < 2; ++c) {
                const GraySite site = phase.At(rect.left + c, y);
                for (int32_t v = 0; v < 256; ++v) {
                    tables[(rect.left + c) & 1][v] = GainOffset<T>(v, p.gain[site], p.offset[site]);
                }
            }
            for (int32_t x = rect.left; x < rect.right; ++x) {
                d[x - rect.left] = tables[x & 1][s[x]];
            }
        } else {
            for (int32_t x = rect.left; x < rect.right; ++x) {
                const GraySite site = phase.At(x, y);
                d[x - rect.left] = GainOffset<T>(s[x], p.gain[site], p.offset[site]);
            }
        }
    }
    return 1;
}

template <class T>
int MeasureGrayGainKernel(uint8_t*, const uint8_t* src, const KernelRect& rect, int32_t, int32_t,
                          uint16_t, uint16_t srcBytes, int32_t, int32_t srcPitch, void* param,
                          void*) {
    if (param == nullptr || srcBytes != sizeof(T)) {
        return 0;
    }
    auto& p = *static_cast<GrayParams*>(param);
    const SitePhase phase(p.bayerMode);
    uint64_t sum[4] = {};
    uint64_t count[4] = {};
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const T* s = RowAt<T>(src, srcPitch, y);
        for (int32_t x = rect.left; x < rect.right; ++x) {
            const T v = s[x];
            const bool unclipped = v != 0 && v != kTop<T>;
            const GraySite site = phase.At(x, y);
            sum[site] += unclipped ? v : 0u;
            count[site] += unclipped ? 1u : 0u;
        }
    }
    float mean[4];
    for (int i = 0; i < 4; ++i) {
        if (count[i] == 0) {
            return 0;
        }
        mean[i] = static_cast<float>(sum[i]) / static_cast<float>(count[i]);
    }
    const float g1 = mean[kSiteG1];
    const auto gain = [g1](float m) {
        return static_cast<int32_t>(g1 / m * static_cast<float>(kUnityGrayGain));
    };
    p.gain[kSiteG1] = kUnityGrayGain;
    p.gain[kSiteR] = gain(mean[kSiteR]);
    p.gain[kSiteG2] = gain(mean[kSiteG2]);
    p.gain[kSiteB] = gain(mean[kSiteB]);
    return 1;
}

// ---- hue / saturation ----

constexpr uint32_t Grey(int32_t k) {
    return static_cast<uint32_t>(k) * 0x010101u;
}

struct Sextant {
    uint32_t mask;
    int32_t step;
};

// Six rows, repeated so that a shifted sextant needs no wrap.
constexpr Sextant kSextants[12] = {{0xFF00FF, -1}, {0xFF0000, 256},  {0xFFFF00, -65536},
                                   {0x00FF00, 1},  {0x00FFFF, -256}, {0x0000FF, 65536},
                                   {0xFF00FF, -1}, {0xFF0000, 256},  {0xFFFF00, -65536},
                                   {0x00FF00, 1},  {0x00FFFF, -256}, {0x0000FF, 65536}};

struct Reciprocals {
    uint32_t value[256];
    constexpr Reciprocals() : value{} {
        for (uint32_t c = 1; c < 256; ++c) {
            value[c] = 0xFF0000u / c;
        }
    }
};
constexpr Reciprocals kRecip;

// One pixel, channels 0..255; returns 0xRRGGBB.
inline uint32_t HuePixel(int32_t r, int32_t g, int32_t b, const CHueSaturationTables& t,
                         int32_t offset) {
    int32_t base;
    int32_t n;
    int32_t mx;
    int32_t mn;
    if (r >= g && r >= b) {
        base = 1;
        n = g - b;
        mx = r;
        mn = std::min(g, b);
    } else if (g >= b) {
        base = 3;
        n = b - r;
        mx = g;
        mn = std::min(r, b);
    } else {
        base = 5;
        n = r - g;
        mx = b;
        mn = std::min(r, g);
    }
    const int32_t lightness = mx + mn;
    const int32_t chroma = mx - mn;
    int32_t sextant = base;
    if (n < 0) {
        sextant = base - 1;
        n += chroma;
    }
    const int32_t v = t.lightValue[lightness];
    const int32_t c2 = std::min(t.lightLimit[lightness], t.sat[chroma]);
    const int32_t lo = (v - c2) >> 1;
    uint32_t result = Grey(lo);
    if (chroma != 0) {
        int32_t w = static_cast<int32_t>(
                        (static_cast<uint32_t>(n) * kRecip.value[chroma] + 0x8000u) >> 16) +
                    offset % 255;
        int32_t k = sextant + offset / 255;
        if (w > 254) {
            ++k;
            w -= 255;
        }
        const int32_t a = ((v + c2) >> 1) - lo;
        const Sextant& sx = kSextants[k];
        result += (Grey(a) & sx.mask) + static_cast<uint32_t>(((a * w + 128) >> 8) * sx.step);
    }
    return result;
}

template <class T, int kBytes, int kOtherBytes>
int HueKernel(uint8_t* dst, const uint8_t* src, const KernelRect& rect, int32_t dstX, int32_t dstY,
              uint16_t dstBytes, uint16_t srcBytes, int32_t dstPitch, int32_t srcPitch, void* param,
              void* param2) {
    const auto* job = static_cast<const HueSaturationJob*>(param);
    if (job == nullptr || job->tables == nullptr || srcBytes != dstBytes ||
        (srcBytes != kBytes && srcBytes != kOtherBytes)) {
        return 0;
    }
    constexpr int kShift = sizeof(T) == 1 ? 0 : 8;
    const CHueSaturationTables& tables = *job->tables;
    const int32_t offset = HueOffset(job->record.hue);
    const RowRange rows = RowsOf(rect, param2, rect.top, rect.bottom);
    const int32_t channels = srcBytes / static_cast<int32_t>(sizeof(T));
    const uint8_t* then = sizeof(T) == 1 ? job->then : nullptr;
    // The vector routine takes all rows at once; the plain loop does the
    // pixels it leaves.
    int32_t done = 0;
    if constexpr (sizeof(T) == 1) {
        if (const simd::HueRows8 vector = simd::Routines().hue8; vector != nullptr) {
            if (rows.begin < rows.end) {
                done =
                    vector(RowAt<T>(src, srcPitch, rows.begin) + rect.left * channels, srcPitch,
                           PixelAt<T>(dst, dstPitch, dstBytes, dstX, dstY + rows.begin - rect.top),
                           dstPitch, rows.end - rows.begin, Width(rect), channels,
                           (tables.Saturation() + 256) << 8, offset, job->then);
            }
        }
    }
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        const T* s =
            RowAt<T>(src, srcPitch, y) + static_cast<ptrdiff_t>(rect.left + done) * channels;
        T* d = PixelAt<T>(dst, dstPitch, dstBytes, dstX + done, dstY + y - rect.top);
        int32_t i = done;
        for (; i < Width(rect); ++i, s += channels, d += channels) {
            uint32_t rgb = HuePixel(s[2] >> kShift, s[1] >> kShift, s[0] >> kShift, tables, offset);
            if constexpr (sizeof(T) == 1) {
                if (then != nullptr) {
                    rgb = static_cast<uint32_t>(then[rgb & 0xFF]) |
                          static_cast<uint32_t>(then[(rgb >> 8) & 0xFF]) << 8 |
                          static_cast<uint32_t>(then[(rgb >> 16) & 0xFF]) << 16;
                }
            }
            d[0] = static_cast<T>((rgb & 0xFF) << kShift);
            d[1] = static_cast<T>(((rgb >> 8) & 0xFF) << kShift);
            d[2] = static_cast<T>(((rgb >> 16) & 0xFF) << kShift);
            if (channels == 4) {
                d[3] = sizeof(T) == 1 ? s[3] : T{0};
            }
        }
    }
    return 1;
}

// ---- per-channel tables ----

template <class T>
int LookupKernel(uint8_t* dst, const uint8_t* src, const KernelRect& rect, int32_t dstX,
                 int32_t dstY, uint16_t dstBytes, uint16_t srcBytes, int32_t dstPitch,
                 int32_t srcPitch, void* param, void* param2) {
    if (param == nullptr || srcBytes != dstBytes || !GreyOrColour<T>(srcBytes)) {
        return 0;
    }
    const T* table = static_cast<const T*>(param);
    const int32_t channels = srcBytes / static_cast<int32_t>(sizeof(T));
    const RowRange rows = RowsOf(rect, param2, rect.top, rect.bottom);
    const ptrdiff_t samples = static_cast<ptrdiff_t>(Width(rect)) * channels;
    const simd::LookupRow8 vector = sizeof(T) == 1 ? simd::Routines().lookup8 : nullptr;
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        const T* s = RowAt<T>(src, srcPitch, y) + static_cast<ptrdiff_t>(rect.left) * channels;
        T* d = PixelAt<T>(dst, dstPitch, dstBytes, dstX, dstY + y - rect.top);
        if constexpr (sizeof(T) == 1) {
            if (vector != nullptr) {
                vector(s, d, samples, table, channels);
                continue;
            }
        }
        if (channels != 4) {
            for (ptrdiff_t i = 0; i < samples; ++i) {
                d[i] = table[s[i]];
            }
        } else {
            for (ptrdiff_t i = 0; i < samples; ++i) {
                d[i] = (i & 3) == 3 ? s[i] : table[s[i]];
            }
        }
    }
    return 1;
}

template <class Table, class Builder>
void ApplyTable(ImageBuffer& image, int32_t value, Builder build, PixelKernel kernel,
                CRowBandWorkers* workers) {
    Table table;
    build(value, table);
    RunRowBands(workers, 0, image.Height(), [&](RowBand band) {
        ImageBuffer::ApplyKernel(image, kernel, image, nullptr, 0, 0, table.data(), &band);
    });
}

// Runs the 8-bit or 16-bit table of a setting over an image of any depth.
template <class Builder8, class Builder16>
void ApplyChannelMap(ImageBuffer& image, int32_t value, Builder8 build8, Builder16 build16,
                     CRowBandWorkers* workers) {
    if (image.Empty()) {
        return;
    }
    const uint16_t bits = image.BitsPerPixel();
    if (bits == 8 || bits == 24 || bits == 32) {
        ApplyTable<Table8>(image, value, build8, Lookup8, workers);
    } else {
        ApplyTable<Table16>(image, value, build16, Lookup16, workers);
    }
}

// ---- sharpness ----

// deltaOf() gives the delta table (built on first use: rows that the vector
// routine does need none).
template <class T, int kChannels, class DeltaOf>
void SharpenRow(const T* const rows[4], T* out, int32_t x0, int32_t x1, DeltaOf&& deltaOf,
                int32_t deltaCentre, int32_t strength, const uint8_t* then) {
    using Wide = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;
    constexpr int32_t kChunk = 256;
    if constexpr (sizeof(T) == 1) {
        if (const simd::SharpenRow8 vector = simd::Routines().sharpen8) {
            if (vector(rows, out, x0, x1, kChannels, strength, then) == x1 - x0) {
                return;
            }
        }
    }
    const int32_t* delta = deltaOf();
    Wide column[(kChunk + 3) * kChannels];
    const T* here = rows[2];
    for (int32_t c0 = x0; c0 < x1; c0 += kChunk) {
        const int32_t n = std::min(kChunk, x1 - c0);
        const ptrdiff_t base = static_cast<ptrdiff_t>(c0 - 2) * kChannels;
        for (int32_t j = 0; j < (n + 3) * kChannels; ++j) {
            column[j] = static_cast<Wide>(rows[0][base + j] + rows[1][base + j] +
                                          rows[2][base + j] + rows[3][base + j]);
        }
        const ptrdiff_t first = static_cast<ptrdiff_t>(c0) * kChannels;
        T* o = out + static_cast<ptrdiff_t>(c0 - x0) * kChannels;
        for (int32_t i = 0; i < n * kChannels; ++i) {
            const uint32_t sum = static_cast<uint32_t>(column[i]) + column[i + kChannels] +
                                 column[i + 2 * kChannels] + column[i + 3 * kChannels];
            const int32_t orig = here[first + i];
            const int32_t blur = static_cast<int32_t>(sum >> 4);
            const int32_t v = std::clamp(orig + delta[orig - blur + deltaCentre], 0, kTop<T>);
            T result = static_cast<T>(v);
            if constexpr (sizeof(T) == 1) {
                result = then != nullptr ? then[result] : result;
            }
            o[i] = static_cast<T>((kChannels == 4 && (i & 3) == 3) ? orig : result);
        }
    }
}

// Sharpens rows of T samples with params: the delta table of 16-bit samples
// comes with them, that of 8-bit samples is built on first use (rows that
// the vector routine does need none).
template <class T>
struct RowSharpener {
    const SharpnessParams& params;
    int32_t delta8[511] = {};
    bool built = false;

    // Pixels [x0, x1) of the row whose window is rows y - 2 .. y + 1, into
    // out (pixel x0).
    void Row(const T* const window[4], T* out, int32_t x0, int32_t x1, int channels) {
        const auto deltaOf = [this]() -> const int32_t* {
            if (sizeof(T) != 1) {
                return params.delta16;
            }
            if (!built) {
                for (int32_t d = -255; d <= 255; ++d) {
                    delta8[d + 255] = d * params.value / 10;
                }
                built = true;
            }
            return delta8;
        };
        const int32_t centre = sizeof(T) == 1 ? 255 : 65536;
        switch (channels) {
        case 1:
            SharpenRow<T, 1>(window, out, x0, x1, deltaOf, centre, params.value, params.then8);
            break;
        case 3:
            SharpenRow<T, 3>(window, out, x0, x1, deltaOf, centre, params.value, params.then8);
            break;
        default:
            SharpenRow<T, 4>(window, out, x0, x1, deltaOf, centre, params.value, params.then8);
            break;
        }
    }
};

template <class T>
int SharpnessKernel(uint8_t* dst, const uint8_t* src, const KernelRect& rect, int32_t dstX,
                    int32_t dstY, uint16_t dstBytes, uint16_t srcBytes, int32_t dstPitch,
                    int32_t srcPitch, void* param, void* param2) {
    const auto* p = static_cast<const SharpnessParams*>(param);
    if (p == nullptr || srcBytes != dstBytes || !GreyOrColour<T>(srcBytes)) {
        return 0;
    }
    if (Width(rect) < 5 || rect.bottom - rect.top < 5) {
        return 1; // no interior pixel
    }
    if (sizeof(T) != 1 && p->delta16 == nullptr) {
        return 0;
    }
    RowSharpener<T> sharpener{*p};
    const int32_t channels = srcBytes / static_cast<int32_t>(sizeof(T));
    const RowRange rows = RowsOf(rect, param2, rect.top + 2, rect.bottom - 2);
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        const T* const window[4] = {RowAt<T>(src, srcPitch, y - 2), RowAt<T>(src, srcPitch, y - 1),
                                    RowAt<T>(src, srcPitch, y), RowAt<T>(src, srcPitch, y + 1)};
        sharpener.Row(window, PixelAt<T>(dst, dstPitch, dstBytes, dstX + 2, dstY + y - rect.top),
                      rect.left + 2, rect.right - 2, channels);
    }
    return 1;
}

// Rows are handled in small blocks so that consecutive passes over a block
// find it in the cache.
constexpr int32_t kBlockRows = 8;

template <class F>
void ForBlocks(RowBand band, F&& f) {
    for (int32_t y = band.begin; y < band.end; y += kBlockRows) {
        RowBand block{y, std::min(band.end, y + kBlockRows)};
        f(block);
    }
}

bool IsIdentity(const Table8& table) {
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i] != i) {
            return false;
        }
    }
    return true;
}

void Compose(Table8& first, const Table8& then) {
    for (uint8_t& v : first) {
        v = then[v];
    }
}

bool IsColour(const ImageBuffer& image) {
    return image.BitsPerPixel() >= 24;
}

PixelKernel HueKernelFor(const ImageBuffer& image) {
    switch (image.BitsPerPixel()) {
    case 24:
    case 32:
        return HueSaturation8;
    case 48:
        return HueSaturation48;
    case 64:
        return HueSaturation64;
    default:
        return nullptr;
    }
}

// Runs the hue kernel of the image through the handle's tables or the shared
// ones under their lock; run(job) does the work.
template <class Run>
void WithHueTables(int32_t hue, int32_t saturation, CHueSaturationTables* tables, Run&& run) {
    HueSaturationJob job;
    job.record.hue = hue;
    job.record.saturation = saturation;
    if (tables != nullptr) {
        tables->Prepare(saturation, 0);
        job.tables = tables;
        run(job);
        return;
    }
    std::lock_guard<std::mutex> hold(CHueSaturationTables::SharedLock());
    CHueSaturationTables& shared = CHueSaturationTables::Shared();
    shared.Prepare(saturation, 0);
    job.tables = &shared;
    run(job);
}

bool WorkMatches(const ImageBuffer& image, ImageBuffer& work) {
    if (work.Width() == image.Width() && work.Height() == image.Height() &&
        work.BitsPerPixel() == image.BitsPerPixel() && work.Pitch() == image.Pitch()) {
        return true;
    }
    return work.CreateLike(&image) == 1;
}

// Rows of the image itself as the target of a source.
RowTarget ImageRows(ImageBuffer& image, RowBand rows) {
    return RowTarget{image.Row(rows.begin), image.Pitch(), image.BytesPerPixel()};
}

void CopyRows(ImageBuffer& to, const ImageBuffer& from, RowBand rows) {
    std::memcpy(to.Row(rows.begin), from.Row(rows.begin),
                static_cast<size_t>(rows.end - rows.begin) * static_cast<size_t>(from.Pitch()));
}

// samples bytes from one row to another through table (a copy when it is
// null); with 4-byte pixels every fourth byte is copied unchanged.
void MapSamples(const uint8_t* from, uint8_t* to, size_t samples, size_t bytes,
                const uint8_t* table) {
    if (table == nullptr) {
        std::memcpy(to, from, samples);
        return;
    }
    // The side columns of a row are a few samples, cheaper here than through
    // the vector routine.
    constexpr size_t kFew = 64;
    const simd::LookupRow8 vector = samples > kFew ? simd::Routines().lookup8 : nullptr;
    if (vector != nullptr) {
        vector(from, to, static_cast<ptrdiff_t>(samples), table, static_cast<int>(bytes));
        return;
    }
    for (size_t i = 0; i < samples; ++i) {
        to[i] = (bytes == 4 && (i & 3) == 3) ? from[i] : table[from[i]];
    }
}

// The sharpening stage of the merged 8-bit step, row by row: work holds the
// unsharpened image; a row of the image becomes its sharpened interior and
// the unchanged frame from work, all through the table after sharpening.
struct SharpenStage {
    ImageBuffer& image;
    const ImageBuffer& work;
    SharpnessParams params; // then8: the table after, or null

    bool Interior(int32_t y) const { return y >= 2 && y < image.Height() - 2; }
    // A row whose window (y - 2 .. y + 1) reaches outside its band waits
    // until every band has written its rows of work.
    bool Deferred(int32_t y, RowBand band) const {
        return Interior(y) && (y - 2 < band.begin || y + 1 >= band.end);
    }
    // Pixels [x0, x1) of row y from work, through the table.
    void Frame(int32_t y, int32_t x0, int32_t x1) const {
        const size_t bytes = work.BytesPerPixel();
        MapSamples(work.Row(y) + static_cast<size_t>(x0) * bytes,
                   image.Row(y) + static_cast<size_t>(x0) * bytes,
                   static_cast<size_t>(x1 - x0) * bytes, bytes, params.then8);
    }
    // Rows [begin, end): the interior rows sharpened in one kernel call, their
    // side columns and the other rows copied.
    void Finish(int32_t begin, int32_t end) const {
        const int32_t width = image.Width();
        if (begin >= end) {
            return;
        }
        if (width >= 5) {
            RowBand rows{begin, end};
            ImageBuffer::ApplyKernel(image, Sharpness8, work, nullptr, 0, 0,
                                     const_cast<SharpnessParams*>(&params), &rows);
        }
        for (int32_t y = begin; y < end; ++y) {
            if (Interior(y) && width >= 5) {
                Frame(y, 0, 2);
                Frame(y, width - 2, width);
            } else {
                Frame(y, 0, width);
            }
        }
    }
};

// The merged 8-bit step on rows that a source writes, when sharpening
// follows: every band runs produce (the source and the first pass, rows
// [begin, end) into a RowTarget) and the sharpening block of rows by block
// of rows through a ring of rows of work (at most
// kRingRows of the band's own rows of it), so the unsharpened rows stay in
// the cache and the image receives every row once, finished. A band produces
// the two rows above it and the row below it itself (the source reads only
// its own inputs), so bands never wait for each other's rows.
constexpr int32_t kRingRows = 16;
static_assert(kBlockRows + 4 <= kRingRows, "a block and the window rows before it");
static_assert(kMinRowsPerBand >= kRingRows, "a split band holds its ring");
// Images from this size on are written past the cache: the frame would not
// stay in it anyway, and the stores then need not read the lines first.
constexpr size_t kStreamBytes = size_t{8} << 20;

// Pixels of 3 bytes as pixels of 4 (the fourth byte 0), streamed past the
// cache when asked and the processor has the routine.
void WidenRow(const uint8_t* from, uint8_t* to, int32_t pixels, bool stream) {
    if (const simd::WidenRow3To4 vector = simd::Routines().widen3To4) {
        vector(from, to, pixels, stream);
        return;
    }
    for (int32_t i = 0; i < pixels; ++i, from += 3, to += 4) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
        to[3] = 0;
    }
}

template <class Produce>
void SharpenThroughRing(ImageBuffer& image, ImageBuffer& work, const Produce& produce,
                        const SharpnessParams& params, RowBand band) {
    const int32_t height = image.Height();
    const int32_t width = image.Width();
    const int32_t pitch = work.Pitch();
    // Rows [lo, hi) of the unsharpened image feed the band; row y lives in
    // ring slot (y - lo) mod ring, a row of work inside the band. A band of
    // fewer than kRingRows rows is the whole image, whose rows all fit.
    const int32_t lo = std::max(0, band.begin - 2);
    const int32_t hi = std::min(height, band.end + 1);
    const int32_t ring = std::min(kRingRows, band.end - band.begin);
    static_assert((kRingRows & (kRingRows - 1)) == 0, "slots by a mask");
    const auto slot = [&](int32_t y) {
        // A ring smaller than kRingRows holds every row and never wraps.
        return ring == kRingRows ? (y - lo) & (kRingRows - 1) : y - lo;
    };
    const auto at = [&](int32_t y) { return work.Row(band.begin + slot(y)); };
    const auto interior = [&](int32_t y) { return width >= 5 && y >= 2 && y < height - 2; };
    // Bands of more than kRingRows rows have a spare work row after the ring.
    const bool hasSpare = band.end - band.begin > ring;
    // The fourth byte of 32-bit pixels is 0 in every step before this one
    // and stays so, so such rows are kept in three bytes and widened when
    // finished (a quarter less sharpening work), where there is a spare row
    // to finish them in.
    const bool widen = image.BytesPerPixel() == 4 && hasSpare;
    const int channels = widen ? 3 : image.BytesPerPixel();
    const auto bytes = static_cast<size_t>(channels);
    RowSharpener<uint8_t> sharpener{params};
    // Large images go to memory past the cache: sharpened with streaming
    // stores where the processor has that routine, else each row finished
    // in the spare row and streamed (or widened) into the image.
    const bool large = image.ByteSize() >= kStreamBytes;
    const simd::SharpenRow8 streamSharpen =
        large && !widen ? simd::Routines().sharpenStream8 : nullptr;
    const simd::StreamRow stream =
        large && !widen && streamSharpen == nullptr && hasSpare ? simd::Routines().stream : nullptr;
    uint8_t* const spare = stream != nullptr || widen ? work.Row(band.begin + ring) : nullptr;
    const size_t rowBytes = static_cast<size_t>(width) * bytes;
    int32_t made = lo;         // first row not produced yet
    int32_t next = band.begin; // first row not finished yet
    while (next < band.end) {
        const int32_t end = std::min(hi, made + kBlockRows);
        while (made < end) {
            // A run of rows that does not wrap round the ring.
            const int32_t run = std::min(end - made, ring - slot(made));
            produce(RowBand{made, made + run},
                    RowTarget{at(made), pitch, static_cast<uint16_t>(channels)});
            made += run;
        }
        for (; next < band.end; ++next) {
            if (interior(next) ? next + 1 >= made : next >= made) {
                break;
            }
            uint8_t* out = spare != nullptr ? spare : image.Row(next);
            const uint8_t* here = at(next);
            if (!interior(next)) {
                MapSamples(here, out, rowBytes, bytes, params.then8);
            } else {
                const uint8_t* const window[4] = {at(next - 2), at(next - 1), here, at(next + 1)};
                if (streamSharpen == nullptr ||
                    streamSharpen(window, out + 2 * bytes, 2, width - 2, channels, params.value,
                                  params.then8) != width - 4) {
                    sharpener.Row(window, out + 2 * bytes, 2, width - 2, channels);
                }
                MapSamples(here, out, 2 * bytes, bytes, params.then8);
                const size_t right = static_cast<size_t>(width - 2) * bytes;
                MapSamples(here + right, out + right, 2 * bytes, bytes, params.then8);
            }
            if (widen) {
                WidenRow(spare, image.Row(next), width, large);
            } else if (spare != nullptr) {
                stream(spare, image.Row(next), rowBytes);
            }
        }
    }
    if (large && simd::Routines().fence != nullptr) {
        simd::Routines().fence();
    }
}

// The channel tables of the merged 8-bit step: before sharpening (gamma then
// contrast) and after it (brightness, merged into the first when nothing is
// sharpened). Each thread keeps the set of its last frame and builds a new
// one only when the settings change.
struct EightBitTables {
    int32_t gamma = 100;
    int32_t contrast = 0;
    int32_t brightness = 0;
    bool sharpen = false;
    bool built = false;
    bool mapBefore = false;
    bool mapAfter = false;
    Table8 before{};
    Table8 after{};
};

const EightBitTables& EightBitTablesFor(const AdjustmentSettings& s, bool sharpen) {
    thread_local EightBitTables t;
    if (t.built && t.gamma == s.gamma && t.contrast == s.contrast && t.brightness == s.brightness &&
        t.sharpen == sharpen) {
        return t;
    }
    for (size_t i = 0; i < t.before.size(); ++i) {
        t.before[i] = static_cast<uint8_t>(i);
        t.after[i] = static_cast<uint8_t>(i);
    }
    if (s.gamma != 100) {
        BuildGammaTable(s.gamma, t.before);
    }
    if (s.contrast != 0) {
        Table8 contrast;
        BuildContrastTable(s.contrast, contrast);
        Compose(t.before, contrast);
    }
    if (s.brightness != 0) {
        BuildBrightnessTable(s.brightness, t.after);
    }
    if (!sharpen) {
        Compose(t.before, t.after);
    }
    t.mapBefore = !IsIdentity(t.before);
    t.mapAfter = sharpen && !IsIdentity(t.after);
    t.gamma = s.gamma;
    t.contrast = s.contrast;
    t.brightness = s.brightness;
    t.sharpen = sharpen;
    t.built = true;
    return t;
}

// The merged step for 8-bit images (grey, 24 and 32 bits): hue/saturation
// and the tables before sharpening in one pass (into work when sharpening
// follows), then the sharpening and the table after it, a few rows behind,
// while the rows they read are still in the cache.
void AdjustEightBit(ImageBuffer& image, ImageBuffer& work, const AdjustmentSettings& s,
                    CHueSaturationTables* hueTables, CRowBandWorkers* workers,
                    const RowSource* source) {
    const bool hue = IsColour(image) && (s.hue != 0 || s.saturation != 0);
    const bool sharpen = s.sharpness != 0 && WorkMatches(image, work);
    const EightBitTables& tables = EightBitTablesFor(s, sharpen);
    const Table8& before = tables.before;
    const Table8& after = tables.after;
    const bool mapBefore = tables.mapBefore;
    const bool mapAfter = tables.mapAfter;
    // Rows of the source through the first pass, into target (the pass in
    // place there): hue (with the table merged), else the table.
    const auto sourced = [&](const HueSaturationJob* job, RowBand rows, const RowTarget& target) {
        if (job != nullptr && source->produceHue != nullptr) {
            source->produceHue(source->context, rows, target, *job);
            return;
        }
        source->produce(source->context, rows, target);
        if (job != nullptr || mapBefore) {
            const KernelRect rect{0, 0, image.Width(), rows.end - rows.begin};
            void* param = job != nullptr ? static_cast<void*>(const_cast<HueSaturationJob*>(job))
                                         : const_cast<uint8_t*>(before.data());
            const PixelKernel kernel = job != nullptr ? HueSaturation8 : Lookup8;
            kernel(target.rows, target.rows, rect, 0, 0, target.bytes, target.bytes, target.pitch,
                   target.pitch, param, nullptr);
        }
    };
    if (!hue && !mapBefore && !sharpen) {
        if (source != nullptr) {
            RunRowBands(workers, 0, image.Height(), [&](RowBand rows) {
                source->produce(source->context, rows, ImageRows(image, rows));
            });
        }
        return;
    }
    ImageBuffer& firstOut = sharpen ? work : image;
    // Rows of the first pass over an image written before: hue (with the
    // table merged), else the table, else (sharpening only) a copy into work.
    const auto first = [&](const HueSaturationJob* job, RowBand rows) {
        if (job != nullptr) {
            ImageBuffer::ApplyKernel(firstOut, HueKernelFor(image), image, nullptr, 0, 0,
                                     const_cast<HueSaturationJob*>(job), &rows);
        } else if (mapBefore) {
            ImageBuffer::ApplyKernel(firstOut, Lookup8, image, nullptr, 0, 0,
                                     const_cast<uint8_t*>(before.data()), &rows);
        } else {
            CopyRows(work, image, rows);
        }
    };
    const SharpenStage stage{image, work,
                             SharpnessParams{std::clamp(s.sharpness, -1000, 1000), nullptr,
                                             mapAfter ? after.data() : nullptr}};
    const auto run = [&](const HueSaturationJob* job) {
        if (source != nullptr) {
            RunRowBands(workers, 0, image.Height(), [&](RowBand band) {
                const auto produce = [&](RowBand rows, const RowTarget& target) {
                    sourced(job, rows, target);
                };
                if (sharpen) {
                    SharpenThroughRing(image, work, produce, stage.params, band);
                    return;
                }
                ForBlocks(band, [&](RowBand block) { produce(block, ImageRows(image, block)); });
            });
            return;
        }
        RunRowBands(workers, 0, image.Height(), [&](RowBand band) {
            if (!sharpen) {
                ForBlocks(band, [&](RowBand block) { first(job, block); });
                return;
            }
            int32_t next = band.begin; // first row not finished
            ForBlocks(band, [&](RowBand block) {
                first(job, block);
                // Runs of rows that can be finished, one call each.
                int32_t from = next;
                for (; next < band.end; ++next) {
                    if (stage.Deferred(next, band)) {
                        stage.Finish(from, next);
                        from = next + 1;
                        continue;
                    }
                    if (next >= block.end || (stage.Interior(next) && next + 1 >= block.end)) {
                        break;
                    }
                }
                stage.Finish(from, next);
            });
        });
        if (sharpen) {
            // The same bands again (the split depends only on the rows and
            // the threads): the rows that read a neighbour's work rows.
            RunRowBands(workers, 0, image.Height(), [&](RowBand band) {
                for (int32_t y = band.begin; y < band.end; ++y) {
                    if (stage.Deferred(y, band)) {
                        stage.Finish(y, y + 1);
                    }
                }
            });
        }
    };
    if (hue) {
        WithHueTables(s.hue, s.saturation, hueTables, [&](HueSaturationJob& job) {
            job.then = mapBefore ? before.data() : nullptr;
            run(&job);
        });
    } else {
        run(nullptr);
    }
}

} // namespace

// ---- gray mode 1 ----

const PixelKernel GrayGainOffset8 = GrayGainOffsetKernel<uint8_t>;

const PixelKernel GrayGainOffset16 = GrayGainOffsetKernel<uint16_t>;

const PixelKernel MeasureGrayGain8 = MeasureGrayGainKernel<uint8_t>;

const PixelKernel MeasureGrayGain16 = MeasureGrayGainKernel<uint16_t>;

int ApplyGrayMode1(ImageBuffer& raw, GrayParams& params, int32_t* autoCount,
                   CRowBandWorkers* workers) {
    if (raw.Empty() || (raw.BitsPerPixel() != 8 && raw.BitsPerPixel() != 16)) {
        return 0;
    }
    const bool deep = raw.BitsPerPixel() == 16;
    params.bitDepth = raw.BitsPerPixel();
    int measured = 0;
    if (autoCount != nullptr && *autoCount != 0) {
        measured = ImageBuffer::ApplyKernel(raw, deep ? MeasureGrayGain16 : MeasureGrayGain8, raw,
                                            nullptr, 0, 0, &params, nullptr);
        // A negative count ("every frame") keeps going down but never wraps.
        if (*autoCount != std::numeric_limits<int32_t>::min()) {
            --*autoCount;
        }
    }
    const bool unity =
        std::all_of(params.gain, params.gain + 4, [](int32_t g) { return g == kUnityGrayGain; }) &&
        params.offset[kSiteR] == kUnityGrayGain && params.offset[kSiteG1] == kUnityGrayGain &&
        params.offset[kSiteG2] == kUnityGrayGain;
    if (!unity) {
        const PixelKernel kernel = deep ? GrayGainOffset16 : GrayGainOffset8;
        RunRowBands(workers, 0, raw.Height(), [&](RowBand band) {
            ImageBuffer::ApplyKernel(raw, kernel, raw, nullptr, 0, 0, &params, &band);
        });
    }
    return measured;
}

// ---- luminance ----

static int LuminanceKernel(uint8_t* dst, const uint8_t* src, const KernelRect& rect, int32_t dstX,
                           int32_t dstY, uint16_t dstBytes, uint16_t srcBytes, int32_t dstPitch,
                           int32_t srcPitch, void*, void* param2) {
    if (dstBytes != 1 || (srcBytes != 3 && srcBytes != 4)) {
        return 0;
    }
    const RowRange rows = RowsOf(rect, param2, rect.top, rect.bottom);
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        const uint8_t* s =
            RowAt<uint8_t>(src, srcPitch, y) + static_cast<ptrdiff_t>(rect.left) * srcBytes;
        uint8_t* d = PixelAt<uint8_t>(dst, dstPitch, dstBytes, dstX, dstY + y - rect.top);
        for (int32_t i = 0; i < Width(rect); ++i, s += srcBytes) {
            d[i] = static_cast<uint8_t>((30u * s[2] + 59u * s[1] + 11u * s[0]) / 100u);
        }
    }
    return 1;
}

const PixelKernel Luminance8 = LuminanceKernel;

int ApplyLuminance(ImageBuffer& grey, const ImageBuffer& colour, CRowBandWorkers* workers) {
    if (grey.Empty() || colour.Empty() || grey.BitsPerPixel() != 8 || colour.BitsPerPixel() != 24 ||
        grey.Width() != colour.Width() || grey.Height() != colour.Height()) {
        return 0;
    }
    RunRowBands(workers, 0, colour.Height(), [&](RowBand band) {
        ImageBuffer::ApplyKernel(grey, Luminance8, colour, nullptr, 0, 0, nullptr, &band);
    });
    return 1;
}

// ---- hue / saturation ----

CHueSaturationTables::CHueSaturationTables() {
    Prepare(0, 0);
}

void CHueSaturationTables::Prepare(int32_t saturation, int32_t lightness) {
    saturation = std::clamp(saturation, -255, 255);
    if (built_ && saturation == builtSaturation_ && lightness == builtLightness_) {
        return;
    }
    const int32_t s = (saturation + 256) << 8;
    for (int32_t c = 0; c < 256; ++c) {
        sat[static_cast<size_t>(c)] = (s * c + 0x8000) >> 16;
    }
    // Only lightness 0 is defined: value i, limit i below 256 and 511 - i
    // above.
    for (int32_t i = 0; i < 512; ++i) {
        lightValue[static_cast<size_t>(i)] = i;
        lightLimit[static_cast<size_t>(i)] = i < 256 ? i : 511 - i;
    }
    builtSaturation_ = saturation;
    builtLightness_ = lightness;
    built_ = true;
}

CHueSaturationTables& CHueSaturationTables::Shared() {
    static CHueSaturationTables tables;
    return tables;
}

std::mutex& CHueSaturationTables::SharedLock() {
    static std::mutex lock;
    return lock;
}

int32_t HueOffset(int32_t hue) {
    int64_t l = static_cast<int64_t>(hue) * 65536 / 360;
    l = ((l % 65536) + 65536) % 65536;
    const auto u = static_cast<int32_t>((l * 6) >> 8);
    int32_t m = u % 512;
    if (m >= 256) {
        m -= 512;
    }
    const int32_t t = ((u + 256) >> 9) % 3;
    int32_t offset = m + 510 * t;
    if (offset < 0) {
        offset += 1530;
    } else if (offset > 1529) {
        offset -= 1530;
    }
    return offset;
}

const PixelKernel HueSaturation8 = HueKernel<uint8_t, 3, 4>;
const PixelKernel HueSaturation48 = HueKernel<uint16_t, 6, 6>;
const PixelKernel HueSaturation64 = HueKernel<uint16_t, 8, 8>;

void ApplyHueSaturation(ImageBuffer& image, int32_t hue, int32_t saturation,
                        CHueSaturationTables* tables, CRowBandWorkers* workers) {
    const PixelKernel kernel = HueKernelFor(image);
    if (image.Empty() || kernel == nullptr || (hue == 0 && saturation == 0)) {
        return;
    }
    WithHueTables(hue, saturation, tables, [&](const HueSaturationJob& job) {
        RunRowBands(workers, 0, image.Height(), [&](RowBand band) {
            ImageBuffer::ApplyKernel(image, kernel, image, nullptr, 0, 0,
                                     const_cast<HueSaturationJob*>(&job), &band);
        });
    });
}

// ---- per-channel tables ----

template <class Table>
void BuildGammaTable(int32_t gamma, Table& table) {
    const double top = static_cast<double>(table.size() - 1);
    // Gamma 0 is an infinite exponent: everything but the top value goes to 0.
    const double exponent =
        gamma > 0 ? 1.0 / (gamma / 100.0) : std::numeric_limits<double>::infinity();
    table[0] = 0;
    for (size_t i = 1; i < table.size(); ++i) {
        const double v = std::pow(static_cast<double>(i) / top, exponent) * top;
        table[i] = static_cast<typename Table::value_type>(std::min(top, std::trunc(v)));
    }
}

template <class Table>
void BuildContrastTable(int32_t contrast, Table& table) {
    const int64_t top = static_cast<int64_t>(table.size() - 1);
    const int64_t scale = top == 255 ? 1 : 256;
    const int64_t h = std::clamp(contrast, -127, 127) * scale;
    const double span = static_cast<double>(table.size());
    const double factor = span / (span - 2.0 * static_cast<double>(h));
    for (int64_t i = 0; i <= top; ++i) {
        int64_t v;
        if (i < h) {
            v = 0;
        } else if (i > top - h) {
            v = top;
        } else {
            v = static_cast<int64_t>(factor * static_cast<double>(i - h));
        }
        table[static_cast<size_t>(i)] =
            static_cast<typename Table::value_type>(std::clamp<int64_t>(v, 0, top));
    }
}

template <class Table>
void BuildBrightnessTable(int32_t brightness, Table& table) {
    const float f = BrightnessFactor(brightness);
    const float top = static_cast<float>(table.size() - 1);
    for (size_t i = 0; i < table.size(); ++i) {
        const float v = std::trunc(static_cast<float>(i) * f);
        table[i] = static_cast<typename Table::value_type>(std::clamp(v, 0.0f, top));
    }
}

template void BuildGammaTable(int32_t, Table8&);
template void BuildGammaTable(int32_t, Table16&);
template void BuildContrastTable(int32_t, Table8&);
template void BuildContrastTable(int32_t, Table16&);
template void BuildBrightnessTable(int32_t, Table8&);
template void BuildBrightnessTable(int32_t, Table16&);

float BrightnessFactor(int32_t brightness) {
    if (brightness > 0) {
        return static_cast<float>(1.0 + brightness * 0.0392156862745098);
    }
    if (brightness < 0) {
        return static_cast<float>(1.0 - -static_cast<double>(brightness) * 0.00392156862745098);
    }
    return 1.0f;
}

const PixelKernel Lookup8 = LookupKernel<uint8_t>;

const PixelKernel Lookup16 = LookupKernel<uint16_t>;

void ApplyGamma(ImageBuffer& image, int32_t gamma, CRowBandWorkers* workers) {
    ApplyChannelMap(image, gamma, BuildGammaTable<Table8>, BuildGammaTable<Table16>, workers);
}

void ApplyContrast(ImageBuffer& image, int32_t contrast, CRowBandWorkers* workers) {
    ApplyChannelMap(image, contrast, BuildContrastTable<Table8>, BuildContrastTable<Table16>,
                    workers);
}

void ApplyBrightness(ImageBuffer& image, int32_t brightness, CRowBandWorkers* workers) {
    ApplyChannelMap(image, brightness, BuildBrightnessTable<Table8>, BuildBrightnessTable<Table16>,
                    workers);
}

// ---- sharpness ----

const PixelKernel Sharpness8 = SharpnessKernel<uint8_t>;

const PixelKernel Sharpness16 = SharpnessKernel<uint16_t>;

int ApplySharpness(ImageBuffer& image, ImageBuffer& work, int32_t sharpness,
                   CRowBandWorkers* workers) {
    if (image.Empty() || sharpness == 0 || !WorkMatches(image, work)) {
        return 0;
    }
    std::memcpy(work.Pixels(), image.Pixels(), image.ByteSize());
    SharpnessParams params{std::clamp(sharpness, -1000, 1000), nullptr};
    std::unique_ptr<int32_t[]> delta16;
    const uint16_t bits = image.BitsPerPixel();
    const bool deep = bits == 16 || bits == 48 || bits == 64;
    if (deep) {
        // The 16-bit delta table: one entry per difference -65536..65535.
        delta16.reset(new (std::nothrow) int32_t[131072]);
        if (!delta16) {
            return 0;
        }
        for (int32_t d = -65536; d < 65536; ++d) {
            delta16[static_cast<size_t>(d + 65536)] = d * params.value / 10;
        }
        params.delta16 = delta16.get();
    }
    const PixelKernel kernel = deep ? Sharpness16 : Sharpness8;
    RunRowBands(workers, 0, image.Height(), [&](RowBand band) {
        ImageBuffer::ApplyKernel(image, kernel, work, nullptr, 0, 0, &params, &band);
    });
    return 1;
}

// ---- the whole step ----

void ApplyAdjustments(ImageBuffer& image, ImageBuffer& work, const AdjustmentSettings& settings,
                      CHueSaturationTables* hueTables, CRowBandWorkers* workers,
                      const RowSource* source) {
    if (image.Empty()) {
        return;
    }
    const uint16_t bits = image.BitsPerPixel();
    if (bits == 8 || bits == 24 || bits == 32) {
        AdjustEightBit(image, work, settings, hueTables, workers, source);
        return;
    }
    // 16-bit samples: the whole image first, then one pass per step.
    if (source != nullptr) {
        RunRowBands(workers, 0, image.Height(), [source, &image](RowBand rows) {
            source->produce(source->context, rows, ImageRows(image, rows));
        });
    }
    if (IsColour(image)) {
        ApplyHueSaturation(image, settings.hue, settings.saturation, hueTables, workers);
    }
    if (settings.gamma != 100) {
        ApplyGamma(image, settings.gamma, workers);
    }
    if (settings.contrast != 0) {
        ApplyContrast(image, settings.contrast, workers);
    }
    if (settings.sharpness != 0) {
        ApplySharpness(image, work, settings.sharpness, workers);
    }
    if (settings.brightness != 0) {
        ApplyBrightness(image, settings.brightness, workers);
    }
}

} // namespace vexlor
