/*
 * Serves I/O-control calls on cameras through libusb: it lists the devices as interface paths,
 * opens them and runs their control, pipe and stream requests. Handles opened on one path share
 * one device, and the context's single thread handles transfer callbacks and hot-plug events. A
 * stream request becomes a bulk read cut into chunks; a chunk that fills completely makes room for
 * the next, and the last callback wakes the waiter. Handles and reads own a share of the device,
 * which owns a share of the context, so libusb shuts down after the last of them.
 */
#include "transport/libusb/LibusbDriver.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/Messages.h"
#include "transport/CNullDriver.h"
#include "transport/CPathList.h"
#include "transport/InterfacePath.h"
#include "transport/RequestRecord.h"
#include "transport/libusb/UsbMapping.h"

namespace vexlor::transport {

namespace {

using usb::TransferStatus;

// UsbMapping works with its own copies of libusb's numbers. Completed casts a transfer's status
// straight to TransferStatus, and ErrorStatusWords and SubmitErrorCode take raw libusb codes, so a
// differing value would be reported as the wrong error; these checks turn that into a build
// failure.
static_assert(static_cast<int>(TransferStatus::kCompleted) == LIBUSB_TRANSFER_COMPLETED);
static_assert(static_cast<int>(TransferStatus::kError) == LIBUSB_TRANSFER_ERROR);
static_assert(static_cast<int>(TransferStatus::kTimedOut) == LIBUSB_TRANSFER_TIMED_OUT);
static_assert(static_cast<int>(TransferStatus::kCancelled) == LIBUSB_TRANSFER_CANCELLED);
static_assert(static_cast<int>(TransferStatus::kStall) == LIBUSB_TRANSFER_STALL);
static_assert(static_cast<int>(TransferStatus::kNoDevice) == LIBUSB_TRANSFER_NO_DEVICE);
static_assert(static_cast<int>(TransferStatus::kOverflow) == LIBUSB_TRANSFER_OVERFLOW);
static_assert(usb::kLibusbErrorIo == LIBUSB_ERROR_IO);
static_assert(usb::kLibusbErrorNoDevice == LIBUSB_ERROR_NO_DEVICE);
static_assert(usb::kLibusbErrorNotFound == LIBUSB_ERROR_NOT_FOUND);
static_assert(usb::kLibusbErrorBusy == LIBUSB_ERROR_BUSY);
static_assert(usb::kLibusbErrorTimeout == LIBUSB_ERROR_TIMEOUT);
static_assert(usb::kLibusbErrorPipe == LIBUSB_ERROR_PIPE);
static_assert(usb::kLibusbErrorNoMem == LIBUSB_ERROR_NO_MEM);
static_assert(LIBUSB_SPEED_SUPER == kDeviceSpeedSuper && LIBUSB_SPEED_HIGH == kDeviceSpeedHigh);

constexpr int kInterface = 0;

// Reads the first line of the usbfs limit file and takes the default when it can't be read or
// parsed. A limit of 0 is a parsed value, not a failure, and is passed on as 0, which PlanRead
// treats as its own case.
uint64_t UsbfsBudget() {
    std::ifstream file(usb::kUsbfsBudgetPath);
    std::string text;
    if (file && std::getline(file, text)) {
        if (auto budget = usb::ParseUsbfsBudget(text)) {
            return *budget;
        }
    }
    return usb::kDefaultUsbfsBudget;
}

void ReportUsbfsBudget(uint64_t budget) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        std::fputs(usb::UsbfsBudgetMessage(budget).c_str(), stderr);
    }
}

void ReportNoAccess(const std::string& path) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        std::fprintf(stderr,
                     "vexlor: no permission to open the USB device %s; a udev rule must give "
                     "users access to the camera (see the README)\n",
                     path.c_str());
    }
}

std::string InstanceOf(libusb_device* device) {
    uint8_t ports[8];
    // libusb gives a negative error code instead of a count on failure; clamping it to 0 below
    // leaves the bus number alone as the instance.
    int n = libusb_get_port_numbers(device, ports, static_cast<int>(sizeof ports));
    return usb::PortInstance(libusb_get_bus_number(device), ports, std::max(n, 0));
}

class CUsbDevice;

// The libusb context with the thread that handles its events, and the
// devices open on it by path.
class CUsbContext {
public:
    // When libusb_init fails, context_ stays null and neither callback nor thread exists; callers
    // learn of it from Get returning null, and the destructor then has nothing to undo.
    explicit CUsbContext(std::vector<uint16_t> vendorIds) : vendorIds_(std::move(vendorIds)) {
        if (libusb_init(&context_) != 0) {
            context_ = nullptr;
            return;
        }
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
            libusb_hotplug_register_callback(
                context_,
                static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                  LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY,
                LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &CUsbContext::HotPlug, this,
                &hotplug_);
        }
        events_ = std::thread([this] {
            while (!stop_.load()) {
                timeval tv{0, 200000};
                libusb_handle_events_timeout_completed(context_, &tv, nullptr);
            }
        });
    }
    // The order matters: stop_ is set before the handler is interrupted, so the loop ends when it
    // wakes, and the thread is joined before libusb_exit because it uses the context until then.
    ~CUsbContext() {
        if (context_ == nullptr) {
            return;
        }
        stop_ = true;
        if (hotplug_ != 0) {
            libusb_hotplug_deregister_callback(context_, hotplug_);
        }
        libusb_interrupt_event_handler(context_);
        events_.join();
        libusb_exit(context_);
    }
    CUsbContext(const CUsbContext&) = delete;
    CUsbContext& operator=(const CUsbContext&) = delete;

    libusb_context* Get() const { return context_; }
    bool Wanted(uint16_t vendorId) const {
        return std::find(vendorIds_.begin(), vendorIds_.end(), vendorId) != vendorIds_.end();
    }

    // The open device of a path (lower-case key), if it is still there.
    std::shared_ptr<CUsbDevice> Find(const std::string& key);
    void Remember(const std::string& key, const std::shared_ptr<CUsbDevice>& device);

private:
    void Left(libusb_device* device);

    static int HotPlug(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                       void* self) {
        auto* me = static_cast<CUsbContext*>(self);
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(device, &d) != 0 || !me->Wanted(d.idVendor)) {
            return 0;
        }
        if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) {
            // The device is marked gone before the broadcast, so a listener that reacts by opening
            // the path no longer gets the dead device from Find.
            me->Left(device);
            platform::BroadcastDeviceChange(platform::kDbtDeviceRemoveComplete,
                                            platform::kCameraInterfaceClass);
        } else {
            platform::BroadcastDeviceChange(platform::kDbtDeviceArrival,
                                            platform::kCameraInterfaceClass);
        }
        return 0; // stay registered
    }

    const std::vector<uint16_t> vendorIds_;
    libusb_context* context_ = nullptr;
    libusb_hotplug_callback_handle hotplug_ = 0;
    std::atomic<bool> stop_{false};
    std::thread events_;
    std::mutex lock_; // guards open_
    // Weak, so that the map does not keep a device open after its last handle and read are gone.
    // An expired entry stays until Remember overwrites it; Find and Left skip it because lock()
    // gives null.
    std::map<std::string, std::weak_ptr<CUsbDevice>> open_;
};

class CBulkRead;

// One opened device, shared by every handle on its path.
class CUsbDevice {
public:
    // Takes ownership of an open handle. The extra reference on the libusb_device keeps its
    // address from being reused, which Left relies on when it compares pointers.
    CUsbDevice(std::shared_ptr<CUsbContext> context, libusb_device_handle* handle, bool claimed)
        : context_(std::move(context)), handle_(handle),
          device_(libusb_ref_device(libusb_get_device(handle))), claimed_(claimed),
          budget_(UsbfsBudget()) {}
    // The interface is released while the handle is still open. context_ is a member and so is
    // dropped only after this body, which keeps libusb_exit from running before libusb_close.
    ~CUsbDevice() {
        if (claimed_) {
            libusb_release_interface(handle_, kInterface);
        }
        libusb_close(handle_);
        libusb_unref_device(device_);
    }
    CUsbDevice(const CUsbDevice&) = delete;
    CUsbDevice& operator=(const CUsbDevice&) = delete;

    libusb_device_handle* Handle() const { return handle_; }
    // The usbfs budget when the device was opened.
    uint64_t Budget() const { return budget_; }
    libusb_device* Device() const { return device_; }
    bool Gone() const { return gone_.load(); }
    // One-way: a device that comes back gets a new CUsbDevice. The flag is atomic rather than
    // guarded by lock_ because Completed sets it while holding a read's lock, and taking the
    // device's lock there would reverse the lock order.
    void MarkGone() { gone_ = true; }

    void Add(CBulkRead* read) {
        std::lock_guard<std::mutex> lock(lock_);
        reads_.insert(read);
    }
    void Remove(CBulkRead* read) {
        std::lock_guard<std::mutex> lock(lock_);
        reads_.erase(read);
    }
    void Abort(uint8_t endpoint);

private:
    std::shared_ptr<CUsbContext> context_;
    libusb_device_handle* const handle_;
    libusb_device* const device_;
    const bool claimed_;
    const uint64_t budget_;
    std::atomic<bool> gone_{false};
    std::mutex lock_; // guards reads_; taken before a read's own lock
    std::set<CBulkRead*> reads_;
};

// A device marked gone counts as absent, so Open enumerates again and replaces the entry instead
// of handing out a dead handle.
std::shared_ptr<CUsbDevice> CUsbContext::Find(const std::string& key) {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = open_.find(key);
    if (it == open_.end()) {
        return nullptr;
    }
    std::shared_ptr<CUsbDevice> device = it->second.lock();
    return device != nullptr && !device->Gone() ? device : nullptr;
}

void CUsbContext::Remember(const std::string& key, const std::shared_ptr<CUsbDevice>& device) {
    std::lock_guard<std::mutex> lock(lock_);
    open_[key] = device;
}

void CUsbContext::Left(libusb_device* device) {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& entry : open_) {
        if (auto d = entry.second.lock(); d != nullptr && d->Device() == device) {
            d->MarkGone();
        }
    }
}

// A bulk read, split into transfers that fit the usbfs budget. Its
// transfers complete on the event thread; destroying it cancels what is in
// flight and waits for every callback, so no transfer outlives the buffer.
class CBulkRead : public COverlappedIo {
public:
    CBulkRead(std::shared_ptr<CUsbDevice> device, const StreamRequest& request)
        : device_(std::move(device)), request_(request) {}

    ~CBulkRead() override {
        {
            std::unique_lock<std::mutex> lock(lock_);
            CancelLocked();
            // The callbacks run on the event thread, so a read with chunks in flight must not be
            // destroyed on that thread: it would wait for itself.
            idle_.wait(lock, [&] { return active_.empty(); });
        }
        // Done after lock_ is released: Remove takes the device's lock, and Abort holds that lock
        // while it takes lock_, so calling it inside the block above could deadlock.
        if (registered_) {
            device_->Remove(this);
        }
        for (libusb_transfer* t : transfers_) {
            libusb_free_transfer(t);
        }
    }

    void Submit() {
        if (device_->Gone()) {
            submitError_ = kErrorDeviceNotConnected;
            return;
        }
        budget_ = device_->Budget();
        plan_ = usb::PlanRead(request_.length, budget_);
        for (uint32_t i = 0; i < plan_.inFlight; ++i) {
            libusb_transfer* t = libusb_alloc_transfer(0);
            // Fewer transfers than planned only lower the number in flight; the read fails here
            // only if none could be allocated.
            if (t == nullptr) {
                break;
            }
            transfers_.push_back(t);
            free_.push_back(t);
        }
        if (transfers_.empty()) {
            submitError_ = kErrorNoSystemResources;
            return;
        }
        device_->Add(this);
        registered_ = true;
        std::lock_guard<std::mutex> lock(lock_);
        int rc = FillLocked();
        // A submission error counts as immediate only when nothing is in flight. If chunk 0 was
        // accepted and chunk 1 refused for a reason other than lack of memory, FailLocked has
        // already stored the error, the call is reported as pending, and the failure shows up in
        // Result after chunk 0's callback.
        if (rc != 0 && active_.empty()) {
            submitError_ = usb::SubmitErrorCode(rc);
            return;
        }
        submitError_ = kErrorIoPending;
    }

    uint32_t SubmitError() const override { return submitError_; }

    // Returns false at once for a read that could not be submitted. The signal is raised once, by
    // the last callback, and used up by the first Wait that sees it: a second Wait runs into its
    // time-out, or with kInfinite does not return.
    bool Wait(uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> lock(lock_);
        if (submitError_ != kErrorIoPending) {
            return false;
        }
        auto ready = [&] { return signalled_; };
        if (timeoutMs == kInfinite) {
            finished_.wait(lock, ready);
        } else if (!finished_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
            return false;
        }
        signalled_ = false; // like an auto-reset event
        return true;
    }

    // Does not wait: before the last callback it gives false and 0 bytes. A failed read still
    // reports the bytes it got, with countBias added for the buffered form, where the count
    // includes the record.
    bool Result(uint32_t* bytes) override {
        std::lock_guard<std::mutex> lock(lock_);
        if (bytes != nullptr) {
            *bytes = done_ ? received_ + request_.countBias : 0;
        }
        return done_ && !failed_;
    }

    uint8_t Endpoint() const { return request_.endpoint; }

    void Cancel() {
        std::lock_guard<std::mutex> lock(lock_);
        CancelLocked();
    }

private:
    // Submits chunks on the free transfers. Returns 0, or the libusb error
    // that stopped it; running short of usbfs memory while other chunks are
    // in flight only postpones the rest until one of them completes.
    int FillLocked() {
        // The caller holds lock_. With a 10 MiB read in 4 MiB chunks, the offsets are 0, 4 and 8
        // MiB and the last length is 2 MiB. A read of length 0 has one planned chunk, so one empty
        // transfer is still sent.
        while (!stopping_ && !free_.empty() && nextChunk_ < plan_.chunks) {
            libusb_transfer* t = free_.back();
            const uint64_t offset = static_cast<uint64_t>(nextChunk_) * plan_.chunk;
            const auto length =
                static_cast<int>(std::min<uint64_t>(plan_.chunk, request_.length - offset));
            libusb_fill_bulk_transfer(t, device_->Handle(), request_.endpoint,
                                      request_.data + offset, length, &CBulkRead::Callback, this,
                                      0);
            int rc = libusb_submit_transfer(t);
            // The transfer is still in free_, as it is popped only after a successful submission,
            // so the next callback can try the same chunk again.
            if (rc == LIBUSB_ERROR_NO_MEM && !active_.empty()) {
                return 0;
            }
            if (rc != 0) {
                if (rc == LIBUSB_ERROR_NO_MEM) {
                    ReportUsbfsBudget(budget_);
                }
                if (rc == LIBUSB_ERROR_NO_DEVICE) {
                    device_->MarkGone();
                }
                FailLocked(usb::ErrorStatusWords(rc));
                return rc;
            }
            // The callback may already be running on the event thread, but it blocks on lock_
            // until t is in active_; without the lock its erase could come before this insert and
            // the read would never become idle.
            free_.pop_back();
            active_.insert(t);
            ++nextChunk_;
        }
        return 0;
    }

    // Keeps the first error. Cancelling makes other chunks end as cancelled, and those later
    // statuses must not hide the cause.
    void FailLocked(usb::StatusWords status) {
        if (!failed_) {
            failed_ = true;
            status_ = status;
        }
        CancelLocked();
    }

    // stopping_ is never cleared, so FillLocked submits nothing more. Cancelling is only a
    // request: the transfers leave active_ in their callbacks, which are not awaited here.
    void CancelLocked() {
        stopping_ = true;
        for (libusb_transfer* t : active_) {
            // LIBUSB_ERROR_NOT_FOUND: it completed or is completing; its
            // callback is still awaited (it stays in active_ until then).
            libusb_cancel_transfer(t);
        }
    }

    static void LIBUSB_CALL Callback(libusb_transfer* t) {
        static_cast<CBulkRead*>(t->user_data)->Completed(t);
    }

    void Completed(libusb_transfer* t) {
        std::lock_guard<std::mutex> lock(lock_);
        active_.erase(t);
        free_.push_back(t);
        // A chunk's bytes count only while no earlier callback has ended the read. The flag is set
        // below this, so the chunk that ends it is still counted.
        if (!ended_) {
            received_ += static_cast<uint32_t>(std::max(t->actual_length, 0));
        }
        const auto status = static_cast<TransferStatus>(t->status);
        if (status != TransferStatus::kCompleted) {
            if (status == TransferStatus::kNoDevice) {
                device_->MarkGone();
            }
            ended_ = true;
            FailLocked(usb::TransferStatusWords(status));
        } else if (t->actual_length < t->length) {
            ended_ = true; // a short packet ends the read; later chunks are not data of it
            CancelLocked();
        } else {
            FillLocked();
        }
        if (active_.empty()) {
            if (!stopping_ && nextChunk_ < plan_.chunks) {
                ReportUsbfsBudget(budget_);
                FailLocked(usb::ErrorStatusWords(LIBUSB_ERROR_NO_MEM));
            }
            // The status words are written before the waiters are woken, since a caller may read
            // or free the record as soon as Wait returns.
            if (request_.record != nullptr) {
                request_.record->ntStatus = failed_ ? status_.nt : 0;
                request_.record->usbdStatus = failed_ ? status_.usbd : 0;
            }
            done_ = true;
            signalled_ = true;
            // Notified with lock_ held: the destructor can't leave its wait until this callback
            // has released the mutex, so the condition variables still exist here.
            finished_.notify_all();
            idle_.notify_all();
        }
    }

    std::shared_ptr<CUsbDevice> device_;
    const StreamRequest request_;
    usb::ReadPlan plan_{};
    uint64_t budget_ = 0;
    uint32_t submitError_ = kErrorGenFailure;
    bool registered_ = false;
    // Owns the transfers; each is also in either free_ or active_, and they are freed only when
    // active_ is empty.
    std::vector<libusb_transfer*> transfers_;

    std::mutex lock_; // guards everything below; taken after the device's lock
    std::condition_variable finished_;
    std::condition_variable idle_;
    std::vector<libusb_transfer*> free_;
    std::set<libusb_transfer*> active_;
    uint32_t nextChunk_ = 0;
    uint32_t received_ = 0;
    bool stopping_ = false;
    bool ended_ = false;
    bool failed_ = false;
    bool done_ = false;
    bool signalled_ = false;
    usb::StatusWords status_{};
};

// Holding the device's lock across the loop keeps the reads alive, because a read being destroyed
// blocks in Remove until the lock is free. Cancel doesn't wait for callbacks, so the abort returns
// while transfers may still be completing.
void CUsbDevice::Abort(uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(lock_);
    for (CBulkRead* read : reads_) {
        if (read->Endpoint() == endpoint) {
            read->Cancel();
        }
    }
}

// A call that completed at submission.
class CDoneIo : public COverlappedIo {
public:
    // A failed call starts unsignalled, so Wait returns false for it just as for a bulk read that
    // could not be submitted. After success the first Wait returns true and later ones false,
    // without blocking.
    CDoneIo(bool ok, uint32_t bytes) : ok_(ok), signalled_(ok), bytes_(bytes) {}
    uint32_t SubmitError() const override { return ok_ ? kErrorSuccess : kErrorGenFailure; }
    bool Wait(uint32_t) override { return std::exchange(signalled_, false); }
    bool Result(uint32_t* bytes) override {
        if (bytes != nullptr) {
            *bytes = bytes_;
        }
        return ok_;
    }

private:
    bool ok_;
    bool signalled_;
    uint32_t bytes_;
};

// Carries out the calls of one open handle. Its only state is its share of the device, so an abort
// through one handle also cancels reads started through another on the same path.
class CLibusbHandle : public CDriverHandle {
public:
    explicit CLibusbHandle(std::shared_ptr<CUsbDevice> device) : device_(std::move(device)) {}

    bool IoControl(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                   uint32_t* bytesReturned) override {
        uint32_t count = 0;
        bool ok = Call(code, in, inSize, out, outSize, &count);
        if (bytesReturned != nullptr) {
            *bytesReturned = count;
        }
        return ok;
    }

    // Only stream transfers run asynchronously. Other codes are finished inside this call and come
    // back as a CDoneIo; a stream request that doesn't decode also goes to Call, which refuses it
    // again. The result is never null, so a failure shows in SubmitError.
    std::unique_ptr<COverlappedIo> SubmitIoControl(uint32_t code, void* in, uint32_t inSize,
                                                   void* out, uint32_t outSize) override {
        StreamRequest request;
        if (IsStreamTransferCode(code) &&
            DecodeStreamRequest(code, in, inSize, out, outSize, &request)) {
            auto read = std::make_unique<CBulkRead>(device_, request);
            read->Submit();
            return read;
        }
        uint32_t count = 0;
        bool ok = Call(code, in, inSize, out, outSize, &count);
        return std::make_unique<CDoneIo>(ok, count);
    }

private:
    bool Call(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
              uint32_t* count) {
        if (device_->Gone()) {
            return false;
        }
        libusb_device_handle* h = device_->Handle();
        uint8_t endpoint = 0;
        switch (code) {
        case kIoctlSendEp0ControlTransfer:
            return Control(in, inSize, out, outSize, count);
        case kIoctlSendNonEp0Direct:
        case kIoctlSendNonEp0Transfer: {
            // Synchronous: waits for the record's time-out (seconds; 0 = no
            // limit) like the driver, then cancels.
            StreamRequest request;
            if (!DecodeStreamRequest(code, in, inSize, out, outSize, &request)) {
                return false;
            }
            // On the stack, so its destructor has waited for the callbacks before this call
            // returns and the caller takes its buffers back.
            CBulkRead read(device_, request);
            read.Submit();
            if (read.SubmitError() != kErrorIoPending) {
                return false;
            }
            uint32_t wait = request.sent.timeout == 0 ? kInfinite : request.sent.timeout * 1000;
            if (!read.Wait(wait)) {
                // Cancel only asks; the second Wait lets the last callback write the status words
                // and the final count that Result returns. It ends because the first Wait timed
                // out without using up the signal.
                read.Cancel();
                read.Wait(kInfinite);
            }
            return read.Result(count);
        }
        case kIoctlAbortPipe:
            if (!DecodePipeRequest(in, inSize, &endpoint)) {
                return false;
            }
            device_->Abort(endpoint);
            return true;
        case kIoctlResetPipe:
            return DecodePipeRequest(in, inSize, &endpoint) &&
                   Checked(libusb_clear_halt(h, endpoint));
        case kIoctlResetParentPort:
            return Checked(libusb_reset_device(h));
        case kIoctlGetDeviceSpeed: {
            if (out == nullptr || outSize < 4) {
                return false;
            }
            uint32_t speed = usb::DeviceSpeedCode(libusb_get_device_speed(device_->Device()));
            std::memcpy(out, &speed, 4);
            *count = 4;
            return true;
        }
        default:
            return false;
        }
    }

    // After a port reset libusb returns LIBUSB_ERROR_NOT_FOUND when the device has to be
    // enumerated again, which makes the handle useless; marking it gone lets a later Open replace
    // it.
    bool Checked(int rc) {
        if (rc == LIBUSB_ERROR_NO_DEVICE || rc == LIBUSB_ERROR_NOT_FOUND) {
            device_->MarkGone();
        }
        return rc == 0;
    }

    bool Control(void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* count) {
        ControlRequest request;
        if (!DecodeControlRequest(in, inSize, out, outSize, &request)) {
            return false;
        }
        // One buffer serves both directions: it holds the outgoing data, or receives the reply,
        // which FinishControlRequest copies out. The copy relies on DecodeControlRequest having
        // refused a data area larger than a vendor request's.
        uint8_t data[kVendorDataSize] = {};
        std::memcpy(data, request.data, request.length);
        const SingleTransfer& r = request.record;
        // The record gives the time-out in seconds and libusb takes milliseconds, so 5 becomes
        // 5000; libusb takes 0 as no limit.
        int rc = libusb_control_transfer(device_->Handle(), r.bmRequestType, r.bRequest, r.wValue,
                                         r.wIndex, data, static_cast<uint16_t>(request.length),
                                         r.timeout * 1000);
        if (rc < 0) {
            Checked(rc);
            usb::StatusWords s = usb::ErrorStatusWords(rc);
            *count = FinishControlRequest(request, false, nullptr, 0, s.nt, s.usbd);
            return false;
        }
        *count = FinishControlRequest(request, true, data, static_cast<uint32_t>(rc));
        return true;
    }

    std::shared_ptr<CUsbDevice> device_;
};

class CLibusbDriver : public CDriver {
public:
    explicit CLibusbDriver(std::shared_ptr<CUsbContext> context) : context_(std::move(context)) {}

    std::unique_ptr<CInterfaceSet>
    PresentInterfaces(const platform::Guid& interfaceClass) override {
        std::vector<std::string> paths;
        if (std::memcmp(&interfaceClass, &platform::kCameraInterfaceClass, sizeof interfaceClass) !=
            0) {
            return std::make_unique<CPathList>(std::move(paths));
        }
        ForEachDevice([&](libusb_device* device, const libusb_device_descriptor& d) {
            paths.push_back(FormatInterfacePath(d.idVendor, d.idProduct, InstanceOf(device),
                                                platform::kCameraInterfaceClass));
            return false;
        });
        return std::make_unique<CPathList>(std::move(paths));
    }

    // Returns null when no device matches or it can't be opened or claimed. lock_ is held from
    // Find to Remember: two callers opening the same path at once would otherwise both miss in
    // Find, and the second would fail to claim the interface.
    std::unique_ptr<CDriverHandle> Open(const std::string& path, bool) override {
        std::lock_guard<std::mutex> lock(lock_);
        std::string key = Key(path);
        if (std::shared_ptr<CUsbDevice> open = context_->Find(key)) {
            return std::make_unique<CLibusbHandle>(open);
        }
        std::shared_ptr<CUsbDevice> device;
        ForEachDevice([&](libusb_device* candidate, const libusb_device_descriptor& d) {
            std::string candidatePath = FormatInterfacePath(
                d.idVendor, d.idProduct, InstanceOf(candidate), platform::kCameraInterfaceClass);
            if (!SamePath(candidatePath, path)) {
                return false;
            }
            libusb_device_handle* h = nullptr;
            int rc = libusb_open(candidate, &h);
            if (rc != 0) {
                if (rc == LIBUSB_ERROR_ACCESS) {
                    ReportNoAccess(path);
                }
                return true;
            }
            // Set before the claim, which is when libusb detaches a kernel driver; it is attached
            // again when the interface is released.
            libusb_set_auto_detach_kernel_driver(h, 1);
            if (libusb_claim_interface(h, kInterface) != 0) {
                libusb_close(h); // another program has the camera
                return true;
            }
            device = std::make_shared<CUsbDevice>(context_, h, true);
            return true;
        });
        if (device == nullptr) {
            return nullptr;
        }
        context_->Remember(key, device);
        return std::make_unique<CLibusbHandle>(device);
    }

private:
    // Lower case, so that spellings of a path that differ only in case share one entry, and with
    // it one device.
    static std::string Key(const std::string& path) {
        std::string key = path;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return key;
    }

    // Calls visit for every wanted device until it returns true.
    template <typename Visit>
    void ForEachDevice(Visit visit) {
        if (context_->Get() == nullptr) {
            return;
        }
        libusb_device** list = nullptr;
        ssize_t n = libusb_get_device_list(context_->Get(), &list);
        // On error n is negative and list stays null, so neither the loop nor the free below runs.
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) == 0 && context_->Wanted(d.idVendor) &&
                visit(list[i], d)) {
                break;
            }
        }
        if (list != nullptr) {
            // Drops the list's reference on each device, so visit must take its own to keep one;
            // libusb_open and CUsbDevice do.
            libusb_free_device_list(list, 1);
        }
    }

    std::shared_ptr<CUsbContext> context_;
    std::mutex lock_; // one open at a time, so a device is opened once
};

} // namespace

std::shared_ptr<CDriver> MakeLibusbDriver(std::vector<uint16_t> vendorIds) {
    auto context = std::make_shared<CUsbContext>(std::move(vendorIds));
    if (context->Get() == nullptr) {
        return std::make_shared<CNullDriver>();
    }
    return std::make_shared<CLibusbDriver>(std::move(context));
}

std::shared_ptr<CDriver> PlatformDriver() {
    // Made once and never destroyed: its event thread must not be joined
    // while the library unloads.
    static auto* driver = [] {
        std::string error;
        const char* text = std::getenv("VEXLOR_USB_VIDS");
        std::vector<uint16_t> ids = usb::VendorIds(text, &error);
        // A null text yields the default id and no error, so text is non-null whenever the message
        // below prints it. The variable is read once, at the first call.
        if (!error.empty()) {
            std::fprintf(stderr,
                         "vexlor: VEXLOR_USB_VIDS=\"%s\" is malformed (%s); looking for vendor id "
                         "0x%04x\n",
                         text, error.c_str(), usb::kDefaultVendorId);
        }
        return new std::shared_ptr<CDriver>(MakeLibusbDriver(std::move(ids)));
    }();
    return *driver;
}

} // namespace vexlor::transport
