// The sensor interface's defaults, its shared routines and its register
// paths, against the recording controller.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sensors/CSensorBase.h"
#include "sensors/CSensorP3150.h"
#include "sensors/FakeController.h"
#include "sensors/RegisterShadow.h"

namespace vexlor {
namespace {

using testing::FakeCall;
using testing::FakeClock;
using testing::FakeController;

// A sensor that overrides nothing but the register path, and opens the
// protected paths to the tests.
class ProbeSensor : public CSensorBase {
public:
    ProbeSensor(CControllerBase* controller, uint8_t address) : CSensorBase(controller, address) {}
    using CSensorBase::AuxPathRead;
    using CSensorBase::FpgaPathRead;
    using CSensorBase::FpgaPathWrite;
    using CSensorBase::I2cA16D16Read;
    using CSensorBase::I2cA16D16Write;
    using CSensorBase::I2cA16D8Read;
    using CSensorBase::I2cA16D8ReadBusyPoll;
    using CSensorBase::I2cA16D8ReadIdle;
    using CSensorBase::I2cA16D8Write;
    using CSensorBase::I2cA16D8WriteIdle;
    using CSensorBase::I2cA8D16Read;
    using CSensorBase::I2cA8D16Write;
    using CSensorBase::ReadWhenIdle;
    using CSensorBase::TimingPathRead;
    using CSensorBase::TimingPathWrite;
    using CSensorBase::VendorPathRead;
    using CSensorBase::VendorPathWrite;
    using CSensorBase::WriteWhenIdle;

    // The bus-idle accesses go through this class's plain FPGA path.
    int WriteRegister(int address, int value) override { return FpgaPathWrite(address, value); }
    int ReadRegister(int address, int* value) override { return FpgaPathRead(address, value); }
    // Uses the common idle policy; the tests that need another policy call ReadWhenIdle or
    // WriteWhenIdle directly.
    int ReadRegisterWhenIdle(int address, int* value) override {
        return ReadWhenIdle(kIdleCommon, address, value);
    }
};

TEST(SensorDefaults, StubsFailAndLeaveOutParametersAlone) {
    FakeController controller;
    CSensorBase sensor(&controller, 0x48);
    // The out parameters start with recognisable values other than zero, so a stub that merely
    // cleared one would be noticed as well.
    int v = 77;
    uint32_t u = 77;
    double d = 7.5;
    int a = 1, b = 2, c = 3, e = 4, f = 5;
    char label[16] = "x";
    // The lambdas capture by reference and share these variables. Checking them once after the
    // loop therefore covers all the calls in the table.
    const std::vector<std::pair<const char*, std::function<int()>>> stubs = {
        {"CheckSensor", [&] { return sensor.CheckSensor(); }},
        {"InitSensor", [&] { return sensor.InitSensor(); }},
        {"SetWindow", [&] { return sensor.SetWindow(0, 640, 0, 512, 0); }},
        {"GetWindow", [&] { return sensor.GetWindow(&a, &b, &c, &e, &f); }},
        {"SetTriggerMode", [&] { return sensor.SetTriggerMode(1); }},
        {"GetTriggerMode", [&] { return sensor.GetTriggerMode(&v); }},
        {"SetRawExposure", [&] { return sensor.SetRawExposure(5); }},
        {"GetRawExposure", [&] { return sensor.GetRawExposure(&u); }},
        {"SetGain", [&] { return sensor.SetGain(5); }},
        {"GetGain", [&] { return sensor.GetGain(&v); }},
        {"GetColorGainB", [&] { return sensor.GetColorGainB(&v); }},
        {"GetGainMax", [&] { return sensor.GetGainMax(&v); }},
        {"GetColorGainMin", [&] { return sensor.GetColorGainMin(&v); }},
        {"GetExposureTime", [&] { return sensor.GetExposureTime(&v); }},
        {"GetChannelGain", [&] { return sensor.GetChannelGain(1, &v); }},
        {"GetGainStepLabel", [&] { return sensor.GetGainStepLabel(0, label); }},
        {"SetExposureTime", [&] { return sensor.SetExposureTime(100); }},
        {"GetMirrorV", [&] { return sensor.GetMirrorV(&v); }},
        {"WriteRegister", [&] { return sensor.WriteRegister(0x92, 1); }},
        {"ReadRegister", [&] { return sensor.ReadRegister(0x92, &v); }},
        {"ReadRegisterWhenIdle", [&] { return sensor.ReadRegisterWhenIdle(1, &v); }},
        {"GetClockMode", [&] { return sensor.GetClockMode(&v); }},
        {"GetTemperature", [&] { return sensor.GetTemperature(&d); }},
        {"ReceiveText", [&] { return sensor.ReceiveText(label, 16); }},
        {"GetTargetTemperature", [&] { return sensor.GetTargetTemperature(&v); }},
        {"SetRealExposureTime", [&] { return sensor.SetRealExposureTime(0.5); }},
        {"HasCooler", [&] { return sensor.HasCooler(); }},
        {"HasGainMode", [&] { return sensor.HasGainMode(); }},
        {"ReservedTemperature1", [&] { return sensor.ReservedTemperature1(); }},
    };
    for (const auto& [name, call] : stubs) {
        // The name is printed on failure, since the call itself would not tell which stub
        // answered.
        EXPECT_EQ(call(), 0) << name;
    }
    EXPECT_EQ(v, 77);
    EXPECT_EQ(u, 77u);
    EXPECT_EQ(d, 7.5);
    // The sum of the five start values 1 to 5 stands for the window parameters left unchanged.
    EXPECT_EQ(a + b + c + e + f, 15);
    EXPECT_STREQ(label, "x");
    // A real controller object was passed in, so an empty log means that no call reached it, not
    // that there was none to reach.
    EXPECT_TRUE(controller.log.empty()) << "a stub touched the hardware";

    // Values that are not features answer -1, not 0.
    EXPECT_EQ(sensor.GetGainMode(), -1);
    EXPECT_EQ(sensor.GetGainModeLock(), -1);
    // A null destination is accepted and answered with 0.
    EXPECT_EQ(sensor.GetSettings(nullptr), 0);
}

TEST(SensorDefaults, FeatureGettersReportTheBlockAndItsFlag) {
    // There is no controller: the getters have to answer from the settings block alone.
    CSensorP3150 sensor(nullptr, 0x6C);
    SensorSettings& s = sensor.Settings();
    // The checks below show the order of the fields: minimum, maximum, current, default, and the
    // flag that the getters return.
    s.ColorGainR = {1, 100, 50, 60, 1};
    // Blue gets limits other than red's, so reading the wrong channel would give 0 or 255 instead
    // of 1 or 100.
    s.ColorGainB = {0, 255, 0, 0, 1};
    s.BlackLevel = {0, 200, 12, 10, 0};
    int v = 0;
    EXPECT_EQ(sensor.GetColorGainMin(&v), 1);
    // Both the minimum and the flag are 1 here; the maximum and default below tell value and flag
    // apart.
    EXPECT_EQ(v, 1);
    EXPECT_EQ(sensor.GetColorGainMax(&v), 1);
    EXPECT_EQ(v, 100) << "the colour-gain limits are the red channel's";
    EXPECT_EQ(sensor.GetColorGainDefault(&v), 1);
    EXPECT_EQ(v, 60);
    // Black level not supported: the value is written, the result is the flag.
    EXPECT_EQ(sensor.GetBlackLevel(&v), 0);
    // The third field, the current level, is delivered even though the flag is 0. A caller has to
    // look at the result, not at whether the value changed.
    EXPECT_EQ(v, 12);
    double seconds = 0;
    EXPECT_EQ(sensor.GetRealExposureTimeMax(&seconds), 1);
    // This limit is not set above; it comes with the sensor class.
    EXPECT_DOUBLE_EQ(seconds, 2.684);

    SensorSettings copy{};
    EXPECT_EQ(sensor.GetSettings(&copy), 1);
    // The copy carries the value set in this test as well as the 640 that the sensor class itself
    // provides.
    EXPECT_EQ(copy.BlackLevel.Current, 12);
    EXPECT_EQ(copy.SensorWidth, 640);
}

// One row per register path: the access, the bus traffic it makes and the
// value it reads.
struct PathCase {
    // Added to each failure message to identify the row.
    const char* name;
    // Reads store their result through the pointer; writes ignore it.
    std::function<int(ProbeSensor&, int*)> access;
    // The calls in the order they must occur, each with its address and bytes. For I2cRead the
    // list holds the number of bytes asked for, and some calls are logged without data.
    std::vector<FakeCall> traffic;
    int value; // expected read value (-1: a write)
};

TEST(RegisterPaths, SendTheBytesOfTheirLayout) {
    // Addresses and 16-bit values go out high byte first: writing 0xBEEF to 0x3012 sends 30 12 BE
    // EF. Writes use the device address 0x20 and reads use 0x21, the same address with bit 0 set.
    // Narrow paths cut what does not fit: 0x1FF is sent as FF, and an FPGA write of 0x1AB to 0x192
    // becomes AB at 0x92. Timing and vendor paths keep the whole 16-bit address.
    const std::vector<PathCase> cases = {
        {"A16D16 write",
         [](ProbeSensor& s, int*) { return s.I2cA16D16Write(0x3012, 0xBEEF); },
         {{"I2cWrite", 0x20, {0x30, 0x12, 0xBE, 0xEF}}},
         -1},
        {"A16D16 read",
         [](ProbeSensor& s, int* v) { return s.I2cA16D16Read(0x3012, v); },
         {{"I2cWrite", 0x20, {0x30, 0x12}}, {"I2cRead", 0x21, {2}}},
         0x1234},
        {"A8D16 write",
         [](ProbeSensor& s, int*) { return s.I2cA8D16Write(0x09, 0x0102); },
         {{"I2cWrite", 0x20, {0x09, 0x01, 0x02}}},
         -1},
        {"A8D16 read",
         [](ProbeSensor& s, int* v) { return s.I2cA8D16Read(0x09, v); },
         {{"I2cWrite", 0x20, {0x09}}, {"I2cRead", 0x21, {2}}},
         0x1234},
        {"A16D8 write",
         [](ProbeSensor& s, int*) { return s.I2cA16D8Write(0x3001, 0x1FF); },
         {{"I2cWrite", 0x20, {0x30, 0x01, 0xFF}}},
         -1},
        {"A16D8 read",
         [](ProbeSensor& s, int* v) { return s.I2cA16D8Read(0x3001, v); },
         {{"I2cWrite", 0x20, {0x30, 0x01}}, {"I2cRead", 0x21, {1}}},
         0x12},
        {"A16D8 write, idle wait",
         [](ProbeSensor& s, int*) { return s.I2cA16D8WriteIdle(0x3001, 5); },
         {{"I2cWrite", 0x20, {0x30, 0x01, 0x05}}, {"ReadFpgaReg", 2, {}}},
         -1},
        {"A16D8 read, idle wait",
         [](ProbeSensor& s, int* v) { return s.I2cA16D8ReadIdle(0x30, v); },
         {{"I2cWrite", 0x20, {0x00, 0x30}}, {"ReadFpgaReg", 2, {}}, {"I2cRead", 0x21, {1}}},
         0x12},
        {"A16D8 read, busy poll",
         [](ProbeSensor& s, int* v) { return s.I2cA16D8ReadBusyPoll(0x30, v); },
         {{"I2cWrite", 0x20, {0x00, 0x30}}, {"ReadFpgaReg", 2, {}}, {"I2cRead", 0x21, {1}}},
         0x12},
        {"FPGA write",
         [](ProbeSensor& s, int*) { return s.FpgaPathWrite(0x192, 0x1AB); },
         {{"WriteFpgaReg", 0x92, {0xAB}}},
         -1},
        {"timing write",
         [](ProbeSensor& s, int*) { return s.TimingPathWrite(0x8123, 7); },
         {{"WriteFpgaWord", 0x8123, {}}},
         -1},
        {"vendor write",
         [](ProbeSensor& s, int*) { return s.VendorPathWrite(0x301A, 7); },
         {{"WriteWordPair", 0x301A, {}}},
         -1},
        {"aux read",
         [](ProbeSensor& s, int* v) { return s.AuxPathRead(0x8003, v); },
         {{"ReadAuxRegister", 0x03, {}}},
         0x03 ^ 0x5A},
    };
    for (const PathCase& c : cases) {
        // Each row gets a new controller, so the log holds that row's calls and nothing from
        // earlier ones.
        FakeController controller;
        // One reply serves both widths: a two-byte read gives 0x1234 and a one-byte read takes the
        // first byte, 0x12.
        controller.i2cReplies[0x21] = {{0x12, 0x34}};
        ProbeSensor sensor(&controller, 0x20);
        // Starts at the -1 that the table lists for writes, so a write that touched the value
        // would fail the last check.
        int value = -1;
        EXPECT_EQ(c.access(sensor, &value), 1) << c.name;
        EXPECT_EQ(controller.log, c.traffic) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

TEST(RegisterPaths, FailWithoutControllerOrOnAFailedTransfer) {
    // Holds writes as well as reads. The writes ignore the pointer, so the check that the value
    // stays 99 matters for the reads.
    const std::vector<std::function<int(ProbeSensor&, int*)>> reads = {
        [](ProbeSensor& s, int* v) { return s.I2cA16D16Read(1, v); },
        [](ProbeSensor& s, int* v) { return s.I2cA8D16Read(1, v); },
        [](ProbeSensor& s, int* v) { return s.I2cA16D8Read(1, v); },
        [](ProbeSensor& s, int* v) { return s.I2cA16D8ReadIdle(1, v); },
        [](ProbeSensor& s, int* v) { return s.FpgaPathRead(1, v); },
        [](ProbeSensor& s, int* v) { return s.TimingPathRead(1, v); },
        [](ProbeSensor& s, int* v) { return s.VendorPathRead(1, v); },
        [](ProbeSensor& s, int* v) { return s.AuxPathRead(1, v); },
        [](ProbeSensor& s, int*) { return s.I2cA16D16Write(1, 1); },
        [](ProbeSensor& s, int*) { return s.I2cA16D8WriteIdle(1, 1); },
        [](ProbeSensor& s, int*) { return s.FpgaPathWrite(1, 1); },
        [](ProbeSensor& s, int*) { return s.TimingPathWrite(1, 1); },
    };
    // Without a controller each path must return 0 instead of using the null pointer.
    ProbeSensor detached(nullptr, 0x48);
    for (size_t i = 0; i < reads.size(); ++i) {
        int value = 99;
        EXPECT_EQ(reads[i](detached, &value), 0) << "path " << i;
        EXPECT_EQ(value, 99) << "path " << i;
    }
    // An I2C read that finds no answer fails and leaves the value alone.
    FakeController controller;
    ProbeSensor sensor(&controller, 0x48);
    int value = 99;
    // No reply has been set up for the read address, so the transfer itself fails although a
    // controller is present.
    EXPECT_EQ(sensor.I2cA16D16Read(0x3000, &value), 0);
    // Makes the fake refuse reads of this one register, to test a failure the controller reports.
    controller.fpgaReadFails[0x92] = true;
    EXPECT_EQ(sensor.FpgaPathRead(0x92, &value), 0);
    EXPECT_EQ(value, 99);
}

class SharedRoutines : public ::testing::Test {
protected:
    // The body runs after all members are built, so the sensor is ready here. With the fake clock
    // in place, waits are recorded instead of slept, and long time-outs cost no real time.
    SharedRoutines() { sensor.SetWaitClock(clock); }
    FakeController controller;
    FakeClock clock;
    // Declared last because it uses the controller; members are destroyed in reverse order, so the
    // controller and the clock outlive it.
    ProbeSensor sensor{&controller, 0x48};
};

TEST_F(SharedRoutines, WaitBusIdlePollsUntilBitSevenClearsOrTheTimeOut) {
    // Queued replies are used up before the fixed register value counts. The first three have bit
    // 7 set and cost one pause of 2 each; 0x7F has all the other bits set and still means idle.
    controller.fpgaReadQueue[2] = {0x80, 0x80, 0xFF, 0x7F};
    EXPECT_EQ(sensor.WaitBusIdle(200), 1);
    EXPECT_EQ(clock.pauses, (std::vector<uint32_t>{2, 2, 2}));

    // A fixed value never clears, so the wait must give up after exactly the 200 it was allowed.
    controller.fpga[2] = 0x80;
    clock.pauses.clear();
    EXPECT_EQ(sensor.WaitBusIdle(200), 0);
    EXPECT_EQ(clock.TotalPaused(), 200u);

    ProbeSensor detached(nullptr, 0x48);
    EXPECT_EQ(detached.WaitBusIdle(200), 0);
}

TEST_F(SharedRoutines, WriteFpgaVerifiedRetriesUntilTheByteReadsBack) {
    // Register 0x140 and value 0x1234 are cut to 0x40 and 0x34. The first two read-backs, 0x00 and
    // 0x11, do not match, so the byte is written three times.
    controller.fpgaReadQueue[0x40] = {0x00, 0x11, 0x34};
    EXPECT_EQ(sensor.WriteFpgaVerified(0x140, 0x1234), 1);
    EXPECT_EQ(controller.CountOf("WriteFpgaReg", 0x40), 3);
    EXPECT_EQ(controller.fpga[0x40], 0x34);

    controller.fpgaWriteFails[0x41] = true;
    EXPECT_EQ(sensor.WriteFpgaVerified(0x41, 1), 0);
    // A register that cannot be written is tried ten times before the call gives up.
    EXPECT_EQ(controller.CountOf("WriteFpgaReg", 0x41), 10);
}

TEST_F(SharedRoutines, PulseLatchUsesTheModelsLatchRegister) {
    EXPECT_EQ(sensor.PulseLatch(), 1);
    // The model code decides which register is pulsed: 108 before a code is set, 150 for the codes
    // 103 and 115. Each pulse is a 1 followed by a 0.
    sensor.SetModelCode(103);
    EXPECT_EQ(sensor.PulseLatch(), 1);
    sensor.SetModelCode(115);
    EXPECT_EQ(sensor.PulseLatch(), 1);
    const std::vector<std::pair<int, int>> expected = {{108, 1}, {108, 0}, {150, 1},
                                                       {150, 0}, {150, 1}, {150, 0}};
    EXPECT_EQ(controller.FpgaWrites(), expected);
    EXPECT_EQ(ProbeSensor(nullptr, 0).PulseLatch(), 0);
}

TEST_F(SharedRoutines, ResetAndWaitReadyPulsesTheResetAndWaitsForTheReadyBit) {
    // Bit 1 of register 129 is the ready bit.
    controller.fpga[129] = 0x02;
    EXPECT_EQ(sensor.ResetAndWaitReady(), 1);
    EXPECT_TRUE(controller.FpgaWrites().empty()) << "a ready head is not reset";

    controller.fpga[129] = 0;
    // The first reads find the head not ready, which brings on the pulse; the last queued reply
    // sets bit 1 and ends the wait.
    controller.fpgaReadQueue[129] = {0x00, 0x00, 0x00, 0x02};
    EXPECT_EQ(sensor.ResetAndWaitReady(), 1);
    const std::vector<std::pair<int, int>> pulse = {{129, 1}, {129, 0}};
    EXPECT_EQ(controller.FpgaWrites(), pulse);

    controller.fpgaReadQueue[129] = {0x00, 0x00};
    // Bit 0 alone does not mean ready. As writes to this register fail, the value also stays as it
    // is for the whole wait.
    controller.fpga[129] = 0x01;
    controller.fpgaWriteFails[129] = true; // the head never answers
    // The clock has already moved on in the steps above, so the time-out is measured as a
    // difference.
    const uint32_t before = clock.now;
    EXPECT_EQ(sensor.ResetAndWaitReady(), 0);
    EXPECT_EQ(clock.now - before, 200u + 5000u);
}

TEST_F(SharedRoutines, IdleAccessesWaitForTheBusAndCheckWhatTheyWrote) {
    // Common: busy twice, then the write, then a read-back that must match.
    controller.fpgaReadQueue[2] = {1, 1, 0, 0};
    EXPECT_EQ(sensor.WriteWhenIdle(kIdleCommon, 0x30, 0x55), 1);
    EXPECT_EQ(controller.fpga[0x30], 0x55);
    EXPECT_EQ(clock.pauses, (std::vector<uint32_t>{3, 3}));
    EXPECT_EQ(sensor.WriteWhenIdle(kIdleCommon, 0x30, 0x155), 0)
        << "the register holds a byte, so 0x155 does not read back";

    // Bus hold: 0x9F is raised around the access; no read-back.
    controller.log.clear();
    // Without a read-back the result rests on the write alone; the expected list also shows that
    // the hold is released afterwards.
    EXPECT_EQ(sensor.WriteWhenIdle(kIdleBusHold, 0x31, 0x66), 1);
    const std::vector<std::pair<int, int>> held = {{0x9F, 1}, {0x31, 0x66}, {0x9F, 0}};
    EXPECT_EQ(controller.FpgaWrites(), held);

    // A bus that never goes idle: every attempt is made, nothing written.
    controller.log.clear();
    // Set as a fixed value, so the bus stays busy for all the accesses up to the point where it is
    // cleared.
    controller.fpga[2] = 0x10;
    int value = 99;
    EXPECT_EQ(sensor.ReadWhenIdle(kIdleCommon, 0x30, &value), 0);
    EXPECT_EQ(value, 99);
    EXPECT_EQ(controller.CountOf("ReadFpgaReg", 2), 100);
    EXPECT_EQ(sensor.WriteWhenIdle(kIdleLongWait, 0x32, 1), 0);
    // The log was not cleared in between: 1100 is the 100 polls of the read before plus 1000 for
    // the long wait.
    EXPECT_EQ(controller.CountOf("ReadFpgaReg", 2), 1100);
    // Giving up must mean that the register was not written at all.
    EXPECT_EQ(controller.fpga[0x32], 0);

    // Fine timer: the pauses run with the raised resolution.
    clock.precisePauses = 0;
    // The counter is reset first so that it shows the pauses of this one call.
    EXPECT_EQ(sensor.ReadWhenIdle(kIdleFineTimer, 0x30, &value), 0);
    EXPECT_EQ(clock.precisePauses, 99);

    controller.fpga[2] = 0;
    EXPECT_EQ(sensor.ReadWhenIdle(kIdleCommon, 0x30, &value), 1);
    // Still the byte from the start of the test, as the write of 0x155 also left 0x55 in the
    // register. With the bus idle again, the read that failed before succeeds.
    EXPECT_EQ(value, 0x55);
}

TEST(RegisterShadows, TimingShadowFailsForEntriesNeverWritten) {
    CTimingShadow shadow;
    int value = 5;
    // Load reports an entry that was never stored as a failure and leaves the caller's value
    // alone, instead of passing off a default as a register value.
    EXPECT_FALSE(shadow.Load(0x0123, &value));
    EXPECT_EQ(value, 5);
    // Bit 15 picks the bank and the low twelve bits, 0x123, the entry in it.
    shadow.Store(0x8123, 0x77);
    EXPECT_FALSE(shadow.Load(0x0123, &value)) << "bit 15 selects the other bank";
    EXPECT_TRUE(shadow.Load(0x8123, &value));
    EXPECT_EQ(value, 0x77);
    // 0x9123 differs from 0x8123 in bit 12 alone, which is neither bank nor index, so both reach
    // the same entry.
    EXPECT_TRUE(shadow.Load(0x9123, &value)) << "only bits 0-11 index the bank";

    CRegisterShadow bytes;
    // The byte shadow keeps the low byte of both: address 0x3012 becomes entry 0x12 and value
    // 0x1AB becomes 0xAB. Its Load returns the value directly and has no failure result.
    bytes.Store(0x3012, 0x1AB);
    EXPECT_EQ(bytes.Load(0x12), 0xAB);
}

} // namespace
} // namespace vexlor
