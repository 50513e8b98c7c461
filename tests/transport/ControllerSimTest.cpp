// The controller and the device table on the virtual camera: the requests as
// the camera logs them, frame reads end to end, numbering of virtual
// cameras, unplugging, and the device-change messages it causes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Messages.h"
#include "sim/SimControl.h"
#include "support/FakeDriver.h"
#include "support/TestEnvironment.h"
#include "support/TestWindow.h"
#include "transport/CVexlorCy3Cam.h"
#include "vexlor/VexlorSim.h"

namespace vexlor {
namespace {

using transport::CVexlorCy3Cam;

// Gives each test two virtual cameras of one model and a controller that has camera 0 selected.
// The request log of camera 0 is emptied last, so a test finds only the requests it caused itself.
class OnVirtualCamera : public ::testing::Test {
protected:
    void Configure(const char* cameras, int count) {
        ASSERT_EQ(VexlorSim_Configure(cameras), count);
        for (int port = 0; port < count; ++port) {
            ASSERT_TRUE(sim::SetPacing(port, false));
        }
    }
    void SetUp() override {
        Configure("3150,3150", 2);
        // The cameras must be configured before this point, as the enumeration that follows is
        // expected to find both.
        cam = std::make_unique<CVexlorCy3Cam>();
        ASSERT_EQ(cam->EnumerateDevices(), 2u);
        ASSERT_EQ(cam->SelectDevice(0), 1);
        sim::ClearRequestLog(0);
    }
    void TearDown() override {
        // The controller goes before the cameras it was using are taken away.
        cam.reset();
        VexlorSim_Configure(nullptr);
    }
    // Picks the requests with one control code out of camera 0's log and keeps their order.
    // Requests to the other camera do not show up here.
    static std::vector<sim::LoggedRequest> Logged(uint32_t code) {
        std::vector<sim::LoggedRequest> out;
        for (const sim::LoggedRequest& r : sim::RequestLog(0)) {
            if (r.code == code) {
                out.push_back(r);
            }
        }
        return out;
    }

    // Declared before cam, so the private table name is in force before a controller exists and is
    // restored only after the last one is gone.
    test::ScopedDeviceTableName tableName;
    std::unique_ptr<CVexlorCy3Cam> cam;
};

TEST_F(OnVirtualCamera, CameraReceivesEachVendorRequestAsBuilt) {
    uint32_t word = 0;
    struct Case {
        const char* name;
        std::function<int()> call;
        uint8_t type, request;
        uint16_t value, index;
        std::vector<uint8_t> sent;
    };
    // The expected fields pin down details that are easy to swap. WriteFpgaWord to 0x8123 is
    // expected with index 0x0123 and its data lowest byte first, while ReadFpgaWord keeps 0x8123
    // whole as the index. WriteWordPair sends its two words highest byte first: 0x1234 goes out as
    // 0x12, 0x34.
    const Case cases[] = {
        {"WriteFpgaWord",
         [&] { return cam->WriteFpgaWord(0x8123, 0x11223344); },
         0x40,
         0xD0,
         1,
         0x0123,
         {0x44, 0x33, 0x22, 0x11}},
        {"ReadFpgaWord",
         [&] { return cam->ReadFpgaWord(0x8123, &word); },
         0xC0,
         0xD1,
         0,
         0x8123,
         {}},
        {"WriteWordPair",
         [&] { return cam->WriteWordPair(0x1234, 0x5678); },
         0x40,
         0x3E,
         0,
         0,
         {0x12, 0x34, 0x56, 0x78}},
        {"ReadVendorValue",
         [&] { return cam->ReadVendorValue(0x1234, &word); },
         0xC0,
         0x3F,
         0x1234,
         0,
         {}},
        {"WriteFpgaReg",
         [&] { return cam->WriteFpgaReg(0x92, 0x55); },
         0x40,
         0x30,
         3,
         0x40,
         {0x92, 0x00, 0x55}},
        {"WriteAuxRegister",
         [&] { return cam->WriteAuxRegister(0x07, 0x42); },
         0x40,
         0x30,
         2,
         0x5A,
         {0x07, 0x42}},
        {"WriteControlByte", [&] { return cam->WriteControlByte(0xA5); }, 0x40, 0x3C, 0, 0, {0xA5}},
        {"SendEndpointCommand", [&] { return cam->SendEndpointCommand(); }, 0x42, 0xCC, 0, 0, {}},
        {"ResetStream", [&] { return cam->ResetStream(); }, 0x40, 0xC0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ClearRequestLog(0);
        EXPECT_EQ(c.call(), 1);
        const auto log = sim::RequestLog(0);
        // One call must cause exactly one request; the ASSERT also guards the access to log[0].
        ASSERT_EQ(log.size(), 1u);
        const sim::LoggedRequest& r = log[0];
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.code, transport::kIoctlSendEp0ControlTransfer);
        const test::RecordFields record = test::Unpack(r.record);
        EXPECT_EQ(record.bmRequestType, c.type);
        EXPECT_EQ(record.bRequest, c.request);
        EXPECT_EQ(record.wValue, c.value);
        EXPECT_EQ(record.wIndex, c.index);
        // The lengths belong together: the data buffer starts at offset 38 and has 64 bytes, and
        // 38 + 64 = 102 is the length expected here.
        EXPECT_EQ(record.wLength, 102);
        EXPECT_EQ(record.timeout, 3u);
        EXPECT_EQ(record.bufferOffset, 38u);
        EXPECT_EQ(record.bufferLength, 64u);
        // Only as many bytes as the case lists are compared, so an empty list checks nothing about
        // the data.
        EXPECT_TRUE(std::equal(c.sent.begin(), c.sent.end(), r.sent.begin()));
    }
    // Reads back what the first case wrote to this address, so this depends on that case having
    // run and on no later one changing the word.
    EXPECT_EQ(cam->ReadFpgaWord(0x8123, &word), 1);
    EXPECT_EQ(word, 0x3344u); // the low 16 bits of what was written
}

TEST_F(OnVirtualCamera, I2cBoundaryAndFpgaRegisters) {
    std::vector<uint8_t> rom(65, 0);
    rom[0] = 0x00;
    rom[1] = 0x40;
    // 64 bytes is the largest transfer accepted, the same as the buffer length in the request
    // record. One byte more must be refused before a request goes out, which the unchanged log
    // size shows.
    EXPECT_EQ(cam->I2cWrite(0xA2, rom.data(), 64, 0), 1);
    EXPECT_EQ(sim::RequestLog(0).size(), 1u);
    EXPECT_EQ(cam->I2cWrite(0xA2, rom.data(), 65, 0), 0);
    EXPECT_EQ(cam->I2cRead(0xA3, rom.data(), 65, 0), 0);
    EXPECT_EQ(sim::RequestLog(0).size(), 1u); // nothing sent for 65

    EXPECT_EQ(cam->WriteFpgaReg(0x92, 0x37), 1);
    EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x92), 0x37);
    uint8_t value = 0;
    EXPECT_EQ(cam->ReadFpgaReg(0x92, &value), 1);
    EXPECT_EQ(value, 0x37);
    uint16_t version = 0;
    EXPECT_EQ(cam->ReadFpgaVersion(&version), 1);
    // Register 0x11 is the high byte and 0x10 the low one: 0x12 and 0x34 would make 0x1234.
    EXPECT_EQ(version,
              VexlorSim_ReadFpgaRegister(0, 0x11) << 8 | VexlorSim_ReadFpgaRegister(0, 0x10));
    EXPECT_EQ(cam->WriteRomByte(0x0123, 0x5A), 1);
    EXPECT_EQ(cam->ReadRomByte(0x0123, &value), 1);
    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(cam->WriteAuxRegister(0x07, 0x42), 1);
    EXPECT_EQ(cam->ReadAuxRegister(0x07, &value), 1);
    EXPECT_EQ(value, 0x42);
}

TEST_F(OnVirtualCamera, FramesArriveHeaderThenChunks) {
    ASSERT_EQ(cam->AllocateTransferBuffer(), 1);
    // 512 x 512 at two bytes: exactly one 512 KiB transfer; 640 x 512 at
    // two bytes: one full transfer and the rest.
    struct Case {
        int width;
        std::vector<uint32_t> transfers;
    };
    const Case cases[] = {{512, {524288}}, {640, {524288, 131072}}};
    ASSERT_EQ(cam->WriteFpgaReg(0x3C, 2), 1);
    for (const auto& [width, transfers] : cases) {
        SCOPED_TRACE(width);
        // The width is split over two registers, low byte first: 640 is 0x0280, so 0x80 goes to
        // 0x44 and 0x02 to 0x45.
        ASSERT_EQ(cam->WriteFpgaReg(0x44, static_cast<uint8_t>(width & 0xFF)), 1);
        ASSERT_EQ(cam->WriteFpgaReg(0x45, static_cast<uint8_t>(width >> 8)), 1);
        // Room for the larger frame: 640 * 512 * 2 = 655360 bytes.
        std::vector<uint8_t> buffer(655360);
        FrameRequest request;
        request.buffer = buffer.data();
        request.capacity = static_cast<uint32_t>(buffer.size());
        ASSERT_EQ(cam->ReadFrameHeader(&request), 1);
        uint32_t size = 0;
        // The frame size is taken from header bytes 16 to 19. The variable is then reused for
        // bytes 32 to 35, which must equal headerWord.
        std::memcpy(&size, request.header + 16, 4);
        EXPECT_EQ(size, static_cast<uint32_t>(width) * 512 * 2);
        std::memcpy(&size, request.header + 32, 4);
        EXPECT_EQ(request.headerWord, size);
        // Header reads use the same control code as the data transfers, so they must leave the log
        // before the transfers are counted.
        sim::ClearRequestLog(0);
        ASSERT_EQ(cam->ReadFrameData(&request, 1000), 1);
        std::vector<uint32_t> lengths;
        for (const sim::LoggedRequest& r : Logged(transport::kIoctlSendNonEp0Direct)) {
            lengths.push_back(r.length);
            EXPECT_EQ(test::Unpack(r.record).endpointAddress, 0x81);
        }
        // For width 640 the frame has 655360 bytes: 524288 in the full transfer leaves 131072 for
        // the second.
        EXPECT_EQ(lengths, transfers);
        std::vector<uint8_t> last(buffer.size());
        ASSERT_EQ(VexlorSim_GetLastFrame(0, last.data(), static_cast<int>(last.size()), nullptr,
                                         nullptr, nullptr),
                  static_cast<int>(width * 512 * 2));
        // Compares with the camera's own copy of the frame, so a chunk stored at the wrong offset
        // would show even though the lengths match.
        EXPECT_TRUE(std::equal(last.begin(), last.begin() + width * 512 * 2, buffer.begin()));
        cam->CloseStream();
    }
}

TEST_F(OnVirtualCamera, FrameLargerThanTheBufferIsNotRead) {
    ASSERT_EQ(cam->AllocateTransferBuffer(), 1);
    std::vector<uint8_t> buffer(640 * 512);
    FrameRequest request;
    request.buffer = buffer.data();
    // One byte short of a 640 x 512 frame at one byte per pixel, 327679 instead of 327680. The
    // header read still succeeds; the size is refused in ReadFrameData, before a transfer is sent.
    request.capacity = 640 * 512 - 1;
    ASSERT_EQ(cam->ReadFrameHeader(&request), 1);
    sim::ClearRequestLog(0);
    EXPECT_EQ(cam->ReadFrameData(&request, 1000), 0);
    EXPECT_TRUE(Logged(transport::kIoctlSendNonEp0Direct).empty());
}

TEST_F(OnVirtualCamera, StalledStreamGivesUpAfterThirtyHeaderAttempts) {
    ASSERT_EQ(cam->AllocateTransferBuffer(), 1);
    ASSERT_EQ(VexlorSim_SetFault(0, "stall"), 1);
    FrameRequest request;
    EXPECT_EQ(cam->ReadFrameHeader(&request), 0);
    int pulses = 0;
    int aborts = 0;
    for (const sim::LoggedRequest& r : sim::RequestLog(0)) {
        const test::RecordFields record = test::Unpack(r.record);
        // Each comparison adds 0 or 1. A pulse is a register write as WriteFpgaReg sends it, with
        // the register in byte 0 and the value in byte 2: here 0x6C set to 1.
        pulses += r.code == transport::kIoctlSendEp0ControlTransfer && record.bRequest == 0x30 &&
                  record.wValue == 3 && r.sent[0] == 0x6C && r.sent[2] == 1;
        aborts += r.code == transport::kIoctlAbortPipe;
    }
    EXPECT_EQ(pulses, 30);
    // A lower bound only, because aborts outside the failed attempts count as well.
    EXPECT_GE(aborts, 30);
    EXPECT_EQ(Logged(transport::kIoctlSendNonEp0Direct).size(), 30u);
    // Giving up also closes the stream.
    EXPECT_EQ(cam->StreamHandle(), nullptr);
}

// A stop aborts the stream once: the header read it interrupts makes no
// further attempt instead of carrying on for its 30. An abort before the read began does not end
// it.
TEST_F(OnVirtualCamera, AbortStreamEndsAHeaderReadInProgress) {
    ASSERT_EQ(cam->AllocateTransferBuffer(), 1);
    FrameRequest request;
    EXPECT_EQ(cam->AbortStream(), 1);
    ASSERT_EQ(cam->ReadFrameHeader(&request), 1) << "an earlier abort is not a stop of this read";
    cam->CloseStream();

    ASSERT_EQ(VexlorSim_SetFault(0, "stall"), 1);
    sim::ClearRequestLog(0);
    // Starts at -1, which differs from both the success value 1 and the failure value 0.
    std::atomic<int> result{-1};
    std::thread reader([&] { result.store(cam->ReadFrameHeader(&request)); });
    // Let the read fail twice on its own, then stop it.
    for (int i = 0; i < 600 && Logged(transport::kIoctlSendNonEp0Direct).size() < 2; ++i) {
        // Polls for at most 600 * 5 ms = 3 s, so a reader that never gets going fails the test
        // instead of hanging this loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Another attempt may start between this count and the abort, which is why one more is allowed
    // below.
    const size_t attemptsBefore = Logged(transport::kIoctlSendNonEp0Direct).size();
    EXPECT_EQ(cam->AbortStream(), 1);
    // The reader uses request and result by reference, so it must have ended before they are
    // examined or go out of scope.
    reader.join();
    EXPECT_GE(attemptsBefore, 2u);
    EXPECT_EQ(result.load(), 0);
    const size_t attempts = Logged(transport::kIoctlSendNonEp0Direct).size();
    EXPECT_LE(attempts, attemptsBefore + 1) << "at most the attempt already under way";
    EXPECT_EQ(cam->StreamHandle(), nullptr);
}

TEST_F(OnVirtualCamera, SelectingAnUnpluggedCameraKeepsTheSelection) {
    // The stream is opened first so that the null handle below means something: the failed
    // selection closes the stream but leaves device 0 selected.
    ASSERT_EQ(cam->OpenStream(), 1);
    ASSERT_EQ(VexlorSim_Unplug(1), 1);
    EXPECT_EQ(cam->SelectDevice(1), 0);
    EXPECT_EQ(cam->DeviceIndex(), 0);
    EXPECT_EQ(cam->StreamHandle(), nullptr);
    ASSERT_EQ(VexlorSim_Replug(1), 1);
    EXPECT_EQ(cam->SelectDevice(1), 1);
    int32_t speed = 0;
    EXPECT_EQ(cam->GetDeviceSpeed(&speed), 1);
    EXPECT_EQ(speed, 4);
}

TEST_F(OnVirtualCamera, VirtualCamerasAreNumberedAndKeepTheirEntries) {
    transport::DeviceEntry entry{};
    ASSERT_TRUE(cam->GetEntry(1, &entry));
    EXPECT_EQ(entry.productId, 0x3150);
    EXPECT_EQ(entry.instance, 1);
    ASSERT_EQ(VexlorSim_Unplug(0), 1);
    // An unplugged camera keeps its place in the table, so the count stays 2 and camera 1 keeps
    // its index. Only probing the entry tells whether the camera is there.
    EXPECT_EQ(cam->EnumerateDevices(), 2u);
    EXPECT_FALSE(cam->ProbeDeviceEntry(0));
    EXPECT_TRUE(cam->ProbeDeviceEntry(1));
    ASSERT_EQ(VexlorSim_Replug(0), 1);
    EXPECT_EQ(cam->EnumerateDevices(), 2u);
    EXPECT_TRUE(cam->ProbeDeviceEntry(0));
    // A camera of another model, seen later: its own instance 0 at index 2.
    // (cam keeps the table; a new controller uses the new set of cameras.)
    Configure("3150,3150,3042", 3);
    auto keeper = std::make_unique<CVexlorCy3Cam>();
    EXPECT_EQ(keeper->EnumerateDevices(), 3u);
    ASSERT_TRUE(keeper->GetEntry(1, &entry));
    EXPECT_EQ(entry.instance, 1);
    ASSERT_TRUE(keeper->GetEntry(2, &entry));
    EXPECT_EQ(entry.productId, 0x3042);
    // Instances are counted per model: the two 3150 cameras are 0 and 1, and the 3042 starts again
    // at 0 although its index is 2.
    EXPECT_EQ(entry.instance, 0);
    char name[transport::kDeviceNameSize];
    EXPECT_TRUE(keeper->DeviceName(2, name));
    EXPECT_STREQ(name, "Vexlor-P3042-USB3-R7_00");
}

#ifndef _WIN32
// On Windows the system sends these messages itself.
TEST_F(OnVirtualCamera, UnplugAndReplugReachTheRegisteredWindow) {
    test::TestWindow window;
    ASSERT_TRUE(platform::RegisterDeviceInterfaceNotification(window.Handle(),
                                                              platform::kCameraInterfaceClass));
    // Both changes are made before anything is read. The port holds the messages, and they must
    // come out in the order of the events, removal first.
    ASSERT_EQ(VexlorSim_Unplug(1), 1);
    ASSERT_EQ(VexlorSim_Replug(1), 1);
    test::PostedMessage m;
    ASSERT_TRUE(window.Next(m, 1000));
    EXPECT_EQ(m.message, platform::kWmDeviceChange);
    EXPECT_EQ(m.wParam, platform::kDbtDeviceRemoveComplete);
    ASSERT_TRUE(window.Next(m, 1000));
    EXPECT_EQ(m.message, platform::kWmDeviceChange);
    EXPECT_EQ(m.wParam, platform::kDbtDeviceArrival);
}

// The application's window given to Vexlor_Initialize hears of cameras that
// come and go; the library itself does nothing with the messages.
TEST_F(OnVirtualCamera, WindowOfAnInitialisedHandleHearsOfUnplugging) {
    test::TestWindow window;
    const int32_t handle = Vexlor_Initialize(window.Handle());
    ASSERT_EQ(VexlorSim_Unplug(1), 1);
    test::PostedMessage m;
    bool heard = false;
    // Other messages may come first and are skipped. The loop ends at the wanted one or when a
    // wait of 1000 ms brings nothing.
    while (!heard && window.Next(m, 1000)) {
        heard = m.message == platform::kWmDeviceChange &&
                m.wParam == platform::kDbtDeviceRemoveComplete;
    }
    EXPECT_TRUE(heard);
    // The test does not insist on a valid handle; only a nonzero one is released.
    if (handle != 0) {
        Vexlor_Release(handle);
    }
}
#endif

} // namespace
} // namespace vexlor
