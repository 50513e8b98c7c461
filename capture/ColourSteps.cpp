// The pipeline steps that need the colour kernels: gray-mode processing,
// demosaic into the colour output and the image adjustments. Until those
// kernels are in the library, the colour modes (2-5) cannot be prepared
// (VEXLOR_ERR_UNSUPPORTED) and the monochrome frames pass these steps
// unchanged, as they do with gray mode 0 and neutral adjustments.
#include "api/CVexlor.h"

namespace vexlor {

bool CVexlor::ColourModeSupported(int32_t colorMode) const {
    return colorMode == 0 || colorMode == 1;
}

void CVexlor::GrayModeStep(ImageBuffer&) {}

void CVexlor::ColourConversionStep(ImageBuffer&, ImageBuffer&) {}

void CVexlor::AdjustmentSteps(ImageBuffer&) {}

} // namespace vexlor
