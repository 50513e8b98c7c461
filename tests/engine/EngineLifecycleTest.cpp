// The engine's lifecycle and numbering slots without a camera: the
// controller talks to a driver that has no devices, the sensor is a
// recording stand-in, and the product-specific preparation and power-down
// rows are checked through the engine's FPGA and ready-flag slots.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/CVexlorUSB3R7SimpleSdk.h"
#include "sensors/FakeController.h"
#include "support/TestEnvironment.h"
#include "transport/DriverSeam.h"

namespace vexlor {
namespace {

using testing::FakeClock;

// Both lookups answer null, so nothing is ever found or opened. CreateController still succeeds
// over this driver, which lets a test get past the missing-controller checks and reach those that
// need a camera.
class CEmptyDriver final : public transport::CDriver {
public:
    std::unique_ptr<transport::CInterfaceSet> PresentInterfaces(const platform::Guid&) override {
        return nullptr;
    }
    std::unique_ptr<transport::CDriverHandle> Open(const std::string&, bool) override {
        return nullptr;
    }
};

// A sensor that records the operations the engine calls.
class RecordingSensor final : public CSensorBase {
public:
    // Only references are kept, so the log and the engine must both outlive the sensor. TestEngine
    // passes its own log and itself, and releases the sensor through Close while both still exist.
    RecordingSensor(std::vector<std::string>& log, const CVexlorD3E7Base& engine)
        : CSensorBase(nullptr, 0), log_(log), engine_(engine) {}
    // The release order is found by asking the engine, at the moment the sensor dies, whether it
    // still has a controller. The answer goes into the same log as the calls, so it can be
    // compared in sequence with them.
    ~RecordingSensor() override {
        log_.push_back(engine_.Controller() != nullptr ? "destroyed before the controller"
                                                       : "destroyed after the controller");
    }
    // Answers are taken from the front and the last one repeats: {0, 1} gives 0, 1, 1 and so on.
    // The queue must hold at least one value, because CheckSensor reads the front without testing
    // for empty.
    std::deque<int> checkResults{1};

    int CheckSensor() override {
        log_.push_back("CheckSensor");
        const int result = checkResults.front();
        if (checkResults.size() > 1) {
            checkResults.pop_front();
        }
        return result;
    }
    int InitSensor() override {
        log_.push_back("InitSensor");
        // The 7 differs from the 1 of the other operations, so a 7 from InitCamera shows that this
        // result was passed up.
        return 7;
    }
    int RecoverSensor() override {
        log_.push_back("RecoverSensor");
        return 1;
    }
    int ResetSensor() override {
        log_.push_back("ResetSensor");
        return 1;
    }
    void SetModeFlags(int flags) override {
        log_.push_back("SetModeFlags " + std::to_string(flags));
    }
    int WriteRegister(int address, int value) override {
        log_.push_back("WriteRegister " + std::to_string(address) + "=" + std::to_string(value));
        return 1;
    }

private:
    std::vector<std::string>& log_;
    const CVexlorD3E7Base& engine_;
};

// The engine with a recording sensor bound and its FPGA and ready-flag
// accesses answered by the test.
// The clock is a base so that it outlives the engine's own Close; the
// device table is the test's own.
struct ClockHolder {
    // ClockHolder is the first base of TestEngine, so the table and the clock exist before the
    // engine base is constructed and go away after it is destroyed.
    test::ScopedDeviceTableName table;
    FakeClock clock;
};

class TestEngine final : private ClockHolder, public CVexlorD3E7Base {
public:
    TestEngine() : CVexlorD3E7Base(std::make_shared<CEmptyDriver>()) { SetWaitClock(clock); }
    // Close has to run here and not be left to the base destructor. At this point its virtual
    // calls still reach the overrides below, and the log and the register map are still alive for
    // the sensor to write to.
    ~TestEngine() override { Close(); }
    using ClockHolder::clock;
    // A controller over the empty driver, with the clock's record cleared.
    void Connect() {
        // A failed assertion returns from this helper only, and the calling test carries on.
        // Clearing the pauses makes the later totals count from zero, whatever creating the
        // controller recorded.
        ASSERT_EQ(CreateController(nullptr, nullptr), 1);
        clock.pauses.clear();
    }

    std::vector<std::string> log;
    std::map<int, int> fpga;
    std::deque<uint8_t> readyFlags; // empty: the flag reads 0

    // Puts the sensor in place directly, without Open, since the empty driver has no camera to
    // open. InitCamera and Close then find a sensor as if one had been opened.
    void Bind(int32_t productId) {
        SetProductId(productId);
        sensor_ = std::make_unique<RecordingSensor>(log, *this);
    }
    // Valid only after Bind and before Close, because the cast dereferences the sensor without a
    // check.
    RecordingSensor& Recorder() { return static_cast<RecordingSensor&>(*sensor_); }
    int ReadyPolls() const { return readyPolls_; }

    // Writes are logged but not stored in the register map, so a later read still returns what the
    // test put there.
    int FpgaWriteRegister(int reg, int value) override {
        log.push_back("FPGA " + std::to_string(reg) + "=" + std::to_string(value));
        return 1;
    }
    int FpgaReadRegister(int reg, int* ok) override {
        if (ok != nullptr) {
            *ok = 1;
        }
        // A register the test did not set is inserted as 0 by the map and reads as 0.
        return fpga[reg];
    }

protected:
    // The read itself always succeeds; only the flag varies. Unlike checkResults, a used-up queue
    // falls back to 0 and does not repeat its last value. With {0, 2, 1} the third poll is the
    // first to give 1.
    bool ReadReadyFlag(uint8_t* flag) override {
        ++readyPolls_;
        *flag = readyFlags.empty() ? 0 : readyFlags.front();
        if (!readyFlags.empty()) {
            readyFlags.pop_front();
        }
        return true;
    }

private:
    int readyPolls_ = 0;
};

TEST(EngineLifecycle, WithoutAControllerOnlyTheConstantSlotsWork) {
    test::ScopedDeviceTableName table;
    FakeClock clock;
    CVexlorUSB3R7SimpleSdk engine(std::make_shared<CEmptyDriver>());
    engine.SetWaitClock(clock);
    EXPECT_EQ(engine.GetProductId(), -1);
    EXPECT_EQ(engine.SetProductId(0x3150), 1);
    EXPECT_EQ(engine.GetProductId(), 0x3150);
    EXPECT_EQ(engine.GetMaxDevices(), 32);
    EXPECT_EQ(engine.IsP3042(), 0);
    EXPECT_EQ(engine.ReservedSlot9(), 0);
    // Open reports failure as 0 but Reopen as -1, so callers cannot share one test for both.
    EXPECT_EQ(engine.Open(0), 0);
    EXPECT_EQ(engine.Reopen(0), -1);
    EXPECT_EQ(engine.InitCamera(), 0);
    EXPECT_EQ(engine.EnumDevice(0), 0);
    EXPECT_EQ(engine.IsDeviceAvailable(0), 0);
    uint8_t block[64] = {};
    EXPECT_EQ(engine.GetInfoBlockA(block), 0);
    SensorSettings settings{};
    EXPECT_EQ(engine.GetSensorSettings(&settings), 0);
    EXPECT_EQ(engine.GetEntryNumber(0), -1);
    EXPECT_EQ(engine.FpgaReadRegister(7, nullptr), 0);
    EXPECT_EQ(engine.Close(), 1);
    EXPECT_EQ(engine.Close(), 1) << "a second Close finds nothing to release";
}

TEST(EngineLifecycle, NumberingWithAControllerButNoCamera) {
    test::ScopedDeviceTableName table;
    FakeClock clock;
    CVexlorUSB3R7SimpleSdk engine(std::make_shared<CEmptyDriver>());
    engine.SetWaitClock(clock);
    // Open gives the same 0 at three stages of this test: without a controller, without a product
    // id, and with both but no device. The return value alone does not tell these apart.
    EXPECT_EQ(engine.Open(0), 0) << "no controller yet";
    ASSERT_EQ(engine.CreateController(nullptr, nullptr), 1);
    EXPECT_EQ(engine.Open(0), 0) << "no product id yet";
    engine.SetProductId(0x3150);
    EXPECT_EQ(engine.EnumDevice(0), 0);
    EXPECT_EQ(engine.EnumDevice(0x3150), 0);
    EXPECT_EQ(engine.Open(0), 0);
    // Entry 40 lies above the 32 devices of GetMaxDevices and entry -1 below the first. Both are
    // refused, with -1 for the number and 0 for the ids.
    EXPECT_EQ(engine.GetEntryNumber(40), -1);
    EXPECT_EQ(engine.GetEntryProductId(40), 0);
    EXPECT_EQ(engine.GetEntryVendorId(-1), 0);
    // The text is filled in beforehand so that a refused call can be seen to leave the caller's
    // buffer alone.
    char name[32] = "unchanged";
    EXPECT_EQ(engine.GetDeviceName(0, name), 0);
    EXPECT_STREQ(name, "unchanged");
    // A new controller drops the old one but keeps the product id.
    ASSERT_EQ(engine.CreateController(nullptr, nullptr), 1);
    EXPECT_NE(engine.Controller(), nullptr);
    EXPECT_EQ(engine.GetProductId(), 0x3150);
    EXPECT_EQ(engine.Close(), 1);
    EXPECT_EQ(engine.Controller(), nullptr);
}

// The fields from fpga to checkResults are what the engine is told; those from result on are what
// must come out. The calls are compared whole, so an extra, missing or reordered operation fails
// the case.
struct PreparationCase {
    const char* name;
    int32_t productId;
    std::map<int, int> fpga;
    std::deque<uint8_t> readyFlags;
    std::deque<int> checkResults;
    int result;
    std::vector<std::string> calls;
    int readyPolls;
};

TEST(EngineLifecycle, InitCameraRunsTheProductsPreparation) {
    // The pairs of firmware rows fix the thresholds. For 0x31E0, register 16 at 25 skips the flag
    // and at 26 polls it, as does register 19 at 1; for 0x32C0, register 19 at 8 skips and at 9
    // polls. The 0x3180 rows show CheckSensor twice even for a ready head, once in the preparation
    // and once in the common path.
    const std::vector<PreparationCase> cases = {
        {"plain product", 0x3150, {}, {}, {1}, 7, {"CheckSensor", "InitSensor"}, 0},
        {"sensor not ready", 0x3150, {}, {}, {0}, 0, {"CheckSensor"}, 0},
        {"0x3042 switches the register path",
         0x3042,
         {},
         {},
         {1},
         7,
         {"SetModeFlags 65536", "CheckSensor", "InitSensor"},
         0},
        {"0x3140 programs the FPGA",
         0x3140,
         {},
         {},
         {1},
         7,
         {"FPGA 56=0", "FPGA 62=3", "FPGA 56=1", "CheckSensor", "InitSensor"},
         0},
        {"0x3180 recovers a silent head",
         0x3180,
         {},
         {},
         {0, 1},
         7,
         {"CheckSensor", "RecoverSensor", "CheckSensor", "InitSensor"},
         0},
        {"0x3180 ready head",
         0x3180,
         {},
         {},
         {1},
         7,
         {"CheckSensor", "CheckSensor", "InitSensor"},
         0},
        {"0x31E0 old firmware", 0x31E0, {{16, 25}}, {}, {1}, 7, {"CheckSensor", "InitSensor"}, 0},
        {"0x31E0 waits for the ready flag",
         0x31E0,
         {{16, 26}},
         {0, 2, 1},
         {1},
         7,
         {"CheckSensor", "InitSensor"},
         3},
        {"0x31E0 goes on after 40 polls",
         0x31E0,
         {{19, 1}},
         {},
         {1},
         7,
         {"CheckSensor", "InitSensor"},
         40},
        {"0x32C0 old firmware", 0x32C0, {{19, 8}}, {}, {1}, 7, {"CheckSensor", "InitSensor"}, 0},
        {"0x32C0 ready head",
         0x32C0,
         {{19, 9}},
         {0, 1},
         {1},
         7,
         {"WriteRegister 0=4", "CheckSensor", "InitSensor"},
         2},
        {"0x32C0 resets a head that never gets ready",
         0x32C0,
         {{19, 9}},
         {},
         {1},
         7,
         {"ResetSensor", "CheckSensor", "InitSensor"},
         40},
    };
    for (const PreparationCase& c : cases) {
        // Each case gets a fresh engine, and the comparisons run before its destructor, so the
        // sensor's closing log line never appears in the expected calls.
        TestEngine engine;
        engine.Connect();
        engine.Bind(c.productId);
        engine.fpga = c.fpga;
        engine.readyFlags = c.readyFlags;
        engine.Recorder().checkResults = c.checkResults;
        EXPECT_EQ(engine.InitCamera(), c.result) << c.name;
        EXPECT_EQ(engine.log, c.calls) << c.name;
        EXPECT_EQ(engine.ReadyPolls(), c.readyPolls) << c.name;
        // Every poll that misses the flag is followed by a pause of 500, but the one that finds it
        // is not. Three polls ending in success give 2 pauses, 1000 in total; 40 polls without
        // success give 40 pauses, 20000 in total.
        const uint32_t unready =
            c.readyPolls == 40 ? 40u : (c.readyPolls > 0 ? c.readyPolls - 1u : 0u);
        EXPECT_EQ(engine.clock.TotalPaused(), unready * 500u) << c.name;
        EXPECT_NE(engine.Sensor(), nullptr) << c.name << ": the sensor stays bound";
    }
}

TEST(EngineLifecycle, CloseReleasesTheSensorBeforeTheController) {
    TestEngine engine;
    engine.Connect();
    engine.Bind(0x3150);
    EXPECT_EQ(engine.Close(), 1);
    // The release line is the whole log, which also shows that 0x3150 gets no power-down writes.
    EXPECT_EQ(engine.log, (std::vector<std::string>{"destroyed before the controller"}));
    EXPECT_EQ(engine.Sensor(), nullptr);
    EXPECT_EQ(engine.Controller(), nullptr);
    EXPECT_EQ(engine.GetProductId(), 0x3150);
}

TEST(EngineLifecycle, ClosingACcdCameraSwitchesItsPowerRailsOff) {
    for (const int32_t productId : {0x3090, 0x30B0, 0x30C0}) {
        TestEngine engine;
        engine.Connect();
        engine.Bind(productId);
        engine.Close();
        // Numbers in the log are decimal, so 32768 is register 0x8000 and 224 is 0xE0. The sensor
        // writes come first, then the FPGA writes in this order, and the sensor is released last
        // because the writes need it.
        const std::vector<std::string> expected = {"WriteRegister 0=3",
                                                   "WriteRegister 32768=3",
                                                   "FPGA 37=0",
                                                   "FPGA 36=0",
                                                   "FPGA 31=0",
                                                   "FPGA 35=0",
                                                   "FPGA 34=0",
                                                   "FPGA 32=0",
                                                   "FPGA 33=0",
                                                   "FPGA 224=0",
                                                   "destroyed before the controller"};
        EXPECT_EQ(engine.log, expected) << productId;
        // Only pauses of exactly 1 are counted, so longer waits do not disturb the check. Eight
        // FPGA writes leave seven gaps between them.
        int onePauses = 0;
        for (const uint32_t pause : engine.clock.pauses) {
            onePauses += pause == 1 ? 1 : 0;
        }
        EXPECT_EQ(onePauses, 7) << "one before each write after the first";

        // Without an opened camera nothing is written.
        engine.log.clear();
        // The product id survives Close, so the engine is still set to a CCD product here. What is
        // missing is a bound sensor, and that alone must keep Close from writing.
        engine.Connect();
        engine.Close();
        EXPECT_TRUE(engine.log.empty()) << productId;
    }
}

} // namespace
} // namespace vexlor
