// The settings operations of CVexlor: loading and saving the device's
// settings in the registry, and the configuration list.
#include "api/CVexlor.h"
#include "resources/Brand.h"
#include "settings/ConfigFile.h"
#include "settings/RegistrySettings.h"

namespace vexlor {

bool CVexlor::LoadSizeSettings() {
    return settings::LoadSizeSettings(kBrand.registryRoot, deviceNumber_, geometry_);
}

bool CVexlor::LoadCaptureSettings() {
    settings::CaptureSettings capture{colorMode_, subSampleMode_, waitTime_, clock_};
    const bool loaded = settings::LoadCaptureSettings(kBrand.registryRoot, deviceNumber_, capture);
    colorMode_ = capture.colorMode;
    subSampleMode_ = capture.subSampleMode;
    waitTime_ = capture.waitTime;
    clock_ = capture.clock;
    return loaded;
}

void CVexlor::LoadCameraSettings(int32_t device, const CameraDefaults& defaults) {
    bool stored = false;
    settings::LoadCameraSettings(kBrand.registryRoot, device, cameraSettings_, defaults, &stored);
    cameraSettingsLoaded_ = cameraSettingsLoaded_ || stored;
}

void CVexlor::LoadAdjustmentSettings(int32_t device) {
    settings::LoadFilterSettings(kBrand.registryRoot, device, imageAdjustments_);
    settings::LoadGraySettings(kBrand.registryRoot, device, imageAdjustments_);
    settingsLoaded_ = true;
}

void CVexlor::LoadDeviceSettings(int32_t device, const CameraDefaults& defaults) {
    LoadCameraSettings(device, defaults);
    cameraSettingsLoaded_ = true;
    LoadAdjustmentSettings(device);
}

void CVexlor::SaveDeviceSettings(int32_t device) {
    // The camera settings first: their save creates the device key that the
    // gray settings need.
    if (cameraSettingsLoaded_) {
        settings::SaveCameraSettings(kBrand.registryRoot, device, cameraSettings_);
    }
    settings::SaveFilterSettings(kBrand.registryRoot, device, imageAdjustments_);
    settings::SaveGraySettings(kBrand.registryRoot, device, imageAdjustments_);
}

void CVexlor::SaveSettingsAtRelease() noexcept {
    // Settings that were never loaded are construction zeros (gains, exposure,
    // gamma 0): saving them would overwrite the device's stored settings.
    if (!settingsLoaded_) {
        return;
    }
    try {
        SaveDeviceSettings(EngineDeviceNumber());
    } catch (...) {
        // Out of memory while saving: the settings stay as stored before.
    }
}

int32_t CVexlor::EngineDeviceNumber() const {
    return engine_ != nullptr ? engine_->GetDeviceNumber() : deviceNumber_;
}

CameraDefaults CVexlor::EngineCameraDefaults() const {
    CameraDefaults defaults;
    if (engine_ == nullptr) {
        return defaults;
    }
    CVexlorD3E7Base& engine = *engine_;
    defaults.gain = engine.GetGainDefault();
    defaults.colorGain = engine.GetColorGainDefault();
    defaults.exposure = engine.GetExposureTimeDefault();
    defaults.mirrorV = engine.GetMirrorVDefault();
    defaults.mirrorH = engine.GetMirrorHDefault();
    defaults.blackLevel = engine.GetBlackLevelDefault();
    defaults.hasRealExposureTime = engine.HasRealExposureTime() != 0;
    if (defaults.hasRealExposureTime) {
        double seconds = 0.0;
        if (engine.GetRealExposureTimeDefault(&seconds) != 0) {
            defaults.realExposure = seconds;
        }
    }
    return defaults;
}

bool CVexlor::LoadConfigFile(const char* path) {
    std::vector<ConfigPair> pairs;
    if (!settings::ReadConfigFile(path, pairs)) {
        return false;
    }
    platform::CScopedLock lock(maskLock_);
    configList_ = std::move(pairs);
    return true;
}

std::vector<ConfigPair> CVexlor::ConfigList() {
    platform::CScopedLock lock(maskLock_);
    return configList_;
}

} // namespace vexlor
