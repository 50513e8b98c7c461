// The settings records CVexlor keeps in memory and the settings layer loads
// and saves, in the order the object holds them.
#pragma once

#include <cstdint>

namespace vexlor {

// Camera settings: stored per device under "Gain", sent to the camera engine
// when a device is selected.
struct CameraSettings {
    int32_t globalGain = 0;
    int32_t colorGainG1 = 0;
    int32_t colorGainR = 0;
    int32_t colorGainB = 0;
    int32_t colorGainG2 = 0;
    int32_t exposure = 0; // units of 100 us
    int32_t mirrorV = 0;  // 0/1
    int32_t mirrorH = 0;  // 0/1
    int32_t autoIris = 0; // 0-2, read by the pipeline's auto-iris step
    int32_t blackLevel = 0;
    int32_t peltierState = 0;       // 0/1, not stored
    int32_t shortExposureState = 0; // 0/1, not stored
    int32_t gainMode = 0;
    double exposureSeconds = 0.0; // stored as an 8-byte binary value

    bool operator==(const CameraSettings&) const = default;
};

// The engine's defaults for camera settings that are not stored (a device
// without a "Gain" key). The camera engine fills this from its queries.
struct CameraDefaults {
    int32_t gain = 0;      // GetGainDefault
    int32_t colorGain = 0; // GetColorGainDefault, for all four colour gains
    int32_t exposure = 0;  // GetExposureTimeDefault
    int32_t mirrorV = 0;   // GetMirrorVDefault
    int32_t mirrorH = 0;   // GetMirrorHDefault
    int32_t blackLevel = 0;
    bool hasRealExposureTime = false; // HasRealExposureTime
    double realExposure = 0.0;        // GetRealExposureTimeDefault, seconds
};

// Image-adjustment settings used by the pipeline: the "Filter" values, the
// "Gray" values, then the automatic controls.
struct ImageAdjustments {
    // "Filter"
    int32_t brightness = 0;
    int32_t contrast = 0;
    int32_t hue = 0;
    int32_t saturation = 0;
    int32_t sharpness = 0;
    int32_t bayerGainRed = 0;
    int32_t bayerGainGreen = 0;
    int32_t bayerGainBlue = 0;
    int32_t gamma = 0;
    int32_t bayerMode = 0;
    // "Gray"
    int32_t grayMode = 0;
    int32_t grayGainR = 0;
    int32_t grayGainG1 = 0;
    int32_t grayGainG2 = 0;
    int32_t grayGainB = 0;
    int32_t grayOffsetR = 0;
    int32_t grayOffsetG1 = 0;
    int32_t grayOffsetG2 = 0;
    int32_t grayOffsetB = 0;
    // Not stored.
    int32_t bayerAutoWhiteBalance = 0;
    int32_t grayGainAutoCount = 0; // FILTER_GRAY_AUTO
    // With bayerAutoWhiteBalance: both set asks for one measurement only; the
    // pipeline clears them and the automatic balance once it has measured.
    int32_t whiteBalanceOnce[2] = {0, 0};

    bool operator==(const ImageAdjustments&) const = default;
};

// One record of a configuration file: two little-endian int32 values.
struct ConfigPair {
    int32_t first = 0;
    int32_t second = 0;

    bool operator==(const ConfigPair&) const = default;
};
static_assert(sizeof(ConfigPair) == 8, "a configuration record is 8 bytes");

} // namespace vexlor
