/*
 * Simulates a driver in memory, so that transfers, timeouts and aborts can be tested without a
 * device. FakeHandle logs each I/O-control call and answers it: synchronous vendor requests go to
 * FakeDriver::Vendor and its registers, while overlapped transfers take the next script entry and
 * become a FakeIo that plays it out. Handles and calls keep a reference to the driver, so it must
 * outlive them. They share its state under lock_, which is not recursive: Log and Vendor expect
 * the caller to hold it, whereas the FakeIo constructor takes it itself.
 */
#include "support/FakeDriver.h"

#include "transport/CPathList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vexlor::test {

using transport::SingleTransfer;

std::string UsbPath(uint16_t vendorId, uint16_t productId, const std::string& instance) {
    char text[64];
    // Ids are padded to four lower-case hex digits: 0x12A and 0x7 give vid_012a&pid_0007.
    std::snprintf(text, sizeof text, "\\\\?\\usb#vid_%04x&pid_%04x#", vendorId, productId);
    return text + instance + "#{328184c5-93e6-49b7-94b8-2ada13aabb39}";
}

RecordFields Unpack(const SingleTransfer& r) {
    return {r.bmRequestType, r.bRequest,        r.wValue,       r.wIndex,      r.wLength,
            r.timeout,       r.endpointAddress, r.bufferOffset, r.bufferLength};
}

// One overlapped call of the fake.
class FakeIo final : public transport::COverlappedIo {
public:
    FakeIo(FakeDriver& driver, StreamOutcome outcome, uint8_t* data, uint32_t capacity,
           SingleTransfer* record, int number)
        : driver_(driver), outcome_(outcome), data_(data), capacity_(capacity), record_(record),
          number_(number) {
        std::lock_guard<std::mutex> guard(driver_.lock_);
        // The driver's abort count only grows, so this snapshot lets Wait count just the aborts
        // sent after this call was submitted.
        abortsAtSubmit_ = driver_.aborts_;
        if (outcome_.kind == StreamOutcome::Kind::Complete) {
            Complete(false);
        }
    }

    uint32_t SubmitError() const override {
        switch (outcome_.kind) {
        case StreamOutcome::Kind::Complete:
            return transport::kErrorSuccess;
        case StreamOutcome::Kind::SubmitFails:
            return outcome_.error;
        // Pending and Hang both report a pending submission, and keep doing so after completion,
        // since this describes the submission and not the result.
        default:
            return transport::kErrorIoPending;
        }
    }

    // Never sleeps: the outcome kind, the abort count and the timeout value decide the answer at
    // once. A false return for a hanging transfer leaves it open, so the caller can abort and wait
    // again.
    bool Wait(uint32_t timeoutMs) override {
        if (outcome_.kind == StreamOutcome::Kind::SubmitFails) {
            return false;
        }
        if (done_) {
            return true;
        }
        if (outcome_.kind == StreamOutcome::Kind::Pending) {
            Complete(false);
            return true;
        }
        int aborts;
        {
            std::lock_guard<std::mutex> guard(driver_.lock_);
            // With a snapshot of 3 and abortsNeeded of 2, the transfer ends as cancelled once the
            // driver's count reaches 5.
            aborts = driver_.aborts_ - abortsAtSubmit_;
        }
        // A wait without limit ends here too, so a faulty test cannot hang.
        if (aborts >= outcome_.abortsNeeded || timeoutMs == transport::kInfinite) {
            Complete(true);
            return true;
        }
        return false;
    }

    bool Result(uint32_t* bytes) override {
        // Before completion the caller's count is left untouched; after a cancellation it is set
        // to 0 and the result is still false.
        if (!done_) {
            return false;
        }
        *bytes = count_;
        return !cancelled_;
    }

private:
    void Complete(bool cancelled) {
        done_ = true;
        cancelled_ = cancelled;
        if (cancelled) {
            count_ = 0;
            return;
        }
        // The default of UINT32_MAX bytes shrinks to the capacity here, which is how a script
        // entry asks for a full transfer.
        const uint32_t n = std::min(outcome_.bytes, capacity_);
        if (data_ != nullptr) {
            // Transfer 258 fills its data with 2, so a test can tell from the content which
            // transfer filled a buffer.
            std::memset(data_, number_ & 0xFF, n);
        }
        count_ = n;
        if (record_ != nullptr) {
            // The status goes into the caller's own record, which must therefore stay alive until
            // completion. A cancelled transfer leaves it unchanged.
            record_->ntStatus = outcome_.ntStatus;
        }
    }

    FakeDriver& driver_;
    StreamOutcome outcome_;
    uint8_t* data_;
    uint32_t capacity_;
    SingleTransfer* record_;
    int number_;
    int abortsAtSubmit_ = 0;
    bool done_ = false;
    bool cancelled_ = false;
    uint32_t count_ = 0;
};

// Holds the path and looks up its presence on each synchronous call, so unplugging makes an
// already open handle fail and plugging the path in again revives it.
class FakeHandle final : public transport::CDriverHandle {
public:
    FakeHandle(FakeDriver& driver, std::string path, bool overlapped)
        : driver_(driver), path_(std::move(path)), overlapped_(overlapped) {}

    bool IoControl(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                   uint32_t* bytesReturned) override {
        std::lock_guard<std::mutex> guard(driver_.lock_);
        // Logging comes first, so calls on an absent path are recorded too, and vendor data is
        // captured before Vendor writes its reply into the same buffer.
        Log(code, in, inSize, outSize);
        *bytesReturned = 0;
        if (!driver_.present_[path_]) {
            return false;
        }
        if (code == transport::kIoctlSendEp0ControlTransfer) {
            // A vendor buffer of any other size fails without reaching the registers, and the
            // returned count stays 0.
            return inSize == transport::kVendorBufferSize &&
                   driver_.Vendor(static_cast<uint8_t*>(in), bytesReturned);
        }
        if (code == transport::kIoctlGetDeviceSpeed && outSize >= 4) {
            const uint32_t speed = transport::kDeviceSpeedSuper;
            std::memcpy(out, &speed, 4);
            *bytesReturned = 4;
        }
        // Codes without special handling succeed with 0 bytes returned.
        return true;
    }

    std::unique_ptr<transport::COverlappedIo> SubmitIoControl(uint32_t code, void* in,
                                                              uint32_t inSize, void* out,
                                                              uint32_t outSize) override {
        // Stays at its defaults when the script is empty, meaning immediate completion with the
        // full length.
        StreamOutcome outcome;
        int number = 0;
        {
            std::lock_guard<std::mutex> guard(driver_.lock_);
            Log(code, in, inSize, outSize);
            // Aborts only raise the count that hanging transfers watch. They use up no script
            // entry and no transfer number, so a test's script lists transfers alone.
            if (code == transport::kIoctlAbortPipe) {
                ++driver_.aborts_;
            } else if (!driver_.script_.empty()) {
                outcome = driver_.script_.front();
                driver_.script_.pop_front();
            }
            if (code != transport::kIoctlAbortPipe) {
                number = driver_.streamTransfers_++;
            }
        }
        // From here on lock_ is released, because the FakeIo constructor locks it and would
        // deadlock otherwise. The abort itself completes at once with 0 bytes.
        if (code == transport::kIoctlAbortPipe) {
            return std::make_unique<FakeIo>(driver_, StreamOutcome{}, nullptr, 0, nullptr, 0);
        }
        auto* record = static_cast<SingleTransfer*>(in);
        if (code == transport::kIoctlSendNonEp0Transfer) {
            // Buffered: the data follows the record in the same buffer; the
            // count includes the record.
            auto* buffer = static_cast<uint8_t*>(out);
            // With an outSize of 550 and the 38-byte record, room is 512. A scripted 600 bytes is
            // cut to 512, and BufferedIo then reports 550.
            const uint32_t room = outSize - transport::kSingleTransferSize;
            if (outcome.bytes != UINT32_MAX) {
                outcome.bytes = std::min(outcome.bytes, room);
            }
            auto io = std::make_unique<FakeIo>(
                driver_, outcome, buffer + transport::kSingleTransferSize, room, record, number);
            return std::make_unique<BufferedIo>(std::move(io));
        }
        return std::make_unique<FakeIo>(driver_, outcome, static_cast<uint8_t*>(out), outSize,
                                        record, number);
    }

private:
    // Adds the record's 38 bytes to the count of a buffered transfer.
    class BufferedIo final : public transport::COverlappedIo {
    public:
        explicit BufferedIo(std::unique_ptr<FakeIo> io) : io_(std::move(io)) {}
        uint32_t SubmitError() const override { return io_->SubmitError(); }
        bool Wait(uint32_t timeoutMs) override { return io_->Wait(timeoutMs); }
        bool Result(uint32_t* bytes) override {
            const bool ok = io_->Result(bytes);
            // A cancelled or unfinished transfer gets no record bytes added, so a cancelled one
            // still reports 0.
            if (ok) {
                *bytes += transport::kSingleTransferSize;
            }
            return ok;
        }

    private:
        std::unique_ptr<FakeIo> io_;
    };

    // The caller must hold lock_. Abort and reset inputs are kept as raw bytes, as is input too
    // short for a record; other calls have their record unpacked, and only vendor requests also
    // keep the data after it.
    void Log(uint32_t code, void* in, uint32_t inSize, uint32_t outSize) {
        LoggedCall call;
        call.code = code;
        call.path = path_;
        call.overlapped = overlapped_;
        call.inSize = inSize;
        call.outSize = outSize;
        const auto* bytes = static_cast<const uint8_t*>(in);
        if (bytes != nullptr && inSize >= transport::kSingleTransferSize &&
            code != transport::kIoctlAbortPipe && code != transport::kIoctlResetPipe) {
            SingleTransfer r;
            std::memcpy(&r, bytes, sizeof r);
            call.record = Unpack(r);
            if (code == transport::kIoctlSendEp0ControlTransfer) {
                call.data.assign(bytes + transport::kSingleTransferSize, bytes + inSize);
            }
        } else if (bytes != nullptr) {
            call.data.assign(bytes, bytes + inSize);
        }
        driver_.calls_.push_back(std::move(call));
    }

    FakeDriver& driver_;
    std::string path_;
    bool overlapped_;
};

void FakeDriver::Plug(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    // Plugging a path in again after Unplug keeps its original place in the list and adds no
    // duplicate.
    if (std::find(members.begin(), members.end(), path) == members.end()) {
        members.push_back(path);
    }
    present_[path] = true;
}

void FakeDriver::Unplug(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    present_[path] = false;
}

// Ignores the interface class and returns a snapshot in the order of members; later plugging does
// not alter a set already handed out.
std::unique_ptr<transport::CInterfaceSet> FakeDriver::PresentInterfaces(const platform::Guid&) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> present;
    for (const std::string& path : members) {
        if (present_[path]) {
            present.push_back(path);
        }
    }
    return std::make_unique<transport::CPathList>(std::move(present));
}

std::unique_ptr<transport::CDriverHandle> FakeDriver::Open(const std::string& path,
                                                           bool overlapped) {
    std::lock_guard<std::mutex> guard(lock_);
    // Looking up an unknown path creates an entry set to false, so it counts as absent.
    if (!present_[path]) {
        return nullptr;
    }
    return std::make_unique<FakeHandle>(*this, path, overlapped);
}

// Runs with lock_ held by IoControl and writes the reply over the request's data area.
bool FakeDriver::Vendor(uint8_t* buffer, uint32_t* bytes) {
    SingleTransfer record;
    std::memcpy(&record, buffer, sizeof record);
    uint8_t* data = buffer + transport::kSingleTransferSize;
    // The top bit of bmRequestType is the USB direction bit; when set, data flows from device to
    // host.
    const bool read = (record.bmRequestType & 0x80) != 0;
    if (!read && record.bRequest == 0x30 && record.wIndex == 0x40) {
        // A write of at least one byte sets the register address for later reads. With wValue 3
        // and data 12 00 5A (hex), register 0x12 also becomes 0x5A; the middle byte is ignored.
        if (record.wValue >= 1) {
            fpgaAddress_ = data[0];
        }
        if (record.wValue == 3) {
            fpga_[data[0]] = data[2];
        }
    } else if (read && record.bRequest == 0x31 && record.wIndex == 0x41) {
        // The register value sits in the second byte: after the write above, a read yields 00 5A.
        // The address does not advance, so repeated reads return the same register.
        data[0] = 0;
        data[1] = fpga_[fpgaAddress_];
    } else if (read) {
        // Other reads return the pattern 1, 2, 3 and so on, which makes a shifted or truncated
        // copy visible.
        for (uint32_t i = 0; i < transport::kVendorDataSize; ++i) {
            data[i] = static_cast<uint8_t>(i + 1);
        }
    }
    *bytes = transport::kSingleTransferSize + replyDataBytes_;
    return true;
}

std::vector<LoggedCall> FakeDriver::Calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

// Clears the log only; registers, script and transfer numbering carry on.
void FakeDriver::ClearCalls() {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
}

std::vector<LoggedCall> FakeDriver::VendorCalls() {
    std::vector<LoggedCall> vendor;
    // Calls() takes the lock and returns a copy, so this method must not lock as well, and moving
    // entries out leaves the log intact.
    for (LoggedCall& call : Calls()) {
        if (call.code == transport::kIoctlSendEp0ControlTransfer) {
            vendor.push_back(std::move(call));
        }
    }
    return vendor;
}

void FakeDriver::SetFpgaRegister(uint8_t reg, uint8_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    fpga_[reg] = value;
}

uint8_t FakeDriver::FpgaRegister(uint8_t reg) {
    std::lock_guard<std::mutex> guard(lock_);
    return fpga_[reg];
}

// Changes only the count that Vendor reports, for reads and writes alike, not the data it writes.
// With 64 the reported total is 38 + 64 = 102, and a smaller value imitates a short reply.
void FakeDriver::SetReplyDataBytes(uint32_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    replyDataBytes_ = bytes;
}

void FakeDriver::ScriptStream(std::vector<StreamOutcome> outcomes) {
    std::lock_guard<std::mutex> guard(lock_);
    // Replaces entries not yet used instead of adding to them.
    script_.assign(outcomes.begin(), outcomes.end());
}

// Counts transfers scripted to fail at submission too, but not aborts.
int FakeDriver::StreamTransfers() {
    std::lock_guard<std::mutex> guard(lock_);
    return streamTransfers_;
}

} // namespace vexlor::test
