// The virtual camera driven through raw driver-seam calls, the way the
// controller talks to a real camera: vendor requests in 102-byte buffers,
// I2C relayed to the FPGA bank and the other devices, the stream read as a
// header plus the image in 512 KiB transfers, time-outs, aborts and
// unplugging.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "sim/SimControl.h"
#include "sim/SimScene.h"
#include "support/TestWindow.h"
#include "transport/DriverSeam.h"
#include "transport/InterfacePath.h"
#include "vexlor/VexlorSim.h"

namespace vexlor {
namespace {

using namespace transport;

// The largest single stream read these tests make. A larger image is split into pieces of this
// size and a shorter last one.
constexpr uint32_t kChunk = 524288;

// Outcome of one vendor request. The data area is copied out even when the request fails, so look
// at ok before using data.
struct VendorResult {
    bool ok = false;
    uint32_t bytes = 0;
    std::array<uint8_t, 64> data{};
};

// One vendor request in the controller's 102-byte buffer.
VendorResult Vendor(CDriverHandle& h, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                    const std::vector<uint8_t>& sent = {}) {
    // Starts as zeros, so data bytes the caller does not supply go out as 0. The layout is the
    // 38-byte record followed by 64 data bytes, 102 in all.
    std::array<uint8_t, kVendorBufferSize> buffer{};
    SingleTransfer r;
    r.bmRequestType = type;
    r.bRequest = request;
    r.wValue = value;
    r.wIndex = index;
    // wLength carries the size of the whole buffer, while bufferLength names just the 64-byte data
    // area behind the record.
    r.wLength = kVendorBufferSize;
    r.timeout = 3;
    r.bufferOffset = kSingleTransferSize;
    r.bufferLength = kVendorDataSize;
    std::memcpy(buffer.data(), &r, sizeof r);
    // The data area holds 64 bytes; a longer write is announced in wValue only.
    std::copy_n(sent.begin(), std::min<size_t>(sent.size(), kVendorDataSize),
                buffer.begin() + kSingleTransferSize);
    VendorResult out;
    // One buffer serves as input and output, so the answer of a read lands in the same data area
    // that held the bytes sent.
    out.ok = h.IoControl(kIoctlSendEp0ControlTransfer, buffer.data(), kVendorBufferSize,
                         buffer.data(), kVendorBufferSize, &out.bytes);
    std::copy_n(buffer.begin() + kSingleTransferSize, 64, out.data.begin());
    return out;
}

// The length travels in wValue and the device address in wIndex. A 65-byte write therefore
// announces 65 although 64 bytes are copied, which lets a test check that the length is refused.
VendorResult I2cWrite(CDriverHandle& h, uint8_t address, const std::vector<uint8_t>& bytes) {
    return Vendor(h, 0x40, 0x30, static_cast<uint16_t>(bytes.size()), address, bytes);
}
// Reads from the position that the preceding write selected, so callers first send the register or
// address bytes alone.
VendorResult I2cRead(CDriverHandle& h, uint8_t address, uint16_t length) {
    return Vendor(h, 0xC0, 0x31, length, address);
}
// A register write is three bytes: the register, a high byte of 0 and the value in the low byte.
bool WriteFpgaReg(CDriverHandle& h, uint8_t reg, uint8_t value) {
    return I2cWrite(h, 0x40, {reg, 0, value}).ok;
}
// Takes two requests: a one-byte write to 0x40 selects the register, then a two-byte read from
// 0x41 fetches it. The value is the second byte. Failure gives -1, which no register value from 0
// to 255 can equal.
int ReadFpgaReg(CDriverHandle& h, uint8_t reg) {
    if (!I2cWrite(h, 0x40, {reg}).ok) {
        return -1;
    }
    VendorResult r = I2cRead(h, 0x41, 2);
    return r.ok ? r.data[1] : -1;
}
// Must come before a header is read. Arming also takes the stream back to a frame boundary, so a
// frame left half read does not disturb the next one.
bool Arm(CDriverHandle& h) {
    return Vendor(h, 0x42, 0xC2, 0, 0).ok;
}

// Pipe requests take the endpoint address as a single input byte and give no output.
bool Pipe(CDriverHandle& h, uint32_t code, uint8_t endpoint) {
    uint32_t bytes = 0;
    return h.IoControl(code, &endpoint, 1, nullptr, 0, &bytes);
}

// A direct stream read in flight.
struct Read {
    // The status fields are filled in here when the read ends, so the record has to live as long
    // as the request. Members are destroyed in reverse order, so io goes first, while the record
    // still exists.
    SingleTransfer record{};
    std::unique_ptr<COverlappedIo> io;
};

// Allocates the Read on the heap so that the record keeps its address when ownership moves to the
// caller. The data buffer belongs to the caller and must stay valid until the read has ended or
// the Read is destroyed.
std::unique_ptr<Read> Submit(CDriverHandle& h, uint8_t endpoint, uint8_t* data, uint32_t length) {
    auto read = std::make_unique<Read>();
    read->record.endpointAddress = endpoint;
    read->io =
        h.SubmitIoControl(kIoctlSendNonEp0Direct, &read->record, kSingleTransferSize, data, length);
    return read;
}

// Reads one transfer, waiting at most timeoutMs; -1 when it did not
// complete in time (it is aborted then), else the byte count.
int64_t ReadTimed(CDriverHandle& h, uint8_t endpoint, uint8_t* data, uint32_t length,
                  uint32_t timeoutMs) {
    auto read = Submit(h, endpoint, data, length);
    // Pending is the answer for an accepted read. With any other code the request was not started,
    // so there is nothing to wait for or abort.
    if (read->io->SubmitError() != kErrorIoPending) {
        return -1;
    }
    if (!read->io->Wait(timeoutMs)) {
        // The abort ends the read before the caller's buffer can go out of use. An aborted read
        // has to signal completion within 50 ms and report failure, which the two checks confirm.
        Pipe(h, kIoctlAbortPipe, endpoint);
        EXPECT_TRUE(read->io->Wait(50));
        uint32_t bytes = 0;
        EXPECT_FALSE(read->io->Result(&bytes));
        return -1;
    }
    uint32_t bytes = 0;
    // Success needs all three: the request itself, the driver status and the USB status in the
    // record.
    if (!read->io->Result(&bytes) || read->record.ntStatus != 0 || read->record.usbdStatus != 0) {
        return -1;
    }
    return bytes;
}

// One frame as the controller reads it: arm, the 64-byte header, then the
// announced image bytes in 512 KiB transfers.
struct Frame {
    std::array<uint8_t, 64> header{};
    uint32_t size = 0;
    uint32_t counter = 0;
    std::vector<uint8_t> image;
    int transfers = 0;
};

bool ReadFrame(CDriverHandle& h, Frame* frame, uint32_t timeoutMs = 1000) {
    if (!Arm(h) || ReadTimed(h, 0x81, frame->header.data(), 64, timeoutMs) != 64) {
        return false;
    }
    // The header holds the image size at offset 16 and the frame counter at offset 32, four bytes
    // each. They are copied in host order, which suits a little-endian machine.
    std::memcpy(&frame->size, frame->header.data() + 16, 4);
    std::memcpy(&frame->counter, frame->header.data() + 32, 4);
    frame->image.assign(frame->size, 0);
    frame->transfers = 0;
    // Splits the image into transfers: 655,360 bytes give one of 524,288 and one of 131,072. A
    // size of 0 reads nothing and still succeeds.
    for (uint32_t done = 0; done < frame->size; done += kChunk) {
        uint32_t n = std::min(kChunk, frame->size - done);
        // A short transfer counts as failure too. The signed 64-bit result keeps -1 apart from
        // every 32-bit byte count.
        if (ReadTimed(h, 0x81, frame->image.data() + done, n, timeoutMs) != n) {
            return false;
        }
        ++frame->transfers;
    }
    return true;
}

// Averages bytes, not pixels, so it equals the brightness just for one-byte images. An empty image
// gives 0 instead of a division by zero.
double Mean(const std::vector<uint8_t>& v) {
    double sum = 0;
    for (uint8_t b : v) {
        sum += b;
    }
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

class SimCamera : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VexlorSim_Configure("3150"), 1);
        // Pacing is off so that frames come without exposure or readout delays; the pacing test
        // turns it on again.
        ASSERT_TRUE(sim::SetPacing(0, false));
        path_ = sim::Camera(0)->Path();
        handle_ = ActiveDriver()->Open(path_, true);
        ASSERT_NE(handle_, nullptr);
    }
    // Runs before the fixture's members are destroyed, so handle_ is still held when the
    // configuration is reset.
    void TearDown() override { VexlorSim_Configure(nullptr); }

    CDriverHandle& H() { return *handle_; }

    std::string path_;
    std::unique_ptr<CDriverHandle> handle_;
};

TEST_F(SimCamera, PathsAndEnumerationFollowTheList) {
    // The prefix 0x is optional, spaces around entries are allowed and a model may repeat. The
    // return value is the number of cameras.
    ASSERT_EQ(VexlorSim_Configure("0x3150,3150, 0x3170"), 3);
    EXPECT_EQ(VexlorSim_Count(), 3);
    auto set = ActiveDriver()->PresentInterfaces(platform::kCameraInterfaceClass);
    ASSERT_NE(set, nullptr);
    const char* expected[] = {
        "\\\\?\\usb#vid_04b4&pid_3150#vsim-0#{328184c5-93e6-49b7-94b8-2ada13aabb39}",
        "\\\\?\\usb#vid_04b4&pid_3150#vsim-1#{328184c5-93e6-49b7-94b8-2ada13aabb39}",
        "\\\\?\\usb#vid_04b4&pid_3170#vsim-2#{328184c5-93e6-49b7-94b8-2ada13aabb39}",
    };
    for (uint32_t i = 0; i < 3; ++i) {
        std::string path;
        ASSERT_TRUE(set->Member(i, &path));
        // The path carries the product id and the position in the list, so the two equal models
        // still have different paths.
        EXPECT_EQ(path, expected[i]);
        uint16_t vid = 0;
        uint16_t pid = 0;
        ASSERT_TRUE(ParsePathIds(path, &vid, &pid));
        EXPECT_EQ(vid, 0x04B4);
        EXPECT_EQ(pid, i < 2 ? 0x3150 : 0x3170);
    }
    std::string path;
    // Asking one past the last index returns false, which is how a caller finds the end of the
    // enumeration.
    EXPECT_FALSE(set->Member(3, &path));
    // Another class has no members; an unknown path does not open.
    platform::Guid other = platform::kCameraInterfaceClass;
    // A single flipped bit is enough to make it a different class.
    other.data1 ^= 1;
    EXPECT_FALSE(ActiveDriver()->PresentInterfaces(other)->Member(0, &path));
    EXPECT_EQ(ActiveDriver()->Open("\\\\?\\usb#vid_04b4&pid_3150#vsim-9#{x}", false), nullptr);
    // Paths compare without regard to case, as on Windows.
    std::string upper = expected[2];
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_NE(ActiveDriver()->Open(upper, false), nullptr);
}

TEST(SimSelection, MalformedListsAreRefusedAndChangeNothing) {
    ASSERT_EQ(VexlorSim_Configure("3150,3170"), 2);
    const char* malformed[] = {"31500",     "xyz",        "3150,", ",3150", "0x",
                               "3150;3170", "3150,,3170", "1234",  "0x-1",  "ffff"};
    // The count must still be 2 after each refusal, so a list is not applied in part: "3150," has
    // one good entry and still changes nothing.
    for (const char* list : malformed) {
        EXPECT_EQ(VexlorSim_Configure(list), -1) << list;
        EXPECT_EQ(VexlorSim_Count(), 2) << list;
    }
    std::string tooMany = "3150";
    // One entry plus 32 more makes 33, which is over the limit.
    for (int i = 0; i < 32; ++i) {
        tooMany += ",3150";
    }
    EXPECT_EQ(VexlorSim_Configure(tooMany.c_str()), -1);
    EXPECT_EQ(VexlorSim_Configure(" 3042 "), 1);
    // A result of 0 is not a refusal: the count drops to 0 and no simulated driver is selected,
    // where -1 would have left the old cameras in place.
    EXPECT_EQ(VexlorSim_Configure(""), 0);
    EXPECT_EQ(VexlorSim_Count(), 0);
    EXPECT_EQ(sim::SelectedDriver(), nullptr);
}

TEST(SimSelection, EnvironmentValueSelectsTheDriver) {
    EXPECT_EQ(sim::DriverForEnvironment(nullptr), nullptr);
    EXPECT_EQ(sim::DriverForEnvironment(""), nullptr);
    auto driver = sim::DriverForEnvironment("3150,0x3170");
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->Count(), 2);
    EXPECT_EQ(driver->Camera(1)->Model().productId, 0x3170);
    // A malformed list: a clear message and no cameras (not the real driver).
    ::testing::internal::CaptureStderr();
    driver = sim::DriverForEnvironment("3150,zz");
    std::string message = ::testing::internal::GetCapturedStderr();
    // A driver without cameras is returned instead of null, since null is the answer that means no
    // simulation was asked for.
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->Count(), 0);
    // The message has to name the variable and the entry that could not be read.
    EXPECT_NE(message.find("VEXLOR_SIM"), std::string::npos);
    EXPECT_NE(message.find("zz"), std::string::npos);
    std::string path;
    EXPECT_FALSE(driver->PresentInterfaces(platform::kCameraInterfaceClass)->Member(0, &path));
}

TEST(SimSelection, ReconfiguringWhileStreamingFailsTheOldHandlesCleanly) {
    ASSERT_EQ(VexlorSim_Configure("3150"), 1);
    sim::SetPacing(0, false);
    auto handle = ActiveDriver()->Open(sim::Camera(0)->Path(), true);
    ASSERT_NE(handle, nullptr);
    // Written by the configuring thread and read by the streaming loop, hence atomic.
    std::atomic<bool> done{false};
    std::thread reconfigure([&] {
        for (int i = 0; i < 20; ++i) {
            // Alternates between one and two cameras, so the stream meets replaced sets as well as
            // unplugging and replugging.
            VexlorSim_Configure(i % 2 == 0 ? "3150" : "3150,3170");
            VexlorSim_Unplug(0);
            VexlorSim_Replug(0);
        }
        done = true;
    });
    // Streams on the first camera while the sets change under it, until
    // its reads fail.
    Frame f;
    // Ends on whichever comes first, a failed read or the end of the 20 rounds, so the test does
    // not depend on how the threads are scheduled.
    while (!done.load() && ReadFrame(*handle, &f, 1000)) {
    }
    // After the join the replacements are certain to have happened, so the check that follows has
    // a definite answer.
    reconfigure.join();
    // The first camera set was replaced: its handle fails from then on.
    EXPECT_FALSE(ReadFrame(*handle, &f, 10));
    VexlorSim_Configure(nullptr);
}

TEST(SimSelection, ReplacedCamerasFailTheirOpenHandles) {
    ASSERT_EQ(VexlorSim_Configure("3150"), 1);
    // Holding the old driver keeps it alive past the change. The handle then fails because its
    // cameras were replaced, and the comparison below cannot be misled by a reused address.
    std::shared_ptr<CDriver> old = ActiveDriver();
    auto handle = old->Open(sim::Camera(0)->Path(), false);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(Vendor(*handle, 0xC0, 0xC3, 0, 0).ok);
    ASSERT_EQ(VexlorSim_Configure("3150"), 1);
    // Even the same list gives a new driver and new cameras.
    EXPECT_NE(ActiveDriver(), old);
    EXPECT_FALSE(Vendor(*handle, 0xC0, 0xC3, 0, 0).ok);
    VexlorSim_Configure(nullptr);
}

// Every request of the firmware with the byte count the driver reports (the
// record's 38 bytes included).
TEST_F(SimCamera, VendorRequestsAnswerWithTheirByteCounts) {
    // One row of the table. The expected count is the 38-byte record plus the data moved: 39 for
    // one byte, 40 for two and 102 for the full 64-byte area.
    struct Case {
        const char* name;
        uint8_t type;
        uint8_t request;
        uint16_t value;
        uint16_t index;
        std::vector<uint8_t> sent;
        uint32_t bytes;
    };
    const Case cases[] = {
        {"reset stream", 0x40, 0xC0, 0, 0, {}, 102},
        {"arm endpoint", 0x42, 0xC2, 0, 0, {}, 102},
        {"endpoint command", 0x42, 0xCC, 0, 0, {}, 102},
        {"write control byte", 0x40, 0x3C, 0, 0, {7}, 102},
        {"read control byte", 0xC0, 0x3D, 0, 0, {}, 39},
        {"info block A", 0xC0, 0xB0, 0, 0, {}, 102},
        {"info block B", 0xC0, 0xB1, 0, 0, {}, 102},
        {"ready flag", 0xC0, 0xC3, 0, 0, {}, 102},
        {"I2C write", 0x40, 0x30, 3, 0x40, {0x92, 0, 9}, 102},
        {"I2C read", 0xC0, 0x31, 2, 0x41, {}, 40},
        {"FPGA word write", 0x40, 0xD0, 1, 0x0123, {1, 2, 3, 4}, 102},
        {"FPGA word read", 0xC0, 0xD1, 0, 0x8123, {}, 102},
        {"word pair", 0x40, 0x3E, 0, 0, {0x30, 0x10, 0x12, 0x34}, 102},
        {"vendor value", 0xC0, 0x3F, 0x3010, 0, {}, 40},
    };
    // The rows run in order on one camera, and the checks after the loop read back what the write
    // rows stored, so reordering them or changing their values affects those checks.
    for (const Case& c : cases) {
        VendorResult r = Vendor(H(), c.type, c.request, c.value, c.index, c.sent);
        EXPECT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.bytes, c.bytes) << c.name;
    }
    // The 7 comes from the "write control byte" row.
    EXPECT_EQ(Vendor(H(), 0xC0, 0x3D, 0, 0).data[0], 7);
    VendorResult info = Vendor(H(), 0xC0, 0xB0, 0, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data.data()), 5), "P3150");
    EXPECT_EQ(Vendor(H(), 0xC0, 0xC3, 0, 0).data[0], 1);
    // The word was written with index 0x0123 and is read with 0x8123, the same address with the
    // top bit set.
    VendorResult word = Vendor(H(), 0xC0, 0xD1, 0, 0x8123);
    EXPECT_EQ(word.data[0], 1);
    EXPECT_EQ(word.data[1], 2);
    VendorResult pair = Vendor(H(), 0xC0, 0x3F, 0x3010, 0);
    // The row sent register 0x3010 and value 0x1234 with the high byte first. The answer comes
    // back low byte first, 0x34 then 0x12.
    EXPECT_EQ(pair.data[0] | pair.data[1] << 8, 0x1234);

    // Unknown requests, wrong directions and non-vendor types stall.
    EXPECT_FALSE(Vendor(H(), 0xC0, 0x99, 0, 0).ok);
    // Request 0xB0 exists as a read, so it is the direction alone that makes this one fail.
    EXPECT_FALSE(Vendor(H(), 0x40, 0xB0, 0, 0).ok);
    EXPECT_FALSE(Vendor(H(), 0xC0, 0xC0, 0, 0).ok);
    EXPECT_FALSE(Vendor(H(), 0x80, 0xB0, 0, 0).ok);

    uint32_t speed = 0;
    uint32_t bytes = 0;
    ASSERT_TRUE(H().IoControl(kIoctlGetDeviceSpeed, &speed, 4, &speed, 4, &bytes));
    EXPECT_EQ(speed, kDeviceSpeedSuper);
    // The second query must see the changed link speed, so the answer cannot be one kept from the
    // first.
    sim::SetLinkSpeed(0, kDeviceSpeedHigh);
    ASSERT_TRUE(H().IoControl(kIoctlGetDeviceSpeed, &speed, 4, &speed, 4, &bytes));
    EXPECT_EQ(speed, kDeviceSpeedHigh);
    EXPECT_TRUE(H().IoControl(kIoctlResetParentPort, nullptr, 0, nullptr, 0, &bytes));
    EXPECT_TRUE(Pipe(H(), kIoctlResetPipe, 0x81));
    EXPECT_FALSE(Pipe(H(), kIoctlResetPipe, 0x02));
}

TEST_F(SimCamera, VendorRequestsWithBadRecordsFail) {
    std::array<uint8_t, kVendorBufferSize> buffer{};
    SingleTransfer r;
    r.bmRequestType = 0xC0;
    r.bRequest = 0xB0;
    r.bufferOffset = kSingleTransferSize;
    r.bufferLength = kVendorDataSize;
    std::memcpy(buffer.data(), &r, sizeof r);
    uint32_t bytes = 0;
    // Buffers too small for the record or the data area it names.
    EXPECT_FALSE(
        H().IoControl(kIoctlSendEp0ControlTransfer, buffer.data(), 37, buffer.data(), 37, &bytes));
    // One byte short: the record names data from 38 to 102, and the buffer ends at 101.
    EXPECT_FALSE(H().IoControl(kIoctlSendEp0ControlTransfer, buffer.data(), 101, buffer.data(), 101,
                               &bytes));
    // Added in 32 bits, this offset plus 64 wraps round to 48, which would seem to fit in the
    // buffer. The range check must not be taken in by that.
    r.bufferOffset = 0xFFFFFFF0u;
    std::memcpy(buffer.data(), &r, sizeof r);
    EXPECT_FALSE(H().IoControl(kIoctlSendEp0ControlTransfer, buffer.data(), kVendorBufferSize,
                               buffer.data(), kVendorBufferSize, &bytes));
}

TEST_F(SimCamera, I2cReachesTheFpgaBankAndTheOtherDevices) {
    ASSERT_TRUE(WriteFpgaReg(H(), 0x92, 0x55));
    EXPECT_EQ(ReadFpgaReg(H(), 0x92), 0x55);
    // The simulator's own accessor sees the same register bank that the I2C requests reach.
    EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x92), 0x55);
    // The comma operator runs the write first, so the register is selected before the two bytes
    // are read.
    VendorResult two = (I2cWrite(H(), 0x40, {0x92}), I2cRead(H(), 0x41, 2));
    EXPECT_EQ(two.data[0], 0); // the value is in the second byte
    // Register 0x10 holds the low byte 0x20 and 0x11 the high byte 0x01.
    EXPECT_EQ(ReadFpgaReg(H(), 0x10) | ReadFpgaReg(H(), 0x11) << 8, 0x0120);
    EXPECT_EQ(ReadFpgaReg(H(), 0x16), 1);
    // Register 0x10 is the firmware's: writes do not change it.
    ASSERT_TRUE(WriteFpgaReg(H(), 0x10, 0));
    EXPECT_EQ(ReadFpgaReg(H(), 0x10), 0x20);

    // Lengths: 64 is relayed, 65 refused.
    std::vector<uint8_t> rom(64, 0xAB);
    // The first two bytes are the ROM address 0x1080, which leaves 62 bytes of 0xAB as data.
    rom[0] = 0x10;
    rom[1] = 0x80;
    EXPECT_TRUE(I2cWrite(H(), 0xA2, rom).ok);
    // Now 65 bytes, one more than the relay accepts. The read below is held to the same limit.
    rom.push_back(0);
    EXPECT_FALSE(I2cWrite(H(), 0xA2, rom).ok);
    EXPECT_FALSE(I2cRead(H(), 0xA3, 65).ok);
    // Configuration ROM with 16-bit addresses.
    ASSERT_TRUE(I2cWrite(H(), 0xA2, {0x12, 0x34, 0x5A}).ok);
    // Address 0x0034 shares its low byte with 0x1234. If the high byte were ignored, this write
    // would replace the 0x5A that is read back below.
    ASSERT_TRUE(I2cWrite(H(), 0xA2, {0x00, 0x34, 0x11}).ok);
    // Two bytes are an address without data, so this moves the read position and stores nothing.
    ASSERT_TRUE(I2cWrite(H(), 0xA2, {0x12, 0x34}).ok);
    EXPECT_EQ(I2cRead(H(), 0xA3, 1).data[0], 0x5A);
    ASSERT_TRUE(I2cWrite(H(), 0xA2, {0x10, 0x80}).ok);
    EXPECT_EQ(I2cRead(H(), 0xA3, 1).data[0], 0xAB);
    // Auxiliary device: register, value; read one byte back.
    ASSERT_TRUE(I2cWrite(H(), 0x5A, {0x07, 0x42}).ok);
    ASSERT_TRUE(I2cWrite(H(), 0x5A, {0x07}).ok);
    EXPECT_EQ(I2cRead(H(), 0x5B, 1).data[0], 0x42);
    // The sensor chip at its address: 16-bit register, 16-bit value.
    ASSERT_TRUE(I2cWrite(H(), 0x6C, {0x00, 0x00}).ok);
    // The chip sends its high byte first, 0x31 then 0x50, unlike the word answers of the vendor
    // requests.
    VendorResult chip = I2cRead(H(), 0x6D, 2);
    EXPECT_EQ(chip.data[0] << 8 | chip.data[1], 0x3150);
    // Nobody answers other addresses, nor a write to a read address.
    EXPECT_FALSE(I2cWrite(H(), 0x50, {0}).ok);
    EXPECT_FALSE(I2cWrite(H(), 0x41, {0x92}).ok);
    EXPECT_FALSE(I2cRead(H(), 0x40, 2).ok);
    EXPECT_FALSE(I2cWrite(H(), 0x40, {0x92, 0}).ok); // register without a whole value
}

TEST_F(SimCamera, StreamSendsHeaderThenImageInTheProgrammedGeometry) {
    Frame f;
    ASSERT_TRUE(ReadFrame(H(), &f));
    // 327,680 bytes, less than one 512 KiB transfer.
    EXPECT_EQ(f.size, 640u * 512u);
    EXPECT_EQ(f.transfers, 1);
    uint32_t first = f.counter;
    std::vector<uint8_t> last(f.size);
    int w = 0;
    int h = 0;
    int bpp = 0;
    // Returns the number of bytes copied, and the copy must match what came over the stream byte
    // for byte.
    ASSERT_EQ(VexlorSim_GetLastFrame(0, last.data(), static_cast<int>(last.size()), &w, &h, &bpp),
              static_cast<int>(f.size));
    EXPECT_EQ(last, f.image);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(bpp, 1);
    // A buffer that is too small gives -1. The three geometry pointers may be null.
    EXPECT_EQ(VexlorSim_GetLastFrame(0, last.data(), 100, nullptr, nullptr, nullptr), -1);

    // Two bytes per pixel: 655,360 bytes, one full 512 KiB transfer and the rest.
    ASSERT_TRUE(WriteFpgaReg(H(), 0x3C, 2));
    ASSERT_TRUE(ReadFrame(H(), &f));
    EXPECT_EQ(f.size, 655360u);
    EXPECT_EQ(f.transfers, 2);
    EXPECT_EQ(f.counter, first + 1);
    // Register 8 shows just the low byte of the frame counter.
    EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 8), static_cast<int>(f.counter & 0xFF));
    // The 8-bit picture is the high byte of the 16-bit one.
    for (size_t i = 0; i < last.size(); i += 997) {
        // Pixels are stored low byte first, so the high byte sits at 2i + 1. The step 997 shares
        // no factor with the row length 640, so the samples move across the columns instead of
        // staying in a few.
        EXPECT_EQ(f.image[2 * i + 1], last[i]) << i;
    }

    // A smaller window programmed in 0x40/0x41 (height) and 0x44/0x45 (width).
    ASSERT_TRUE(WriteFpgaReg(H(), 0x3C, 1));
    ASSERT_TRUE(WriteFpgaReg(H(), 0x44, 64));
    // Each dimension is split over two registers, low byte first. The high bytes have to be
    // cleared as well, because 640 and 512 both have bits there.
    ASSERT_TRUE(WriteFpgaReg(H(), 0x45, 0));
    ASSERT_TRUE(WriteFpgaReg(H(), 0x40, 32));
    ASSERT_TRUE(WriteFpgaReg(H(), 0x41, 0));
    ASSERT_TRUE(ReadFrame(H(), &f));
    EXPECT_EQ(f.size, 64u * 32u);
    // A transfer longer than the header ends with the header.
    ASSERT_TRUE(Arm(H()));
    std::vector<uint8_t> big(4096);
    EXPECT_EQ(ReadTimed(H(), 0x81, big.data(), 4096, 1000), 64);
    // The image is a transfer of its own: 64 x 32 pixels of one byte give 2048, although 4096 were
    // asked for.
    EXPECT_EQ(ReadTimed(H(), 0x81, big.data(), 4096, 1000), 2048);
}

TEST_F(SimCamera, PictureFollowsGainAndExposure) {
    Frame f;
    double previous = 0;
    for (int gain : {16, 32, 64}) {
        ASSERT_TRUE(WriteFpgaReg(H(), 0x92, static_cast<uint8_t>(gain)));
        ASSERT_TRUE(ReadFrame(H(), &f));
        double mean = Mean(f.image);
        // Doubling the gain should about double the mean; 1.6 leaves room for rounding and
        // clipping. The first round compares with 0 and so just needs a picture that is not black.
        EXPECT_GT(mean, previous * 1.6) << gain;
        previous = mean;
    }
    // These bounds keep the brightest step well away from black and from saturation, where the
    // halving check below would lose its meaning.
    EXPECT_GT(previous, 60);
    EXPECT_LT(previous, 160);
    // Half the exposure (raw 31250) halves the picture, and the scene has detail.
    ASSERT_TRUE(WriteFpgaReg(H(), 0xE2, 0x12));
    // With the low byte 0x12 in 0xE2, this makes 0x7A12, which is 31250.
    ASSERT_TRUE(WriteFpgaReg(H(), 0xE3, 0x7A));
    Frame half;
    ASSERT_TRUE(ReadFrame(H(), &half));
    EXPECT_NEAR(Mean(half.image), previous / 2, previous * 0.05);
    EXPECT_GT(*std::max_element(f.image.begin(), f.image.end()) -
                  *std::min_element(f.image.begin(), f.image.end()),
              150);
    // Gain 0 leaves only the column pattern that internal correction
    // (0x90 = 15) removes.
    ASSERT_TRUE(WriteFpgaReg(H(), 0x92, 0));
    ASSERT_TRUE(ReadFrame(H(), &f));
    EXPECT_GT(Mean(f.image), 0);
    ASSERT_TRUE(WriteFpgaReg(H(), 0x90, 15));
    ASSERT_TRUE(ReadFrame(H(), &f));
    EXPECT_EQ(Mean(f.image), 0);
}

TEST_F(SimCamera, StallTimesOutAndAbortEndsThePendingRead) {
    ASSERT_EQ(VexlorSim_SetFault(0, "stall"), 1);
    ASSERT_TRUE(Arm(H()));
    std::array<uint8_t, 64> header{};
    auto read = Submit(H(), 0x81, header.data(), 64);
    ASSERT_EQ(read->io->SubmitError(), kErrorIoPending);
    EXPECT_FALSE(read->io->Wait(100));
    // Starts at 1 so that the 0 expected after the abort is shown to have been written.
    uint32_t bytes = 1;
    EXPECT_FALSE(read->io->Result(&bytes));
    // The abort comes on a handle of its own, as the controller sends it.
    auto other = ActiveDriver()->Open(path_, true);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(Pipe(*other, kIoctlAbortPipe, 0x81));
    EXPECT_TRUE(read->io->Wait(50));
    EXPECT_FALSE(read->io->Result(&bytes));
    EXPECT_EQ(bytes, 0u);
    // The braces copy the field out of the 38-byte record first, because the macro takes its
    // arguments by reference.
    EXPECT_EQ(uint32_t{read->record.ntStatus}, kNtStatusCancelled);
    EXPECT_NE(uint32_t{read->record.usbdStatus}, 0u);
    // The completion is reported once, like an auto-reset event.
    EXPECT_FALSE(read->io->Wait(0));

    // A pending read whose owner gives up is cancelled with it: nothing is
    // written into its buffer afterwards.
    {
        auto buffer = std::make_unique<std::array<uint8_t, 64>>();
        auto abandoned = Submit(H(), 0x81, buffer->data(), 64);
        EXPECT_FALSE(abandoned->io->Wait(10));
        // Destroyed while the buffer still exists. The buffer is freed at the closing brace, so
        // cancelling later would leave the read pointing at freed memory.
        abandoned.reset();
    }
    ASSERT_EQ(VexlorSim_SetFault(0, "none"), 1);
    Frame f;
    ASSERT_TRUE(ReadFrame(H(), &f));
    EXPECT_EQ(f.size, 327680u);
}

TEST_F(SimCamera, FaultsDropCorruptAndAreChecked) {
    Frame f;
    ASSERT_TRUE(ReadFrame(H(), &f));
    const uint32_t first = f.counter;
    ASSERT_EQ(VexlorSim_SetFault(0, "drop:2"), 1);
    ASSERT_TRUE(ReadFrame(H(), &f));
    // The two dropped frames still use up counter values, first + 1 and first + 2, so the next one
    // received is first + 3.
    EXPECT_EQ(f.counter, first + 3);
    ASSERT_EQ(VexlorSim_SetFault(0, "corrupt:1"), 1);
    ASSERT_TRUE(Arm(H()));
    std::array<uint8_t, 64> header{};
    ASSERT_EQ(ReadTimed(H(), 0x81, header.data(), 64, 1000), 64);
    uint32_t announced = 0;
    std::memcpy(&announced, header.data() + 16, 4);
    // The damaged header announces 1 MiB more than the 327,680 bytes of the image. Only the header
    // is read here, and the image is left waiting.
    EXPECT_EQ(announced, 327680u + 1048576u);
    // Arming again starts at a frame boundary; the next header is right.
    ASSERT_TRUE(ReadFrame(H(), &f));
    EXPECT_EQ(f.size, 327680u);
    ASSERT_EQ(VexlorSim_SetFault(0, "slow:1"), 1);
    ASSERT_TRUE(ReadFrame(H(), &f));
    // The number must be present, numeric and not negative, "stall" takes none, and names are
    // case-sensitive.
    for (const char* bad : {"", "drop", "drop:", "drop:x", "slow:-1", "stall:1", "Stall"}) {
        EXPECT_EQ(VexlorSim_SetFault(0, bad), 0) << bad;
    }
    EXPECT_EQ(VexlorSim_SetFault(0, nullptr), 0);
    EXPECT_EQ(VexlorSim_SetFault(5, "none"), 0);
}

// Hot pixels: full scale at their fixed places and nowhere else, in the still
// and in the moving scene, gone again with "hot:0".
TEST_F(SimCamera, HotPixelsStayWhereTheyAre) {
    constexpr uint32_t kHot = 40;
    constexpr int32_t kW = 640;
    constexpr int32_t kH = 512;
    std::vector<size_t> places;
    for (uint32_t i = 0; i < kHot; ++i) {
        int32_t x = 0;
        int32_t y = 0;
        ASSERT_TRUE(sim::CSceneRenderer::HotPixelAt(i, kW, kH, &x, &y));
        // The fixed places keep clear of the outermost rows and columns: x runs from 1 to 638 and
        // y from 1 to 510.
        ASSERT_TRUE(x >= 1 && x <= kW - 2 && y >= 1 && y <= kH - 2) << x << "," << y;
        places.push_back(static_cast<size_t>(y) * kW + static_cast<size_t>(x));
    }
    // Paints full scale at the known places of the clean image and compares whole images, so a
    // missing hot pixel and a stray one both fail. With two bytes per pixel, place n starts at
    // byte 2n.
    auto onlyHotDiffer = [&](const std::vector<uint8_t>& clean, const std::vector<uint8_t>& hot,
                             size_t pixelBytes) {
        std::vector<uint8_t> expected = clean;
        for (size_t at : places) {
            std::memset(expected.data() + at * pixelBytes, 0xFF, pixelBytes);
        }
        return expected == hot;
    };
    Frame clean;
    // The still scene gives the same picture each time, so this frame can serve as the reference
    // for the later ones.
    ASSERT_TRUE(ReadFrame(H(), &clean));
    ASSERT_EQ(VexlorSim_SetFault(0, "hot:40"), 1);
    Frame hot;
    ASSERT_TRUE(ReadFrame(H(), &hot));
    EXPECT_TRUE(onlyHotDiffer(clean.image, hot.image, 1));
    ASSERT_EQ(VexlorSim_SetFault(0, "hot:0"), 1);
    ASSERT_TRUE(ReadFrame(H(), &hot));
    EXPECT_EQ(hot.image, clean.image);

    // The moving scene: the picture moves, the hot pixels do not.
    sim::CSceneRenderer renderer;
    const sim::FrameGeometry g{kW, kH, 2};
    for (uint64_t frame : {1u, 7u}) {
        const std::vector<uint8_t> moved = *renderer.Render(g, {}, frame, true);
        // The same frame number is rendered twice, so the motion is equal in both and the hot
        // pixels are the one difference. Both images are copied out and can be compared side by
        // side.
        const std::vector<uint8_t> withHot = *renderer.Render(g, {}, frame, true, kHot);
        EXPECT_TRUE(onlyHotDiffer(moved, withHot, 2)) << frame;
    }
}

TEST_F(SimCamera, TriggerModeSendsOneFramePerPulse) {
    // Register 0x24 set to 1 stops free running; from here a frame needs a pulse.
    ASSERT_TRUE(WriteFpgaReg(H(), 0x24, 1));
    const int counter = VexlorSim_ReadFpgaRegister(0, 8);
    Frame f;
    // The time-out aborts the read, so no read is left pending that could take the frame of the
    // pulse below.
    EXPECT_FALSE(ReadFrame(H(), &f, 50));
    EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 8), counter);
    ASSERT_EQ(VexlorSim_Trigger(0), 1);
    // The counter moves with the pulse itself, before anything is read. The mask covers the wrap
    // from 255 to 0.
    EXPECT_EQ(ReadFpgaReg(H(), 8), (counter + 1) & 0xFF);
    ASSERT_TRUE(ReadFrame(H(), &f));
    EXPECT_EQ(f.counter & 0xFF, static_cast<uint32_t>(counter + 1) & 0xFF);
    // One pulse is used up by one frame, so the next read times out again.
    EXPECT_FALSE(ReadFrame(H(), &f, 50));
    // Back to free run.
    ASSERT_TRUE(WriteFpgaReg(H(), 0x24, 0));
    EXPECT_TRUE(ReadFrame(H(), &f));
    EXPECT_EQ(VexlorSim_Trigger(7), 0);
}

TEST_F(SimCamera, PacedFreeRunTakesExposurePlusReadout) {
    ASSERT_TRUE(sim::SetPacing(0, true));
    // Raw exposure 31249: 5 ms, plus 327,680 bytes at 400 MB/s.
    ASSERT_TRUE(WriteFpgaReg(H(), 0xE2, 0x11));
    // Together with the 0x11 above this is 0x7A11, which is 31249.
    ASSERT_TRUE(WriteFpgaReg(H(), 0xE3, 0x7A));
    Frame a;
    Frame b;
    ASSERT_TRUE(ReadFrame(H(), &a));
    ASSERT_TRUE(ReadFrame(H(), &b));
    // The header carries a 64-bit time stamp in microseconds at offset 40.
    auto stamp = [](const Frame& f) {
        uint64_t us = 0;
        std::memcpy(&us, f.header.data() + 40, 8);
        return us;
    };
    // Compares with the 5 ms of exposure alone. The readout, about 0.8 ms for 327,680 bytes at 400
    // MB/s, is left as a margin.
    EXPECT_GE(stamp(b) - stamp(a), 5000u);
    // The camera runs on between the two reads, so more than one frame may have passed.
    EXPECT_GE(b.counter, a.counter + 1);
}

TEST_F(SimCamera, UnplugFailsEverythingAndReplugComesBackOnThePath) {
#ifndef _WIN32
    test::TestWindow window;
    ASSERT_TRUE(platform::RegisterDeviceInterfaceNotification(window.Handle(),
                                                              platform::kCameraInterfaceClass));
#endif
    // A value other than the power-up one, so that the read after replugging shows whether the
    // registers were reset.
    ASSERT_TRUE(WriteFpgaReg(H(), 0x92, 99));
    // The stall keeps the read below pending, so that unplugging is what ends it.
    ASSERT_EQ(VexlorSim_SetFault(0, "stall"), 1);
    ASSERT_TRUE(Arm(H()));
    std::array<uint8_t, 64> header{};
    auto pending = Submit(H(), 0x81, header.data(), 64);
    EXPECT_FALSE(pending->io->Wait(10));

    ASSERT_EQ(VexlorSim_Unplug(0), 1);
    // A second unplug changes nothing and returns 0; replugging a present camera does the same
    // below.
    EXPECT_EQ(VexlorSim_Unplug(0), 0);
    EXPECT_TRUE(pending->io->Wait(1000)); // the read fails at once
    uint32_t bytes = 0;
    EXPECT_FALSE(pending->io->Result(&bytes));
    EXPECT_EQ(uint32_t{pending->record.usbdStatus}, kUsbdStatusDeviceGone);
    EXPECT_FALSE(Vendor(H(), 0xC0, 0xC3, 0, 0).ok);
    EXPECT_EQ(ActiveDriver()->Open(path_, false), nullptr);
    std::string path;
    EXPECT_FALSE(
        ActiveDriver()->PresentInterfaces(platform::kCameraInterfaceClass)->Member(0, &path));
    auto late = Submit(H(), 0x81, header.data(), 64);
    // With the camera gone the read is refused when it is submitted, whereas the earlier one was
    // accepted and failed afterwards.
    EXPECT_EQ(late->io->SubmitError(), kErrorDeviceNotConnected);

    ASSERT_EQ(VexlorSim_Replug(0), 1);
    EXPECT_EQ(VexlorSim_Replug(0), 0);
    EXPECT_FALSE(Vendor(H(), 0xC0, 0xC3, 0, 0).ok); // the old handle stays dead
    auto fresh = ActiveDriver()->Open(path_, true);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(ReadFpgaReg(*fresh, 0x92), 64); // power-up state
    // Cleared before streaming, so that the stall set above cannot hold up the frame.
    ASSERT_EQ(VexlorSim_SetFault(0, "none"), 1);
    Frame f;
    EXPECT_TRUE(ReadFrame(*fresh, &f));
#ifndef _WIN32
    test::PostedMessage m;
    ASSERT_TRUE(window.Next(m, 1000));
    EXPECT_EQ(m.message, platform::kWmDeviceChange);
    EXPECT_EQ(m.wParam, platform::kDbtDeviceRemoveComplete);
    // The arrival has to be the very next message, which also shows that the refused second unplug
    // posted none.
    ASSERT_TRUE(window.Next(m, 1000));
    EXPECT_EQ(m.wParam, platform::kDbtDeviceArrival);
#endif
}

TEST(SimP3042, WholeFramesOnEndpoint83AndSensorWordPath) {
    ASSERT_EQ(VexlorSim_Configure("3042"), 1);
    sim::SetPacing(0, false);
    auto h = ActiveDriver()->Open(sim::Camera(0)->Path(), true);
    ASSERT_NE(h, nullptr);
    VendorResult chip = Vendor(*h, 0xC0, 0x3F, 0x0000, 0);
    // This request gives the low byte first, 0x01 then 0x2C; over I2C the same id comes high byte
    // first.
    EXPECT_EQ(chip.data[0] | chip.data[1] << 8, 0x2C01);
    // No FPGA bank on I2C; the sensor answers on 0x20.
    EXPECT_FALSE(I2cWrite(*h, 0x40, {0x92, 0, 1}).ok);
    // Without an FPGA bank the accessor returns -1, which is not a possible register value.
    EXPECT_EQ(VexlorSim_ReadFpgaRegister(0, 0x92), -1);
    ASSERT_TRUE(I2cWrite(*h, 0x20, {0x00, 0x00}).ok);
    VendorResult id = I2cRead(*h, 0x21, 2);
    EXPECT_EQ(id.data[0] << 8 | id.data[1], 0x2C01);
    // Output size 96 x 40 through the word-pair request, two bytes per pixel.
    ASSERT_TRUE(Vendor(*h, 0x40, 0x3E, 0, 0, {0x03, 0x4C, 0, 96}).ok);
    // Each word pair is a 16-bit register and a 16-bit value, high byte first: 0x034C takes the
    // width 96 and 0x034E the height 40.
    ASSERT_TRUE(Vendor(*h, 0x40, 0x3E, 0, 0, {0x03, 0x4E, 0, 40}).ok);
    ASSERT_TRUE(Vendor(*h, 0x40, 0x3C, 0, 0, {1}).ok);
    ASSERT_TRUE(Arm(*h));
    std::vector<uint8_t> frame(96 * 40 * 2);
    // The first read after arming already returns the image, 96 x 40 x 2 = 7680 bytes, with no
    // header before it.
    EXPECT_EQ(ReadTimed(*h, 0x83, frame.data(), static_cast<uint32_t>(frame.size()), 1000),
              static_cast<int64_t>(frame.size()));
    std::vector<uint8_t> last(frame.size());
    int w = 0;
    int ht = 0;
    int bpp = 0;
    EXPECT_EQ(VexlorSim_GetLastFrame(0, last.data(), static_cast<int>(last.size()), &w, &ht, &bpp),
              static_cast<int>(frame.size()));
    EXPECT_EQ(last, frame);
    EXPECT_EQ(bpp, 2);
    std::array<uint8_t, 64> header{};
    EXPECT_EQ(ReadTimed(*h, 0x81, header.data(), 64, 30), -1); // nothing on 0x81
    VexlorSim_Configure(nullptr);
}

TEST(SimP3170, SmallGeometry) {
    ASSERT_EQ(VexlorSim_Configure("3170"), 1);
    sim::SetPacing(0, false);
    auto h = ActiveDriver()->Open(sim::Camera(0)->Path(), true);
    ASSERT_NE(h, nullptr);
    Frame f;
    ASSERT_TRUE(ReadFrame(*h, &f));
    EXPECT_EQ(f.size, 320u * 256u);
    VexlorSim_Configure(nullptr);
}

TEST_F(SimCamera, RequestLogKeepsTheWireBytes) {
    // Drops whatever set-up logged, so that entry 0 is the register write that follows.
    sim::ClearRequestLog(0);
    ASSERT_TRUE(WriteFpgaReg(H(), 0x92, 0x21));
    Frame f;
    ASSERT_TRUE(ReadFrame(H(), &f));
    std::vector<sim::LoggedRequest> log = sim::RequestLog(0);
    // Four entries at least: the register write, the arm request, the header read and the image
    // read.
    ASSERT_GE(log.size(), 4u);
    const sim::LoggedRequest& w = log[0];
    EXPECT_EQ(w.code, kIoctlSendEp0ControlTransfer);
    EXPECT_EQ(uint32_t{w.record.bRequest}, 0x30u);
    EXPECT_EQ(uint32_t{w.record.wValue}, 3u);
    EXPECT_EQ(uint32_t{w.record.wIndex}, 0x40u);
    // The whole 64-byte data area is sent each time; wValue alone tells that 3 bytes of it count.
    EXPECT_EQ(w.sentSize, 64u);
    EXPECT_EQ(w.sent[0], 0x92);
    EXPECT_EQ(w.sent[2], 0x21);
    EXPECT_EQ(w.bytesReturned, 102u);
    EXPECT_EQ(uint32_t{log[1].record.bRequest}, 0xC2u);
    EXPECT_EQ(log[2].code, kIoctlSendNonEp0Direct);
    EXPECT_EQ(uint32_t{log[2].record.endpointAddress}, 0x81u);
    EXPECT_EQ(log[2].length, 64u);
    // The direct form passes its data in a separate buffer, so the count leaves out the 38-byte
    // record.
    EXPECT_EQ(log[2].bytesReturned, 64u);
}

TEST_F(SimCamera, BufferedAndSynchronousTransfers) {
    // The buffered form: record and data in one buffer; the count includes the record.
    std::vector<uint8_t> buffer(kSingleTransferSize + 64);
    SingleTransfer r;
    r.endpointAddress = 0x81;
    // Tells the driver where the data area begins, directly behind the record in the same buffer.
    r.bufferOffset = kSingleTransferSize;
    r.bufferLength = 64;
    std::memcpy(buffer.data(), &r, sizeof r);
    ASSERT_TRUE(Arm(H()));
    auto io = H().SubmitIoControl(kIoctlSendNonEp0Transfer, buffer.data(),
                                  static_cast<uint32_t>(buffer.size()), buffer.data(),
                                  static_cast<uint32_t>(buffer.size()));
    ASSERT_TRUE(io->Wait(1000));
    uint32_t bytes = 0;
    ASSERT_TRUE(io->Result(&bytes));
    EXPECT_EQ(bytes, kSingleTransferSize + 64);
    uint32_t size = 0;
    // The header now lies behind the record, so its size field is at 38 + 16 = 54.
    std::memcpy(&size, buffer.data() + kSingleTransferSize + 16, 4);
    EXPECT_EQ(size, 327680u);
    // A synchronous read on a handle without overlapped I/O.
    auto plain = ActiveDriver()->Open(path_, false);
    std::vector<uint8_t> image(size);
    SingleTransfer direct;
    direct.endpointAddress = 0x81;
    // The header was taken through the other handle and this read gets the image that follows it,
    // so the position in the stream belongs to the camera and not to a handle.
    ASSERT_TRUE(plain->IoControl(kIoctlSendNonEp0Direct, &direct, kSingleTransferSize, image.data(),
                                 size, &bytes));
    EXPECT_EQ(bytes, size);
    // No such endpoint.
    direct.endpointAddress = 0x82;
    auto bad =
        H().SubmitIoControl(kIoctlSendNonEp0Direct, &direct, kSingleTransferSize, image.data(), 64);
    // A wrong endpoint is rejected when the read is submitted, so there is no completion to wait
    // for.
    EXPECT_EQ(bad->SubmitError(), kErrorInvalidParameter);
}

TEST_F(SimCamera, ConcurrentStreamingAndRegisterTraffic) {
    std::atomic<bool> stop{false};
    std::thread registers([&] {
        // The thread opens a handle of its own, as a second user of the same camera.
        auto h = ActiveDriver()->Open(path_, false);
        uint8_t gain = 0;
        while (!stop.load()) {
            // The 8-bit gain wraps from 255 to 0, so the loop can run for as long as the streaming
            // takes.
            WriteFpgaReg(*h, 0x92, gain++);
            VexlorSim_ReadFpgaRegister(0, 8);
        }
    });
    Frame f;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(ReadFrame(H(), &f));
        // Checks the size and not the picture, because the gain may change at any moment during
        // the stream.
        EXPECT_EQ(f.size, 327680u);
    }
    // Set before the join, as the register loop has no other way to end.
    stop = true;
    registers.join();
}

} // namespace
} // namespace vexlor
