// A recording driver for controller and device-table tests: a set of
// interface paths that can be plugged and unplugged, a camera behind each
// with an FPGA register bank on I2C 0x40/0x41, and scripted outcomes for
// stream transfers. Every I/O-control call is logged with its record.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/DriverSeam.h"

namespace vexlor::test {

// The fields of a request's record, unpacked so tests can compare them.
struct RecordFields {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    uint32_t timeout = 0;
    uint8_t endpointAddress = 0;
    uint32_t bufferOffset = 0;
    uint32_t bufferLength = 0;
};

RecordFields Unpack(const transport::SingleTransfer& record);

struct LoggedCall {
    uint32_t code = 0;
    std::string path;
    bool overlapped = false; // made on an overlapped (stream) handle
    RecordFields record;
    std::vector<uint8_t> data; // the vendor data area, or the input bytes
    uint32_t inSize = 0;
    uint32_t outSize = 0;
};

// What a stream transfer (direct or buffered) does.
struct StreamOutcome {
    enum class Kind {
        Complete,    // completes at once with `bytes` bytes
        Pending,     // pending, completed by the first wait
        Hang,        // pending until `abortsNeeded` aborts have been sent
        SubmitFails, // the call fails at once with `error`
    };
    Kind kind = Kind::Complete;
    uint32_t bytes = UINT32_MAX; // UINT32_MAX: the whole requested length
    uint32_t ntStatus = 0;
    uint32_t error = 31;
    int abortsNeeded = 1;
};

// A path in the form device discovery reads ids from.
std::string UsbPath(uint16_t vendorId, uint16_t productId, const std::string& instance);

class FakeDriver : public transport::CDriver {
public:
    // Adds the path as a member of the interface class (present).
    void Plug(const std::string& path);
    // Keeps the member but makes it absent.
    void Unplug(const std::string& path);

    std::unique_ptr<transport::CInterfaceSet>
    PresentInterfaces(const platform::Guid& interfaceClass) override;
    std::unique_ptr<transport::CDriverHandle> Open(const std::string& path,
                                                   bool overlapped) override;

    // Calls logged so far (opens are not logged).
    std::vector<LoggedCall> Calls();
    void ClearCalls();
    // Vendor requests among the logged calls.
    std::vector<LoggedCall> VendorCalls();

    void SetFpgaRegister(uint8_t reg, uint8_t value);
    uint8_t FpgaRegister(uint8_t reg);
    // Data bytes the next vendor replies carry (default 64).
    void SetReplyDataBytes(uint32_t bytes);
    // Outcomes of the next stream transfers, in order; afterwards they
    // complete at once.
    void ScriptStream(std::vector<StreamOutcome> outcomes);
    // Stream transfers submitted so far. Transfer n fills its data with the
    // byte n & 0xFF.
    int StreamTransfers();

    // Members of the class, present or not.
    std::vector<std::string> members;

private:
    friend class FakeHandle;
    friend class FakeIo;
    bool Vendor(uint8_t* buffer, uint32_t* bytes);

    std::mutex lock_;
    std::map<std::string, bool> present_;
    std::vector<LoggedCall> calls_;
    uint8_t fpga_[256] = {};
    uint8_t fpgaAddress_ = 0;
    uint32_t replyDataBytes_ = 64;
    std::deque<StreamOutcome> script_;
    int streamTransfers_ = 0;
    int aborts_ = 0;
};

} // namespace vexlor::test
