// The namesake camera's driver and its 320 x 256 sibling, against the
// recording controller.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "sensors/CSensorP3150.h"
#include "sensors/CSensorP3170.h"
#include "sensors/FakeController.h"

namespace vexlor {
namespace {

using testing::FakeClock;
using testing::FakeController;

// Checks two camera drivers against an in-memory register bank, so a test can set what the camera
// answers and see which bytes the driver wrote. The driver writes registers through the controller
// and keeps its own copy in the settings, and the tests compare both sides. RawIn rebuilds the
// 24-bit exposure from its three registers, lowest byte at 0xE2. Within a test the driver and the
// bank keep their state from step to step, so expected values can depend on earlier calls.
uint32_t RawIn(const FakeController& c) {
    return c.fpga[0xE2] | c.fpga[0xE3] << 8 | c.fpga[0xE4] << 16;
}

class P3150 : public ::testing::Test {
protected:
    P3150() { sensor.SetWaitClock(clock); }
    FakeController controller;
    FakeClock clock;
    // Declared last because members are built in this order and destroyed in reverse: controller
    // and clock exist before the sensor that uses them and are still there when it goes.
    CSensorP3150 sensor{&controller, 0x6C};
};

TEST_F(P3150, ConstructorDescribesTheCameraWithoutTouchingIt) {
    SensorSettings s{};
    ASSERT_EQ(sensor.GetSettings(&s), 1);
    EXPECT_EQ(s.SensorWidth, 640);
    EXPECT_EQ(s.SensorHeight, 512);
    EXPECT_EQ(s.WindowWidth, 640);
    EXPECT_EQ(s.TotalHeight, 512);
    EXPECT_EQ(s.WidthAdjustable + s.HeightAdjustable, 0);
    EXPECT_EQ(s.Gain.Max, 255);
    EXPECT_EQ(s.Gain.Default, 64);
    EXPECT_EQ(s.RawExposure.Max, 0xFFFFFF);
    EXPECT_EQ(s.RawExposure.Default, 62499);
    EXPECT_EQ(s.ExposureTime.Min, 1);
    EXPECT_EQ(s.ExposureTime.Max, 10000);
    EXPECT_EQ(s.ExposureTime.Step, 0);
    EXPECT_EQ(s.RealExposureSupported, 1);
    EXPECT_DOUBLE_EQ(s.RealExposureDefault, 0.01);
    EXPECT_EQ(s.PixelClock, 6250);
    EXPECT_EQ(s.ColorGainR.Max + s.BlackLevel.Supported + s.MirrorVNative, 0);
    EXPECT_EQ(sensor.I2cAddress(), 0x6C);
    EXPECT_EQ(sensor.ModelCode(), 0);
    EXPECT_TRUE(controller.log.empty());
    EXPECT_EQ(sensor.CheckSensor(), 1);
    EXPECT_EQ(sensor.SetDataBits(1), 1);
    EXPECT_EQ(sensor.SensorCommand(0, nullptr), 1);
    EXPECT_EQ(sensor.SetTriggerMode(1), 0) << "the engine handles the trigger";
}

TEST_F(P3150, InitSensorWaitsForTheCameraAndAdoptsItsExposure) {
    // Three polls of register 0x16: two answers of 0, each followed by a 1000 ms pause, then the 1
    // that ends the wait.
    controller.fpgaReadQueue[0x16] = {0, 0, 1};
    controller.fpga[0xE2] = 0x10;
    controller.fpga[0xE3] = 0x20;
    controller.fpga[0xE4] = 0x03;
    // Values off their defaults, to show that InitSensor copies MirrorHDefault into MirrorH and
    // puts the full window back.
    sensor.Settings().MirrorHDefault = 1;
    sensor.Settings().WindowWidth = 320;
    ASSERT_EQ(sensor.InitSensor(), 1);
    EXPECT_EQ(clock.pauses, (std::vector<uint32_t>{1000, 1000}));
    const SensorSettings& s = sensor.Settings();
    EXPECT_EQ(s.RawExposure.Current, 0x032010);
    EXPECT_EQ(s.RawExposure.Default, 0x032010);
    EXPECT_EQ(controller.fpga[0x92], 64);
    EXPECT_EQ(s.Gain.Current, 64);
    EXPECT_EQ(s.MirrorH, 1);
    EXPECT_EQ(s.WindowWidth, 640);
}

TEST_F(P3150, InitSensorGoesOnAfterTenPollsOfACameraThatNeverStarts) {
    ASSERT_EQ(sensor.InitSensor(), 1);
    EXPECT_EQ(controller.CountOf("ReadFpgaReg", 0x16), 10);
    // Each poll that finds 0 is followed by a pause, the tenth too: 10 x 1000 ms.
    EXPECT_EQ(clock.TotalPaused(), 10000u);
    EXPECT_EQ(sensor.Settings().RawExposure.Default, 0) << "the camera's power-up value";
}

// Start and size are rounded up separately, x and width to multiples of 4, y and height to
// multiples of 2, and the far edge is judged on the rounded values: 5, 313, 3, 255 becomes 8, 316,
// 4, 256. A refused window leaves the stored one alone, so the order of the rows matters; the
// refusals after the fourth row must still show its window.
TEST_F(P3150, WindowIsAlignedUpAndRefusedWhenItLeavesTheSensor) {
    struct Case {
        int x, width, y, height, mode;
        int result;
        int storedX, storedWidth, storedY, storedHeight;
    };
    const Case cases[] = {
        {1, 637, 0, 512, 0, 0, 0, 640, 0, 512},   // aligns to x 4: 644 > 640
        {0, 637, 1, 511, 0, 0, 0, 640, 0, 512},   // aligns to y 2: 514 > 512
        {0, 637, 0, 511, 3, 1, 0, 640, 0, 512},   // accepted, mode not stored
        {5, 313, 3, 255, 0, 1, 8, 316, 4, 256},   // an inner window
        {-4, 640, 0, 512, 0, 0, 8, 316, 4, 256},  // starts before the sensor
        {0, 0, 0, 512, 0, 0, 8, 316, 4, 256},     // empty
        {INT_MAX, 4, 0, 2, 0, 0, 8, 316, 4, 256}, // alignment must not overflow
        {0, 640, 0, INT_MIN, 0, 0, 8, 316, 4, 256},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sensor.SetWindow(c.x, c.width, c.y, c.height, c.mode), c.result)
            << c.x << "," << c.width << "," << c.y << "," << c.height;
        int x = -1, width = -1, y = -1, height = -1, mode = -1;
        ASSERT_EQ(sensor.GetWindow(&x, &width, &y, &height, &mode), 1);
        EXPECT_EQ(x, c.storedX);
        EXPECT_EQ(width, c.storedWidth);
        EXPECT_EQ(y, c.storedY);
        EXPECT_EQ(height, c.storedHeight);
        EXPECT_EQ(mode, 0);
    }
    EXPECT_TRUE(controller.FpgaWrites().empty()) << "the window is the engine's to program";
}

// The raw count is (microseconds - 1) x 6.25, cut to a whole number: 10 ms gives 9999 x 6.25 =
// 62493.75, so 62493. The upper limit keeps the count within 24 bits: 2.684 s gives 16774993,
// while 2.685 s would give 16781243, above 0xFFFFFF.
TEST_F(P3150, ExposureIsClampedAndConvertedToClockPeriods) {
    struct Case {
        bool inSeconds; // SetRealExposureTime(value), else SetExposureTime(value)
        double value;
        uint32_t raw;
        int exposureTime;
        double realExposure;
    };
    const Case cases[] = {
        {false, 0, 618, 1, 0.0001},          // 0 is treated as 0.1 ms = 100 us
        {false, 1, 618, 1, 0.0001},          //
        {false, 20000, 6249993, 10000, 1.0}, // clamped to 1 s
        {false, 100, 62493, 100, 0.01},      // 10 ms
        {true, 5.0, 16774993, 26840, 2.684}, // clamped to 2.684 s
        {true, 0.000001, 0, 0, 0.000001},    // the first microsecond is not counted
        {true, 0.0, 0, 0, 0.000001},         // below the minimum
        {true, 0.00025, 1556, 2, 0.00025},   // 250 us; 2.5 units truncate to 2
        {true, 0.000009, 50, 0, 0.000009},   // 6.25 x 8 exactly
    };
    for (const Case& c : cases) {
        if (c.inSeconds) {
            ASSERT_EQ(sensor.SetRealExposureTime(c.value), 1);
        } else {
            ASSERT_EQ(sensor.SetExposureTime(static_cast<uint32_t>(c.value)), 1);
        }
        EXPECT_EQ(RawIn(controller), c.raw) << c.value;
        int t = -1;
        sensor.GetExposureTime(&t);
        EXPECT_EQ(t, c.exposureTime) << c.value;
        double real = -1;
        EXPECT_EQ(sensor.GetRealExposureTime(&real), 1);
        EXPECT_DOUBLE_EQ(real, c.realExposure) << c.value;
    }
    // One above the 24-bit range. It must be clamped: keeping just the low 24 bits would program
    // 0.
    ASSERT_EQ(sensor.SetRawExposure(0x1000000), 1);
    EXPECT_EQ(RawIn(controller), 0xFFFFFFu);
    uint32_t raw = 0;
    EXPECT_EQ(sensor.GetRawExposure(&raw), 1);
    EXPECT_EQ(raw, 0xFFFFFFu);

    controller.log.clear();
    // Comparisons with NaN are false, so a plain range clamp could let it through to the integer
    // conversion, which is undefined for NaN. Infinity does compare, and is clamped to 2.684 s.
    EXPECT_EQ(sensor.SetRealExposureTime(std::nan("")), 0);
    EXPECT_TRUE(controller.log.empty()) << "a NaN exposure is refused, not programmed";
    EXPECT_EQ(sensor.SetRealExposureTime(INFINITY), 1);
    EXPECT_EQ(RawIn(controller), 16774993u);
}

// Exposure is handed to the sensor again as seconds (exposure / 10000) at
// every capture start; the integer exposure must come back unchanged and the
// camera must be programmed as for the integer form.
TEST_F(P3150, EveryExposureSurvivesTheRoundTripThroughSeconds) {
    int lost = 0;
    for (uint32_t e = 1; e <= 10000; ++e) {
        ASSERT_EQ(sensor.SetExposureTime(e), 1);
        const uint32_t raw = RawIn(controller);
        // Most of these quotients have no exact binary form, so multiplying back by 10000 can land
        // just below the integer; cutting that down would lose one unit.
        ASSERT_EQ(sensor.SetRealExposureTime(e / 10000.0), 1);
        int back = 0;
        sensor.GetExposureTime(&back);
        if (back != static_cast<int>(e) || RawIn(controller) != raw) {
            ADD_FAILURE() << "exposure " << e << " came back as " << back;
            if (++lost > 5) {
                break;
            }
        }
    }
}

TEST_F(P3150, GainIsOneByteAndMirrorsAreOnlyStored) {
    // Only the low byte is kept: 300 - 256 = 44. The call still succeeds, and the stored gain is
    // the byte written.
    EXPECT_EQ(sensor.SetGain(300), 1);
    EXPECT_EQ(controller.fpga[0x92], 44);
    EXPECT_EQ(sensor.Settings().Gain.Current, 44);
    controller.fpga[0x92] = 99;
    int gain = 0;
    EXPECT_EQ(sensor.GetGain(&gain), 1);
    EXPECT_EQ(gain, 99);
    EXPECT_EQ(sensor.Settings().Gain.Current, 99);

    // The stored gain changes only once the write has succeeded, so after this failure it still
    // matches the camera.
    controller.fpgaWriteFails[0x92] = true;
    EXPECT_EQ(sensor.SetGain(5), 0);
    EXPECT_EQ(sensor.Settings().Gain.Current, 99);

    EXPECT_EQ(sensor.SetMirrorH(1), 0);
    EXPECT_EQ(sensor.SetMirrorV(1), 0);
    int flag = 0;
    EXPECT_EQ(sensor.GetMirrorH(&flag), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(sensor.GetMirrorHNative(), 0);
}

// Register and gain calls fail without a controller, and a failed ReadRegister leaves the caller's
// value alone. The exposure calls report success: the setting is stored, and the raw value reads
// as 0.
TEST(P3150Detached, ExposureReportsSuccessWithoutAController) {
    CSensorP3150 sensor(nullptr, 0x6C);
    EXPECT_EQ(sensor.WriteRegister(0x92, 1), 0);
    int value = 5;
    EXPECT_EQ(sensor.ReadRegister(0x92, &value), 0);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(sensor.SetGain(1), 0);
    EXPECT_EQ(sensor.GetGain(&value), 0);
    EXPECT_EQ(sensor.SetExposureTime(250), 1);
    EXPECT_EQ(sensor.Settings().ExposureTime.Current, 250);
    uint32_t raw = 7;
    EXPECT_EQ(sensor.GetRawExposure(&raw), 1);
    EXPECT_EQ(raw, 0u);
}

// Here the count is exposure x 625 with no microsecond taken off: 100 gives 62500, where the other
// driver gives 62493. A raw value that is too large loses its high bits instead of being clamped.
// A result of 0 from SetExposureTime or SetRawExposure does not mean that the registers are
// unchanged.
TEST(P3170, SharesTheLayoutButReportsExposureAsFailed) {
    FakeController controller;
    FakeClock clock;
    CSensorP3170 sensor(&controller, 0x6C);
    sensor.SetWaitClock(clock);
    const SensorSettings& s = sensor.Settings();
    EXPECT_EQ(s.SensorWidth, 320);
    EXPECT_EQ(s.SensorHeight, 256);
    EXPECT_EQ(s.RawExposure.Default, 62499);
    EXPECT_EQ(sensor.HasRealExposureTime(), 0);
    EXPECT_EQ(sensor.SetRealExposureTime(0.01), 0);

    // Stored and written, yet reported as failed; no offset and no clamp.
    EXPECT_EQ(sensor.SetExposureTime(100), 0);
    EXPECT_EQ(s.ExposureTime.Current, 100);
    EXPECT_EQ(RawIn(controller), 62500u);
    EXPECT_EQ(sensor.SetExposureTime(23), 0);
    EXPECT_EQ(RawIn(controller), 23u * 625u) << "23 / 10 x 6250 is 14375 exactly";
    EXPECT_EQ(sensor.SetRawExposure(0x1234567), 0);
    EXPECT_EQ(RawIn(controller), 0x234567u);

    controller.fpga[0x16] = 1;
    controller.fpga[0xE2] = 7;
    // Clears what SetRawExposure left in the upper bytes; otherwise 0x2345 would remain above the
    // 7.
    controller.fpga[0xE3] = controller.fpga[0xE4] = 0;
    ASSERT_EQ(sensor.InitSensor(), 1);
    EXPECT_TRUE(clock.pauses.empty());
    EXPECT_EQ(s.RawExposure.Default, 7);
    EXPECT_EQ(s.WindowWidth, 320);
    EXPECT_EQ(s.WindowHeight, 256);
    EXPECT_EQ(sensor.SetWindow(1, 317, 0, 256, 0), 0) << "aligns to x 4, width 320";
    EXPECT_EQ(sensor.SetWindow(0, 317, 0, 255, 0), 1);
    EXPECT_EQ(s.WindowWidth, 320);
}

} // namespace
} // namespace vexlor
