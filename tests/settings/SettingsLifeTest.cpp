// Settings across the life of a handle's object, and configuration files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "api/CSdkChain.h"
#include "api/CVexlor.h"
#include "platform/Registry.h"
#include "resources/Brand.h"
#include "support/ScopedSettingsStore.h"
#include "vexlor/VexlorSdk.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vexlor {
namespace {

using platform::CRegistryKey;
using platform::KeyAccess;

// Answers from whether the root key opens for reading. The key object is a temporary, so nothing
// is held past the call.
bool RootExists() {
    return CRegistryKey::OpenCurrentUser(kBrand.registryRoot, KeyAccess::kRead).IsOpen();
}

class SettingsLifeTest : public ::testing::Test {
protected:
    // Google Test builds a new fixture for each test, so every test starts with a store object of
    // its own. It also outlives the locals of a test body, which matters because a CVexlor saves
    // from its destructor.
    test::ScopedSettingsStore store_;
};

TEST_F(SettingsLifeTest, ReleaseSavesWhatANewObjectLoadsBack) {
    // The first value is the global gain. Nothing is stored yet, so the 10 read back below can
    // only come from these defaults.
    const CameraDefaults defaults{10, 20, 30, 0, 1, 40, true, 0.002};
    CameraSettings camera;
    ImageAdjustments adjustments;
    {
        CVexlor object;
        EXPECT_FALSE(object.LoadSizeSettings()) << "first use";
        object.LoadDeviceSettings(0, defaults);
        EXPECT_EQ(object.GetCameraSettings().globalGain, 10);
        EXPECT_EQ(object.GetImageAdjustments().gamma, 100);
        // The getters hand out references, so these assignments change the object itself. No save
        // call follows; the end of the scope does that work.
        object.GetCameraSettings().exposure = 4321;
        object.GetCameraSettings().mirrorV = 1;
        object.GetCameraSettings().exposureSeconds = 0.4321;
        object.GetImageAdjustments().contrast = -12;
        object.GetImageAdjustments().grayOffsetG2 = 3;
        // Copied while the object still exists, because the comparison happens after it is
        // destroyed.
        camera = object.GetCameraSettings();
        adjustments = object.GetImageAdjustments();
    } // the destructor saves
    CVexlor next;
    // Empty defaults are passed here, so a value such as exposure 4321 has to come from the store.
    next.LoadDeviceSettings(0, CameraDefaults{});
    EXPECT_EQ(next.GetCameraSettings(), camera);
    EXPECT_EQ(next.GetImageAdjustments().contrast, -12);
    EXPECT_EQ(next.GetImageAdjustments().grayOffsetG2, 3);
    // The automatic controls are not stored.
    adjustments.bayerAutoWhiteBalance = next.GetImageAdjustments().bayerAutoWhiteBalance;
    adjustments.grayGainAutoCount = next.GetImageAdjustments().grayGainAutoCount;
    // With the two automatic fields taken from the loaded object, this one comparison covers the
    // remaining adjustments as well.
    EXPECT_EQ(next.GetImageAdjustments(), adjustments);
}

TEST_F(SettingsLifeTest, AnObjectThatNeverLoadedSettingsSavesNothing) {
    {
        CVexlor object;
        // Changing a field does not by itself make the destructor save; a load has to come first.
        object.GetCameraSettings().globalGain = 99;
    }
    EXPECT_FALSE(RootExists());
}

TEST_F(SettingsLifeTest, FirstInitialiseCreatesTheDefaultKeys) {
    ASSERT_FALSE(RootExists());
    const int32_t handle = Vexlor_Initialize(nullptr);
    ASSERT_NE(handle, 0);
    // Checked while the handle is still open, so the keys come from the initialise call and not
    // from a save on release.
    EXPECT_TRUE(RootExists());
    EXPECT_EQ(Vexlor_Release(handle), 1);
}

TEST_F(SettingsLifeTest, DefaultsOfAnEngineWithoutSensorAreNotSavedAsCameraSettings) {
    // The set-up's loads without a camera: no "Gain" key, all-zero defaults.
    {
        CVexlor object;
        object.LoadAdjustmentSettings(0);
        object.LoadCameraSettings(0, CameraDefaults{});
        // One changed adjustment shows that the two groups are saved independently: Hue reaches
        // the store although the camera settings do not.
        object.GetImageAdjustments().hue = 9;
    }
    const std::string device = std::string(kBrand.registryRoot) + "\\Camera_00";
    EXPECT_FALSE(CRegistryKey::OpenCurrentUser(device + "\\Gain", KeyAccess::kRead).IsOpen());
    EXPECT_EQ(
        CRegistryKey::OpenCurrentUser(device + "\\Filter", KeyAccess::kRead).QueryDword("Hue"), 9u);
    EXPECT_TRUE(CRegistryKey::OpenCurrentUser(device + "\\Gray", KeyAccess::kRead).IsOpen());

    // Stored camera settings go back as they were loaded.
    const CameraSettings stored{5, 6, 7, 8, 9, 100, 0, 1, 0, 3, 0, 0, 0, 0.01};
    {
        CVexlor object;
        object.LoadDeviceSettings(0, CameraDefaults{});
        // This object used LoadDeviceSettings, so its destructor does write the camera settings,
        // which gives the next blocks something to find.
        object.GetCameraSettings() = stored;
    }
    {
        CVexlor object;
        object.LoadAdjustmentSettings(0);
        object.LoadCameraSettings(0, CameraDefaults{});
        // The same two loads as in the first block now find stored values, and these win over the
        // empty defaults.
        EXPECT_EQ(object.GetCameraSettings(), stored);
        // Because stored settings were found this time, the change must be saved again when the
        // object goes.
        object.GetCameraSettings().exposure = 200;
    }
    CVexlor last;
    last.LoadCameraSettings(0, CameraDefaults{});
    EXPECT_EQ(last.GetCameraSettings().exposure, 200);
}

// A file of its own in the temporary directory, removed at the end.
class TempFile {
public:
    // The process id separates test runs going on at once, and the counter separates files within
    // one run, such as the two in the empty-file test.
    explicit TempFile(const std::string& bytes) {
        static int counter = 0;
#ifdef _WIN32
        char dir[MAX_PATH];
        GetTempPathA(MAX_PATH, dir);
        // GetTempPathA ends its result with a backslash, so the file name is appended directly.
        path_ = std::string(dir) + "vexlor-config-" + std::to_string(GetCurrentProcessId());
#else
        path_ = "/tmp/vexlor-config-" + std::to_string(getpid());
#endif
        path_ += "-" + std::to_string(counter++) + ".bin";
        // Binary mode keeps a 0x0A byte from becoming two bytes on Windows. The stream is a
        // temporary, so the file is closed before the constructor returns.
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TempFile() {
        std::remove(path_.c_str());
    }
    const std::string& Path() const {
        return path_;
    }

private:
    std::string path_;
};

// Writes each value as four bytes, lowest first: -2 becomes FE FF FF FF. Going through uint32_t
// keeps the shifts free of sign extension.
std::string Records(std::initializer_list<int32_t> values) {
    std::string bytes;
    for (int32_t v : values) {
        const auto u = static_cast<uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8) {
            bytes += static_cast<char>((u >> shift) & 0xFF);
        }
    }
    return bytes;
}

class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = Vexlor_Initialize(nullptr);
        ASSERT_NE(handle_, 0);
        // Keeps a shared reference to the object behind the handle, so that tests can look at the
        // list the C functions fill.
        object_ = CSdkChain::Instance().Acquire(handle_);
        ASSERT_NE(object_, nullptr);
        // Each call takes one recorded error, so the loop empties what initialising left and later
        // checks can expect 0.
        while (Vexlor_GetLastError(handle_) != 0) {
        }
    }
    void TearDown() override {
        // Dropped before the release, so that the test does not keep the object alive past its
        // handle.
        object_.reset();
        Vexlor_Release(handle_);
    }
    int32_t handle_ = 0;
    std::shared_ptr<CVexlor> object_;
};

TEST_F(ConfigFileTest, ATwentyByteFileGivesTwoPairsAndAnEmptyFileEmptiesTheList) {
    // The last 4 bytes are an incomplete record.
    const TempFile file(Records({1, -2, 0x12345678, 7, 99}));
    EXPECT_EQ(Vexlor_LoadConfigFileA(handle_, file.Path().c_str()), 1);
    const std::vector<ConfigPair> expected{{1, -2}, {0x12345678, 7}};
    EXPECT_EQ(object_->ConfigList(), expected);

    const TempFile empty("");
    // An empty file is a success with no pairs, unlike a missing file, which returns 0 and leaves
    // the list alone.
    EXPECT_EQ(Vexlor_LoadConfigFileA(handle_, empty.Path().c_str()), 1);
    EXPECT_TRUE(object_->ConfigList().empty());
    EXPECT_EQ(Vexlor_GetLastError(handle_), 0);
}

TEST_F(ConfigFileTest, AFileThatCannotBeReadKeepsTheListAndRecordsNothing) {
    const TempFile file(Records({5, 6}));
    ASSERT_EQ(Vexlor_LoadConfigFileA(handle_, file.Path().c_str()), 1);
    EXPECT_EQ(Vexlor_LoadConfigFileA(handle_, (file.Path() + ".missing").c_str()), 0);
    EXPECT_EQ(Vexlor_LoadConfigFileA(handle_, nullptr), 0);
    EXPECT_EQ(Vexlor_GetLastError(handle_), 0);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(object_->ConfigList(), (std::vector<ConfigPair>{{5, 6}}));
    EXPECT_EQ(Vexlor_LoadConfigFileA(0, file.Path().c_str()), 0) << "unknown handle";
}

TEST_F(ConfigFileTest, TheWideFormConvertsThePathOrRecordsTwelve) {
    // A large file goes through in pieces.
    std::string big;
    // 5000 pairs of 8 bytes make 40,000 bytes.
    for (int32_t i = 0; i < 5000; ++i) {
        big += Records({i, -i});
    }
    const TempFile file(big);
    const std::wstring wide(file.Path().begin(), file.Path().end());
    EXPECT_EQ(Vexlor_LoadConfigFileW(handle_, wide.c_str()), 1);
    const std::vector<ConfigPair> list = object_->ConfigList();
    ASSERT_EQ(list.size(), 5000u);
    // The last pair would come out wrong if a record were lost or split anywhere between two
    // pieces.
    EXPECT_EQ(list[4999], (ConfigPair{4999, -4999}));
    EXPECT_EQ(Vexlor_GetLastError(handle_), 0);

    const std::wstring tooLong(1024, L'a');
    // 0xD800 is half of a surrogate pair; alone it stands for no character, so the conversion has
    // to fail.
    const wchar_t unconvertible[] = {L'a', static_cast<wchar_t>(0xD800), L'\0'};
    for (const wchar_t* path :
         {tooLong.c_str(), unconvertible, static_cast<const wchar_t*>(nullptr)}) {
        EXPECT_EQ(Vexlor_LoadConfigFileW(handle_, path), 0);
        // Reading the error also removes it, so each round sees the one its own call recorded.
        EXPECT_EQ(Vexlor_GetLastError(handle_), VEXLOR_ERR_FILE_WRITE);
    }
    EXPECT_EQ(object_->ConfigList().size(), 5000u);
}

} // namespace
} // namespace vexlor
