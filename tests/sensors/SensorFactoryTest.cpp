// The sensor factory: the product table, the 0x3020 chip check, and which
// classes this build constructs.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sensors/FakeController.h"
#include "sensors/SensorFactory.h"

namespace vexlor {
namespace {

using testing::FakeCall;
using testing::FakeController;

// Checks how a product id becomes a sensor object. The table maps the id to a class, a bus address
// and a model code, and an id without a row falls back to MT9F001 at 0x20 rather than failing. For
// 0x3020 the class depends on a version read from the chip, so resolving it needs a controller
// that answers. CreateSensor then constructs the class if this build has it and gives a null
// pointer if not; the recorded call log shows whether the camera was touched.
TEST(SensorFactory, ProductRowsNameClassAddressAndModelCode) {
    struct Row {
        int productId;
        const char* className;
        int address;
        int modelCode;
    };
    // One class can serve several products, told apart by the model code: 0x31B0 and 0x32A0 share
    // class and address and differ in 59 and 113.
    const Row rows[] = {
        {0x3030, "CSensorMT9P001", 0x90, 0},
        {0x3040, "CSensorMT9J001", 0x20, 0},
        {0x3042, "CSensorMT9J001", 0x20, 0},
        {0x3050, "CSensorICX274", 0x00, 0},
        {0x3130, "CSensorP3130", 0x42, 0},
        {0x3150, "CSensorP3150", 0x6C, 0},
        {0x3170, "CSensorP3170", 0x6C, 0},
        {0x31B0, "CSensorIMX250", 0x48, 59},
        {0x32A0, "CSensorIMX250", 0x48, 113},
        {0x3220, "CSensorG1467x", 0x6C, 105},
        {0x3260, "CSensorIMX990", 0x48, 109},
        {0x3270, "CSensorIMX990", 0x48, 110},
        {0x3280, "CSensorIMX991", 0x48, 111},
        {0x3290, "CSensorIMX991", 0x48, 112},
        {0x32B0, "CSensorLI7050", 0x48, 61},
        {0x32C0, "CSensorGLUX9701", 0x48, 114},
        {0x3300, "CSensorIMX273", 0x48, 0},
        // Not in the table: the fallback.
        {0x3160, "CSensorMT9F001", 0x20, 0},
        {0x1234, "CSensorMT9F001", 0x20, 0},
    };
    for (const Row& row : rows) {
        const SensorBinding binding = FindSensorBinding(row.productId);
        EXPECT_STREQ(SensorClassName(binding.sensorClass), row.className) << row.productId;
        EXPECT_EQ(binding.busAddress, row.address) << row.productId;
        EXPECT_EQ(binding.modelCode, row.modelCode) << row.productId;
    }
    // Every product id appears once; 40 rows in all.
    std::set<int> ids;
    for (const SensorBinding& binding : SensorBindings()) {
        EXPECT_TRUE(ids.insert(binding.productId).second) << binding.productId;
    }
    EXPECT_EQ(ids.size(), 40u);
}

// Of the answers tried, only 0x2E, 0x01 in this order chooses MT9F002; the same bytes swapped, or
// zeros, give MT9F001. A failed read resolves nothing and does not fall back.
TEST(SensorFactory, ChipVersionOf0x3020ChoosesBetweenTheTwoChips) {
    struct Case {
        std::vector<uint8_t> answer; // empty: the read fails
        bool resolved;
        SensorClass sensorClass;
    };
    const Case cases[] = {
        {{0x2E, 0x01}, true, SensorClass::MT9F002},
        {{0x01, 0x2E}, true, SensorClass::MT9F001},
        {{0x00, 0x00}, true, SensorClass::MT9F001},
        {{}, false, SensorClass::MT9F001},
    };
    for (const Case& c : cases) {
        FakeController controller;
        if (!c.answer.empty()) {
            controller.i2cReplies[0x21] = {c.answer};
        }
        SensorBinding binding{};
        EXPECT_EQ(ResolveSensorBinding(0x3020, &controller, &binding), c.resolved);
        // Equality on the whole log also rules out extra traffic. The read goes to the write
        // address with its lowest bit set, 0x20 | 1 = 0x21, and its recorded byte is the length
        // asked for.
        const std::vector<FakeCall> traffic = {{"I2cWrite", 0x20, {0x00, 0x00}},
                                               {"I2cRead", 0x21, {2}}};
        EXPECT_EQ(controller.log, traffic);
        if (c.resolved) {
            EXPECT_EQ(binding.sensorClass, c.sensorClass);
            EXPECT_EQ(binding.busAddress, 0x20);
        }
        // Neither chip's class is in this build yet: no sensor either way.
        controller.i2cReplies[0x21] = {c.answer};
        EXPECT_EQ(CreateSensor(0x3020, &controller), nullptr);
    }
    SensorBinding binding{};
    EXPECT_FALSE(ResolveSensorBinding(0x3020, nullptr, &binding));
}

TEST(SensorFactory, ConstructsTheClassesOfThisBuildAndRefusesTheOthers) {
    FakeController controller;
    for (const int productId : {0x3150, 0x3170}) {
        const auto sensor = CreateSensor(productId, &controller);
        ASSERT_NE(sensor, nullptr) << productId;
        EXPECT_EQ(sensor->Controller(), &controller);
        EXPECT_EQ(sensor->I2cAddress(), 0x6C);
    }
    EXPECT_EQ(CreateSensor(0x3150, &controller)->Settings().SensorWidth, 640);
    EXPECT_EQ(CreateSensor(0x3170, &controller)->Settings().SensorWidth, 320);
    EXPECT_TRUE(controller.log.empty()) << "constructors do not touch the camera";

    // 0x9999 has no row and ends in the same way: its fallback class MT9F001 is not in this build.
    for (const int productId : {0x31B0, 0x3042, 0x3300, 0x9999}) {
        EXPECT_EQ(CreateSensor(productId, &controller), nullptr) << productId;
    }
    EXPECT_FALSE(IsSensorClassBuilt(SensorClass::MT9F001));
    EXPECT_TRUE(IsSensorClassBuilt(SensorClass::P3150));
}

} // namespace
} // namespace vexlor
