// The FX3 controller against a recording driver: the bytes of each vendor
// request, the register paths, frame reads and stream transfers with their
// time-out handling, device selection.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "support/FakeDriver.h"
#include "support/TestEnvironment.h"
#include "transport/CVexlorCy3Cam.h"

namespace vexlor {
namespace {

using test::LoggedCall;
using test::StreamOutcome;
using transport::CVexlorCy3Cam;
using Kind = StreamOutcome::Kind;

// Each test starts with one plugged and selected device and an empty call log, so what it finds in
// the log comes from its own calls. Controller and test hold the same driver object: the
// controller sends its requests through it, and the test scripts the answers and reads back what
// was sent.
class Controller : public ::testing::Test {
protected:
    // The order is fixed: the enumeration can only find a device that is already plugged, and
    // index 0 exists only after the enumeration. A failed ASSERT here is fatal, so GoogleTest does
    // not run the test body without a device.
    void SetUp() override {
        path = test::UsbPath(0x1234, 0x3150, "cam");
        driver->Plug(path);
        ASSERT_EQ(cam.EnumerateDevices(), 1u);
        ASSERT_EQ(cam.SelectDevice(0), 1);
        driver->ClearCalls();
    }

    // The stream transfers (direct and buffered) logged so far.
    std::vector<LoggedCall> Transfers(uint32_t code = transport::kIoctlSendNonEp0Direct) {
        std::vector<LoggedCall> out;
        for (LoggedCall& c : driver->Calls()) {
            if (c.code == code) {
                out.push_back(std::move(c));
            }
        }
        return out;
    }
    // Writes of value to FPGA register reg among the logged vendor requests.
    int FpgaWrites(uint8_t reg, uint8_t value) {
        int n = 0;
        for (const LoggedCall& c : driver->VendorCalls()) {
            // A register write travels as a three-byte I2C write (request 0x30, wIndex 0x40,
            // wValue = byte count 3) holding the register, a zero and the value. The && chain
            // looks at the data only once the setup fields match, and the resulting bool adds 0 or
            // 1.
            n += c.record.bRequest == 0x30 && c.record.wIndex == 0x40 && c.record.wValue == 3 &&
                 c.data[0] == reg && c.data[2] == value;
        }
        return n;
    }

    // Members are built in this order and destroyed in reverse. The table name must therefore stay
    // declared before cam, so that the controller attaches to the device table and detaches from
    // it while the scoped name is in force.
    test::ScopedDeviceTableName tableName;
    std::shared_ptr<test::FakeDriver> driver = std::make_shared<test::FakeDriver>();
    CVexlorCy3Cam cam{nullptr, driver};
    std::string path;
};

// Each row makes one controller call that must produce exactly one request, which is then compared
// field by field. The type byte follows USB: 0x40 is a vendor request to the device, 0xC0 one that
// reads from it, and 0x42 one addressed to an endpoint.
TEST_F(Controller, VendorRequestsAreBuiltByteForByte) {
    uint8_t byte = 0;
    uint32_t word = 0;
    uint8_t block[64];
    const uint8_t i2c[3] = {1, 2, 3};
    uint8_t read[2];
    struct Case {
        const char* name;
        std::function<int()> call;
        uint8_t type, request;
        uint16_t value, index;
        std::vector<uint8_t> sent; // leading data bytes; the rest must be zero
    };
    // Arguments are split in different ways. WriteFpgaWord moves address bit 15 into wValue, so
    // 0x8123 gives wValue 1 and wIndex 0x0123, and sends its data low byte first. ReadFpgaWord
    // keeps 0x9234 whole in wIndex. WriteWordPair sends the low 16 bits of each argument high byte
    // first, so the 0x55 of 0x551234 is dropped. ReadVendorValue likewise cuts 0x15678 to 0x5678.
    // For I2C, wValue is the byte count and wIndex the address.
    const Case cases[] = {
        {"ResetStream", [&] { return cam.ResetStream(); }, 0x40, 0xC0, 0, 0, {}},
        {"SendEndpointCommand", [&] { return cam.SendEndpointCommand(); }, 0x42, 0xCC, 0, 0, {}},
        {"WriteControlByte", [&] { return cam.WriteControlByte(0x5A); }, 0x40, 0x3C, 0, 0, {0x5A}},
        {"ReadControlByte", [&] { return cam.ReadControlByte(&byte); }, 0xC0, 0x3D, 0, 0, {}},
        {"ReadInfoBlockA", [&] { return cam.ReadInfoBlockA(block); }, 0xC0, 0xB0, 0, 0, {}},
        {"ReadInfoBlockB", [&] { return cam.ReadInfoBlockB(block); }, 0xC0, 0xB1, 0, 0, {}},
        {"ReadReadyFlag", [&] { return cam.ReadReadyFlag(&byte); }, 0xC0, 0xC3, 0, 0, {}},
        {"I2cWrite", [&] { return cam.I2cWrite(0x40, i2c, 3, 0); }, 0x40, 0x30, 3, 0x40, {1, 2, 3}},
        {"I2cRead", [&] { return cam.I2cRead(0x41, read, 2, 0); }, 0xC0, 0x31, 2, 0x41, {}},
        {"WriteFpgaWord",
         [&] { return cam.WriteFpgaWord(0x8123, 0xA1B2C3D4); },
         0x40,
         0xD0,
         1,
         0x0123,
         {0xD4, 0xC3, 0xB2, 0xA1}},
        {"WriteFpgaWord low",
         [&] { return cam.WriteFpgaWord(0x7FFF, 1); },
         0x40,
         0xD0,
         0,
         0x7FFF,
         {1}},
        {"ReadFpgaWord",
         [&] { return cam.ReadFpgaWord(0x9234, &word); },
         0xC0,
         0xD1,
         0,
         0x9234,
         {}},
        {"WriteWordPair",
         [&] { return cam.WriteWordPair(0x551234, 0xABCD); },
         0x40,
         0x3E,
         0,
         0,
         {0x12, 0x34, 0xAB, 0xCD}},
        {"ReadVendorValue",
         [&] { return cam.ReadVendorValue(0x15678, &word); },
         0xC0,
         0x3F,
         0x5678,
         0,
         {}},
        {"WriteAuxRegister",
         [&] { return cam.WriteAuxRegister(7, 9); },
         0x40,
         0x30,
         2,
         0x5A,
         {7, 9}},
        {"WriteFpgaReg",
         [&] { return cam.WriteFpgaReg(0x21, 0x99); },
         0x40,
         0x30,
         3,
         0x40,
         {0x21, 0x00, 0x99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver->ClearCalls();
        EXPECT_EQ(c.call(), 1);
        const auto calls = driver->VendorCalls();
        // ASSERT rather than EXPECT, because calls[0] below must exist.
        ASSERT_EQ(calls.size(), 1u);
        const LoggedCall& call = calls[0];
        EXPECT_FALSE(call.overlapped);
        EXPECT_EQ(call.path, path);
        // 102 is the 38-byte record plus the fixed 64-byte data area. The same size goes in and
        // out, and wLength carries it too, whatever number of data bytes the call really uses.
        EXPECT_EQ(call.inSize, 102u);
        EXPECT_EQ(call.outSize, 102u);
        EXPECT_EQ(call.record.bmRequestType, c.type);
        EXPECT_EQ(call.record.bRequest, c.request);
        EXPECT_EQ(call.record.wValue, c.value);
        EXPECT_EQ(call.record.wIndex, c.index);
        EXPECT_EQ(call.record.wLength, 102);
        EXPECT_EQ(call.record.timeout, 3u);
        EXPECT_EQ(call.record.endpointAddress, 0);
        EXPECT_EQ(call.record.bufferOffset, 38u);
        EXPECT_EQ(call.record.bufferLength, 64u);
        // The whole data area is compared, not just the bytes sent. Bytes left over from the
        // previous row would show up here as nonzero padding.
        std::vector<uint8_t> expected(64, 0);
        std::copy(c.sent.begin(), c.sent.end(), expected.begin());
        EXPECT_EQ(call.data, expected);
    }
}

// Here a read is two requests: a 0x30 write that sets the address, then a 0x31 read whose wIndex
// is one higher (0x40/0x41, 0x5A/0x5B, 0xA2/0xA3). ROM addresses go high byte first, so 0xABCD is
// sent as AB CD. WriteRomByte needs one request, since address and value fit in the same write.
TEST_F(Controller, RegisterAndRomPathsSendTheirPairs) {
    uint8_t out = 0;
    struct Case {
        const char* name;
        std::function<int()> call;
        std::vector<std::vector<uint16_t>> requests; // {bRequest, wValue, wIndex, data...}
    };
    const Case cases[] = {
        {"ReadFpgaReg",
         [&] { return cam.ReadFpgaReg(0x33, &out); },
         {{0x30, 1, 0x40, 0x33}, {0x31, 2, 0x41}}},
        {"ReadAuxRegister",
         [&] { return cam.ReadAuxRegister(0x12, &out); },
         {{0x30, 1, 0x5A, 0x12}, {0x31, 1, 0x5B}}},
        {"WriteRomByte",
         [&] { return cam.WriteRomByte(0x1234, 0x56); },
         {{0x30, 3, 0xA2, 0x12, 0x34, 0x56}}},
        {"ReadRomByte",
         [&] { return cam.ReadRomByte(0xABCD, &out); },
         {{0x30, 2, 0xA2, 0xAB, 0xCD}, {0x31, 1, 0xA3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver->ClearCalls();
        EXPECT_EQ(c.call(), 1);
        const auto calls = driver->VendorCalls();
        ASSERT_EQ(calls.size(), c.requests.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            const auto& want = c.requests[i];
            EXPECT_EQ(calls[i].record.bRequest, want[0]);
            EXPECT_EQ(calls[i].record.wValue, want[1]);
            EXPECT_EQ(calls[i].record.wIndex, want[2]);
            // The first three numbers of a row are setup fields, so data byte 0 is want[3]. Data
            // is compared only as far as the row lists it.
            for (size_t d = 3; d < want.size(); ++d) {
                EXPECT_EQ(calls[i].data[d - 3], want[d]);
            }
        }
    }
}

TEST_F(Controller, I2cCarriesAtMostSixtyFourBytes) {
    uint8_t data[65] = {};
    EXPECT_EQ(cam.I2cWrite(0x40, data, 64, 0), 1);
    EXPECT_EQ(cam.I2cRead(0x41, data, 64, 0), 1);
    EXPECT_EQ(driver->VendorCalls().size(), 2u);
    // With the log cleared, an empty log afterwards shows that the 65-byte calls are refused
    // before anything reaches the driver.
    driver->ClearCalls();
    EXPECT_EQ(cam.I2cWrite(0x40, data, 65, 0), 0);
    EXPECT_EQ(cam.I2cRead(0x41, data, 65, 0), 0);
    EXPECT_TRUE(driver->Calls().empty());
}

TEST_F(Controller, FpgaRegistersAndVersion) {
    driver->SetFpgaRegister(0x10, 0x10);
    driver->SetFpgaRegister(0x11, 0x01);
    uint16_t version = 0;
    EXPECT_EQ(cam.ReadFpgaVersion(&version), 1);
    // Register 0x10 holds the low byte and 0x11 the high byte: 0x01 << 8 | 0x10 = 0x0110.
    EXPECT_EQ(version, 0x0110);
    EXPECT_EQ(cam.WriteFpgaReg(0x44, 0xA5), 1);
    EXPECT_EQ(driver->FpgaRegister(0x44), 0xA5);
    uint8_t value = 0;
    EXPECT_EQ(cam.ReadFpgaReg(0x44, &value), 1);
    EXPECT_EQ(value, 0xA5);
    // An absent device: the version still succeeds, its bytes are zero.
    driver->Unplug(path);
    // The preset tells a result that was written as zero from one that was left alone.
    version = 0xFFFF;
    EXPECT_EQ(cam.ReadFpgaVersion(&version), 1);
    EXPECT_EQ(version, 0);
    EXPECT_EQ(cam.ReadFpgaReg(0x44, &value), 0);
}

// ReadFpgaReg sets the register number in one request and fetches the value in a second. If
// another thread's address write came between the two, the read would return the other register's
// value, so the pair has to run as one unit.
TEST_F(Controller, RegisterAccessesFromTwoThreadsDoNotInterleave) {
    for (int r = 0; r < 2; ++r) {
        driver->SetFpgaRegister(static_cast<uint8_t>(0x50 + r), static_cast<uint8_t>(0xA0 + r));
    }
    std::atomic<int> wrong{0};
    auto reader = [&](uint8_t reg) {
        for (int i = 0; i < 300; ++i) {
            uint8_t v = 0;
            // Register 0x50 holds 0xA0 and 0x51 holds 0xA1, so the right value is the register
            // number plus 0x50. A crossed read differs by one and is counted.
            if (cam.ReadFpgaReg(reg, &v) != 1 || v != reg + 0x50) {
                ++wrong;
            }
        }
    };
    std::thread other(reader, uint8_t{0x51});
    reader(0x50);
    // The join comes before the counter is checked, and before the locals that the lambda captures
    // by reference go out of scope.
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A reply with too little data does not make the call fail: it returns 1 and leaves the caller's
// variable as it was. A caller therefore cannot tell from the result alone that a value arrived.
TEST_F(Controller, ShortRepliesLeaveOutParametersAlone) {
    driver->SetReplyDataBytes(0);
    uint8_t byte = 0x77;
    uint32_t word = 0x77;
    uint8_t block[64] = {0x77};
    uint8_t i2c[2] = {0x77, 0x77};
    EXPECT_EQ(cam.ReadControlByte(&byte), 1);
    EXPECT_EQ(cam.ReadVendorValue(1, &word), 1);
    EXPECT_EQ(cam.I2cRead(0x41, i2c, 2, 0), 1);
    EXPECT_EQ(byte, 0x77);
    EXPECT_EQ(word, 0x77u);
    EXPECT_EQ(i2c[0], 0x77);
    // ReadFpgaWord clears its result first; blocks need exactly 64 bytes.
    driver->SetReplyDataBytes(63);
    EXPECT_EQ(cam.ReadFpgaWord(1, &word), 1);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(cam.ReadInfoBlockA(block), 1);
    EXPECT_EQ(block[0], 0x77);
    EXPECT_EQ(cam.ReadReadyFlag(&byte), 1);
    EXPECT_EQ(byte, 0x77);
    driver->SetReplyDataBytes(64);
    EXPECT_EQ(cam.ReadFpgaWord(1, &word), 1);
    // The driver's reply data counts up from 1, so the word is built from the bytes 01 02, low
    // byte first, which gives 0x0201. Bytes three and four are not used; with them the result
    // would be 0x04030201.
    EXPECT_EQ(word, 0x0201u);
    EXPECT_EQ(cam.ReadInfoBlockB(block), 1);
    EXPECT_EQ(block[63], 64);
    EXPECT_EQ(cam.ReadReadyFlag(nullptr), 0);
}

TEST_F(Controller, DeviceCallsAndReset) {
    int32_t speed = 0;
    EXPECT_EQ(cam.GetDeviceSpeed(&speed), 1);
    EXPECT_EQ(speed, 4);
    EXPECT_EQ(cam.ResetEndpoint(0x83), 1);
    EXPECT_EQ(cam.AllocateTransferBuffer(), 1);
    const auto calls = driver->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].code, transport::kIoctlGetDeviceSpeed);
    EXPECT_EQ(calls[1].code, transport::kIoctlResetPipe);
    EXPECT_EQ(calls[1].data, std::vector<uint8_t>{0x83});
    // AllocateTransferBuffer also resets the parent port, so it leaves a call in the log. That is
    // why the Stream fixture clears the log after calling it.
    EXPECT_EQ(calls[2].code, transport::kIoctlResetParentPort);
}

TEST_F(Controller, SelectingAnAbsentDeviceKeepsTheOldOneAndClosesTheStream) {
    const std::string second = test::UsbPath(0x1234, 0x3150, "cam2");
    driver->Plug(second);
    ASSERT_EQ(cam.EnumerateDevices(), 2u);
    // The entry stays in the table after the unplug. Index 1 is thus still a valid number, and
    // selecting it fails because the device is absent, unlike index 7 below, which has no entry.
    driver->Unplug(second);
    ASSERT_EQ(cam.OpenStream(), 1);
    EXPECT_EQ(cam.SelectDevice(1), 0);
    EXPECT_EQ(cam.DeviceIndex(), 0);
    EXPECT_EQ(cam.StreamHandle(), nullptr);
    EXPECT_EQ(cam.SelectDevice(7), 0);
    // Plugging the same path again is enough; entry 1 becomes selectable without a new
    // enumeration.
    driver->Plug(second);
    EXPECT_EQ(cam.SelectDevice(1), 1);
    EXPECT_EQ(cam.DeviceIndex(), 1);
    // Control requests fail at their open once the device is gone.
    driver->Unplug(second);
    EXPECT_EQ(cam.ResetStream(), 0);
    EXPECT_EQ(cam.OpenStream(), 0);
}

// ---- stream transfers ------------------------------------------------------

class Stream : public Controller {
protected:
    // The base SetUp has to run first, because it plugs and selects the device. The transfer
    // buffer is a precondition of the stream transfers: without it TransferTimed returns 0.
    void SetUp() override {
        Controller::SetUp();
        ASSERT_EQ(cam.AllocateTransferBuffer(), 1);
        driver->ClearCalls();
    }
    int Aborts() {
        int n = 0;
        for (const LoggedCall& c : driver->Calls()) {
            n += c.code == transport::kIoctlAbortPipe;
        }
        return n;
    }
    // Stores the size where ReadFrameData looks for it, in header bytes 16 to 19, low byte first.
    // For example 524289 (0x00080001) becomes 01 00 08 00.
    static void SetImageSize(FrameRequest& r, uint32_t size) {
        for (int i = 0; i < 4; ++i) {
            r.header[16 + i] = static_cast<uint8_t>(size >> (8 * i));
        }
    }
};

// A frame is split into full 524288-byte transfers and one for the rest, so 3 * 524288 + 5 bytes
// take four transfers, the last of 5 bytes. An exact multiple gets no empty transfer at the end,
// and a size of 0 succeeds with no transfer at all.
TEST_F(Stream, FrameDataGoesInHalfMebibyteChunks) {
    struct Case {
        uint32_t size;
        std::vector<uint32_t> transfers;
    };
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {524288, {524288}},
        {524289, {524288, 1}},
        {3 * 524288 + 5, {524288, 524288, 524288, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // One byte more than the frame, left out of the capacity, serves as a guard against
        // writing too far.
        std::vector<uint8_t> buffer(c.size + 1, 0xEE);
        FrameRequest request;
        SetImageSize(request, c.size);
        request.buffer = buffer.data();
        request.capacity = c.size;
        driver->ClearCalls();
        // The driver fills each transfer with the low byte of its running number. The count before
        // the read is thus the fill value of the first chunk, and chunk i must hold first + i.
        const int first = driver->StreamTransfers();
        EXPECT_EQ(cam.ReadFrameData(&request, 1000), 1);
        const auto transfers = Transfers();
        ASSERT_EQ(transfers.size(), c.transfers.size());
        for (size_t i = 0; i < transfers.size(); ++i) {
            EXPECT_EQ(transfers[i].outSize, c.transfers[i]);
            EXPECT_EQ(transfers[i].record.endpointAddress, 0x81);
            // A direct transfer passes only the 38-byte record as input; the frame bytes go
            // straight to the output buffer, whose size is the chunk length.
            EXPECT_EQ(transfers[i].inSize, 38u);
            EXPECT_TRUE(transfers[i].overlapped);
            // Chunk i landed at i * 512 KiB.
            EXPECT_EQ(buffer[i * 524288], static_cast<uint8_t>(first + static_cast<int>(i)));
        }
        EXPECT_EQ(buffer[c.size], 0xEE); // nothing past the frame
        // The stream handle was opened for this read and closed after it.
        EXPECT_EQ(cam.StreamHandle(), nullptr);
    }
}

TEST_F(Stream, FrameDataLargerThanTheBufferIsNotRead) {
    std::vector<uint8_t> buffer(1000);
    FrameRequest request;
    SetImageSize(request, 1000);
    request.buffer = buffer.data();
    // One byte too small: the size in the header is checked against the capacity before the first
    // transfer is submitted.
    request.capacity = 999;
    EXPECT_EQ(cam.ReadFrameData(&request, 1000), 0);
    EXPECT_TRUE(Transfers().empty());
    EXPECT_EQ(cam.ReadFrameData(nullptr, 1000), 0);
    // One failed chunk fails the read.
    request.capacity = 1000;
    // A script sets the outcomes of the coming transfers in order. A single entry is enough here,
    // since 1000 bytes fit in one chunk.
    driver->ScriptStream({{Kind::SubmitFails}});
    EXPECT_EQ(cam.ReadFrameData(&request, 1000), 0);
    // So does a chunk that completes short: the frame would not be whole.
    driver->ScriptStream({{Kind::Complete, 999}});
    EXPECT_EQ(cam.ReadFrameData(&request, 1000), 0);
    driver->ScriptStream({{Kind::Complete, 1000}});
    EXPECT_EQ(cam.ReadFrameData(&request, 1000), 1);
}

TEST_F(Stream, HeaderArrivingOnTheThirtiethAttemptIsTaken) {
    std::vector<StreamOutcome> script(29, StreamOutcome{Kind::SubmitFails});
    script.push_back(StreamOutcome{});
    driver->ScriptStream(script);
    FrameRequest request;
    // Failed submissions take a number as well, so the 30th transfer carries the count before the
    // read plus 29.
    const int number = driver->StreamTransfers() + 29;
    EXPECT_EQ(cam.ReadFrameHeader(&request), 1);
    // Each failed attempt writes 1 and then 0 to register 0x6C. The attempt that succeeds adds no
    // pulse, which leaves 29 of each.
    EXPECT_EQ(FpgaWrites(0x6C, 1), 29);
    EXPECT_EQ(FpgaWrites(0x6C, 0), 29);
    const auto transfers = Transfers();
    ASSERT_EQ(transfers.size(), 30u);
    EXPECT_EQ(transfers.back().outSize, 64u);
    EXPECT_EQ(request.header[0], static_cast<uint8_t>(number));
    // The header is filled with one repeated byte, so the four bytes of the word are equal. For
    // transfer number 29 (0x1D) it is 0x1D1D1D1D.
    EXPECT_EQ(request.headerWord, 0x01010101u * static_cast<uint8_t>(number));
    EXPECT_NE(cam.StreamHandle(), nullptr); // stays open after a header
}

TEST_F(Stream, HeaderGivesUpAfterThirtyAttemptsPulsingTheRecoveryRegister) {
    driver->ScriptStream(std::vector<StreamOutcome>(30, StreamOutcome{Kind::SubmitFails}));
    FrameRequest request;
    request.headerWord = 0xDEAD;
    EXPECT_EQ(cam.ReadFrameHeader(&request), 0);
    EXPECT_EQ(Transfers().size(), 30u);
    // The thirtieth failure is followed by a pulse too, although no attempt comes after it. The
    // caller's headerWord stays as it was, and the stream handle is closed, unlike after a header
    // that arrived.
    EXPECT_EQ(FpgaWrites(0x6C, 1), 30);
    EXPECT_EQ(FpgaWrites(0x6C, 0), 30);
    EXPECT_EQ(request.headerWord, 0xDEADu);
    EXPECT_EQ(cam.StreamHandle(), nullptr);
}

TEST_F(Stream, TransferLengthLimitAndPrerequisites) {
    ASSERT_EQ(cam.OpenStream(), 1);
    // The buffer really holds one byte more than the limit, so the refusal below concerns the
    // length alone. The limit itself is still accepted.
    std::vector<uint8_t> big(transport::kMaxTransferLength + 1);
    int32_t count = -1;
    EXPECT_EQ(cam.TransferTimed(cam.StreamHandle(), big.data(), transport::kMaxTransferLength + 1,
                                0x81, &count, 100),
              0);
    EXPECT_TRUE(Transfers().empty());
    EXPECT_EQ(cam.TransferTimed(cam.StreamHandle(), big.data(), transport::kMaxTransferLength, 0x81,
                                &count, 100),
              1);
    EXPECT_EQ(count, static_cast<int32_t>(transport::kMaxTransferLength));
    EXPECT_EQ(cam.TransferTimed(nullptr, big.data(), 64, 0x81, &count, 100), 0);
    cam.Release(); // frees the transfer buffer
    ASSERT_EQ(cam.OpenStream(), 1);
    EXPECT_EQ(cam.TransferTimed(cam.StreamHandle(), big.data(), 64, 0x81, &count, 100), 0);
    // Only the transfer of exactly kMaxTransferLength reached the driver. The calls with too great
    // a length, a null handle or no transfer buffer were refused before that.
    EXPECT_EQ(Transfers().size(), 1u);
}

// A transfer that outlasts its time-out still refers to the caller's buffer, so TransferTimed must
// not return until the transfer has ended. It aborts the pipe, and aborts again if the transfer is
// still running.
TEST_F(Stream, TimedOutTransferIsAbortedAndAwaited) {
    ASSERT_EQ(cam.OpenStream(), 1);
    uint8_t data[64];
    struct Case {
        const char* name;
        StreamOutcome outcome;
        int result;
        int aborts;
        int32_t count;
        uint32_t submitError;
    };
    // In the outcomes, the fourth number is the submit error and the fifth the aborts needed to
    // end a hung transfer. 997 is Windows' ERROR_IO_PENDING: the submission was accepted and is
    // still running, so it appears for transfers that later succeed as well as for those that time
    // out. A nonzero status fails the call but still reports its 30 bytes.
    const Case cases[] = {
        {"completes at once", {Kind::Complete, 10}, 1, 0, 10, 0},
        {"completes while waited for", {Kind::Pending, 20}, 1, 0, 20, 997},
        {"nonzero status, count still given", {Kind::Complete, 30, 0xC0000001}, 0, 0, 30, 0},
        {"times out, ends after the abort", {Kind::Hang}, 0, 1, 0, 997},
        {"times out, needs a second abort", {Kind::Hang, UINT32_MAX, 0, 31, 2}, 0, 2, 0, 997},
        {"submission fails: nothing to abort", {Kind::SubmitFails, 0, 0, 31}, 0, 0, 0, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver->ClearCalls();
        driver->ScriptStream({c.outcome});
        // The preset of -1 proves that the count is written in each row, as 0 where the transfer
        // failed to deliver.
        int32_t count = -1;
        EXPECT_EQ(cam.TransferTimed(cam.StreamHandle(), data, sizeof data, 0x81, &count, 100),
                  c.result);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(Aborts(), c.aborts);
        EXPECT_EQ(cam.LastSubmitError(), c.submitError);
        for (const LoggedCall& call : driver->Calls()) {
            if (call.code == transport::kIoctlAbortPipe) {
                EXPECT_EQ(call.data, std::vector<uint8_t>{0x81});
                EXPECT_TRUE(call.overlapped);
            }
        }
    }
}

TEST_F(Stream, WholeFrameArmsAndReadsEndpoint83) {
    std::vector<uint8_t> buffer(4096);
    FrameRequest request;
    request.buffer = buffer.data();
    request.capacity = 4096;
    request.wholeSize = 4096;
    EXPECT_EQ(cam.ReadWholeFrame(&request, 0), 1);
    auto calls = driver->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].record.bRequest, 0xC2); // ArmEndpoint on the stream handle
    EXPECT_TRUE(calls[0].overlapped);
    EXPECT_EQ(calls[1].record.endpointAddress, 0x83);
    EXPECT_EQ(calls[1].outSize, 4096u);
    // A short frame fails; a frame larger than the buffer is not read; a
    // time-out aborts endpoint 0x83.
    driver->ScriptStream({{Kind::Complete, 4000}});
    EXPECT_EQ(cam.ReadWholeFrame(&request, 0), 0);
    request.wholeSize = 4097;
    driver->ClearCalls();
    EXPECT_EQ(cam.ReadWholeFrame(&request, 0), 0);
    // The size check comes before the arming request, so a frame that cannot fit leaves the
    // endpoint unarmed.
    EXPECT_TRUE(driver->Calls().empty());
    request.wholeSize = 4096;
    driver->ScriptStream({{Kind::Hang}});
    EXPECT_EQ(cam.ReadWholeFrame(&request, 0), 0);
    calls = driver->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().code, transport::kIoctlAbortPipe);
    EXPECT_EQ(calls.back().data, std::vector<uint8_t>{0x83});
}

TEST_F(Stream, SyncTransferGoesThroughTheTransferBuffer) {
    ASSERT_EQ(cam.OpenStream(), 1);
    std::vector<uint8_t> data(100, 0xEE);
    uint32_t length = 0;
    // Read before the transfer, this is the number the driver will use to fill the data.
    const int number = driver->StreamTransfers();
    driver->ScriptStream({{Kind::Pending, 60}});
    EXPECT_EQ(cam.TransferSync(cam.StreamHandle(), data.data(), 100, 0x81, &length), 1);
    EXPECT_EQ(length, 60u);
    EXPECT_EQ(data[0], static_cast<uint8_t>(number));
    EXPECT_EQ(data[59], static_cast<uint8_t>(number));
    EXPECT_EQ(data[60], 0xEE); // only what arrived is copied
    const auto calls = Transfers(transport::kIoctlSendNonEp0Transfer);
    ASSERT_EQ(calls.size(), 1u);
    // The buffered form puts the record and the data in one block: 38 + 100 = 138 bytes, with the
    // data at offset 38. Only after completion are the bytes that arrived copied to the caller.
    EXPECT_EQ(calls[0].inSize, 138u);
    EXPECT_EQ(calls[0].record.endpointAddress, 0x81);
    EXPECT_EQ(calls[0].record.bufferOffset, 38u);
    EXPECT_EQ(calls[0].record.bufferLength, 100u);
    driver->ScriptStream({{Kind::Hang}});
    EXPECT_EQ(cam.TransferSync(cam.StreamHandle(), data.data(), 100, 0x81, &length), 0);
    EXPECT_EQ(Aborts(), 1);
}

} // namespace
} // namespace vexlor
