// The device operations of CVexlor: names of the present cameras, device
// selection and the camera's ranges.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/CVexlor.h"
#include "api/WideText.h"
#include "resources/Brand.h"

namespace vexlor {

namespace {

constexpr int kListEntries = VEXLOR_DEVICE_LIST_ENTRIES;
constexpr size_t kEntrySize = VEXLOR_DEVICE_NAME_SIZE;

// "<base>_NN" with the number formatted as %02d.
std::string DeviceNameOf(int64_t number) {
    char text[kEntrySize] = {};
    std::snprintf(text, sizeof text, "%.*s_%02lld", static_cast<int>(kBrand.deviceNameBase.size()),
                  kBrand.deviceNameBase.data(), static_cast<long long>(number));
    return text;
}

// The names of the present cameras in list order. Device numbers are walked
// over the whole numbering, not only below the count of present cameras, so
// that a camera whose lower-numbered neighbour is unplugged is still listed;
// the walk ends once every present camera has its name.
std::vector<std::string> PresentDeviceNames(CVexlorD3E7Base& engine) {
    const int present = std::min(engine.EnumDevice(kBrand.productId), kListEntries);
    std::vector<std::string> names;
    const int maxDevices = engine.GetMaxDevices();
    for (int device = 0; device < maxDevices && static_cast<int>(names.size()) < present;
         ++device) {
        if (engine.IsDeviceAvailable(device) != 0) {
            names.push_back(DeviceNameOf(static_cast<int64_t>(names.size()) + 1));
        }
    }
    return names;
}

// Writes the list into the caller's 10 entries, each cleared first; write
// puts one name into an entry of kEntrySize characters.
template <typename Char, typename Write>
int32_t WriteDeviceList(CVexlor& object, CVexlorD3E7Base* engine, Char* names, Write write) {
    if (!object.RequireEngine()) {
        return 0;
    }
    if (names == nullptr) {
        object.RecordError(VEXLOR_ERR_PARAMETER);
        return 0;
    }
    const std::vector<std::string> found = PresentDeviceNames(*engine);
    for (size_t n = 0; n < static_cast<size_t>(kListEntries); ++n) {
        Char* entry = names + n * kEntrySize;
        std::fill(entry, entry + kEntrySize, Char{});
        if (n < found.size()) {
            write(found[n], entry);
        }
    }
    return static_cast<int32_t>(found.size());
}

} // namespace

int32_t CVexlor::EnumDeviceNames(char* names) {
    return WriteDeviceList(*this, engine_.get(), names, [](const std::string& name, char* entry) {
        std::memcpy(entry, name.data(), std::min(name.size(), kEntrySize - 1));
    });
}

int32_t CVexlor::EnumDeviceNamesWide(wchar_t* names) {
    return WriteDeviceList(
        *this, engine_.get(), names,
        [](const std::string& name, wchar_t* entry) { WideFromNarrow(name, entry, kEntrySize); });
}

int32_t CVexlor::GetDeviceName(int32_t device, char* name, int32_t size) {
    if (!RequireEngine()) {
        return 0;
    }
    // The whole name and its terminator must fit: a smaller buffer is
    // refused before anything is written.
    const std::string text = DeviceNameOf(int64_t{device} + 1);
    if (name == nullptr || size < 0 || static_cast<size_t>(size) < text.size() + 1) {
        RecordError(VEXLOR_ERR_PARAMETER);
        return 0;
    }
    if (device < 0 || device >= engine_->GetMaxDevices() ||
        engine_->IsDeviceAvailable(device) == 0) {
        RecordError(VEXLOR_ERR_NO_DEVICE);
        return 0;
    }
    std::memcpy(name, text.c_str(), text.size() + 1);
    return 1;
}

int32_t CVexlor::GetDeviceNameWide(int32_t device, wchar_t* name, int32_t size) {
    if (!RequireEngine()) {
        return 0;
    }
    if (device < 0 || device >= engine_->GetMaxDevices() ||
        engine_->IsDeviceAvailable(device) == 0) {
        RecordError(VEXLOR_ERR_NO_DEVICE);
        return 0;
    }
    if (size <= 0 ||
        !WideFromNarrow(DeviceNameOf(int64_t{device} + 1), name, static_cast<size_t>(size))) {
        RecordError(VEXLOR_ERR_FILE_WRITE);
        return 0;
    }
    return 1;
}

int32_t CVexlor::SelectDevice(int32_t device) {
    if (!RequireEngine()) {
        return 0;
    }
    // A running capture thread uses the camera settings and the sensor
    // between frames: the settings are saved, replaced and sent, and the
    // sensor rebuilt, with the capture lock held.
    platform::CScopedLock capture(captureLock_);
    if (deviceSelected_) {
        SaveDeviceSettings(EngineDeviceNumber());
    }
    deviceSelected_ = true;
    if (engine_->IsDeviceAvailable(device) == 0 || engine_->Open(device) == 0) {
        RecordError(VEXLOR_ERR_NO_DEVICE);
        return 0;
    }
    LoadDeviceSettings(engine_->GetDeviceNumber(), EngineCameraDefaults());
    SendCameraSettings();
    deviceNumber_ = device;
    return 1;
}

void CVexlor::SendCameraSettings() {
    CVexlorD3E7Base& engine = *engine_;
    CameraSettings& camera = cameraSettings_;
    engine.SetGain(camera.globalGain);
    engine.SetColorGainG1(camera.colorGainG1);
    engine.SetColorGainR(camera.colorGainR);
    engine.SetColorGainB(camera.colorGainB);
    engine.SetColorGainG2(camera.colorGainG2);
    if (engine.HasRealExposureTime() != 0) {
        engine.SetRealExposureTime(camera.exposureSeconds);
    } else {
        engine.SetExposureTime(static_cast<uint16_t>(camera.exposure));
    }
    engine.SetMirrorV(camera.mirrorV);
    engine.SetMirrorH(camera.mirrorH);
    if (engine.HasBlackLevel() != 0) {
        engine.SetBlackLevel(camera.blackLevel);
    }
    if (engine.HasCooler() != 0) {
        engine.SetCooler(1);
        camera.peltierState = 1;
    }
    if (engine.HasShortExposureMode() != 0) {
        engine.SetShortExposureMode(0);
        camera.shortExposureState = 0;
    }
    if (engine.HasGainMode() != 0) {
        engine.SetGainMode(camera.gainMode);
    }
}

int32_t CVexlor::GetCameraInfo(VexlorCameraInfo* info) {
    if (!RequireEngine()) {
        return 0;
    }
    if (info == nullptr) {
        RecordError(VEXLOR_ERR_PARAMETER);
        return 0;
    }
    // The caller's record may be only as long as its size says: the fields
    // are written one by one, never the whole record.
    int32_t size = 0;
    std::memcpy(&size, info, sizeof size);
    if (size < static_cast<int32_t>(offsetof(VexlorCameraInfo, reserved))) {
        RecordError(VEXLOR_ERR_MEMORY);
        return 0;
    }
    CVexlorD3E7Base& engine = *engine_;
    info->sensorWidth = kBrand.sensorWidth;
    info->sensorHeight = kBrand.sensorHeight;
    info->gainMin = engine.GetGainMin();
    info->gainMax = engine.GetGainMax();
    info->colorGainMin = engine.GetColorGainMin();
    info->colorGainMax = engine.GetColorGainMax();
    info->exposureMin = engine.GetExposureTimeMin();
    info->exposureMax = engine.GetExposureTimeMax();
    if (size >= static_cast<int32_t>(sizeof(VexlorCameraInfo))) {
        double seconds = 0.0;
        engine.GetRealExposureTimeMin(&seconds);
        info->realExposureMin = seconds;
        seconds = 0.0;
        engine.GetRealExposureTimeMax(&seconds);
        info->realExposureMax = seconds;
    }
    return 1;
}

static_assert(offsetof(VexlorCameraInfo, reserved) == 36, "the short record ends at byte 36");
static_assert(offsetof(VexlorCameraInfo, realExposureMin) == 40, "fractional minimum at 40");
static_assert(offsetof(VexlorCameraInfo, realExposureMax) == 48, "fractional maximum at 48");
static_assert(sizeof(VexlorCameraInfo) == 56, "the long record is 56 bytes");

} // namespace vexlor
