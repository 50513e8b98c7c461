// The pipeline steps of the colour kernels: gray-mode processing of
// monochrome frames, the demosaic into the colour output with the handle's
// white balance, and the image adjustments of the output image.
//
// Every step reads the settings snapshot that ProcessFrame took at the start
// of the frame. What a step measures (gray gains, white-balance gains) and
// the one-shot requests it clears are stored back in the object under the
// capture lock, the lock the filter setters take.
#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "api/CVexlor.h"
#include "imaging/Demosaic.h"

namespace vexlor {

namespace {

// Threads that share the steps of one frame, the capture thread included:
// two where the machine has them (a 400 MB/s camera needs them at the
// largest windows), else the capture thread alone.
constexpr unsigned kFrameThreads = 2;

GrayParams GrayParamsOf(const ImageAdjustments& s, int32_t bitDepth) {
    GrayParams p;
    p.bayerMode = s.bayerMode;
    p.gain[kSiteR] = s.grayGainR;
    p.gain[kSiteG1] = s.grayGainG1;
    p.gain[kSiteG2] = s.grayGainG2;
    p.gain[kSiteB] = s.grayGainB;
    p.offset[kSiteR] = s.grayOffsetR;
    p.offset[kSiteG1] = s.grayOffsetG1;
    p.offset[kSiteG2] = s.grayOffsetG2;
    p.offset[kSiteB] = s.grayOffsetB;
    p.bitDepth = bitDepth;
    return p;
}

// Calls pair(settings field, state field) for every white-balance value the
// demosaic may change (const or not on either side).
template <class Settings, class State, class Pair>
void WhiteBalancePairs(Settings& a, State& wb, Pair pair) {
    pair(a.bayerGainRed, wb.redGain);
    pair(a.bayerGainGreen, wb.greenGain);
    pair(a.bayerGainBlue, wb.blueGain);
    pair(a.bayerAutoWhiteBalance, wb.gainAuto);
    pair(a.whiteBalanceOnce[0], wb.onceFlags[0]);
    pair(a.whiteBalanceOnce[1], wb.onceFlags[1]);
}

WhiteBalanceState WhiteBalanceOf(const ImageAdjustments& s) {
    WhiteBalanceState wb;
    wb.bayerMode = s.bayerMode;
    WhiteBalancePairs(s, wb, [](const int32_t& from, int32_t& to) { to = from; });
    return wb;
}

AdjustmentSettings AdjustmentsOf(const ImageAdjustments& s) {
    return AdjustmentSettings{s.hue, s.saturation, s.gamma, s.contrast, s.sharpness, s.brightness};
}

} // namespace

void CVexlor::PrepareRowBandWorkers() {
    if (rowBandWorkers_ != nullptr) {
        return;
    }
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kFrameThreads);
    try {
        rowBandWorkers_ = std::make_unique<CRowBandWorkers>(static_cast<int>(threads));
    } catch (const std::system_error&) {
        // No thread to spare: the capture thread runs the steps alone.
    } catch (const std::bad_alloc&) {
    }
}

ImageAdjustments CVexlor::AdjustmentSnapshot() {
    platform::CScopedLock lock(captureLock_);
    return imageAdjustments_;
}

void CVexlor::GrayModeStep(ImageBuffer& raw, const ImageAdjustments& settings) {
    if (settings.grayMode == 1) {
        GrayParams params = GrayParamsOf(settings, raw.BitsPerPixel());
        int32_t autoCount = settings.grayGainAutoCount;
        const int measured = ApplyGrayMode1(raw, params, &autoCount, rowBandWorkers_.get());
        if (autoCount != settings.grayGainAutoCount || measured != 0) {
            platform::CScopedLock lock(captureLock_);
            ImageAdjustments& a = imageAdjustments_;
            a.grayGainAutoCount = autoCount;
            if (measured != 0) {
                a.grayGainR = params.gain[kSiteR];
                a.grayGainG1 = params.gain[kSiteG1];
                a.grayGainG2 = params.gain[kSiteG2];
                a.grayGainB = params.gain[kSiteB];
            }
        }
        return;
    }
    // Gray mode 2: grey from the colour demosaic; 8-bit frames only.
    if (settings.grayMode == 2 && raw.BitsPerPixel() == 8) {
        ImageBuffer& colour = *Image(kRgbImage24);
        DemosaicStep(raw, colour, settings, nullptr);
        ApplyLuminance(raw, colour, rowBandWorkers_.get());
    }
}

void CVexlor::DemosaicStep(ImageBuffer& raw, ImageBuffer& colour, const ImageAdjustments& settings,
                           const AdjustmentSettings* adjust) {
    WhiteBalanceState wb = WhiteBalanceOf(settings);
    bool measured = false;
    if (adjust != nullptr) {
        DemosaicAdjusted(colour, raw, wb, *Image(kWorkImage), *adjust, hueTables_.get(),
                         rowBandWorkers_.get(), &measured);
    } else {
        Demosaic(colour, raw, wb, rowBandWorkers_.get(), &measured);
    }
    if (!measured) {
        return;
    }
    platform::CScopedLock lock(captureLock_);
    WhiteBalancePairs(imageAdjustments_, std::as_const(wb),
                      [](int32_t& to, const int32_t& from) { to = from; });
}

void CVexlor::ConvertAndAdjust(ImageBuffer& raw, ImageBuffer& output,
                               const ImageAdjustments& settings) {
    const AdjustmentSettings adjust = AdjustmentsOf(settings);
    if (colorMode_ >= 2) {
        DemosaicStep(raw, output, settings, &adjust);
        return;
    }
    ApplyAdjustments(output, *Image(kWorkImage), adjust, hueTables_.get(), rowBandWorkers_.get());
}

} // namespace vexlor
