// The portable pieces of the transport: interface paths, id lists, the
// driver's record layout and codes, decoding of I/O-control buffers, and the
// libusb backend's mappings and read planning.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "transport/DriverSeam.h"
#include "transport/InterfacePath.h"
#include "transport/RequestRecord.h"
#include "transport/libusb/UsbMapping.h"

namespace vexlor {
namespace {

using namespace transport;

// Both ids are printed as four lower-case hex digits with leading zeros, so they sit at fixed
// places. In this path the vendor id starts at character 12 and the product id at 21, whatever
// port name and class follow.
TEST(InterfacePath, FormsTheWindowsPathWithIdsAtTheirOffsets) {
    std::string path =
        FormatInterfacePath(0x04B4, 0x3150, "3-1.4", platform::kCameraInterfaceClass);
    EXPECT_EQ(path, "\\\\?\\usb#vid_04b4&pid_3150#3-1.4#{328184c5-93e6-49b7-94b8-2ada13aabb39}");
    EXPECT_EQ(path.substr(kPathVendorIdOffset, 4), "04b4");
    EXPECT_EQ(path.substr(kPathProductIdOffset, 4), "3150");
    uint16_t vid = 0;
    uint16_t pid = 0;
    ASSERT_TRUE(ParsePathIds(path, &vid, &pid));
    EXPECT_EQ(vid, 0x04B4);
    EXPECT_EQ(pid, 0x3150);
    // Upper-case digits parse; short or non-hex paths do not.
    ASSERT_TRUE(ParsePathIds("\\\\?\\USB#VID_ABCD&PID_EF01#x", &vid, &pid));
    EXPECT_EQ(vid, 0xABCD);
    EXPECT_EQ(pid, 0xEF01);
    // The product id stops after two of its four digits, so the parser has to notice the end of
    // the text before reading on.
    EXPECT_FALSE(ParsePathIds("\\\\?\\usb#vid_04b4&pid_31", &vid, &pid));
    // One wrong digit in the vendor id fails the whole parse, even though the product id is well
    // formed.
    EXPECT_FALSE(ParsePathIds("\\\\?\\usb#vid_04g4&pid_3150#x", &vid, &pid));
    // The comparison ignores letter case in the ids, the prefix and the class GUID alike, so one
    // device reported in two spellings still counts as the same.
    EXPECT_TRUE(SamePath(path, "\\\\?\\USB#VID_04B4&PID_3150#3-1.4#{328184C5-93E6-49B7-94B8-"
                               "2ADA13AABB39}"));
    // Dropping a single leading backslash makes a different path; a matching tail is not enough.
    EXPECT_FALSE(SamePath(path, path.substr(1)));
}

// The second argument of ParseHexIdList is the largest number of ids accepted. The table covers
// the grammar, and the two calls after it cover that limit.
TEST(InterfacePath, HexIdLists) {
    struct Case {
        const char* text;
        std::vector<uint16_t> ids; // empty with ok false: malformed
        bool ok;
    };
    // A blank list is valid and has no ids, but a comma with nothing beside it is an error.
    // Duplicates and order are kept, an entry may carry one 0x prefix in either case, and 31500 is
    // refused because it needs more than 16 bits.
    const Case cases[] = {
        {"", {}, true},
        {"  ", {}, true},
        {"3150", {0x3150}, true},
        {"0x3150,0x3150,0x3170", {0x3150, 0x3150, 0x3170}, true},
        {" 0X04b4 , 1234 ", {0x04B4, 0x1234}, true},
        {"0", {0}, true},
        {"3150,", {}, false},
        {",3150", {}, false},
        {"31500", {}, false},
        {"0x", {}, false},
        {"3150 3170", {}, false},
        {"-1", {}, false},
        {"0x0x12", {}, false},
    };
    for (const Case& c : cases) {
        // The seed value shows both halves of the contract: success replaces the old contents
        // instead of appending to them, and failure leaves them alone.
        std::vector<uint16_t> ids{0xDEAD};
        std::string error;
        bool ok = ParseHexIdList(c.text, 8, &ids, &error);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ids, c.ids) << c.text;
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
            EXPECT_EQ(ids, std::vector<uint16_t>{0xDEAD}) << c.text; // untouched
        }
    }
    std::vector<uint16_t> ids;
    std::string error;
    // The limit is inclusive: two ids fit a limit of 2, and a third makes the whole list fail.
    EXPECT_TRUE(ParseHexIdList("1,2", 2, &ids, &error));
    EXPECT_FALSE(ParseHexIdList("1,2,3", 2, &ids, &error));
}

// The offsets describe a packed record. The 32-bit ntStatus at 14 and bufferOffset at 30 are not
// on 4-byte boundaries, so default alignment would move them. The last field starts at 34 and
// takes 4 bytes, which gives the 38-byte record the tests below count with.
TEST(DriverRecord, LayoutAndCodesAreTheDriversOwn) {
    EXPECT_EQ(offsetof(SingleTransfer, bRequest), 1u);
    EXPECT_EQ(offsetof(SingleTransfer, wValue), 2u);
    EXPECT_EQ(offsetof(SingleTransfer, wIndex), 4u);
    EXPECT_EQ(offsetof(SingleTransfer, wLength), 6u);
    EXPECT_EQ(offsetof(SingleTransfer, timeout), 8u);
    EXPECT_EQ(offsetof(SingleTransfer, endpointAddress), 13u);
    EXPECT_EQ(offsetof(SingleTransfer, ntStatus), 14u);
    EXPECT_EQ(offsetof(SingleTransfer, usbdStatus), 18u);
    EXPECT_EQ(offsetof(SingleTransfer, bufferOffset), 30u);
    EXPECT_EQ(offsetof(SingleTransfer, bufferLength), 34u);
    // CTL_CODE(FILE_DEVICE_UNKNOWN, function, method, FILE_ANY_ACCESS).
    auto ctl = [](uint32_t function, uint32_t method) {
        // The shifts bind tighter than the ors. Function 8 with method 0 gives 0x220000 | 0x20 =
        // 0x220020, and function 18 with method 3 gives 0x22004B. FILE_ANY_ACCESS is zero, so it
        // adds no term.
        return 0x22u << 16 | function << 2 | method;
    };
    EXPECT_EQ(kIoctlSendEp0ControlTransfer, ctl(8, 0));
    EXPECT_EQ(kIoctlSendNonEp0Transfer, ctl(9, 0));
    EXPECT_EQ(kIoctlResetPipe, ctl(11, 0));
    EXPECT_EQ(kIoctlResetParentPort, ctl(12, 0));
    EXPECT_EQ(kIoctlAbortPipe, ctl(17, 0));
    // This is the one code here with method 3, METHOD_NEITHER, where the input and output buffers
    // stay separate; that is why its requests are decoded differently.
    EXPECT_EQ(kIoctlSendNonEp0Direct, ctl(18, 3));
    EXPECT_EQ(kIoctlGetDeviceSpeed, ctl(19, 0));
}

// Builds a zeroed request buffer with the record at its start. The offset and length are stored
// unchecked so that callers can make malformed requests. The record goes in by memcpy because a
// byte buffer promises no alignment for it.
std::vector<uint8_t> VendorBuffer(uint8_t type, uint32_t offset, uint32_t length) {
    std::vector<uint8_t> buffer(kVendorBufferSize);
    SingleTransfer r;
    r.bmRequestType = type;
    r.bRequest = 0xB0;
    r.bufferOffset = offset;
    r.bufferLength = length;
    std::memcpy(buffer.data(), &r, sizeof r);
    return buffer;
}

TEST(DriverRecord, ControlRequestsDecodeWithinTheirBuffers) {
    // Bit 7 of 0xC0 marks a device-to-host request. The data area starts right behind the 38-byte
    // record and holds 64 bytes, so the request fills 38 + 64 = 102 bytes.
    std::vector<uint8_t> b = VendorBuffer(0xC0, 38, 64);
    ControlRequest request;
    ASSERT_TRUE(DecodeControlRequest(b.data(), 102, b.data(), 102, &request));
    EXPECT_TRUE(request.deviceToHost);
    EXPECT_EQ(request.length, 64u);
    EXPECT_EQ(request.data, b.data() + 38);
    const uint8_t reply[3] = {1, 2, 3};
    // The returned count includes the record in front of the data: 38 + 3 = 41. The reply itself
    // lands from byte 38 on.
    EXPECT_EQ(FinishControlRequest(request, true, reply, 3), 41u);
    EXPECT_EQ(b[38], 1);
    EXPECT_EQ(b[40], 3);
    SingleTransfer back;
    std::memcpy(&back, b.data(), sizeof back);
    // The braces make a copy of the field, because the check takes its arguments by reference and
    // a reference cannot bind to a packed field.
    EXPECT_EQ(uint32_t{back.ntStatus}, 0u);
    // A failed request reports zero bytes and leaves the reason in the record's status words, so
    // the caller has to look there.
    EXPECT_EQ(FinishControlRequest(request, false, nullptr, 0), 0u);
    std::memcpy(&back, b.data(), sizeof back);
    EXPECT_NE(uint32_t{back.usbdStatus}, 0u);
    // Host-to-device: the count covers the whole data area sent.
    std::vector<uint8_t> out = VendorBuffer(0x40, 38, 64);
    ASSERT_TRUE(DecodeControlRequest(out.data(), 102, out.data(), 102, &request));
    // Nothing came back, yet the count is 38 + 64 = 102, because for this direction it measures
    // what was sent.
    EXPECT_EQ(FinishControlRequest(request, true, nullptr, 0), 102u);

    struct Bad {
        const char* name;
        uint32_t offset;
        uint32_t length;
        uint32_t inSize;
        uint32_t outSize;
    };
    // Each row breaks one rule and keeps the others. In the last row 0xFFFFFFF0 + 64 wraps to 48
    // in 32 bits, which would look as if it fitted into 102, so the end of the data area cannot be
    // computed in 32 bits without a check.
    const Bad bad[] = {
        {"record cut short", 38, 64, 37, 102},
        {"data area past the input", 38, 64, 101, 102},
        {"data area past the output", 38, 64, 102, 101},
        {"data inside the record", 30, 64, 102, 102},
        {"more than a vendor request", 38, 65, 200, 200},
        {"offset that wraps", 0xFFFFFFF0u, 64, 102, 102},
    };
    for (const Bad& c : bad) {
        std::vector<uint8_t> buffer = VendorBuffer(0xC0, c.offset, c.length);
        // Gives the buffer enough real storage for the largest size the table claims, 200 bytes.
        buffer.resize(200);
        EXPECT_FALSE(
            DecodeControlRequest(buffer.data(), c.inSize, buffer.data(), c.outSize, &request))
            << c.name;
    }
}

// The direct form passes the record as input and the data as a separate output buffer. The
// buffered form keeps both in one buffer, as control requests do.
TEST(DriverRecord, StreamRequestsDecodeBothForms) {
    SingleTransfer record;
    record.endpointAddress = 0x81;
    std::vector<uint8_t> data(100);
    StreamRequest request;
    ASSERT_TRUE(
        DecodeStreamRequest(kIoctlSendNonEp0Direct, &record, 38, data.data(), 100, &request));
    EXPECT_EQ(request.endpoint, 0x81);
    EXPECT_EQ(request.data, data.data());
    EXPECT_EQ(request.length, 100u);
    // The bias is what the record adds to a reported byte count: nothing here, as the data has a
    // buffer to itself, and 38 in the buffered form below.
    EXPECT_EQ(request.countBias, 0u);
    EXPECT_FALSE(
        DecodeStreamRequest(kIoctlSendNonEp0Direct, &record, 37, data.data(), 100, &request));

    std::vector<uint8_t> buffered(38 + 64);
    record.bufferOffset = 38;
    record.bufferLength = 64;
    std::memcpy(buffered.data(), &record, sizeof record);
    ASSERT_TRUE(DecodeStreamRequest(kIoctlSendNonEp0Transfer, buffered.data(), 102, buffered.data(),
                                    102, &request));
    EXPECT_EQ(request.data, buffered.data() + 38);
    EXPECT_EQ(request.countBias, 38u);
    // One byte less than the 38 + 64 the record asks for.
    EXPECT_FALSE(DecodeStreamRequest(kIoctlSendNonEp0Transfer, buffered.data(), 101,
                                     buffered.data(), 101, &request));
    // Abort is a pipe request, so it is refused here although the buffer holds a well-formed
    // record.
    EXPECT_FALSE(DecodeStreamRequest(kIoctlAbortPipe, buffered.data(), 102, nullptr, 0, &request));
    uint8_t endpoint = 0;
    // A pipe request is just one endpoint byte; a null buffer is refused even when its stated size
    // is right.
    EXPECT_FALSE(DecodePipeRequest(nullptr, 1, &endpoint));
    uint8_t byte = 0x83;
    ASSERT_TRUE(DecodePipeRequest(&byte, 1, &endpoint));
    EXPECT_EQ(endpoint, 0x83);
}

// A missing or malformed setting falls back to vendor 0x04B4, so the backend still has an id to
// look for. Only the malformed one fills in the error text.
TEST(UsbMapping, VendorIdsAndPortNames) {
    std::string error;
    EXPECT_EQ(usb::VendorIds(nullptr, &error), std::vector<uint16_t>{0x04B4});
    EXPECT_EQ(usb::VendorIds("", &error), std::vector<uint16_t>{0x04B4});
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(usb::VendorIds("1234,0xABCD", &error), (std::vector<uint16_t>{0x1234, 0xABCD}));
    EXPECT_EQ(usb::VendorIds("12345", &error), std::vector<uint16_t>{0x04B4});
    EXPECT_FALSE(error.empty());

    const uint8_t ports[] = {1, 4, 2};
    // The bus number comes first, then a dash, then the ports along the way joined by dots. The
    // last argument says how many ports count; with none, only the bus number is left.
    EXPECT_EQ(usb::PortInstance(3, ports, 3), "3-1.4.2");
    EXPECT_EQ(usb::PortInstance(2, ports, 1), "2-1");
    EXPECT_EQ(usb::PortInstance(1, ports, 0), "1");
}

// Each outcome becomes a pair of status words, and both are zero only for success. Outcomes
// without a code of their own still need nonzero words, or a failed transfer would pass for a
// completed one.
TEST(UsbMapping, OutcomesMapToTheDriversCodes) {
    EXPECT_EQ(usb::TransferStatusWords(usb::TransferStatus::kCompleted).nt, 0u);
    EXPECT_EQ(usb::TransferStatusWords(usb::TransferStatus::kCompleted).usbd, 0u);
    EXPECT_EQ(usb::TransferStatusWords(usb::TransferStatus::kCancelled).usbd, kUsbdStatusCanceled);
    EXPECT_EQ(usb::TransferStatusWords(usb::TransferStatus::kStall).usbd, kUsbdStatusStallPid);
    EXPECT_EQ(usb::TransferStatusWords(usb::TransferStatus::kNoDevice).usbd, kUsbdStatusDeviceGone);
    for (auto s : {usb::TransferStatus::kError, usb::TransferStatus::kTimedOut,
                   usb::TransferStatus::kOverflow}) {
        EXPECT_NE(usb::TransferStatusWords(s).nt, 0u);
        EXPECT_NE(usb::TransferStatusWords(s).usbd, 0u);
    }
    EXPECT_EQ(usb::ErrorStatusWords(usb::kLibusbErrorPipe).usbd, kUsbdStatusStallPid);
    EXPECT_EQ(usb::ErrorStatusWords(usb::kLibusbErrorNoDevice).usbd, kUsbdStatusDeviceGone);
    EXPECT_NE(usb::ErrorStatusWords(usb::kLibusbErrorIo).nt, 0u);
    // A successful submit maps to the pending code, not to zero, because the transfer finishes
    // later, as an overlapped call does.
    EXPECT_EQ(usb::SubmitErrorCode(0), kErrorIoPending);
    EXPECT_EQ(usb::SubmitErrorCode(usb::kLibusbErrorNoMem), kErrorNoSystemResources);
    EXPECT_EQ(usb::SubmitErrorCode(usb::kLibusbErrorNoDevice), kErrorDeviceNotConnected);
    EXPECT_EQ(usb::SubmitErrorCode(usb::kLibusbErrorBusy), kErrorGenFailure);
    EXPECT_EQ(usb::DeviceSpeedCode(4), kDeviceSpeedSuper);
    EXPECT_EQ(usb::DeviceSpeedCode(5), kDeviceSpeedSuper);
    EXPECT_EQ(usb::DeviceSpeedCode(3), kDeviceSpeedHigh);
    // Speed values outside the known ones, below or above, give 0 instead of a guess.
    EXPECT_EQ(usb::DeviceSpeedCode(0), 0u);
    EXPECT_EQ(usb::DeviceSpeedCode(9), 0u);
}

TEST(UsbMapping, ReadsStayWithinHalfTheUsbfsBudget) {
    EXPECT_EQ(usb::ParseUsbfsBudget("16\n"), 16ull << 20);
    // Zero is a valid budget and differs from nullopt, which means the text was not a number.
    EXPECT_EQ(usb::ParseUsbfsBudget("0"), 0u);
    EXPECT_EQ(usb::ParseUsbfsBudget(""), std::nullopt);
    EXPECT_EQ(usb::ParseUsbfsBudget("sixteen"), std::nullopt);

    struct Case {
        uint32_t length;
        uint64_t budget;
    };
    // The lengths run from empty to far above the budget. With 1 MiB of budget half is 524288
    // bytes, so 3000000 bytes need at least six chunks.
    const Case cases[] = {{64, 16ull << 20},         {524288, 16ull << 20},
                          {42041856, 16ull << 20},   {67108864, 16ull << 20},
                          {67108864, 1000ull << 20}, {20000000, 0},
                          {3000000, 1ull << 20},     {0, 16ull << 20}};
    for (const Case& c : cases) {
        usb::ReadPlan plan = usb::PlanRead(c.length, c.budget);
        EXPECT_GE(plan.chunk, 1u);
        // The chunks together cover the read. The next check says one chunk fewer would not, so
        // none is superfluous; max(length, 1) lets an empty read have its single chunk.
        EXPECT_GE(static_cast<uint64_t>(plan.chunk) * plan.chunks, c.length);
        EXPECT_LT(static_cast<uint64_t>(plan.chunk) * (plan.chunks - 1), std::max(c.length, 1u));
        EXPECT_GE(plan.inFlight, 1u);
        EXPECT_LE(plan.inFlight, plan.chunks);
        // Half the budget may be in flight, so 16 MiB allows 8 MiB. A budget of zero is held to 16
        // MiB, and a very small one may still use 64 KiB.
        const uint64_t allowed = c.budget == 0 ? 16ull << 20 : c.budget / 2;
        EXPECT_LE(static_cast<uint64_t>(plan.chunk) * plan.inFlight,
                  std::max<uint64_t>(allowed, 65536))
            << c.length << " " << c.budget;
    }
    // A 512 KiB read is one transfer.
    EXPECT_EQ(usb::PlanRead(524288, 16ull << 20).chunks, 1u);
    std::string message = usb::UsbfsBudgetMessage(16ull << 20);
    EXPECT_NE(message.find("/sys/module/usbcore/parameters/usbfs_memory_mb"), std::string::npos);
    EXPECT_NE(message.find("16 MB"), std::string::npos);
}

} // namespace
} // namespace vexlor
