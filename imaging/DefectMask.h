// The defect-pixel mask: dark and bright references of the full sensor frame,
// the hot and dead maps derived from them, and the two corrections the frame
// pipeline runs on a raw frame before anything else: the mask filter (a
// two-point normalisation between the references) and the dot filter (defective
// pixels replaced by the mean of their nearest good neighbours).
//
// Nothing here locks: the caller holds the object's mask lock around every call
// that reads or writes the references and maps.
#pragma once

#include <array>
#include <cstdint>

#include "imaging/ImageBuffer.h"
#include "resources/Brand.h"

namespace vexlor {

// The references and maps cover the whole sensor frame.
inline constexpr int32_t kMaskWidth = kBrand.sensorWidth;
inline constexpr int32_t kMaskHeight = kBrand.sensorHeight;

// The ten images of the mask, in the order the object holds them.
enum MaskImage : int {
    kMaskDark8,
    kMaskBright8,
    kMaskDark16,
    kMaskBright16,
    kMaskHot8,
    kMaskDead8,
    kMaskHot16,
    kMaskDead16,
    kMaskMark8,
    kMaskMark16,
    kMaskImageCount
};

// Borrowed pointers to the ten images, indexed by MaskImage.
using MaskImages = std::array<ImageBuffer*, kMaskImageCount>;

// Reference kinds: 0 the dark reference (and its hot map), 1 the bright
// reference (and its dead map).
inline constexpr int32_t kDarkReference = 0;
inline constexpr int32_t kBrightReference = 1;

// Dot-filter outlier thresholds of 8-bit and 16-bit raw frames.
inline constexpr int32_t kDotThreshold8 = 30;
inline constexpr int32_t kDotThreshold16 = 480;

// The capture window as the filters see it: its size before sub-sampling and
// its origin on the sensor.
struct MaskWindow {
    int32_t width = kMaskWidth;
    int32_t height = kMaskHeight;
    int32_t x = 0;
    int32_t y = 0;
};

// Allocates the ten images at full frame with their depths and fills them: the
// bright references at full scale, everything else zero. False when one cannot
// be allocated (or is missing).
bool CreateMaskImages(const MaskImages& images);

// True when the image exists at full frame with the given depth.
bool AtFullFrame(const ImageBuffer* image, int32_t bits);

// Rebuilds the hot (kind 0, from the dark reference) or dead (kind 1, from the
// bright reference) map of one depth (8 or 16 bits). The two outermost rows and
// columns keep their values.
void BuildDefectMap(const MaskImages& images, int32_t depth, int32_t kind);
// All four maps: 8-bit hot and dead, then 16-bit hot and dead.
void RebuildDefectMaps(const MaskImages& images);

// Copies a full-frame raw image into the dark (kind 0) or bright (kind 1)
// reference of its depth, then rebuilds the map of that depth for the kind.
// A raw image of another size copies nothing and succeeds; another kind on a
// full-frame image fails.
bool CaptureReference(const ImageBuffer& raw, const MaskImages& images, int32_t kind);

// The mask filter on an 8- or 16-bit raw image, in place. Pixels outside the
// references, and those whose references leave no range (8-bit: dark equal to
// bright; 16-bit: dark not below bright), keep their values.
void MaskFilter(ImageBuffer& raw, const MaskImages& images, const MaskWindow& window);

// The dot filter on an 8- or 16-bit raw image, in place: marks defective
// pixels in the work map of the depth, then repairs them. Returns the number
// of pixels marked.
int64_t DotFilter(ImageBuffer& raw, const MaskImages& images, const MaskWindow& window,
                  int32_t threshold);
// The threshold for the raw image's depth.
inline int32_t DotThreshold(const ImageBuffer& raw) {
    return raw.BitsPerPixel() == 16 ? kDotThreshold16 : kDotThreshold8;
}

// The repair half of the dot filter: every marked pixel of the raw image's
// inner part (all but the outermost rows and columns) becomes the mean of the
// nearest unmarked pixels to its left, right, above and below; one with no
// unmarked pixel in its row and column keeps its value. Positions outside the
// work map count as unmarked. The work map has the raw image's depth.
void RepairMarked(ImageBuffer& raw, const ImageBuffer& mark);

} // namespace vexlor
