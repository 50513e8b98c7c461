// Bayer demosaic with red and blue white-balance gains, and the automatic
// white-balance measurement. Every output pixel is the bilinear estimate at
// the centre of the 2 x 2 quad of raw samples ending at it, so the colour
// image sits half a pixel toward lower x and y against the sensor grid.
#pragma once

#include <cstdint>

#include "imaging/Adjustments.h"
#include "imaging/ImageBuffer.h"
#include "imaging/RowBands.h"

namespace vexlor {

// Which colour a raw sample carries follows the absolute parity of its
// memory row and column: in mode 0 even rows read G B G B ..., odd rows
// R G R G ...; bit 0 of the mode flips the row parity, bit 1 the column's.
inline constexpr int32_t kBayerModes = 4;
inline constexpr int32_t kUnityWhiteGain = 100;
inline constexpr int32_t kMaxWhiteGain = 400;

// Parameter record of the demosaic kernels. Only red and blue are scaled.
struct BayerParams {
    int32_t bayerMode = 0;
    int32_t redGain = kUnityWhiteGain;
    int32_t greenGain = kUnityWhiteGain;
    int32_t blueGain = kUnityWhiteGain;
};
static_assert(sizeof(BayerParams) == 16, "four 32-bit fields");

// Parameter record of the measurement kernels: three results, one input.
struct WhiteBalanceMeasure {
    int32_t blueGain = 0;
    int32_t greenGain = 0;
    int32_t redGain = 0;
    int32_t bayerMode = 0;
};
static_assert(sizeof(WhiteBalanceMeasure) == 16, "four 32-bit fields");

// The white-balance settings of a handle that the demosaic step reads and,
// when measuring, writes.
struct WhiteBalanceState {
    int32_t bayerMode = 0;
    int32_t redGain = kUnityWhiteGain;
    int32_t greenGain = kUnityWhiteGain;
    int32_t blueGain = kUnityWhiteGain;
    int32_t gainAuto = 0;          // measure every frame
    int32_t onceFlags[2] = {0, 0}; // with gainAuto: measure one frame only
};

// The kernels follow the PixelKernel convention. The source rectangle is the
// raw image (phase by absolute coordinates); param is a BayerParams (or a
// WhiteBalanceMeasure for the measurement); param2 an optional RowBand that
// limits the source rows computed. The interior kernels compute the pixels
// at least two away from every edge, the border kernels the two outermost
// rows and columns, where a sample beyond the edge is taken from 4 further
// inside (same colour). Both return 0 for a source below 4 x 4 or an
// unsupported destination depth (3 or 4 bytes from 8-bit samples, 6 or 8
// from 16-bit ones); the fourth channel is written 0.
extern const PixelKernel DemosaicInterior8;
extern const PixelKernel DemosaicBorder8;
extern const PixelKernel DemosaicInterior16;
extern const PixelKernel DemosaicBorder16;

// Measurement over the whole rectangle: red and blue gain = 100 x green mean /
// site mean, green 100, each at most 400. Returns 1 with the results filled
// in, or 0 (record untouched) when a site has no sample or a zero mean.
extern const PixelKernel MeasureWhiteBalance8;
extern const PixelKernel MeasureWhiteBalance16;

// Gain factor of a white-balance gain: trunc(gain x 1.28), so that 100 gives
// 128 and a weight sum of 16 times it is 2^11. Gains are taken as 0..400.
int32_t WhiteGainFactor(int32_t gain);

// The demosaic step: measures the gains first when state.gainAuto is set
// (storing them in state and clearing a one-shot request once measured),
// then converts src (8-bit or 16-bit raw) into dst (same size; 24/32-bit or
// 48/64-bit) with the interior and the border kernel. *measured (optional)
// tells whether the gains were measured. Returns 1 when converted; 0, with
// dst untouched, for images below 4 x 4 or depths that do not pair up.
int Demosaic(ImageBuffer& dst, const ImageBuffer& src, WhiteBalanceState& state,
             CRowBandWorkers* workers = nullptr, bool* measured = nullptr);

// The demosaic and the adjustments of its output in one pass over the frame:
// Demosaic, then ApplyAdjustments on dst, with the same results, but each
// small block of rows is converted just before the adjustments read it, so
// the colour rows are adjusted while they are in the cache instead of going
// out to memory and back. Returns what Demosaic returns; dst and work are
// untouched when it is 0.
int DemosaicAdjusted(ImageBuffer& dst, const ImageBuffer& src, WhiteBalanceState& state,
                     ImageBuffer& work, const AdjustmentSettings& settings,
                     CHueSaturationTables* hueTables, CRowBandWorkers* workers = nullptr,
                     bool* measured = nullptr);

} // namespace vexlor
