// ProcessFrame: the raw frame of the colour mode through the pipeline's
// steps into the output image, in this order: auto iris, defect filters,
// gray-mode processing, orientation, colour conversion, adjustments.
#include <utility>

#include "api/CVexlor.h"
#include "imaging/FramePipeline.h"

namespace vexlor {

void CVexlor::ProcessFrame() {
    // 1. The raw image.
    const int rawIndex = RawIndex();
    orientedRawIndex_ = -1;
    ImageBuffer* raw = Image(rawIndex);
    ImageBuffer* output = OutputImage();
    if (raw == nullptr || raw->Empty() || output == nullptr) {
        return;
    }
    // The image settings of this frame, read once: setters may change them
    // from other threads, and a frame uses one consistent set.
    const ImageAdjustments settings = AdjustmentSnapshot();
    // 2. Auto iris: exposure (1) or gain (2).
    const int32_t iris = cameraSettings_.autoIris;
    if (iris == 1 || iris == 2) {
        AutoIrisStep(*raw);
    }
    // 3. Mask and dot filters, under the mask lock.
    ApplyDefectFilters(*raw);
    // 4. Gray-mode processing of monochrome frames.
    if (colorMode_ == 0 || colorMode_ == 1) {
        GrayModeStep(*raw, settings);
    }
    // 5. Orientation (the raw image may be replaced by its oriented copy,
    // which is then also the monochrome modes' output).
    OrientRawImage(rawIndex);
    raw = Image(rawIndex);
    output = OutputImage();
    // 6-7. Colour conversion and the adjustments of the output image.
    ConvertAndAdjust(*raw, *output, settings);
}

void CVexlor::OrientRawImage(int rawIndex) {
    CVexlorD3E7Base& e = *engine_;
    const Orientation orientation = OrientationFor(cameraSettings_.mirrorH, cameraSettings_.mirrorV,
                                                   e.GetMirrorHNative(), e.GetMirrorVNative());
    if (orientation == Orientation::kNone) {
        return;
    }
    // One pass into the spare image of the same shape, which then becomes
    // the raw image: the frame is copied once instead of out and back.
    auto& raw = images_[static_cast<size_t>(rawIndex)];
    if (OrientInto(*raw, *orientImage_, orientation)) {
        std::swap(raw, orientImage_);
        orientedRawIndex_ = rawIndex;
        rawOrientation_ = orientation;
    }
}

const ImageBuffer* CVexlor::RawInArrivalOrder() {
    const int rawIndex = RawIndex();
    const ImageBuffer* raw = Image(rawIndex);
    if (raw == nullptr || rawIndex != orientedRawIndex_) {
        return raw;
    }
    return OrientInto(*raw, *orientImage_, rawOrientation_) ? orientImage_.get() : raw;
}

void CVexlor::AutoIrisStep(const ImageBuffer& raw) {
    const double factor = IrisFactor(IrisRegionMeans(raw));
    if (!IrisActs(factor)) {
        return;
    }
    CVexlorD3E7Base& e = *engine_;
    CameraSettings& c = cameraSettings_;
    if (c.autoIris == 2) {
        const int32_t gain = IrisGain(e.GetGain(), factor, e.GetGainMin(), e.GetGainMax());
        e.SetGain(gain);
        c.globalGain = gain;
        c.colorGainR = gain;
        c.colorGainG1 = gain;
        c.colorGainG2 = gain;
        c.colorGainB = gain;
    } else {
        const int32_t exposure = IrisExposure(e.GetExposureTime(), factor, e.GetExposureTimeMin(),
                                              e.GetExposureTimeMax());
        e.SetExposureTime(static_cast<uint32_t>(exposure));
        c.exposure = exposure;
        double seconds = 0.0;
        if (e.HasRealExposureTime() != 0 && e.GetRealExposureTime(&seconds) != 0) {
            c.exposureSeconds = seconds;
        }
    }
}

} // namespace vexlor
