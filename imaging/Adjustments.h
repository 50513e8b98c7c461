// The software image adjustments: monochrome per-site gains and offsets with
// automatic gain, luminance from colour, hue and saturation, gamma, contrast,
// sharpness and brightness. Each is a PixelKernel; the Apply* entry points
// build the per-frame tables once and run the kernels over whole images,
// optionally split into row bands on worker threads (same results).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "imaging/ImageBuffer.h"
#include "imaging/RowBands.h"

namespace vexlor {

// ---- Gray mode 1: per-site gains and offsets -------------------------------

// Sites of a monochrome image by memory row and column parity, flipped like
// the Bayer mode (bit 0 rows, bit 1 columns): in mode 0 even rows read
// G1 R G1 R ..., odd rows B G2 B G2 ...
enum GraySite : int32_t { kSiteR = 0, kSiteG1 = 1, kSiteG2 = 2, kSiteB = 3 };
inline constexpr int32_t kUnityGrayGain = 128;

// Parameter record of the gray-mode kernels (ten 32-bit fields). Gains and
// offsets are indexed by GraySite.
struct GrayParams {
    int32_t bayerMode = 0;
    int32_t gain[4] = {kUnityGrayGain, kUnityGrayGain, kUnityGrayGain, kUnityGrayGain};
    int32_t offset[4] = {0, 0, 0, 0};
    int32_t bitDepth = 8;
};
static_assert(sizeof(GrayParams) == 40, "ten 32-bit fields");

// out = offset + gain x v / 128, limited to the sample range; src and dst may
// be the same block. param: GrayParams; param2: optional RowBand.
extern const PixelKernel GrayGainOffset8;
extern const PixelKernel GrayGainOffset16;
// Automatic gain: per-site means of the unclipped samples (neither 0 nor the
// top value), G1 gain 128 and the others 128 x mean G1 / mean of the site,
// in single precision and not limited. Returns 1 with the gains of param
// (GrayParams) filled in, 0 (record untouched) when a site has no unclipped
// sample.
extern const PixelKernel MeasureGrayGain8;
extern const PixelKernel MeasureGrayGain16;

// Gray mode 1 on a raw 8-bit or 16-bit image, in place. When *autoCount is
// non-zero the gains are measured into params first and *autoCount goes down
// by one (so 1 measures one frame and -1 every frame); the kernel is then
// skipped when the gains and the offsets R, G1, G2 all equal 128. Returns 1
// when gains were measured, else 0.
int ApplyGrayMode1(ImageBuffer& raw, GrayParams& params, int32_t* autoCount,
                   CRowBandWorkers* workers = nullptr);

// ---- Gray mode 2: luminance ---------------------------------------------------

// 8-bit grey from 24/32-bit colour: (30 R + 59 G + 11 B) / 100.
extern const PixelKernel Luminance8;
// grey (8-bit) from colour (24-bit, same size); 0 when the images do not pair.
int ApplyLuminance(ImageBuffer& grey, const ImageBuffer& colour,
                   CRowBandWorkers* workers = nullptr);

// ---- Hue and saturation -------------------------------------------------------

// The hue record: hue in degrees, lightness (only 0 is defined and used),
// saturation -255..255, bit depth.
struct HueSaturationParams {
    int32_t hue = 0;
    int32_t lightness = 0;
    int32_t saturation = 0;
    int32_t bitDepth = 16;
};
static_assert(sizeof(HueSaturationParams) == 16, "four 32-bit fields");

// The tables that depend on saturation (and lightness); rebuilt by Prepare
// only when those differ from the last pair. The fixed tables are shared.
class CHueSaturationTables {
public:
    CHueSaturationTables();
    // Builds the tables for the pair unless they are already built for it.
    void Prepare(int32_t saturation, int32_t lightness);

    // The saturation the tables are built for (clamped to -255..255).
    int32_t Saturation() const { return builtSaturation_; }

    std::array<int32_t, 256> sat{};        // chroma after saturation
    std::array<int32_t, 512> lightValue{}; // by L = max + min
    std::array<int32_t, 512> lightLimit{};

    // One set for all handles: SharedLock is held around Prepare and the
    // whole run that reads them, so no frame sees another handle's values.
    static CHueSaturationTables& Shared();
    static std::mutex& SharedLock();

private:
    int32_t builtSaturation_ = 0;
    int32_t builtLightness_ = 0;
    bool built_ = false;
};

// Hue turned into the offset the kernels add: 0..1529 (6 x 255 per turn).
int32_t HueOffset(int32_t hue);

// What the hue kernels read through their parameter pointer.
struct HueSaturationJob {
    HueSaturationParams record;
    const CHueSaturationTables* tables = nullptr;
    // 8-bit images: null, or a Table8 the three channels of every result go
    // through (the channel tables that follow, merged into the pass).
    const uint8_t* then = nullptr;
};

// In place (src may equal dst). 8-bit colour serves 24 and 32 bits, the
// 16-bit kernels use the high byte of every channel and write it back with a
// zero low byte; the fourth channel of 64-bit pixels is set to 0.
extern const PixelKernel HueSaturation8;
extern const PixelKernel HueSaturation48;
extern const PixelKernel HueSaturation64;

// Hue/saturation on a 24/32/48/64-bit image. tables: the handle's own, or
// null for the shared tables under their lock. Does nothing when both hue
// and saturation are 0.
void ApplyHueSaturation(ImageBuffer& image, int32_t hue, int32_t saturation,
                        CHueSaturationTables* tables, CRowBandWorkers* workers = nullptr);

// ---- Per-channel tables: gamma, contrast, brightness --------------------------

// The tables of 8-bit (256 entries) and 16-bit (65536 entries) samples.
using Table8 = std::array<uint8_t, 256>;
using Table16 = std::array<uint16_t, 65536>;

// Table8 or Table16. Gamma: entry i = trunc((i / N)^(100 / gamma) x N);
// contrast c: 0 below c, N above N - c, the rest stretched around mid-grey
// (for 16 bits c counts 256 levels); brightness: trunc(i x factor).
template <class Table>
void BuildGammaTable(int32_t gamma, Table& table);
template <class Table>
void BuildContrastTable(int32_t contrast, Table& table);
template <class Table>
void BuildBrightnessTable(int32_t brightness, Table& table);
// Brightness factor in single precision.
float BrightnessFactor(int32_t brightness);

// Maps every sample of a grey image, or the first three channels of a colour
// pixel, through the table in param (Table8 or Table16); in place allowed.
extern const PixelKernel Lookup8;
extern const PixelKernel Lookup16;

void ApplyGamma(ImageBuffer& image, int32_t gamma, CRowBandWorkers* workers = nullptr);
void ApplyContrast(ImageBuffer& image, int32_t contrast, CRowBandWorkers* workers = nullptr);
void ApplyBrightness(ImageBuffer& image, int32_t brightness, CRowBandWorkers* workers = nullptr);

// ---- Sharpness ------------------------------------------------------------------

// What the sharpness kernels read: the strength 1..30 and, for 16-bit
// samples, the delta table of 131072 entries (index difference + 65536).
struct SharpnessParams {
    int32_t value = 0;
    const int32_t* delta16 = nullptr;
    // 8-bit samples: null, or a Table8 the sharpened samples go through (the
    // table of the adjustment that follows, merged into the pass).
    const uint8_t* then8 = nullptr;
};

// dst = the image, src = its unsharpened copy (workImage). Interior pixels
// (two from every edge) get o + ((o - b) x s) / 10 where b is the mean of the
// 4 x 4 samples from (x - 2, y - 2) to (x + 1, y + 1); the two outermost rows
// and columns are not written.
extern const PixelKernel Sharpness8;
extern const PixelKernel Sharpness16;

// Copies image into work (re-shaping work only when its geometry differs),
// then sharpens image from it. 16-bit images allocate the delta table for
// the call and are left alone when that fails. Returns 1 when sharpened.
int ApplySharpness(ImageBuffer& image, ImageBuffer& work, int32_t sharpness,
                   CRowBandWorkers* workers = nullptr);

// ---- The adjustment step as a whole ---------------------------------------------

// The settings the adjustment step reads, copied once per frame.
struct AdjustmentSettings {
    int32_t hue = 0;
    int32_t saturation = 0;
    int32_t gamma = 100;
    int32_t contrast = 0;
    int32_t sharpness = 0;
    int32_t brightness = 0;
};

// Where a step writes rows: row begin of its band at rows, each next row
// pitch bytes further, pixels of bytes bytes (those of the image, or 3 for
// the rows of a 32-bit image kept in three bytes until they are finished: a
// source writes the fourth byte of 32-bit pixels as 0).
struct RowTarget {
    uint8_t* rows = nullptr;
    int32_t pitch = 0;
    uint16_t bytes = 0;
};

// The step that writes the image before the adjustments read it (the
// demosaic): produce(context, rows, target) writes rows [begin, end) of the
// image from inputs of its own. It is called for every row in small blocks
// just before the adjustments first read them, so each block is still in the
// cache; blocks of different bands run on different threads. When
// sharpening follows, the rows go into a few rows of work of the band
// instead of the image (the rows a band's sharpening reads beyond its edges
// are produced by that band too), and the image receives each row once,
// finished.
struct RowSource {
    void (*produce)(void* context, RowBand rows, const RowTarget& target) = nullptr;
    // Optional, for 8-bit images: produce, with the rows then through the
    // hue/saturation of the job (the same results, in fewer steps).
    void (*produceHue)(void* context, RowBand rows, const RowTarget& target,
                       const HueSaturationJob& job) = nullptr;
    void* context = nullptr;
};

// Hue/saturation (colour images only), gamma, contrast, sharpness and
// brightness on the output image, each when its setting asks for it, with
// the results of running them one after the other. Passes that follow each
// other are merged where that changes nothing (tables composed, brightness
// folded into the sharpening pass); work receives the unsharpened copy,
// except for 8-bit images written by a source, whose unsharpened rows pass
// through a few rows of work only (work then holds no whole copy). source
// (optional) writes the image first, row block by row block.
void ApplyAdjustments(ImageBuffer& image, ImageBuffer& work, const AdjustmentSettings& settings,
                      CHueSaturationTables* hueTables, CRowBandWorkers* workers = nullptr,
                      const RowSource* source = nullptr);

} // namespace vexlor
