// The save operation of CVexlor: picks the output image of the colour mode and
// hands it to the still-image writers.
#include <array>

#include "api/CVexlor.h"
#include "fileio/StillImage.h"

namespace vexlor {

namespace {

// The output image of each colour mode.
constexpr std::array<int, 6> kOutputImageOfMode{kRawImage8,  kRawImage16, kRgbImage24,
                                                kRgbImage32, kRgbImage48, kRgbImage64};

} // namespace

int32_t CVexlor::SaveImage(const char* path, int32_t format) {
    platform::CScopedLock lock(captureLock_);
    // The capture paths set imageReady_ after processing a frame (which
    // needs the camera engine) and closing the device clears it.
    if (imageReady_ == 0 || colorMode_ < 0 ||
        colorMode_ >= static_cast<int32_t>(kOutputImageOfMode.size())) {
        RecordError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    const ImageBuffer* image = Image(kOutputImageOfMode[static_cast<size_t>(colorMode_)]);
    if (image == nullptr || image->Empty()) {
        RecordError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    return fileio::SaveImageFile(*image, path, format) ? 1 : 0;
}

} // namespace vexlor
