#include "imaging/DefectMask.h"

#include <algorithm>
#include <cstring>

namespace vexlor {

namespace {

struct MaskImageFormat {
    int32_t bits;
    uint8_t fill;
};

// Depth and initial byte of each mask image, indexed by MaskImage: the bright
// references saturated, everything else zero.
constexpr std::array<MaskImageFormat, kMaskImageCount> kMaskImageFormats{{
    {8, 0x00},  // dark 8
    {8, 0xFF},  // bright 8
    {16, 0x00}, // dark 16
    {16, 0xFF}, // bright 16
    {8, 0x00},  // hot 8
    {8, 0x00},  // dead 8
    {16, 0x00}, // hot 16
    {16, 0x00}, // dead 16
    {8, 0x00},  // mark 8
    {16, 0x00}, // mark 16
}};

// The two outermost rows and columns of a map are never rebuilt.
constexpr int32_t kMapBorder = 2;
// With a window as wide or as high as the sensor, the mask filter leaves the
// two outermost rows and columns of the raw image alone.
constexpr int32_t kFullWindowBorder = 2;

// Map thresholds: a dark sample above the hot limit marks a hot pixel, a
// bright sample below the dead limit a dead one.
struct MapLimits {
    int32_t hotAbove;
    int32_t deadBelow;
};
constexpr MapLimits kMapLimits8{192, 64};
constexpr MapLimits kMapLimits16{0x3000, 4096};

template <typename Sample>
Sample* SampleRow(uint8_t* block, int32_t pitch, int64_t y) {
    return reinterpret_cast<Sample*>(block + y * pitch);
}

template <typename Sample>
const Sample* SampleRow(const uint8_t* block, int32_t pitch, int64_t y) {
    return reinterpret_cast<const Sample*>(block + y * pitch);
}

template <typename Sample>
Sample* SampleRow(ImageBuffer& image, int64_t y) {
    return SampleRow<Sample>(image.Pixels(), image.Pitch(), y);
}

template <typename Sample>
const Sample* SampleRow(const ImageBuffer& image, int64_t y) {
    return SampleRow<Sample>(image.Pixels(), image.Pitch(), y);
}

// The images of one depth that the filters use.
struct DepthImages {
    ImageBuffer* dark;
    ImageBuffer* bright;
    ImageBuffer* hot;
    ImageBuffer* dead;
    ImageBuffer* mark;
};

DepthImages ImagesOfDepth(const MaskImages& images, int32_t bits) {
    if (bits == 16) {
        return {images[kMaskDark16], images[kMaskBright16], images[kMaskHot16], images[kMaskDead16],
                images[kMaskMark16]};
    }
    return {images[kMaskDark8], images[kMaskBright8], images[kMaskHot8], images[kMaskDead8],
            images[kMaskMark8]};
}

// A half-open range of int64 positions.
struct Span {
    int64_t first;
    int64_t end;
    bool Empty() const { return end <= first; }
};

// Positions p of [first, end) whose shifted position origin + p lies in
// [0, limit).
Span Within(int64_t first, int64_t end, int64_t origin, int64_t limit) {
    return {std::max(first, -origin), std::min(end, limit - origin)};
}

// Width and height of a kernel's rectangle (the whole image in the pipeline).
struct Extent {
    int64_t width;
    int64_t height;
};
Extent ExtentOf(const KernelRect& r) {
    return {static_cast<int64_t>(r.right) - r.left, static_cast<int64_t>(r.bottom) - r.top};
}

// ---- Mask filter ----

struct MaskFilterParam {
    const ImageBuffer* dark;
    const ImageBuffer* bright;
    int32_t border;
    int32_t x0;
    int32_t y0;
};

// q limited to 0..top, by value so that the loops stay free of branches.
template <typename Real>
Real Limit(Real q, Real top) {
    const Real low = q < Real{0} ? Real{0} : q;
    return low > top ? top : low;
}

// p = (p - d) * 256 / (w - d), truncated toward zero and limited to 0..255,
// wherever d differs from w. The quotient is taken in single precision so the
// loop vectorises: numerator and denominator are exact, and a quotient that is
// not whole lies at least 1/|w - d| from the next whole number, well beyond
// the rounding error, so truncation yields the integer quotient.
void Normalise(uint8_t* __restrict p, const uint8_t* __restrict d, const uint8_t* __restrict w,
               int64_t n) {
    for (int64_t x = 0; x < n; ++x) {
        const int32_t dark = d[x];
        const int32_t range = w[x] - dark;
        // range, or 1 where it is 0, converted unconditionally: no branch.
        const int32_t divisor = range | static_cast<int32_t>(range == 0);
        const float q = static_cast<float>((p[x] - dark) * 256) / static_cast<float>(divisor);
        const auto v = static_cast<uint8_t>(static_cast<int32_t>(Limit(q, 255.0f)));
        p[x] = range == 0 ? p[x] : v;
    }
}

// p = (p - d) * 65536 / (w - d), truncated toward zero and limited to
// 0..65535, wherever d is below w. In double precision the quotient of these
// integers truncates exactly, as above.
void Normalise(uint16_t* __restrict p, const uint16_t* __restrict d, const uint16_t* __restrict w,
               int64_t n) {
    for (int64_t x = 0; x < n; ++x) {
        const int32_t dark = d[x];
        const int32_t range = w[x] - dark;
        const double q =
            static_cast<double>(p[x] - dark) * 65536.0 / static_cast<double>(std::max(range, 1));
        const auto v = static_cast<uint16_t>(static_cast<int32_t>(Limit(q, 65535.0)));
        p[x] = range > 0 ? v : p[x];
    }
}

template <typename Sample>
int MaskFilterKernel(uint8_t* dst, const uint8_t*, const KernelRect& r, int32_t, int32_t, uint16_t,
                     uint16_t, int32_t dstPitch, int32_t, void* param, void*) {
    const auto& m = *static_cast<const MaskFilterParam*>(param);
    const auto [width, height] = ExtentOf(r);
    const Span rows = Within(m.border, height - m.border, m.y0, m.dark->Height());
    const Span cols = Within(m.border, width - m.border, m.x0, m.dark->Width());
    if (rows.Empty() || cols.Empty()) {
        return 1;
    }
    for (int64_t i = rows.first; i < rows.end; ++i) {
        Sample* p = SampleRow<Sample>(dst, dstPitch, r.top + i) + r.left + cols.first;
        const int64_t refX = m.x0 + cols.first;
        Normalise(p, SampleRow<Sample>(*m.dark, m.y0 + i) + refX,
                  SampleRow<Sample>(*m.bright, m.y0 + i) + refX, cols.end - cols.first);
    }
    return 1;
}

// ---- Dot filter ----

struct MarkParam {
    const ImageBuffer* hot;
    const ImageBuffer* dead;
    ImageBuffer* mark;
    int32_t x0;
    int32_t y0;
    int32_t threshold;
    int64_t marked;
};

// Marks x in [first, end) of one inner row by the outlier test and, with
// kWithMaps, by the maps, whose rows hold x at x + mapOffset. Returns the count.
template <typename Sample, bool kWithMaps>
int64_t MarkSpan(const Sample* __restrict up, const Sample* __restrict row,
                 const Sample* __restrict down, const Sample* __restrict hotRow,
                 const Sample* __restrict deadRow, int64_t mapOffset, Sample* __restrict mark,
                 int64_t first, int64_t end, int32_t threshold) {
    int64_t count = 0;
    [[maybe_unused]] const Sample* hot = nullptr;
    [[maybe_unused]] const Sample* dead = nullptr;
    if constexpr (kWithMaps) {
        if (end <= first) {
            return 0;
        }
        // Based at the span's first pixel, so no pointer leaves its row.
        hot = hotRow + (first + mapOffset);
        dead = deadRow + (first + mapOffset);
    }
    for (int64_t x = first; x < end; ++x) {
        const int32_t mean = (row[x - 1] + row[x + 1] + up[x] + down[x]) >> 2;
        int32_t deviation = row[x] - mean;
        deviation = deviation < 0 ? -deviation : deviation;
        // Bitwise, not short-circuit, so that the loop has no branch.
        int32_t defect = static_cast<int32_t>(deviation >= threshold);
        if constexpr (kWithMaps) {
            defect |= static_cast<int32_t>(hot[x - first] == 1) |
                      static_cast<int32_t>(dead[x - first] == 1);
        }
        mark[x] = static_cast<Sample>(defect);
        count += defect;
    }
    return count;
}

// Writes the work map for the whole part of the raw image it covers, in one
// pass: inner pixels 0 or 1, the outermost rows and columns 0.
template <typename Sample>
int MarkKernel(uint8_t* dst, const uint8_t*, const KernelRect& r, int32_t, int32_t, uint16_t,
               uint16_t, int32_t dstPitch, int32_t, void* param, void*) {
    auto& m = *static_cast<MarkParam*>(param);
    const auto [width, height] = ExtentOf(r);
    const int64_t rows = std::min<int64_t>(height, m.mark->Height());
    const int64_t cols = std::min<int64_t>(width, m.mark->Width());
    const int64_t innerEnd = std::min(width - 1, cols);
    int64_t marked = 0;
    for (int64_t y = 0; y < rows; ++y) {
        Sample* mark = SampleRow<Sample>(*m.mark, y);
        if (y == 0 || y == height - 1) {
            std::fill(mark, mark + cols, Sample{0});
            continue;
        }
        const Sample* row = SampleRow<Sample>(dst, dstPitch, r.top + y) + r.left;
        const Sample* up = SampleRow<Sample>(dst, dstPitch, r.top + y - 1) + r.left;
        const Sample* down = SampleRow<Sample>(dst, dstPitch, r.top + y + 1) + r.left;
        mark[0] = 0;
        // The maps count where the pixel's sensor position lies inside them.
        const int64_t mapY = m.y0 + y;
        Span mapped{1, 1};
        if (mapY >= 0 && mapY < m.hot->Height()) {
            mapped = Within(1, innerEnd, m.x0, m.hot->Width());
        }
        const int64_t last = std::max<int64_t>(1, innerEnd);
        mapped.first = std::clamp<int64_t>(mapped.first, 1, last);
        mapped.end = std::clamp<int64_t>(mapped.end, mapped.first, last);
        const Sample* hot = nullptr;
        const Sample* dead = nullptr;
        if (!mapped.Empty()) {
            hot = SampleRow<Sample>(*m.hot, mapY);
            dead = SampleRow<Sample>(*m.dead, mapY);
        }
        marked += MarkSpan<Sample, false>(up, row, down, nullptr, nullptr, 0, mark, 1, mapped.first,
                                          m.threshold);
        marked += MarkSpan<Sample, true>(up, row, down, hot, dead, m.x0, mark, mapped.first,
                                         mapped.end, m.threshold);
        marked += MarkSpan<Sample, false>(up, row, down, nullptr, nullptr, 0, mark, mapped.end,
                                          innerEnd, m.threshold);
        if (width - 1 < cols) {
            mark[width - 1] = 0;
        }
    }
    m.marked = marked;
    return 1;
}

// The first marked position in [x, end) of a work-map row, or end; unmarked
// stretches are skipped eight bytes at a time.
template <typename Sample>
int64_t NextMarked(const Sample* mark, int64_t x, int64_t end) {
    constexpr int64_t kPerWord = static_cast<int64_t>(sizeof(uint64_t) / sizeof(Sample));
    while (x < end) {
        if (x + kPerWord <= end) {
            uint64_t word;
            std::memcpy(&word, mark + x, sizeof word);
            if (word == 0) {
                x += kPerWord;
                continue;
            }
        }
        if (mark[x] != 0) {
            return x;
        }
        ++x;
    }
    return end;
}

template <typename Sample>
int RepairKernel(uint8_t* dst, const uint8_t*, const KernelRect& r, int32_t, int32_t, uint16_t,
                 uint16_t, int32_t dstPitch, int32_t, void* param, void*) {
    const auto& markImage = *static_cast<const ImageBuffer*>(param);
    const auto [width, height] = ExtentOf(r);
    // Positions beyond the work map count as unmarked.
    const int64_t rows = std::min<int64_t>(height, markImage.Height());
    const int64_t cols = std::min<int64_t>(width, markImage.Width());
    auto markRow = [&](int64_t y) { return SampleRow<Sample>(markImage, y); };
    auto pixelRow = [&](int64_t y) { return SampleRow<Sample>(dst, dstPitch, r.top + y) + r.left; };
    const int64_t rowEnd = std::min(height - 1, rows);
    const int64_t colEnd = std::min(width - 1, cols);
    for (int64_t y = 1; y < rowEnd; ++y) {
        const Sample* mark = markRow(y);
        Sample* row = pixelRow(y);
        for (int64_t x = NextMarked(mark, 1, colEnd); x < colEnd;
             x = NextMarked(mark, x + 1, colEnd)) {
            int32_t sum = 0;
            int32_t count = 0;
            for (int64_t k = x - 1; k >= 0; --k) {
                if (mark[k] == 0) {
                    sum += row[k];
                    ++count;
                    break;
                }
            }
            for (int64_t k = x + 1; k < width; ++k) {
                if (k >= cols || mark[k] == 0) {
                    sum += row[k];
                    ++count;
                    break;
                }
            }
            for (int64_t k = y - 1; k >= 0; --k) {
                if (markRow(k)[x] == 0) {
                    sum += pixelRow(k)[x];
                    ++count;
                    break;
                }
            }
            for (int64_t k = y + 1; k < height; ++k) {
                if (k >= rows || markRow(k)[x] == 0) {
                    sum += pixelRow(k)[x];
                    ++count;
                    break;
                }
            }
            if (count > 0) {
                row[x] = static_cast<Sample>(sum / count);
            }
        }
    }
    return 1;
}

// True when the raw image is one the filters handle and the images of its
// depth are in place.
bool FilterReady(const ImageBuffer& raw, const DepthImages& d) {
    const int32_t bits = raw.BitsPerPixel();
    if (raw.Empty() || (bits != 8 && bits != 16)) {
        return false;
    }
    return AtFullFrame(d.dark, bits) && AtFullFrame(d.bright, bits) && AtFullFrame(d.hot, bits) &&
           AtFullFrame(d.dead, bits) && AtFullFrame(d.mark, bits);
}

} // namespace

bool AtFullFrame(const ImageBuffer* image, int32_t bits) {
    return image != nullptr && image->Width() == kMaskWidth && image->Height() == kMaskHeight &&
           image->BitsPerPixel() == bits;
}

bool CreateMaskImages(const MaskImages& images) {
    for (size_t i = 0; i < images.size(); ++i) {
        const MaskImageFormat& format = kMaskImageFormats[i];
        if (images[i] == nullptr || images[i]->Create(kMaskWidth, kMaskHeight, format.bits) == 0) {
            return false;
        }
        std::memset(images[i]->Pixels(), format.fill, images[i]->ByteSize());
    }
    return true;
}

namespace {

template <typename Sample>
void BuildMap(const ImageBuffer& reference, ImageBuffer& map, int32_t kind,
              const MapLimits& limits) {
    const int64_t rowEnd = std::min(reference.Height(), map.Height()) - kMapBorder;
    const int64_t colEnd = std::min(reference.Width(), map.Width()) - kMapBorder;
    for (int64_t y = kMapBorder; y < rowEnd; ++y) {
        const Sample* ref = SampleRow<Sample>(reference, y);
        Sample* out = SampleRow<Sample>(map, y);
        for (int64_t x = kMapBorder; x < colEnd; ++x) {
            const bool defect =
                kind == kDarkReference ? ref[x] > limits.hotAbove : ref[x] < limits.deadBelow;
            out[x] = static_cast<Sample>(defect ? 1 : 0);
        }
    }
}

} // namespace

void BuildDefectMap(const MaskImages& images, int32_t depth, int32_t kind) {
    const DepthImages d = ImagesOfDepth(images, depth);
    const ImageBuffer* reference = kind == kDarkReference ? d.dark : d.bright;
    ImageBuffer* map = kind == kDarkReference ? d.hot : d.dead;
    if (!AtFullFrame(reference, depth) || !AtFullFrame(map, depth)) {
        return;
    }
    if (depth == 16) {
        BuildMap<uint16_t>(*reference, *map, kind, kMapLimits16);
    } else {
        BuildMap<uint8_t>(*reference, *map, kind, kMapLimits8);
    }
}

void RebuildDefectMaps(const MaskImages& images) {
    for (int32_t depth : {8, 16}) {
        BuildDefectMap(images, depth, kDarkReference);
        BuildDefectMap(images, depth, kBrightReference);
    }
}

bool CaptureReference(const ImageBuffer& raw, const MaskImages& images, int32_t kind) {
    const int32_t depth = raw.BitsPerPixel();
    if (depth != 8 && depth != 16) {
        // No frame yet: a raw image of another size, so nothing to copy.
        return true;
    }
    bool done = true;
    if (raw.Width() == kMaskWidth && raw.Height() == kMaskHeight) {
        const DepthImages d = ImagesOfDepth(images, depth);
        ImageBuffer* reference = kind == kDarkReference     ? d.dark
                                 : kind == kBrightReference ? d.bright
                                                            : nullptr;
        done = AtFullFrame(reference, depth) && reference->Pitch() == raw.Pitch();
        if (done) {
            std::memcpy(reference->Pixels(), raw.Pixels(), raw.ByteSize());
        }
    }
    BuildDefectMap(images, depth, kind == kDarkReference ? kDarkReference : kBrightReference);
    return done;
}

void MaskFilter(ImageBuffer& raw, const MaskImages& images, const MaskWindow& window) {
    const DepthImages d = ImagesOfDepth(images, raw.BitsPerPixel());
    if (!FilterReady(raw, d)) {
        return;
    }
    const bool fullWindow = window.width == kMaskWidth || window.height == kMaskHeight;
    MaskFilterParam param{d.dark, d.bright, fullWindow ? kFullWindowBorder : 0, window.x, window.y};
    ImageBuffer::ApplyKernel(
        raw, raw.BitsPerPixel() == 16 ? MaskFilterKernel<uint16_t> : MaskFilterKernel<uint8_t>, raw,
        nullptr, 0, 0, &param, nullptr);
}

int64_t DotFilter(ImageBuffer& raw, const MaskImages& images, const MaskWindow& window,
                  int32_t threshold) {
    const DepthImages d = ImagesOfDepth(images, raw.BitsPerPixel());
    if (!FilterReady(raw, d)) {
        return 0;
    }
    const bool wide = raw.BitsPerPixel() == 16;
    MarkParam param{d.hot, d.dead, d.mark, window.x, window.y, threshold, 0};
    ImageBuffer::ApplyKernel(raw, wide ? MarkKernel<uint16_t> : MarkKernel<uint8_t>, raw, nullptr,
                             0, 0, &param, nullptr);
    if (param.marked > 0) {
        RepairMarked(raw, *d.mark);
    }
    return param.marked;
}

void RepairMarked(ImageBuffer& raw, const ImageBuffer& mark) {
    const int32_t bits = raw.BitsPerPixel();
    if (raw.Empty() || (bits != 8 && bits != 16) || mark.BitsPerPixel() != bits) {
        return;
    }
    ImageBuffer::ApplyKernel(raw, bits == 16 ? RepairKernel<uint16_t> : RepairKernel<uint8_t>, raw,
                             nullptr, 0, 0, const_cast<ImageBuffer*>(&mark), nullptr);
}

} // namespace vexlor
