// The engine's operation table: every slot sits at its number in the
// virtual table, and the forwarding forms answer as their rows say when no
// sensor is bound.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/CVexlorD3E7Base.h"
#include "support/TestEnvironment.h"

namespace vexlor {
namespace {

// The virtual-table entry a pointer to a virtual member names. Both builds
// use the Itanium C++ ABI (GCC, Clang, MinGW): the pointer holds 1 + the
// entry's byte offset. The destructor (slot 0) takes two entries, so slot n
// is entry n + 1 for every n above 0.
template <typename Member>
std::ptrdiff_t VirtualTableEntry(Member member) {
    // Mirrors the two words of a member pointer in this ABI: the function word and the adjustment
    // of the object pointer. Only the first is used here.
    struct Representation {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    };
    // If the sizes differed, the copy below would overrun the structure or fill it partly.
    static_assert(sizeof(Member) == sizeof(Representation));
    Representation r{};
    // The bytes are copied because the language offers no cast from a member pointer to an
    // integer.
    std::memcpy(&r, &member, sizeof r);
    if ((r.pointer & 1) == 0) {
        return -1; // not virtual
    }
    // With 8-byte pointers, InitCamera in slot 2 must give a pointer word of 25: 25 - 1 = 24, and
    // 24 / 8 = entry 3.
    return static_cast<std::ptrdiff_t>((r.pointer - 1) / sizeof(void*));
}

// The slot is the number the table claims and the entry is the one measured from the member
// pointer; the test compares the two.
struct SlotEntry {
    int slot;
    std::ptrdiff_t entry;
    const char* name;
};

// Applied to each row of VEXLOR_ENGINE_SLOTS, this keeps the slot and the name and ignores the
// rest. The trailing comma lets the rows follow one another in the initializer. A name must not be
// overloaded, or its address could not be deduced.
#define VEXLOR_SLOT_ENTRY(slot, form, result, name, params, op, args, missing)                     \
    {slot, VirtualTableEntry(&CVexlorD3E7Base::name), #name},

TEST(EngineSlotTable, EverySlotSitsAtItsNumber) {
    std::vector<SlotEntry> slots = {
        {1, VirtualTableEntry(&CVexlorD3E7Base::CreateController), "CreateController"},
        {2, VirtualTableEntry(&CVexlorD3E7Base::InitCamera), "InitCamera"},
        {3, VirtualTableEntry(&CVexlorD3E7Base::Close), "Close"},
        {4, VirtualTableEntry(&CVexlorD3E7Base::GetInfoBlockA), "GetInfoBlockA"},
        {5, VirtualTableEntry(&CVexlorD3E7Base::GetSensorSettings), "GetSensorSettings"},
        {6, VirtualTableEntry(&CVexlorD3E7Base::GetInfoBlockB), "GetInfoBlockB"},
        {7, VirtualTableEntry(&CVexlorD3E7Base::Reopen), "Reopen"},
        {8, VirtualTableEntry(&CVexlorD3E7Base::Open), "Open"},
        {9, VirtualTableEntry(&CVexlorD3E7Base::ReservedSlot9), "ReservedSlot9"},
        {10, VirtualTableEntry(&CVexlorD3E7Base::IsDeviceAvailable), "IsDeviceAvailable"},
        {11, VirtualTableEntry(&CVexlorD3E7Base::EnumDevice), "EnumDevice"},
        {12, VirtualTableEntry(&CVexlorD3E7Base::GetDeviceName), "GetDeviceName"},
        {13, VirtualTableEntry(&CVexlorD3E7Base::SetProductId), "SetProductId"},
        {14, VirtualTableEntry(&CVexlorD3E7Base::GetProductId), "GetProductId"},
        {15, VirtualTableEntry(&CVexlorD3E7Base::GetEntryVendorId), "GetEntryVendorId"},
        {16, VirtualTableEntry(&CVexlorD3E7Base::GetEntryProductId), "GetEntryProductId"},
        {17, VirtualTableEntry(&CVexlorD3E7Base::GetEntryNumber), "GetEntryNumber"},
        {18, VirtualTableEntry(&CVexlorD3E7Base::IsP3042), "IsP3042"},
        {19, VirtualTableEntry(&CVexlorD3E7Base::GetDeviceNumber), "GetDeviceNumber"},
        VEXLOR_ENGINE_SLOTS(VEXLOR_SLOT_ENTRY)};
    // The loop can only check rows that are present, so the count guards against a row left out.
    // Nineteen are written by hand, which leaves 148 for the macro list.
    ASSERT_EQ(slots.size(), 167u) << "slots 1-167 (the destructor is slot 0)";
    for (const SlotEntry& s : slots) {
        EXPECT_EQ(s.entry, s.slot + 1) << s.name << " is slot " << s.slot;
    }
}

// A null driver is enough because no controller is created. The value for a missing sensor belongs
// to the row: some slots answer -1, others 0.
TEST(EngineSlotTable, ForwardingWithoutASensor) {
    test::ScopedDeviceTableName table;
    CVexlorD3E7Base engine(nullptr);
    EXPECT_EQ(engine.GetGainMode(), -1);
    EXPECT_EQ(engine.GetGainModeLock(), -1);
    EXPECT_EQ(engine.GetGain(), 0);
    EXPECT_EQ(engine.GetChannelGain(1), 0);
    EXPECT_EQ(engine.SetMirrorH(1), 0);
    EXPECT_EQ(engine.GetSensorWidth(), 0);
    EXPECT_EQ(engine.ReservedSlot31(), -1);
    EXPECT_EQ(engine.ReservedSlot36(), 0);
    // The odd starting value shows that a refused getter does not write through its pointer.
    double seconds = 1.5;
    EXPECT_EQ(engine.GetRealExposureTime(&seconds), 0);
    EXPECT_EQ(seconds, 1.5);
    engine.RestartStream();
    EXPECT_EQ(engine.SetCaptureWindow(0, 0, 8, 8, 0), 0);
    // With a sensor, 50001 would raise the time-out to 10000, so the 5000 below proves that the
    // refusal came first.
    EXPECT_EQ(engine.SetExposureTime(50001), 0);
    EXPECT_EQ(engine.DataTimeout(), 5000u) << "a refused exposure leaves the time-out alone";
    EXPECT_EQ(engine.SensorCommand(0, 0, nullptr), 0);
    EXPECT_EQ(engine.SetTransferBits(1), 0);
    EXPECT_EQ(engine.SelectTriggerMode(1, 1), 0);
    EXPECT_EQ(engine.SetAcquisitionMode(1), 0);
    EXPECT_EQ(engine.StartCapture(0), 0) << "no controller";
    EXPECT_EQ(engine.StopCapture(), 1);
}

// A sensor that answers its getters with fixed values and records the
// window it is given.
class AnsweringSensor final : public CSensorBase {
public:
    AnsweringSensor() : CSensorBase(nullptr, 0) {
        settings_.SensorWidth = 640;
        settings_.EffectiveY = 3;
        settings_.WindowWidth = 64;
        settings_.WindowHeight = 32;
    }
    int windows = 0;
    // Adding the channel to 100 lets the test see that the argument arrived: channel 2 must come
    // back as 102.
    int GetChannelGain(int channel, int* value) override {
        *value = 100 + channel;
        return 0; // the result is not used
    }
    // The value is above 65535, so a path that narrowed it to 16 bits would show.
    int GetRawExposure(uint32_t* value) override {
        *value = 70000;
        return 1;
    }
    int GetGainMode() override { return 2; }
    int SetWindow(int, int, int, int, int) override {
        ++windows;
        return 1;
    }
    // The order here is x, width, y, height, while GetCaptureWindow on the engine uses x, y,
    // width, height. The five distinct values reveal a swap.
    int GetWindow(int* x, int* width, int* y, int* height, int* mode) override {
        *x = 4;
        *width = 128;
        *y = 2;
        *height = 64;
        *mode = 0;
        return 1;
    }
};

class BoundEngine final : public CVexlorD3E7Base {
public:
    BoundEngine() : CVexlorD3E7Base(nullptr) { sensor_ = std::make_unique<AnsweringSensor>(); }
    AnsweringSensor& Answering() { return static_cast<AnsweringSensor&>(*sensor_); }
};

TEST(EngineSlotTable, ForwardingFormsWithASensor) {
    test::ScopedDeviceTableName table;
    BoundEngine engine;
    EXPECT_EQ(engine.GetChannelGain(2), 102) << "value form: the out-parameter";
    EXPECT_EQ(engine.GetRawExposure(), 70000);
    EXPECT_EQ(engine.GetGainMode(), 2) << "pass form: the result";
    EXPECT_EQ(engine.GetSensorWidth(), 640);
    EXPECT_EQ(engine.GetEffectiveY(), 3);
    // The capture window: unchanged -> no sensor call; changed -> the
    // accepted window is stored and the set-up is due.
    ASSERT_EQ(engine.SetupTransfer(), 1);
    // This request matches the 64 x 32 window already in the settings, so the engine answers 1
    // without troubling the sensor.
    EXPECT_EQ(engine.SetCaptureWindow(0, 0, 64, 32, 0), 1);
    EXPECT_EQ(engine.Answering().windows, 0);
    EXPECT_FALSE(engine.SetupNeeded());
    // The request and the accepted window differ on purpose: 3, 1, 120, 60 is asked for and the
    // sensor reports 4, 2, 128, 64. The engine must store what the sensor reports.
    EXPECT_EQ(engine.SetCaptureWindow(3, 1, 120, 60, 0), 1);
    EXPECT_EQ(engine.Answering().windows, 1);
    EXPECT_TRUE(engine.SetupNeeded());
    // The mode starts at 9 so that the expected 0 can only come from the call.
    int x = 0, y = 0, w = 0, h = 0, m = 9;
    ASSERT_EQ(engine.GetCaptureWindow(&x, &y, &w, &h, &m), 1);
    EXPECT_EQ(std::vector<int>({x, y, w, h, m}), std::vector<int>({4, 2, 128, 64, 0}));
    // One null among the output pointers is enough for a refusal.
    EXPECT_EQ(engine.GetCaptureWindow(&x, nullptr, &w, &h, &m), 0);
    EXPECT_EQ(engine.SensorCommand(1, 0, nullptr), 0) << "one sensor, number 0";
}

} // namespace
} // namespace vexlor
