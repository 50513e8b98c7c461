// The exports on the virtual camera: device names and listing, device
// selection with its settings, format and geometry, exposure in its three
// units, camera options and register access; and every family's answer to a
// handle that is not live.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/ExportsFixture.h"
#include "platform/Registry.h"
#include "resources/Brand.h"
#include "support/TestWindow.h"

namespace vexlor::test {
namespace {

// Drives the exported functions against virtual cameras and checks three things after a call: its
// return value, the error it recorded and, where it matters, what reached the engine or the
// simulated registers. ExportsOnCamera gives each test its own device table and settings store,
// and Open leaves the error stack empty. LastError pops, so every check consumes one code, and a
// later 0 shows that the calls since then recorded nothing. Tests that need a window or a dead
// handle stand outside the fixture and manage their handle themselves.
const std::string kFirstName = std::string(kBrand.deviceNameBase) + "_01";

// ---- Devices ----------------------------------------------------------------------

class DeviceExports : public ExportsOnCamera {};

// The name needs 23 bytes with its terminator: every smaller size is refused
// and the buffer is left alone.
TEST_F(DeviceExports, DeviceNameNeedsRoomForTheWholeName) {
    Open();
    // The sizes below are chosen around this length; a different base name would make them test
    // the wrong boundary.
    ASSERT_EQ(kFirstName.size() + 1, 23u);
    // Size 22 is the nearest miss: it holds the 22 characters of the name but not the terminator.
    for (const int32_t size : {0, 18, 19, 22}) {
        SCOPED_TRACE(size);
        std::array<char, 64> buffer;
        // The fill makes a write visible: a refused call that copied even part of the name would
        // replace a Z.
        buffer.fill('Z');
        EXPECT_EQ(Vexlor_GetDeviceName(handle_, 0, buffer.data(), size), 0);
        EXPECT_EQ(LastError(), VEXLOR_ERR_PARAMETER);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 'Z'; }));
    }
    std::array<char, 64> buffer;
    buffer.fill('Z');
    EXPECT_EQ(Vexlor_GetDeviceName(handle_, 0, buffer.data(), 23), 1);
    EXPECT_EQ(std::string(buffer.data()), kFirstName);
    // The terminator lands at index 22, so index 23 still holding Z shows that nothing is written
    // past the stated size.
    EXPECT_EQ(buffer[23], 'Z');
    EXPECT_EQ(Vexlor_GetDeviceName(handle_, 0, nullptr, 64), 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_PARAMETER);
    // With one camera only device 0 exists. A number outside the list is reported as a missing
    // device, not as a bad parameter, although the buffer is large enough.
    for (const int32_t device : {1, -1, 32}) {
        EXPECT_EQ(Vexlor_GetDeviceName(handle_, device, buffer.data(), 64), 0);
        EXPECT_EQ(LastError(), VEXLOR_ERR_NO_DEVICE);
    }
    // The wide form compares the converted length with its size in characters.
    std::array<wchar_t, 64> wide{};
    // One character short again, but this form records VEXLOR_ERR_FILE_WRITE where the narrow one
    // records VEXLOR_ERR_PARAMETER.
    EXPECT_EQ(Vexlor_GetDeviceNameW(handle_, 0, wide.data(), 22), 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_FILE_WRITE);
    EXPECT_EQ(Vexlor_GetDeviceNameW(handle_, 0, wide.data(), 23), 1);
    EXPECT_EQ(std::wstring(wide.data()), std::wstring(kFirstName.begin(), kFirstName.end()));
    EXPECT_EQ(Vexlor_GetDeviceNameW(handle_, 1, wide.data(), 64), 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_NO_DEVICE);
}

// With camera 0 of two unplugged, camera 1 is still listed; the names are
// numbered in the order written and the other entries are empty.
TEST_F(DeviceExports, EnumerationListsEveryPresentCamera) {
    // Two cameras are configured, so the set-up selects none of them; listing works without a
    // selected device.
    Open("3150,3150");
    std::vector<char> names(VEXLOR_DEVICE_LIST_ENTRIES * VEXLOR_DEVICE_NAME_SIZE, 'Z');
    EXPECT_EQ(Vexlor_EnumDevice(handle_, names.data()), 2);
    EXPECT_EQ(std::string(names.data()), kFirstName);
    EXPECT_EQ(std::string(names.data() + VEXLOR_DEVICE_NAME_SIZE),
              std::string(kBrand.deviceNameBase) + "_02");
    ASSERT_EQ(VexlorSim_Unplug(0), 1);
    // Refilling removes the names of the first call, so the empty entries checked below must have
    // been written by the second one.
    std::fill(names.begin(), names.end(), 'Z');
    EXPECT_EQ(Vexlor_EnumDevice(handle_, names.data()), 1);
    // The number in a name is the position in this listing, not the device number: camera 1 now
    // comes first and is called _01, yet it is still selected as device 1 below.
    EXPECT_EQ(std::string(names.data()), kFirstName);
    for (size_t n = 1; n < VEXLOR_DEVICE_LIST_ENTRIES; ++n) {
        EXPECT_EQ(names[n * VEXLOR_DEVICE_NAME_SIZE], '\0') << "entry " << n;
    }
    std::vector<wchar_t> wide(VEXLOR_DEVICE_LIST_ENTRIES * VEXLOR_DEVICE_NAME_SIZE, L'Z');
    EXPECT_EQ(Vexlor_EnumDeviceW(handle_, wide.data()), 1);
    EXPECT_EQ(std::wstring(wide.data()), std::wstring(kFirstName.begin(), kFirstName.end()));
    EXPECT_EQ(wide[VEXLOR_DEVICE_NAME_SIZE], L'\0');
    // The camera that is left keeps its device number.
    EXPECT_EQ(Vexlor_SetDeviceNumber(handle_, 0), 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_NO_DEVICE);
    EXPECT_EQ(Vexlor_SetDeviceNumber(handle_, 1), 1);
    EXPECT_EQ(LastError(), 0);
}

// Settings move with the device: released with one gain, the next handle
// loads it at its device selection and sends it to the camera; a device
// without stored settings gets the sensor's defaults.
TEST_F(DeviceExports, SelectionLoadsAndSendsTheStoredSettings) {
    Open("3150,3150");
    // With two cameras the selection has to be made explicitly, and this first one finds nothing
    // stored, so the sensor's defaults apply.
    ASSERT_EQ(Vexlor_SetDeviceNumber(handle_, 0), 1);
    EXPECT_EQ(Vexlor_GetGlobalGain(handle_, nullptr), 64) << "the sensor's default";
    EXPECT_EQ(Object()->GetCameraSettings().exposure, 100);
    ASSERT_EQ(Vexlor_SetGlobalGain(handle_, 200), 1);
    ASSERT_EQ(Vexlor_SetMirrorH(handle_, 1), 1);
    ASSERT_EQ(Vexlor_SetBrightness(handle_, -20), 1);
    // Switching devices saves device 0's settings and loads device 1's.
    ASSERT_EQ(Vexlor_SetDeviceNumber(handle_, 1), 1);
    // Gain 64 and mirror 0 are the defaults again, which shows that device 0's 200 and 1 did not
    // carry over to device 1.
    EXPECT_EQ(Vexlor_GetGlobalGain(handle_, nullptr), 64);
    EXPECT_EQ(Vexlor_GetMirrorH(handle_), 0);
    ASSERT_EQ(Vexlor_SetDeviceNumber(handle_, 0), 1);
    EXPECT_EQ(Vexlor_GetGlobalGain(handle_, nullptr), 200);
    EXPECT_EQ(Vexlor_GetMirrorH(handle_), 1);
    // The engine is asked as well, because a correct stored setting does not by itself show that
    // the camera received it.
    EXPECT_EQ(Object()->Engine()->GetMirrorH(), 1);
    EXPECT_EQ(Vexlor_GetBrightness(handle_, nullptr), -20);
    // A number beyond the two configured cameras is refused, and the code is the same as for an
    // unplugged one.
    EXPECT_EQ(Vexlor_SetDeviceNumber(handle_, 5), 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_NO_DEVICE);
}

TEST_F(DeviceExports, OneCameraIsSelectedAtSetUpWithItsStoredGain) {
    Open();
    ASSERT_EQ(Vexlor_SetGlobalGain(handle_, 150), 1);
    // The gain has to survive in the settings store, since the object that held it is given up
    // here; the store belongs to the fixture and outlives both handles.
    ASSERT_EQ(Vexlor_Release(handle_), 1);
    // Stored back in handle_ so that TearDown releases the new handle and the helpers work on it.
    handle_ = Vexlor_Initialize(nullptr);
    ASSERT_NE(handle_, 0);
    EXPECT_EQ(Object()->Engine()->Sensor() != nullptr, true) << "device 0 was opened";
    EXPECT_EQ(Vexlor_GetGlobalGain(handle_, nullptr), 150);
}

// Records of 36 and 56 bytes: the short one gets the integer fields only.
TEST_F(DeviceExports, CameraInfoFillsWhatTheSizeHolds) {
    Open();
    std::array<unsigned char, 64> bytes;
    bytes.fill(0xEE);
    // The caller states the record's size in its first four bytes, and the call decides by it how
    // much to fill. The buffer is larger than the stated 36 bytes, so an overrun shows up in the
    // 0xEE fill instead of damaging memory.
    int32_t size = 36;
    std::memcpy(bytes.data(), &size, sizeof size);
    auto* info = reinterpret_cast<VexlorCameraInfo*>(bytes.data());
    EXPECT_EQ(Vexlor_GetCameraInfo(handle_, info), 1);
    EXPECT_EQ(info->sensorWidth, 640);
    EXPECT_EQ(info->sensorHeight, 512);
    EXPECT_EQ(info->gainMin, 0);
    EXPECT_EQ(info->gainMax, 255);
    // The integer limits are in units of 100 us, so 1 to 10000 means 100 us to 1 s; the limits in
    // seconds further down reach from 1 us to 2.684 s.
    EXPECT_EQ(info->exposureMin, 1);
    EXPECT_EQ(info->exposureMax, 10000);
    EXPECT_TRUE(
        std::all_of(bytes.begin() + 36, bytes.end(), [](unsigned char b) { return b == 0xEE; }));
    VexlorCameraInfo full{};
    full.size = sizeof full;
    // A value preset by the caller that must come back unchanged even when the whole record is
    // filled.
    full.reserved = 77;
    EXPECT_EQ(Vexlor_GetCameraInfo(handle_, &full), 1);
    EXPECT_EQ(full.reserved, 77);
    EXPECT_DOUBLE_EQ(full.realExposureMin, 0.000001);
    EXPECT_DOUBLE_EQ(full.realExposureMax, 2.684);
    // One byte less than the short record is refused outright, not filled in part. The code is
    // VEXLOR_ERR_MEMORY, while a null pointer gives VEXLOR_ERR_PARAMETER.
    full.size = 35;
    EXPECT_EQ(Vexlor_GetCameraInfo(handle_, &full), 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_MEMORY);
    EXPECT_EQ(Vexlor_GetCameraInfo(handle_, nullptr), 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_PARAMETER);
}

// ---- Format and geometry ---------------------------------------------------------

class FormatExports : public ExportsOnCamera {
protected:
    // One camera is enough for the set-up to select device 0, so these tests start with a sensor
    // in place.
    void SetUp() override { Open(); }
};

TEST_F(FormatExports, ColourModeSubSampleAndWaitTimeRefuseWhatTheCameraCannotDo) {
    // First use stores colour mode 1 (16 bits).
    EXPECT_EQ(Vexlor_GetColorMode(handle_), 16);
    // A refused depth must leave the old one in force, so 16 is read back after every attempt.
    for (const int32_t bits : {24, 32, 48, 64, 12}) {
        EXPECT_EQ(Vexlor_SetColorMode(handle_, bits), 0);
        EXPECT_EQ(LastError(), VEXLOR_ERR_PARAMETER);
        EXPECT_EQ(Vexlor_GetColorMode(handle_), 16);
    }
    EXPECT_EQ(Vexlor_SetColorMode(handle_, 8), 1);
    EXPECT_EQ(Vexlor_GetColorMode(handle_), 8);
    EXPECT_EQ(Vexlor_SetSubSample(handle_, 1), 0);
    EXPECT_EQ(Vexlor_SetWaitTime(handle_, -1), 0);
    // The loop above popped each of its own errors, so this 0 speaks for the two refused calls
    // just made.
    EXPECT_EQ(LastError(), 0) << "sub-sample and wait time record nothing";
    EXPECT_EQ(Vexlor_SetSubSample(handle_, 0), 1);
    EXPECT_EQ(Vexlor_GetSubSample(handle_), 0);
    EXPECT_EQ(Vexlor_SetWaitTime(handle_, 0), 1);
    EXPECT_EQ(Vexlor_GetWaitTime(handle_), 0);
}

TEST_F(FormatExports, CaptureWindowByValueMustLieOnTheSensor) {
    // The offset 0 plus the width 640 just fills the 640 columns, and the rows do the same with 0
    // plus 512.
    EXPECT_EQ(Vexlor_SetCaptureWindowEx(handle_, 640, 0, 640, 512, 0, 512), 1);
    EXPECT_EQ(LastError(), 0);
    // Beyond the sensor: stored all the same, refused with error 7.
    EXPECT_EQ(Vexlor_SetCaptureWindowEx(handle_, 640, 8, 640, 512, 0, 512), 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_SIZE);
    // Offset 8 plus width 640 ends at column 648, past the sensor's 640, yet values[1] reads back
    // 8. A caller that ignores the refusal therefore finds the bad offset in the settings. The
    // null last argument shows that a single output may be left out.
    int32_t values[6] = {};
    EXPECT_EQ(Vexlor_GetCaptureWindowEx(handle_, &values[0], &values[1], &values[2], &values[3],
                                        &values[4], nullptr),
              1);
    EXPECT_EQ(values[1], 8);
    EXPECT_EQ(Vexlor_Width(handle_), 640);
    EXPECT_EQ(Vexlor_Height(handle_), 512);
    // This sensor's window is not adjustable.
    EXPECT_EQ(Vexlor_SetCaptureWindowEx(handle_, 640, 0, 320, 512, 0, 512), 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_PARAMETER);
}

TEST_F(FormatExports, CaptureWindowByStoredSize) {
    // The fixture's own settings store starts without any sizes, so even the full frame cannot be
    // found by its size.
    EXPECT_EQ(Vexlor_SetCaptureWindow(handle_, 640, 512), 0) << "no size stored below the root";
    EXPECT_EQ(LastError(), VEXLOR_ERR_WINDOW);
    const platform::CRegistryKey root =
        platform::CRegistryKey::CreateCurrentUser(kBrand.registryRoot);
    // Writes one stored size as seven DWORDs in a subkey of the settings root. The array and the
    // value names are matched by position, so they must keep the same order.
    const auto writeSize = [&](const char* name, std::array<uint32_t, 7> v) {
        const platform::CRegistryKey key = root.CreateSubKey(name);
        const char* values[] = {"TH", "TV", "EH", "EV", "EHS", "EVS", "Buf"};
        for (size_t n = 0; n < v.size(); ++n) {
            key.SetDword(values[n], v[n]);
        }
        key.Flush();
    };
    // The request below is matched by EH and EV, 320 x 256. EHS and EVS then turn up as the
    // offsets 16 and 32, and Buf as the buffer count 3.
    writeSize("Size_00", {640, 512, 320, 256, 16, 32, 3});
    // 100 plus 600 gives column 700 of 640, and 100 plus 500 gives row 600 of 512, so this one
    // leaves the sensor both ways.
    writeSize("Size_01", {640, 512, 600, 500, 100, 100, 4}); // off the sensor
    // A stored size smaller than the sensor is accepted here, although the call by value refuses a
    // narrower window.
    EXPECT_EQ(Vexlor_SetCaptureWindow(handle_, 320, 256), 1);
    EXPECT_EQ(LastError(), 0);
    const CVexlor::Geometry g = Object()->GetGeometry();
    EXPECT_EQ(g.xOffset, 16);
    EXPECT_EQ(g.yOffset, 32);
    EXPECT_EQ(g.bufferCount, 3);
    EXPECT_EQ(Vexlor_Width(handle_), 320);
    // Sizes are stored now, but none of them is 100 x 100, so the answer is the same as with no
    // sizes at all.
    EXPECT_EQ(Vexlor_SetCaptureWindow(handle_, 100, 100), 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_WINDOW);
    // A stored size off the sensor falls back to the full frame.
    EXPECT_EQ(Vexlor_SetCaptureWindow(handle_, 600, 500), 1);
    // The call returned 1 and recorded an error all the same. The return value alone does not tell
    // a caller that it got 640 x 512 instead of 600 x 500.
    EXPECT_EQ(LastError(), VEXLOR_ERR_SIZE);
    EXPECT_EQ(Vexlor_Width(handle_), 640);
    EXPECT_EQ(Vexlor_Height(handle_), 512);
    // The fallback also drops the stored offset of 100; a full-width frame would not fit on the
    // sensor with it.
    EXPECT_EQ(Object()->GetGeometry().xOffset, 0);
}

TEST_F(FormatExports, MirrorsAreStoredAsFlagsAndSent) {
    // Any non-zero value counts as on, so 7 is stored and read back as 1.
    EXPECT_EQ(Vexlor_SetMirrorV(handle_, 7), 1);
    EXPECT_EQ(Vexlor_GetMirrorV(handle_), 1);
    EXPECT_EQ(Object()->Engine()->GetMirrorV(), 1);
    EXPECT_EQ(Vexlor_SetMirrorV(handle_, 0), 1);
    EXPECT_EQ(Object()->Engine()->GetMirrorV(), 0);
}

// ---- Exposure ------------------------------------------------------------------------

class ExposureExports : public ExportsOnCamera {
protected:
    void SetUp() override { Open(); }
    // What a capture start sends: the stored seconds value.
    void StartCapture() {
        // Stands in for a capture by sending the stored seconds again, which is the step where a
        // rounding error would change the integer exposure.
        Object()->Engine()->SetRealExposureTime(Object()->GetCameraSettings().exposureSeconds);
    }
};

// Every integer exposure survives the trip through seconds that each
// capture start makes.
TEST_F(ExposureExports, EveryIntegerExposureSurvivesACaptureStart) {
    int failures = 0;
    // The whole range is tried because many multiples of 0.0001 s have no exact binary form. A
    // plain truncation could turn 3 units into 2 for some values and be right for their
    // neighbours.
    for (int32_t exposure = 1; exposure <= 10000; ++exposure) {
        ASSERT_EQ(Vexlor_SetExposureTime(handle_, exposure), 1);
        StartCapture();
        const int32_t back = Vexlor_GetExposureTime(handle_, nullptr);
        // Every mismatch is counted, but only the first five are printed, so a systematic error
        // does not flood the log.
        if (back != exposure && ++failures <= 5) {
            ADD_FAILURE() << exposure << " read back as " << back;
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(ExposureExports, SecondsMicrosecondsAndUnits) {
    // Below a second: the integer exposure holds 0 whole seconds.
    EXPECT_EQ(Vexlor_SetExposureTimeEx(handle_, 0.5), 1);
    // The integer field is 0 here while exposureSeconds carries the real value, so code that needs
    // a short exposure set in seconds cannot rely on the integer.
    EXPECT_EQ(Object()->GetCameraSettings().exposure, 0);
    int32_t ok = 0;
    // The 0 comes with the flag at 1, so it is a valid answer and not a failure; only the getter
    // in seconds still returns 0.5.
    EXPECT_EQ(Vexlor_GetRealExposureTime(handle_, &ok), 0);
    EXPECT_EQ(ok, 1);
    EXPECT_DOUBLE_EQ(Vexlor_GetExposureTimeEx(handle_, &ok), 0.5);
    EXPECT_EQ(ok, 1);
    // A fraction of a unit still truncates: 0.00025 s is 2 units.
    EXPECT_EQ(Vexlor_SetExposureTimeEx(handle_, 0.00025), 1);
    // 0.00025 s is 2.5 units of 100 us, and the half is dropped.
    EXPECT_EQ(Vexlor_GetExposureTime(handle_, nullptr), 2);
    EXPECT_EQ(Vexlor_SetExposureTimeEx(handle_, 2.0), 1);
    // 2 s is 20000 units, twice the integer maximum of 10000. It is accepted because the call in
    // seconds is not held to the integer range.
    EXPECT_EQ(Object()->GetCameraSettings().exposure, 20000);
    EXPECT_EQ(LastError(), 0);
    // Microseconds: truncated to units of 100 us and range-checked.
    EXPECT_EQ(Vexlor_SetRealExposureTime(handle_, 12399), 1);
    // 12399 / 100 gives 123 units, which read back as 12300 us and are stored as 0.0123 s; the 99
    // us are lost.
    EXPECT_EQ(Vexlor_GetRealExposureTime(handle_, nullptr), 12300);
    EXPECT_EQ(Vexlor_GetExposureTime(handle_, nullptr), 123);
    EXPECT_NEAR(Object()->GetCameraSettings().exposureSeconds, 0.0123, 1e-12);
    // 99 us truncates to 0 units, below the minimum of 1, so the call is refused and the last
    // check finds the earlier 12300 still in place.
    EXPECT_EQ(Vexlor_SetRealExposureTime(handle_, 99), 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_PARAMETER);
    EXPECT_EQ(Vexlor_GetRealExposureTime(handle_, nullptr), 12300);
}

// ---- Camera options and registers ----------------------------------------------------

class OptionExports : public ExportsOnCamera {
protected:
    void SetUp() override { Open(); }
};

TEST_F(OptionExports, OptionsAnswerAsThisCameraCan) {
    EXPECT_EQ(Vexlor_SetAutoIris(handle_, 2), 1);
    int32_t ok = 0;
    EXPECT_EQ(Vexlor_GetAutoIris(handle_, &ok), 2);
    EXPECT_EQ(ok, 1);
    // 3 is out of range, and the refused call leaves the 2 set before.
    EXPECT_EQ(Vexlor_SetAutoIris(handle_, 3), 0);
    EXPECT_EQ(Vexlor_GetAutoIris(handle_, nullptr), 2);
    // Preset to 5 so that the 0 found afterwards must have been written by the call; the same is
    // done for the video format.
    int32_t format = 5;
    EXPECT_EQ(Vexlor_GetSamplingRate(handle_, &format), 0);
    EXPECT_EQ(format, 0);
    format = 5;
    EXPECT_EQ(Vexlor_GetVideoFormat(handle_, &format), 0);
    EXPECT_EQ(format, 0);
    EXPECT_EQ(Vexlor_Fps(handle_), 0);
    EXPECT_EQ(Vexlor_SetCrossbar(handle_), 0);
    EXPECT_EQ(LastError(), 0) << "auto iris, Fps and its aliases only notify";
    EXPECT_EQ(Vexlor_SendText(handle_), 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_UNSUPPORTED);
    // On a live handle the unsupported filter answers -1, whereas a released handle gets 0 from
    // the same export.
    EXPECT_EQ(Vexlor_GetConfigFilter(handle_), -1);
    EXPECT_EQ(LastError(), VEXLOR_ERR_UNSUPPORTED);
    // Starts at 1 so that the failing call has to clear it. The returned 0.0 could pass for a
    // temperature; the flag and the recorded error tell the difference.
    ok = 1;
    EXPECT_EQ(Vexlor_GetTemperatureEx(handle_, &ok), 0.0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_UNSUPPORTED);
}

// Some refusals only post WM_CAMERA_ERROR; the others also record the code.
TEST(NotifiedErrors, ArePostedButNotRecorded) {
    ScopedDeviceTableName table;
    ScopedSettingsStore store;
    ASSERT_GT(VexlorSim_Configure("3150"), 0);
    TestWindow window;
    const int32_t handle = Vexlor_Initialize(window.Handle());
    ASSERT_NE(handle, 0);
    PostedMessage m;
    // Both channels are emptied first, the window's queue here and the error stack below, so that
    // everything counted later comes from the five refused calls.
    while (window.Next(m, 50)) {
    }
    for (int n = 0; n < kErrorStackDepth; ++n) {
        Vexlor_GetLastError(handle);
    }
    // Three of these calls only notify: the auto iris, Fps and the I/O port. The brightness and
    // the text call record their codes too.
    EXPECT_EQ(Vexlor_SetAutoIris(handle, 3), 0);
    EXPECT_EQ(Vexlor_Fps(handle), 0);
    EXPECT_EQ(Vexlor_GetIOPort(handle, nullptr), 0);
    EXPECT_EQ(Vexlor_SetBrightness(handle, 1000), 0);
    EXPECT_EQ(Vexlor_ReceiveText(handle), 0);
    // One message per refused call, in call order: 9 for the auto iris, 11 for Fps, 9 for the null
    // port, 9 for the brightness and 11 for the text.
    for (const intptr_t code : {9, 11, 9, 9, 11}) {
        ASSERT_TRUE(window.Next(m, 2000));
        EXPECT_EQ(m.message, WM_CAMERA_ERROR);
        EXPECT_EQ(m.lParam, code);
    }
    // Newest first: the code of ReceiveText comes off the stack before the one of SetBrightness.
    EXPECT_EQ(Vexlor_GetLastError(handle), VEXLOR_ERR_UNSUPPORTED);
    EXPECT_EQ(Vexlor_GetLastError(handle), VEXLOR_ERR_PARAMETER);
    EXPECT_EQ(Vexlor_GetLastError(handle), 0) << "only the recorded two";
    Vexlor_Release(handle);
    VexlorSim_Configure(nullptr);
}

TEST_F(OptionExports, FpgaIoPortCorrectionAndRom) {
    // 0x150 loses its high bit and becomes 0x50, the address the simulator and the next read use.
    EXPECT_EQ(Vexlor_Fpga_WriteRegister(handle_, 0x150, 0x3C), 1);
    EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x50), 0x3C) << "the address is masked to 8 bits";
    int32_t ok = 42;
    EXPECT_EQ(Vexlor_Fpga_ReadRegister(handle_, 0x50, &ok), 0x3C);
    EXPECT_EQ(ok, 42) << "success leaves the flag as the caller set it";
    EXPECT_EQ(Vexlor_SetIOPort(handle_, 0x1A5), 1);
    // The I/O port is FPGA register 7, and only the low byte of 0x1A5 arrives there.
    EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 7), 0xA5);
    uint8_t port = 0;
    EXPECT_EQ(Vexlor_GetIOPort(handle_, &port), 1);
    EXPECT_EQ(port, 0xA5);
    EXPECT_EQ(Vexlor_GetIOPort(handle_, nullptr), 0);
    EXPECT_EQ(LastError(), 0) << "the I/O port only notifies";
    EXPECT_EQ(Vexlor_SetInternalCorrection(handle_, 1), 1);
    // The switch is a write to register 0x90: 15 turns the correction on and 8 turns it off, so
    // off is not a zero register.
    EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x90), 15);
    // This getter does set the flag: it still held 42 after the FPGA read and becomes 1 here.
    EXPECT_EQ(Vexlor_GetInternalCorrection(handle_, &ok), 1);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(Vexlor_SetInternalCorrection(handle_, 0), 1);
    EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x90), 8);
    EXPECT_EQ(Vexlor_GetInternalCorrection(handle_, nullptr), 0);
    // 0x1234 keeps 0x234 as the address and 0x1AB keeps 0xAB as the data byte.
    EXPECT_EQ(Vexlor_WriteSromID(handle_, 0x1234, 0x1AB), 1);
    EXPECT_EQ(Vexlor_ReadSromID(handle_, 0x234, &ok), 0xAB) << "addresses are masked to 12 bits";
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(LastError(), 0);
}

TEST_F(OptionExports, AFailingCameraRecordsCameraErrors) {
    // The camera goes away after the handle was opened, so the handle stays live and each access
    // fails at the camera itself.
    ASSERT_EQ(VexlorSim_Unplug(0), 1);
    // Set to 1 before each read, because a failing read must clear the flag, while a successful
    // FPGA read leaves it alone.
    int32_t ok = 1;
    EXPECT_EQ(Vexlor_Fpga_ReadRegister(handle_, 7, &ok), 0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_CAMERA);
    EXPECT_EQ(Vexlor_Fpga_WriteRegister(handle_, 7, 1), 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_CAMERA);
    ok = 1;
    EXPECT_EQ(Vexlor_ReadRegister(handle_, 3, &ok), 0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_CAMERA);
    EXPECT_EQ(Vexlor_WriteRegisterEx(handle_, 3, 1), 0);
    EXPECT_EQ(LastError(), VEXLOR_ERR_CAMERA);
    EXPECT_EQ(Vexlor_WriteSromID(handle_, 1, 1), 0);
    EXPECT_EQ(LastError(), 0) << "the ROM only notifies";
}

// ---- Handles that are not live ---------------------------------------------------------

// One call per family with a released handle: the failure value, nothing
// recorded anywhere.
TEST(ExportsWithoutHandle, EveryFamilyAnswersWithItsFailureValue) {
    // A handle that was once live is used, which also shows that its number does not lead back to
    // the released object.
    const int32_t released = Vexlor_Initialize(nullptr);
    ASSERT_NE(released, 0);
    ASSERT_EQ(Vexlor_Release(released), 1);
    char text[VEXLOR_DEVICE_LIST_ENTRIES * VEXLOR_DEVICE_NAME_SIZE] = {};
    VexlorCameraInfo info{};
    info.size = sizeof info;
    // The flag pointer given to the calls below; the 7 must survive them all.
    int32_t ok = 7;
    uint8_t byte = 0;
    const int32_t h = released;
    // The result is a double so that integer, register and floating-point answers fit one table
    // and one comparison.
    struct Case {
        const char* name;
        std::function<double()> call;
        double failure;
    };
    // Colour mode, sub-sample and wait time fail with -1. For the last two 0 is an ordinary
    // setting, so it could not signal a failure.
    const Case cases[] = {
        {"EnumDevice", [&] { return Vexlor_EnumDevice(h, text); }, 0},
        {"GetDeviceName", [&] { return Vexlor_GetDeviceName(h, 0, text, 256); }, 0},
        {"SetDeviceNumber", [&] { return Vexlor_SetDeviceNumber(h, 0); }, 0},
        {"GetCameraInfo", [&] { return Vexlor_GetCameraInfo(h, &info); }, 0},
        {"GetColorMode", [&] { return Vexlor_GetColorMode(h); }, -1},
        {"GetSubSample", [&] { return Vexlor_GetSubSample(h); }, -1},
        {"GetWaitTime", [&] { return Vexlor_GetWaitTime(h); }, -1},
        {"SetCaptureWindowEx",
         [&] { return Vexlor_SetCaptureWindowEx(h, 640, 0, 640, 512, 0, 512); }, 0},
        {"GetCaptureWindowEx", [&] { return Vexlor_GetCaptureWindowEx(h, &ok, 0, 0, 0, 0, 0); }, 0},
        {"Width", [&] { return Vexlor_Width(h); }, 0},
        {"SetMirrorH", [&] { return Vexlor_SetMirrorH(h, 1); }, 0},
        {"SetExposureTime", [&] { return Vexlor_SetExposureTime(h, 100); }, 0},
        {"SetExposureTimeEx", [&] { return Vexlor_SetExposureTimeEx(h, 0.1); }, 0},
        {"GetExposureTimeEx", [&] { return Vexlor_GetExposureTimeEx(h, &ok); }, 0.0},
        {"GetTemperatureEx", [&] { return Vexlor_GetTemperatureEx(h, &ok); }, 0.0},
        {"GetConfigFilter", [&] { return Vexlor_GetConfigFilter(h); }, 0},
        {"GetPeltier", [&] { return Vexlor_GetPeltier(h, &ok); }, 0},
        {"ReadRegister", [&] { return static_cast<double>(Vexlor_ReadRegister(h, 0, &ok)); }, 0},
        {"Fpga_ReadRegister", [&] { return Vexlor_Fpga_ReadRegister(h, 7, &ok); }, 0},
        {"GetIOPort", [&] { return Vexlor_GetIOPort(h, &byte); }, 0},
        {"WriteSromID", [&] { return Vexlor_WriteSromID(h, 0, 0); }, 0},
        {"GetFilterValue", [&] { return Vexlor_GetFilterValue(h, FILTER_BRIGHTNESS, &ok); }, 0},
        {"SetFilterValue", [&] { return Vexlor_SetFilterValue(h, FILTER_BRIGHTNESS, 1); }, 0},
        {"SetChannelGain", [&] { return Vexlor_SetChannelGain(h, 1, 0); }, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.failure) << c.name;
    }
    EXPECT_EQ(ok, 7) << "no out-flag is touched";
    // A released handle has no error stack to read, so asking for its last error gives 0 as well.
    EXPECT_EQ(Vexlor_GetLastError(h), 0);
}

} // namespace
} // namespace vexlor::test
