// The monochrome steps of the frame pipeline as plain kernels on images:
// re-spacing packed rows, orientation, the copy into a caller's buffer and
// the measurement of the auto-iris step. CVexlor's ProcessFrame strings them
// together (capture/CVexlorPipeline.cpp); they hold no state of their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "imaging/ImageBuffer.h"

namespace vexlor {

// Spreads rows that were written tightly packed (width x bytes per pixel
// each) at the start of the pixel block to their pitch, in place, from the
// last row and the last pixel backwards. Only 8- and 16-bit images; nothing
// moves when the packed width equals the pitch.
void RepackRows(ImageBuffer& image);

// How step 5 of the pipeline orients a raw frame.
enum class Orientation {
    kNone,             // rows stay in delivery order
    kReverseRows,      // row i goes to row height - 1 - i
    kMirrorRows,       // each row reversed left to right
    kMirrorAndReverse, // both
};

// mirrorH, mirrorV: the object's settings; the native flags: whether the
// sensor mirrors itself (horizontal mirroring by the sensor replaces ours; a
// sensor that flips vertically delivers the top line first).
Orientation OrientationFor(int32_t mirrorH, int32_t mirrorV, int32_t nativeH, int32_t nativeV);

// Writes the oriented source into dst, which has the source's geometry (8-
// or 16-bit samples). One pass over the frame; false when the shapes differ.
bool OrientInto(const ImageBuffer& src, ImageBuffer& dst, Orientation orientation);

// The bytes CopyRows needs: pitch x height.
size_t CopySize(const ImageBuffer& image);

// Copies height rows of pitch bytes into buffer (which holds at least
// CopySize bytes): in memory order when order is non-zero (the top line of
// the picture first), else bottom line first.
void CopyRows(const ImageBuffer& image, int32_t order, uint8_t* buffer);

// ---- Auto iris ----
inline constexpr int kIrisRegions = 5;
// The mean level of each of the five measuring regions (8-bit levels; a
// 16-bit sample counts as bits 2-9).
std::array<int32_t, kIrisRegions> IrisRegionMeans(const ImageBuffer& raw);
// The correction factor of the region means.
double IrisFactor(const std::array<int32_t, kIrisRegions>& means);
// Whether the factor is far enough from 1 to change anything.
bool IrisActs(double factor);
// The new global gain (gain mode) and exposure (exposure mode) for a factor,
// within the engine's limits.
int32_t IrisGain(int32_t current, double factor, int32_t minimum, int32_t maximum);
int32_t IrisExposure(int32_t current, double factor, int32_t minimum, int32_t maximum);

} // namespace vexlor
