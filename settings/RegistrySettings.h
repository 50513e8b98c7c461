// Loading and saving the settings of one device in the current user's
// registry. Layout below the library's root key (the brand's registry root):
//
//   Size_NN          stored capture sizes shared by all devices (read only)
//   Camera_NN        one key per device number: "Size", "Color", "SubSample",
//                    "WaitTime", "Clock" and the device's own Size_NN list
//     Gain           camera settings
//     Filter         image-filter settings
//     Gray           gray-mode settings
//
// Every value is a REG_DWORD except "ExposureEx" (an 8-byte REG_BINARY double).
// A value of another type or size counts as missing. Registry failures are
// silent: loads keep or default the fields, saves return false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/CVexlor.h"
#include "settings/SettingsRecords.h"

namespace vexlor::settings {

// "Camera_%02d" and "Size_%02d".
std::string CameraKeyName(int32_t device);
std::string SizeKeyName(int32_t index);

// The most stored sizes a list holds ("Size_00" to "Size_99").
inline constexpr int kMaxStoredSizes = 100;

// The capture settings of a device key.
struct CaptureSettings {
    int32_t colorMode = 0;
    int32_t subSampleMode = 0;
    int32_t waitTime = 0;
    int32_t clock = 0;
};

// Reads the device's selected size into the geometry. When the root key is
// missing (first use) creates it with the device key and its defaults and
// returns false with the geometry unchanged; also false, unchanged, when the
// device key, its "Size" value or the size key it names is missing.
bool LoadSizeSettings(std::string_view root, int32_t device, CVexlor::Geometry& geometry);

// Reads "Color" (a stored 2 reads as 1), "SubSample", "WaitTime" and "Clock";
// a value that cannot be read leaves its field. False when the device key is
// missing.
bool LoadCaptureSettings(std::string_view root, int32_t device, CaptureSettings& capture);

// Reads the "Gain" values; a missing value takes the value read before it.
// Without a "Gain" key the fields take the engine's defaults. Always true;
// stored, when given, tells whether the values came from the key.
bool LoadCameraSettings(std::string_view root, int32_t device, CameraSettings& camera,
                        const CameraDefaults& defaults, bool* stored = nullptr);
bool SaveCameraSettings(std::string_view root, int32_t device, const CameraSettings& camera);

// The "Filter" values; a missing value leaves its field. Without the key the
// filter fields and the automatic controls take their defaults and the load
// returns false.
bool LoadFilterSettings(std::string_view root, int32_t device, ImageAdjustments& adjustments);
bool SaveFilterSettings(std::string_view root, int32_t device, const ImageAdjustments& adjustments);

// The "Gray" values, as the filter settings. The save needs an existing
// device key: it does not create one.
bool LoadGraySettings(std::string_view root, int32_t device, ImageAdjustments& adjustments);
bool SaveGraySettings(std::string_view root, int32_t device, const ImageAdjustments& adjustments);

// A stored capture size: "TH", "TV", "EH", "EV", "EHS", "EVS", "Buf".
using StoredSize = CVexlor::Geometry;

// The sizes stored directly below the root key ("Size_00" upwards until one
// is missing); nothing when the root key is missing. Values missing in a size
// key read as the sensor's full frame with 4 buffers.
bool ReadSharedSizes(std::string_view root, std::vector<StoredSize>& sizes);

// Everything the stream-format dialog shows for a device: its own size list
// and the selected size and capture settings.
struct StreamFormat {
    std::vector<StoredSize> sizes;
    int32_t size = 0;
    CaptureSettings capture;
};

// Reads the device's stream format; values that are missing keep what the
// record holds. False when the device key is missing.
bool ReadStreamFormat(std::string_view root, int32_t device, StreamFormat& format);
// Writes the device's size list and settings back, creating the keys.
bool WriteStreamFormat(std::string_view root, int32_t device, const StreamFormat& format);

} // namespace vexlor::settings
