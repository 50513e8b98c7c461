/*
 * Moves a device's settings between the registry and the records in memory. Tables pair each value
 * name with a record member, so a few shared loops can read and write different records. Loads
 * walk from the root key to the device key and on to a subkey; a missing level ends in a closed
 * key, and the load then uses defaults or returns false. Saves create the keys they need, except
 * that the gray save wants an existing device key, so on a new device another save has to run
 * first. Key handles live only within a call.
 */
#include "settings/RegistrySettings.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/Registry.h"
#include "resources/Brand.h"

namespace vexlor::settings {

namespace {

using platform::CRegistryKey;
using platform::KeyAccess;

constexpr const char* kGainKey = "Gain";
constexpr const char* kFilterKey = "Filter";
constexpr const char* kGrayKey = "Gray";
constexpr const char* kSizeValue = "Size";
constexpr const char* kExposureExValue = "ExposureEx";
// Valid indices are 0 to 5.
constexpr int32_t kColorModeCount = 6;

// A stored value and the record field it belongs to; fallback is the field's
// value when its key is missing (image adjustments) or on first use (capture
// settings).
template <typename Record>
struct Field {
    const char* name;
    // A pointer to member, used as record.*field. It can only name an int32_t, which is why the
    // double exposureSeconds is in no table and is loaded and saved by separate code.
    int32_t Record::*field;
    int32_t fallback = 0;
};

// The camera settings in the order they are read, so that a missing value
// takes the one read before it.
constexpr Field<CameraSettings> kGainValues[] = {
    {"Global", &CameraSettings::globalGain},     {"ColorG1", &CameraSettings::colorGainG1},
    {"ColorR", &CameraSettings::colorGainR},     {"ColorB", &CameraSettings::colorGainB},
    {"ColorG2", &CameraSettings::colorGainG2},   {"Exposure", &CameraSettings::exposure},
    {"V_Mirror", &CameraSettings::mirrorV},      {"H_Mirror", &CameraSettings::mirrorH},
    {"AutoIris", &CameraSettings::autoIris},     {"GainMode", &CameraSettings::gainMode},
    {"BlackLevel", &CameraSettings::blackLevel},
};

using AdjustmentValue = Field<ImageAdjustments>;
constexpr AdjustmentValue kFilterValues[] = {
    {"Brightness", &ImageAdjustments::brightness, 0},
    {"Contrast", &ImageAdjustments::contrast, 0},
    {"Hue", &ImageAdjustments::hue, 0},
    {"Saturation", &ImageAdjustments::saturation, 0},
    {"Sharpness", &ImageAdjustments::sharpness, 0},
    {"R_Gain", &ImageAdjustments::bayerGainRed, 100},
    {"G_Gain", &ImageAdjustments::bayerGainGreen, 100},
    {"B_Gain", &ImageAdjustments::bayerGainBlue, 100},
    {"Gamma", &ImageAdjustments::gamma, 100},
    {"BayerMode", &ImageAdjustments::bayerMode, 0},
};
// The value names carry a 1 for R and B although the members do not. The names are the stored
// format: renaming one would orphan values already saved.
constexpr AdjustmentValue kGrayValues[] = {
    {"Mode", &ImageAdjustments::grayMode, 0},
    {"GainR1", &ImageAdjustments::grayGainR, 128},
    {"GainG1", &ImageAdjustments::grayGainG1, 128},
    {"GainG2", &ImageAdjustments::grayGainG2, 128},
    {"GainB1", &ImageAdjustments::grayGainB, 128},
    {"OffsetR1", &ImageAdjustments::grayOffsetR, 128},
    {"OffsetG1", &ImageAdjustments::grayOffsetG1, 128},
    {"OffsetG2", &ImageAdjustments::grayOffsetG2, 128},
    {"OffsetB1", &ImageAdjustments::grayOffsetB, 128},
};

// StoredSize is the geometry type itself, so this table serves both the size lists and the
// device's current geometry. It has no fallbacks; missing values come from whatever the record
// held before the read.
constexpr Field<StoredSize> kSizeValues[] = {
    {"TH", &StoredSize::sensorWidth},  {"TV", &StoredSize::sensorHeight},
    {"EH", &StoredSize::captureWidth}, {"EV", &StoredSize::captureHeight},
    {"EHS", &StoredSize::xOffset},     {"EVS", &StoredSize::yOffset},
    {"Buf", &StoredSize::bufferCount},
};

// Only CreateFirstUseKeys uses these fallbacks, writing them to the registry. The loads ignore
// them and keep the record's own value when one is missing.
constexpr Field<CaptureSettings> kCaptureValues[] = {
    {"Color", &CaptureSettings::colorMode, 1},
    {"SubSample", &CaptureSettings::subSampleMode, 0},
    {"WaitTime", &CaptureSettings::waitTime, 1},
    {"Clock", &CaptureSettings::clock, 0},
};

// The sensor's full frame with 4 buffers: "Size_00" on first use.
constexpr StoredSize kDefaultSize{kBrand.sensorWidth, kBrand.sensorHeight, kBrand.sensorWidth,
                                  kBrand.sensorHeight};

// The width in the formats is a minimum: 7 gives "Camera_07" and 123 gives "Camera_123". Even the
// lowest int32_t makes only 18 characters after "Camera_", so the buffer holds each result.
std::string NumberedName(const char* format, int32_t number) {
    char name[32];
    std::snprintf(name, sizeof name, format, static_cast<int>(number));
    return name;
}

std::optional<int32_t> ReadInt(const CRegistryKey& key, const char* name) {
    const std::optional<uint32_t> value = key.QueryDword(name);
    if (!value) {
        return std::nullopt;
    }
    // The cast keeps the bits, so a stored 0xFFFFFFFF reads as -1; WriteInt does the reverse.
    return static_cast<int32_t>(*value);
}

bool WriteInt(const CRegistryKey& key, const char* name, int32_t value) {
    return key.SetDword(name, static_cast<uint32_t>(value));
}

// Reads the table's values from the key into the record; a value that cannot
// be read leaves its field.
template <typename Record, size_t N>
void ReadFields(const CRegistryKey& key, const Field<Record> (&table)[N], Record& record) {
    for (const Field<Record>& v : table) {
        // Tests whether a value was found, not the number, so a stored 0 is taken over.
        if (const auto value = ReadInt(key, v.name)) {
            record.*v.field = *value;
        }
    }
}

// Root, device key and one subkey of it, read-only; closed keys when one is
// missing.
struct DeviceKeys {
    CRegistryKey root;
    CRegistryKey device;
    CRegistryKey sub;
    // A missing parent leaves sub closed too, so this one test covers the whole chain.
    bool Open() const { return sub.IsOpen(); }
};

// The device key, read-only.
CRegistryKey OpenDeviceKey(std::string_view root, int32_t device) {
    // The root handle is a temporary that ends with this statement. An open registry key does not
    // depend on its parent's handle, so the device key stays usable.
    return CRegistryKey::OpenCurrentUser(root, KeyAccess::kRead)
        .OpenSubKey(CameraKeyName(device), KeyAccess::kRead);
}

DeviceKeys OpenDeviceSubKey(std::string_view root, int32_t device, const char* subKey) {
    DeviceKeys keys;
    keys.root = CRegistryKey::OpenCurrentUser(root, KeyAccess::kRead);
    keys.device = keys.root.OpenSubKey(CameraKeyName(device), KeyAccess::kRead);
    keys.sub = keys.device.OpenSubKey(subKey, KeyAccess::kRead);
    return keys;
}

// The saving counterpart of OpenDeviceSubKey. Creation can fail as well, so callers check the
// subkey before they write.
DeviceKeys CreateDeviceSubKey(std::string_view root, int32_t device, const char* subKey) {
    DeviceKeys keys;
    keys.root = CRegistryKey::CreateCurrentUser(root);
    keys.device = keys.root.CreateSubKey(CameraKeyName(device));
    keys.sub = keys.device.CreateSubKey(subKey);
    return keys;
}

// Without the key, each field in the table is overwritten with its fallback and the result is
// false. With the key, only values that can be read are overwritten and the result is true, even
// if none was found.
template <size_t N>
bool LoadAdjustments(std::string_view root, int32_t device, const char* subKey,
                     const AdjustmentValue (&table)[N], ImageAdjustments& adjustments) {
    const DeviceKeys keys = OpenDeviceSubKey(root, device, subKey);
    if (!keys.Open()) {
        for (const AdjustmentValue& v : table) {
            adjustments.*v.field = v.fallback;
        }
        return false;
    }
    ReadFields(keys.sub, table, adjustments);
    return true;
}

template <size_t N>
bool WriteAdjustments(const CRegistryKey& key, const AdjustmentValue (&table)[N],
                      const ImageAdjustments& adjustments) {
    if (!key.IsOpen()) {
        return false;
    }
    bool ok = true;
    for (const AdjustmentValue& v : table) {
        // The write stands before ok so that it runs even after an earlier failure; one refused
        // value does not keep the others from being saved.
        ok = WriteInt(key, v.name, adjustments.*v.field) && ok;
    }
    // Flush also stands first, so values that were written are flushed even when another write
    // failed.
    return key.Flush() && ok;
}

bool WriteSize(const CRegistryKey& key, const StoredSize& size) {
    bool ok = key.IsOpen();
    for (const Field<StoredSize>& v : kSizeValues) {
        // Here ok stands first: a closed key writes nothing, and the first failed write stops the
        // rest.
        ok = ok && WriteInt(key, v.name, size.*v.field);
    }
    return ok;
}

// "Size_00" upwards below the key until one is missing.
std::vector<StoredSize> ReadSizeList(const CRegistryKey& key) {
    std::vector<StoredSize> sizes;
    // A gap ends the list: with "Size_00", "Size_01" and "Size_03" stored, two sizes are returned.
    for (int32_t n = 0; n < kMaxStoredSizes; ++n) {
        const CRegistryKey sizeKey = key.OpenSubKey(SizeKeyName(n), KeyAccess::kRead);
        if (!sizeKey.IsOpen()) {
            break;
        }
        // Each entry starts from the full frame, so a value missing in one key cannot carry over
        // from the size before it.
        StoredSize size = kDefaultSize;
        ReadFields(sizeKey, kSizeValues, size);
        sizes.push_back(size);
    }
    return sizes;
}

// First use: the root key, the device key with its first size and the
// capture settings.
void CreateFirstUseKeys(std::string_view root, int32_t device) {
    // LoadSizeSettings calls this only when the root key is missing. The results of the writes are
    // not passed on, as that load returns false either way.
    const CRegistryKey rootKey = CRegistryKey::CreateCurrentUser(root);
    const CRegistryKey deviceKey = rootKey.CreateSubKey(CameraKeyName(device));
    const CRegistryKey sizeKey = deviceKey.CreateSubKey(SizeKeyName(0));
    WriteSize(sizeKey, kDefaultSize);
    // Selects the "Size_00" key just written, so that the next LoadSizeSettings finds a complete
    // path.
    WriteInt(deviceKey, kSizeValue, 0);
    for (const Field<CaptureSettings>& v : kCaptureValues) {
        WriteInt(deviceKey, v.name, v.fallback);
    }
    deviceKey.Flush();
}

} // namespace

std::string CameraKeyName(int32_t device) {
    return NumberedName("Camera_%02d", device);
}

std::string SizeKeyName(int32_t index) {
    return NumberedName("Size_%02d", index);
}

bool LoadSizeSettings(std::string_view root, int32_t device, CVexlor::Geometry& geometry) {
    const CRegistryKey rootKey = CRegistryKey::OpenCurrentUser(root, KeyAccess::kRead);
    if (!rootKey.IsOpen()) {
        // The defaults go to the registry only; a later call reads them from there.
        CreateFirstUseKeys(root, device);
        return false;
    }
    const CRegistryKey deviceKey = rootKey.OpenSubKey(CameraKeyName(device), KeyAccess::kRead);
    // A missing device key needs no test of its own, as no value can be read from it.
    const std::optional<int32_t> selected = ReadInt(deviceKey, kSizeValue);
    if (!selected) {
        return false;
    }
    // A selected 3 opens "Size_03" below the device key; the shared sizes below the root are not
    // searched.
    const CRegistryKey sizeKey = deviceKey.OpenSubKey(SizeKeyName(*selected), KeyAccess::kRead);
    if (!sizeKey.IsOpen()) {
        return false;
    }
    // Values missing in the size key keep the caller's geometry here, whereas ReadSizeList fills
    // them from the full frame.
    ReadFields(sizeKey, kSizeValues, geometry);
    return true;
}

bool LoadCaptureSettings(std::string_view root, int32_t device, CaptureSettings& capture) {
    const CRegistryKey deviceKey = OpenDeviceKey(root, device);
    if (!deviceKey.IsOpen()) {
        return false;
    }
    // Reading into a copy allows the values to be checked before they reach the caller's record.
    CaptureSettings read = capture;
    ReadFields(deviceKey, kCaptureValues, read);
    // 24-bit colour is read as 16-bit monochrome. A colour-mode index the
    // pipeline does not know, or a negative wait time (which would put the
    // preview loop to sleep for weeks), counts as missing.
    if (read.colorMode == 2) {
        read.colorMode = 1;
    }
    // A stored 7 fails this test and the caller's mode stays; a stored 5 is taken over.
    if (read.colorMode >= 0 && read.colorMode < kColorModeCount) {
        capture.colorMode = read.colorMode;
    }
    capture.subSampleMode = read.subSampleMode;
    if (read.waitTime >= 0) {
        capture.waitTime = read.waitTime;
    }
    capture.clock = read.clock;
    return true;
}

// The return value does not tell defaults from stored values; only stored does. The peltier and
// short-exposure states are left alone on both paths.
bool LoadCameraSettings(std::string_view root, int32_t device, CameraSettings& camera,
                        const CameraDefaults& defaults, bool* stored) {
    const DeviceKeys keys = OpenDeviceSubKey(root, device, kGainKey);
    if (stored != nullptr) {
        *stored = keys.Open();
    }
    if (!keys.Open()) {
        camera.globalGain = defaults.gain;
        camera.colorGainG1 = defaults.colorGain;
        camera.colorGainR = defaults.colorGain;
        camera.colorGainB = defaults.colorGain;
        camera.colorGainG2 = defaults.colorGain;
        camera.exposure = defaults.exposure;
        camera.mirrorV = defaults.mirrorV;
        camera.mirrorH = defaults.mirrorH;
        camera.autoIris = 0;
        camera.gainMode = 0;
        camera.blackLevel = defaults.blackLevel;
        // Without a real exposure time, exposureSeconds keeps the value it had.
        if (defaults.hasRealExposureTime) {
            camera.exposureSeconds = defaults.realExposure;
        }
        return true;
    }
    // One buffer for all values, so that a missing value repeats the value
    // read before it ("Global" starts from 0).
    int32_t buffer = 0;
    // With "Global" 10 and "ColorR" 30 stored and the other gains missing, colorGainG1 becomes 10,
    // and colorGainB and colorGainG2 become 30. Reordering the table would change what a missing
    // value reads as.
    for (const Field<CameraSettings>& v : kGainValues) {
        if (const auto value = ReadInt(keys.sub, v.name)) {
            buffer = *value;
        }
        camera.*v.field = buffer;
    }
    static_assert(std::endian::native == std::endian::little, "stored doubles are little-endian");
    double seconds = 0.0;
    uint8_t bytes[sizeof seconds];
    // When the query fails the bytes are not used and the exposure time stays 0.0.
    if (keys.sub.QueryBinary(kExposureExValue, bytes, sizeof bytes)) {
        std::memcpy(&seconds, bytes, sizeof seconds);
    }
    // A stored NaN or infinity is no exposure time.
    camera.exposureSeconds = std::isfinite(seconds) ? seconds : 0.0;
    return true;
}

bool SaveCameraSettings(std::string_view root, int32_t device, const CameraSettings& camera) {
    const DeviceKeys keys = CreateDeviceSubKey(root, device, kGainKey);
    if (!keys.Open()) {
        return false;
    }
    bool ok = true;
    for (const Field<CameraSettings>& v : kGainValues) {
        ok = WriteInt(keys.sub, v.name, camera.*v.field) && ok;
    }
    uint8_t bytes[sizeof camera.exposureSeconds];
    // Copies the double bit for bit, so it loads again without rounding. LoadCameraSettings
    // expects exactly this size.
    std::memcpy(bytes, &camera.exposureSeconds, sizeof bytes);
    ok = keys.sub.SetBinary(kExposureExValue, bytes, sizeof bytes) && ok;
    return keys.sub.Flush() && ok;
}

bool LoadFilterSettings(std::string_view root, int32_t device, ImageAdjustments& adjustments) {
    // On false, the fields in the filter table already hold their fallbacks; only the two controls
    // outside the table are left to reset.
    if (LoadAdjustments(root, device, kFilterKey, kFilterValues, adjustments)) {
        return true;
    }
    // The automatic controls that follow the gray-mode settings start off.
    adjustments.bayerAutoWhiteBalance = 0;
    adjustments.grayGainAutoCount = 0;
    return false;
}

bool SaveFilterSettings(std::string_view root, int32_t device,
                        const ImageAdjustments& adjustments) {
    // The temporary that holds the three keys lives until the end of the full expression, so the
    // subkey stays open during the whole call.
    return WriteAdjustments(CreateDeviceSubKey(root, device, kFilterKey).sub, kFilterValues,
                            adjustments);
}

bool LoadGraySettings(std::string_view root, int32_t device, ImageAdjustments& adjustments) {
    return LoadAdjustments(root, device, kGrayKey, kGrayValues, adjustments);
}

bool SaveGraySettings(std::string_view root, int32_t device, const ImageAdjustments& adjustments) {
    const CRegistryKey rootKey = CRegistryKey::CreateCurrentUser(root);
    // Opened rather than created, and with full access because the "Gray" key is created below it.
    // For a device without a key the save returns false, having created at most the root key.
    const CRegistryKey deviceKey = rootKey.OpenSubKey(CameraKeyName(device), KeyAccess::kFull);
    if (!deviceKey.IsOpen()) {
        return false;
    }
    return WriteAdjustments(deviceKey.CreateSubKey(kGrayKey), kGrayValues, adjustments);
}

bool ReadSharedSizes(std::string_view root, std::vector<StoredSize>& sizes) {
    const CRegistryKey rootKey = CRegistryKey::OpenCurrentUser(root, KeyAccess::kRead);
    if (!rootKey.IsOpen()) {
        return false;
    }
    // The caller's list is replaced only once the root key is open. A root without "Size_00" gives
    // an empty list and true.
    sizes = ReadSizeList(rootKey);
    return true;
}

bool ReadStreamFormat(std::string_view root, int32_t device, StreamFormat& format) {
    const CRegistryKey deviceKey = OpenDeviceKey(root, device);
    if (!deviceKey.IsOpen()) {
        return false;
    }
    // The list is replaced even when no size is stored, unlike the selection and the capture
    // settings, which keep their values when missing.
    format.sizes = ReadSizeList(deviceKey);
    if (const auto selected = ReadInt(deviceKey, kSizeValue)) {
        format.size = *selected;
    }
    // Taken as stored, without the checks of LoadCaptureSettings: a colour mode of 2 stays 2 here.
    ReadFields(deviceKey, kCaptureValues, format.capture);
    return true;
}

bool WriteStreamFormat(std::string_view root, int32_t device, const StreamFormat& format) {
    const CRegistryKey deviceKey =
        CRegistryKey::CreateCurrentUser(root).CreateSubKey(CameraKeyName(device));
    // A list of more than 100 sizes is refused before any value is written, since ReadSizeList
    // would stop at "Size_99". The device key has been created by then.
    if (!deviceKey.IsOpen() || format.sizes.size() > static_cast<size_t>(kMaxStoredSizes)) {
        return false;
    }
    bool ok = true;
    for (size_t n = 0; n < format.sizes.size(); ++n) {
        // Each size is attempted even after a failure. A size key that cannot be created arrives
        // closed, which WriteSize turns into false.
        ok = WriteSize(deviceKey.CreateSubKey(SizeKeyName(static_cast<int32_t>(n))),
                       format.sizes[n]) &&
             ok;
    }
    ok = WriteInt(deviceKey, kSizeValue, format.size) && ok;
    for (const Field<CaptureSettings>& v : kCaptureValues) {
        ok = WriteInt(deviceKey, v.name, format.capture.*v.field) && ok;
    }
    return deviceKey.Flush() && ok;
}

} // namespace vexlor::settings
