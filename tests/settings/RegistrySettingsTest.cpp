// Loads and saves of the per-device settings in the current user's registry.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Registry.h"
#include "resources/Brand.h"
#include "settings/RegistrySettings.h"
#include "support/ScopedSettingsStore.h"

namespace vexlor::settings {
namespace {

using platform::CRegistryKey;
using platform::KeyAccess;

// Exercises the registry loads and saves by writing keys directly and loading them, or by saving
// and loading back. Each device has a key Camera_NN below the root; its Size value picks one of
// its Size_NN subkeys, while Gain and Filter subkeys hold camera and image settings. A missing key
// means different things: the size and capture loads fail and leave the caller's fields, the
// camera load succeeds with the defaults passed in, and the filter and gray loads fail but still
// reset fields. Tests reuse device numbers, so each relies on starting without another's keys.
const std::string_view kRoot = kBrand.registryRoot;

class RegistrySettingsTest : public ::testing::Test {
protected:
    // Creates a key below the root and writes DWORD values into it.
    static void Write(const std::string& path,
                      std::initializer_list<std::pair<const char*, int32_t>> values) {
        const CRegistryKey key = CRegistryKey::CreateCurrentUser(std::string(kRoot) + "\\" + path);
        ASSERT_TRUE(key.IsOpen());
        for (const auto& [name, value] : values) {
            // Negative values are stored as their 32-bit pattern, -1 as 0xFFFFFFFF, and Read casts
            // them back.
            ASSERT_TRUE(key.SetDword(name, static_cast<uint32_t>(value)));
        }
        ASSERT_TRUE(key.Flush());
    }
    static std::optional<int32_t> Read(const std::string& path, const char* name) {
        const auto v =
            CRegistryKey::OpenCurrentUser(std::string(kRoot) + "\\" + path, KeyAccess::kRead)
                .QueryDword(name);
        // No value gives nullopt, which never equals an int, so a comparison fails instead of
        // mistaking it for 0.
        return v ? std::optional<int32_t>(static_cast<int32_t>(*v)) : std::nullopt;
    }
    static bool Exists(const std::string& path) {
        return CRegistryKey::OpenCurrentUser(std::string(kRoot) + "\\" + path, KeyAccess::kRead)
            .IsOpen();
    }

    test::ScopedSettingsStore store_;
};

TEST_F(RegistrySettingsTest, FirstUseCreatesTheDefaultsAndTheCaptureLoadReadsThem) {
    CVexlor::Geometry geometry{1, 2, 3, 4, 5, 6, 7};
    // With the root key missing, this call writes the default keys but still returns false and
    // loads nothing; a caller has to load again to get 640 x 512.
    EXPECT_FALSE(LoadSizeSettings(kRoot, 0, geometry));
    EXPECT_EQ(geometry.sensorWidth, 1) << "fields are left as they were";
    EXPECT_EQ(geometry.bufferCount, 7);

    const std::pair<const char*, int32_t> deviceValues[] = {
        {"Size", 0}, {"Color", 1}, {"SubSample", 0}, {"WaitTime", 1}, {"Clock", 0}};
    for (const auto& [name, value] : deviceValues) {
        EXPECT_EQ(Read("Camera_00", name), value) << name;
    }
    const std::pair<const char*, int32_t> sizeValues[] = {
        {"TH", 640}, {"TV", 512}, {"EH", 640}, {"EV", 512}, {"EHS", 0}, {"EVS", 0}, {"Buf", 4}};
    for (const auto& [name, value] : sizeValues) {
        EXPECT_EQ(Read("Camera_00\\Size_00", name), value) << name;
    }
    EXPECT_FALSE(Exists("Camera_00\\Gain")) << "camera keys appear at the first save";

    CaptureSettings capture{0, 0, 10, 0};
    EXPECT_TRUE(LoadCaptureSettings(kRoot, 0, capture));
    EXPECT_EQ(capture.colorMode, 1) << "16-bit";
    EXPECT_EQ(capture.waitTime, 1);

    // The second use reads the stored size.
    EXPECT_TRUE(LoadSizeSettings(kRoot, 0, geometry));
    EXPECT_EQ(geometry.sensorWidth, 640);
    EXPECT_EQ(geometry.captureHeight, 512);
    EXPECT_EQ(geometry.xOffset, 0);
    EXPECT_EQ(geometry.bufferCount, 4);
}

TEST_F(RegistrySettingsTest, SizeLoadFollowsTheSelectedEntryAndFailsWithoutIt) {
    Write("Camera_03", {{"Size", 1}});
    Write(
        "Camera_03\\Size_01",
        {{"TH", 640}, {"TV", 512}, {"EH", 320}, {"EV", 240}, {"EHS", 16}, {"EVS", 8}, {"Buf", 2}});
    CVexlor::Geometry geometry{640, 512, 640, 512};
    ASSERT_TRUE(LoadSizeSettings(kRoot, 3, geometry));
    EXPECT_EQ(geometry.captureWidth, 320);
    EXPECT_EQ(geometry.captureHeight, 240);
    EXPECT_EQ(geometry.xOffset, 16);
    EXPECT_EQ(geometry.yOffset, 8);
    EXPECT_EQ(geometry.bufferCount, 2);

    // Only the selection changes and Size_01 stays, so the failure shows that the load does not
    // fall back to another entry.
    Write("Camera_03", {{"Size", 5}});
    CVexlor::Geometry unchanged{1, 1, 1, 1};
    EXPECT_FALSE(LoadSizeSettings(kRoot, 3, unchanged)) << "Size_05 is missing";
    EXPECT_FALSE(LoadSizeSettings(kRoot, 4, unchanged)) << "Camera_04 is missing";
    EXPECT_EQ(unchanged.captureWidth, 1);
    EXPECT_FALSE(Exists("Camera_04")) << "only a missing root key creates defaults";
}

TEST_F(RegistrySettingsTest, CaptureValuesAreReadWithTheirQuirks) {
    struct Case {
        int32_t storedColor;
        int32_t storedWait;
        int32_t colorMode;
        int32_t waitTime;
    };
    const Case cases[] = {
        {2, 5, 1, 5},   // 24-bit colour reads as 16-bit monochrome
        {0, 0, 0, 0},   //
        {5, 30, 5, 30}, //
        {6, -1, 3, 10}, // an unknown mode and a negative wait time count as missing
        {-1, 100, 3, 100},
    };
    for (const Case& c : cases) {
        Write("Camera_00", {{"Color", c.storedColor}, {"WaitTime", c.storedWait}, {"Clock", 2}});
        // Built anew for each row, so where the table expects 3 or 10 the stored value was passed
        // over and the caller's kept.
        CaptureSettings capture{3, 0, 10, 0};
        EXPECT_TRUE(LoadCaptureSettings(kRoot, 0, capture));
        EXPECT_EQ(capture.colorMode, c.colorMode) << c.storedColor;
        EXPECT_EQ(capture.waitTime, c.waitTime) << c.storedWait;
        EXPECT_EQ(capture.clock, 2);
        EXPECT_EQ(capture.subSampleMode, 0) << "a missing value leaves its field";
    }
    CaptureSettings untouched{4, 4, 4, 4};
    EXPECT_FALSE(LoadCaptureSettings(kRoot, 1, untouched));
    EXPECT_EQ(untouched.colorMode, 4);
}

// The load carries the last value read and uses it for each missing one. Here ColorG1 = 70 also
// becomes colorGainR, ColorB = 90 becomes colorGainG2, Exposure = 1200 reaches even mirrorV,
// H_Mirror = 1 becomes autoIris and GainMode = 2 becomes blackLevel. The order in which the load
// reads the values is thus part of its result, and reordering the reads would change what callers
// get.
TEST_F(RegistrySettingsTest, AMissingGainValueTakesTheValueReadBeforeIt) {
    Write("Camera_00\\Gain",
          {{"ColorG1", 70}, {"ColorB", 90}, {"Exposure", 1200}, {"H_Mirror", 1}, {"GainMode", 2}});
    {
        // Values of the wrong type or size count as missing too.
        const CRegistryKey gain = CRegistryKey::OpenCurrentUser(
            std::string(kRoot) + "\\Camera_00\\Gain", KeyAccess::kFull);
        const uint8_t four[4] = {9, 9, 9, 9};
        // AutoIris fails on its type, binary instead of DWORD; ExposureEx is binary as it should
        // be, but has 4 bytes where the load expects 8.
        ASSERT_TRUE(gain.SetBinary("AutoIris", four, sizeof four));
        ASSERT_TRUE(gain.SetBinary("ExposureEx", four, sizeof four));
    }
    CameraSettings camera;
    camera.globalGain = 55;
    camera.exposureSeconds = 3.0;
    EXPECT_TRUE(LoadCameraSettings(kRoot, 0, camera, CameraDefaults{}));
    EXPECT_EQ(camera.globalGain, 0) << "the first value starts from 0";
    EXPECT_EQ(camera.colorGainG1, 70);
    EXPECT_EQ(camera.colorGainR, 70);
    EXPECT_EQ(camera.colorGainB, 90);
    EXPECT_EQ(camera.colorGainG2, 90);
    EXPECT_EQ(camera.exposure, 1200);
    EXPECT_EQ(camera.mirrorV, 1200);
    EXPECT_EQ(camera.mirrorH, 1);
    EXPECT_EQ(camera.autoIris, 1);
    EXPECT_EQ(camera.gainMode, 2);
    EXPECT_EQ(camera.blackLevel, 2);
    EXPECT_EQ(camera.exposureSeconds, 0.0) << "a missing ExposureEx reads as 0";
}

TEST_F(RegistrySettingsTest, WithoutAGainKeyTheEngineDefaultsApply) {
    // One colour gain, 32, serves the separate colour fields. The last two entries say whether
    // there is a real exposure time and what its default is.
    const CameraDefaults defaults{16, 32, 100, 1, 0, 240, true, 0.01};
    CameraSettings camera;
    camera.autoIris = 2;
    camera.gainMode = 3;
    EXPECT_TRUE(LoadCameraSettings(kRoot, 0, camera, defaults));
    EXPECT_EQ(camera.globalGain, 16);
    EXPECT_EQ(camera.colorGainR, 32);
    EXPECT_EQ(camera.colorGainG2, 32);
    EXPECT_EQ(camera.exposure, 100);
    EXPECT_EQ(camera.mirrorV, 1);
    EXPECT_EQ(camera.blackLevel, 240);
    EXPECT_EQ(camera.autoIris, 0);
    EXPECT_EQ(camera.gainMode, 0);
    EXPECT_EQ(camera.exposureSeconds, 0.01);

    CameraSettings noReal;
    noReal.exposureSeconds = 0.5;
    EXPECT_TRUE(LoadCameraSettings(kRoot, 0, noReal, CameraDefaults{1, 2, 3, 0, 0, 0, false, 9.0}));
    EXPECT_EQ(noReal.exposureSeconds, 0.5) << "kept without a real exposure time";
}

// Whether the Filter key exists decides the outcome. If it does, a missing Gamma value leaves the
// field at 55; if not, the load returns false yet overwrites fields, gamma and the Bayer gains
// with 100 and the automatic white balance with 0. A result of false therefore does not mean that
// the adjustments are unchanged.
TEST_F(RegistrySettingsTest, AFilterKeyWithoutGammaKeepsItAMissingKeyResetsIt) {
    ImageAdjustments adjustments;
    adjustments.gamma = 55;
    adjustments.bayerAutoWhiteBalance = 1;
    adjustments.grayGainAutoCount = 7;
    Write("Camera_00\\Filter", {{"Brightness", -20}, {"R_Gain", 120}});
    EXPECT_TRUE(LoadFilterSettings(kRoot, 0, adjustments));
    EXPECT_EQ(adjustments.gamma, 55);
    EXPECT_EQ(adjustments.brightness, -20);
    EXPECT_EQ(adjustments.bayerGainRed, 120);
    EXPECT_EQ(adjustments.bayerAutoWhiteBalance, 1);

    EXPECT_FALSE(LoadFilterSettings(kRoot, 1, adjustments));
    EXPECT_EQ(adjustments.gamma, 100);
    EXPECT_EQ(adjustments.brightness, 0);
    EXPECT_EQ(adjustments.bayerGainRed, 100);
    EXPECT_EQ(adjustments.bayerGainGreen, 100);
    EXPECT_EQ(adjustments.bayerGainBlue, 100);
    EXPECT_EQ(adjustments.bayerAutoWhiteBalance, 0);
    EXPECT_EQ(adjustments.grayGainAutoCount, 0);

    adjustments.grayOffsetB = 5;
    // Gray settings reset in the same way, but their gains and offsets go to 128, not 100.
    EXPECT_FALSE(LoadGraySettings(kRoot, 1, adjustments));
    EXPECT_EQ(adjustments.grayMode, 0);
    EXPECT_EQ(adjustments.grayGainR, 128);
    EXPECT_EQ(adjustments.grayOffsetB, 128);
}

TEST_F(RegistrySettingsTest, SavedSettingsLoadBackExactly) {
    CameraSettings camera{-3, 11, 12, 13, 14, 65535, 1, 0, 2, 77, 1, 1, 4, 0.0125};
    ImageAdjustments adjustments{};
    // Gives each of the 19 fields its own value, from -10 in steps of 7 up to 116, so two fields
    // swapped between save and load would differ. bayerMode gets 53 and grayMode 60, and both come
    // back as they are: the round trip does not filter them as the capture load filters its colour
    // mode.
    int32_t next = -10;
    for (int32_t* field :
         {&adjustments.brightness, &adjustments.contrast, &adjustments.hue, &adjustments.saturation,
          &adjustments.sharpness, &adjustments.bayerGainRed, &adjustments.bayerGainGreen,
          &adjustments.bayerGainBlue, &adjustments.gamma, &adjustments.bayerMode,
          &adjustments.grayMode, &adjustments.grayGainR, &adjustments.grayGainG1,
          &adjustments.grayGainG2, &adjustments.grayGainB, &adjustments.grayOffsetR,
          &adjustments.grayOffsetG1, &adjustments.grayOffsetG2, &adjustments.grayOffsetB}) {
        *field = next;
        next += 7;
    }
    // The camera save has to come first: it creates the device key that the gray save needs and
    // does not create itself.
    EXPECT_FALSE(SaveGraySettings(kRoot, 2, adjustments)) << "needs the device key";
    EXPECT_FALSE(Exists("Camera_02"));
    ASSERT_TRUE(SaveCameraSettings(kRoot, 2, camera));
    ASSERT_TRUE(SaveFilterSettings(kRoot, 2, adjustments));
    ASSERT_TRUE(SaveGraySettings(kRoot, 2, adjustments));

    CameraSettings loadedCamera;
    ImageAdjustments loaded{};
    ASSERT_TRUE(LoadCameraSettings(kRoot, 2, loadedCamera, CameraDefaults{}));
    ASSERT_TRUE(LoadFilterSettings(kRoot, 2, loaded));
    ASSERT_TRUE(LoadGraySettings(kRoot, 2, loaded));
    // The Peltier and short-exposure states are not stored.
    camera.peltierState = 0;
    camera.shortExposureState = 0;
    EXPECT_EQ(loadedCamera, camera);
    EXPECT_EQ(loaded, adjustments);

    uint32_t type = 0;
    size_t size = 0;
    const CRegistryKey gain =
        CRegistryKey::OpenCurrentUser(std::string(kRoot) + "\\Camera_02\\Gain", KeyAccess::kRead);
    // A null buffer of size 0 asks for type and size alone. The size is 8, the width of the
    // double; the 4-byte ExposureEx of the earlier test was read as missing.
    ASSERT_TRUE(gain.QueryValue("ExposureEx", type, nullptr, 0, size));
    EXPECT_EQ(type, platform::kRegBinary);
    EXPECT_EQ(size, 8u);
}

TEST_F(RegistrySettingsTest, SizeListsStopAtTheFirstGap) {
    Write("Size_00", {{"EH", 320}, {"EV", 240}});
    Write(
        "Size_01",
        {{"TH", 640}, {"TV", 512}, {"EH", 640}, {"EV", 480}, {"EHS", 0}, {"EVS", 16}, {"Buf", 3}});
    // Size_02 is absent, so the list ends at two entries and this key is never reached.
    Write("Size_03", {{"EH", 1}});
    std::vector<StoredSize> shared;
    ASSERT_TRUE(ReadSharedSizes(kRoot, shared));
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[0].captureWidth, 320);
    EXPECT_EQ(shared[0].sensorWidth, 640) << "missing values read as the full frame";
    EXPECT_EQ(shared[0].bufferCount, 4);
    EXPECT_EQ(shared[1].yOffset, 16);

    StreamFormat format;
    format.sizes = {StoredSize{640, 512, 640, 512}, StoredSize{640, 512, 100, 50, 2, 4, 6}};
    format.size = 1;
    format.capture = CaptureSettings{1, 0, 25, 2};
    ASSERT_TRUE(WriteStreamFormat(kRoot, 1, format));
    StreamFormat back;
    ASSERT_TRUE(ReadStreamFormat(kRoot, 1, back));
    ASSERT_EQ(back.sizes.size(), 2u);
    EXPECT_EQ(std::memcmp(&back.sizes[1], &format.sizes[1], sizeof(StoredSize)), 0);
    EXPECT_EQ(back.size, 1);
    EXPECT_EQ(back.capture.waitTime, 25);
    EXPECT_EQ(back.capture.clock, 2);
    CVexlor::Geometry geometry{0, 0, 0, 0};
    // Reads the same keys by the other route: the stream format saved size 1 as the selected
    // entry, so the capture width is that of the second size, 100.
    ASSERT_TRUE(LoadSizeSettings(kRoot, 1, geometry));
    EXPECT_EQ(geometry.captureWidth, 100);
}

} // namespace
} // namespace vexlor::settings
