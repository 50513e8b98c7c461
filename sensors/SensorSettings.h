// The block of plain values at the head of every sensor object: geometry,
// ranges, current settings, mirror flags, data bits, pixel clock and readout
// orientation. Constructors zero it and fill in their class's values; the
// engine reads it (and stores the accepted capture window into it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexlor {

// A five-value group whose fifth word is a step size.
struct ValueRange {
    int32_t Min;
    int32_t Max;
    int32_t Current;
    int32_t Default;
    int32_t Step;
};
static_assert(sizeof(ValueRange) == 20, "a five-value group is five words");

// A five-value group whose fifth word says whether the feature exists.
struct FeatureRange {
    int32_t Min;
    int32_t Max;
    int32_t Current;
    int32_t Default;
    int32_t Supported;
};
static_assert(sizeof(FeatureRange) == 20, "a five-value group is five words");

struct SensorSettings {
    int32_t SensorWidth;
    int32_t SensorHeight;
    int32_t EffectiveX;
    int32_t EffectiveY;
    int32_t EffectiveWidth;
    int32_t EffectiveHeight;
    int32_t WidthAdjustable;
    int32_t HeightAdjustable;
    int32_t WindowX;
    int32_t WindowY;
    int32_t WindowWidth;
    int32_t WindowHeight;
    int32_t TotalWidth;
    int32_t TotalHeight;
    int32_t SubSampleMode;
    int32_t SubSampleDefault;
    // Set by some constructors; nothing reads it.
    int32_t SpareFlag;

    ValueRange Gain;
    ValueRange RawExposure;
    ValueRange ColorGainR;
    ValueRange ColorGainG1;
    ValueRange ColorGainG2;
    ValueRange ColorGainB;
    ValueRange ExposureTime; // units of 0.1 ms
    FeatureRange BlackLevel;
    FeatureRange GainStep;

    // Real exposure time in seconds.
    double RealExposureMin;
    double RealExposureMax;
    double RealExposureCurrent;
    double RealExposureDefault;
    int32_t RealExposureSupported;

    // Five class-specific words; the second and third hold one double.
    int32_t ClassWord1;
    double ClassTimeUnit;
    int32_t ClassShortExposureMode;
    int32_t ClassWord5;

    int32_t MirrorV;
    int32_t MirrorVDefault;
    int32_t MirrorVNative;
    int32_t MirrorH;
    int32_t MirrorHDefault;
    int32_t MirrorHNative;
    int32_t DataBits;
    int32_t PixelClock; // kHz
    // 0 or 1 normal, 2 every row mirrored, 3 row order reversed, 4 both.
    int32_t ReadoutOrientation;
};
static_assert(offsetof(SensorSettings, Gain) == 68, "seventeen leading words");
static_assert(offsetof(SensorSettings, RealExposureMin) == 248, "nine five-value groups");
static_assert(offsetof(SensorSettings, ClassWord1) == 284, "class words follow the flag");
static_assert(offsetof(SensorSettings, ClassTimeUnit) == 288,
              "the double fills words two and three");
static_assert(offsetof(SensorSettings, MirrorV) == 304, "mirror flags follow the class words");
static_assert(sizeof(SensorSettings) == 344, "the block with its trailing padding");

} // namespace vexlor
