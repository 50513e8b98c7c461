/*
 * Turns camera operations into I/O control calls on handles of the selected table entry. Register,
 * ROM and control operations go through Vendor, which packs one request into a buffer and, unless
 * given a handle, opens one just for it. Frames use a longer-lived overlapped handle, stream_,
 * guarded by streamLock_. AllocateTransferBuffer has to come first, since transfers fail without
 * the buffer. ReadFrameHeader then arms the endpoint and stores the header, from which
 * ReadFrameData takes the image size; ReadWholeFrame instead fetches a frame in one transfer.
 * AbortStream ends a running stream transfer and the header retries.
 */
#include "transport/CVexlorCy3Cam.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Clock.h"

namespace vexlor::transport {

namespace {

// Vendor request types and codes.
constexpr uint8_t kHostToDevice = 0x40;
// In a USB request type, bit 7 is the direction, 0x40 marks a vendor request and the low bits name
// the recipient: 0 for the device, 2 for an endpoint.
constexpr uint8_t kHostToEndpoint = 0x42;
constexpr uint8_t kDeviceToHost = 0xC0;

// Request codes travel in bRequest, apart from the request type, so this value may equal
// kDeviceToHost without a clash.
constexpr uint8_t kRequestResetStream = 0xC0;
constexpr uint8_t kRequestArmEndpoint = 0xC2;
constexpr uint8_t kRequestReadyFlag = 0xC3;
constexpr uint8_t kRequestEndpointCommand = 0xCC;
constexpr uint8_t kRequestWriteControlByte = 0x3C;
constexpr uint8_t kRequestReadControlByte = 0x3D;
constexpr uint8_t kRequestWordPair = 0x3E;
constexpr uint8_t kRequestVendorValue = 0x3F;
constexpr uint8_t kRequestInfoBlockA = 0xB0;
constexpr uint8_t kRequestInfoBlockB = 0xB1;
constexpr uint8_t kRequestI2cWrite = 0x30;
constexpr uint8_t kRequestI2cRead = 0x31;
constexpr uint8_t kRequestWriteFpgaWord = 0xD0;
constexpr uint8_t kRequestReadFpgaWord = 0xD1;

// Mind the units: this one goes into the transfer record in seconds, while the waits and pauses
// below are in milliseconds.
constexpr uint32_t kVendorTimeoutSeconds = 3;
constexpr uint32_t kFrameTimeoutMs = 5000;
constexpr uint32_t kSyncTimeoutMs = 3000;
constexpr uint32_t kAbortGraceMs = 50;
constexpr uint32_t kRomWritePauseMs = 14;
constexpr uint32_t kRomReadPauseMs = 10;
constexpr uint32_t kHeaderRetryPauseMs = 10;
constexpr uint32_t kI2cTimeout = 1000; // not used by I2cWrite/I2cRead
constexpr uint8_t kFpgaVersionLow = 0x10;
constexpr uint8_t kFpgaVersionHigh = 0x11;
// Offsets into the frame header of little-endian 32-bit fields: the image size fills bytes 16 to
// 19.
constexpr size_t kImageSizeOffset = 16;
constexpr size_t kHeaderWordOffset = 32;

// Data bytes of a reply: the driver's count includes the record. A count
// that does not even cover the record carries no data.
uint32_t DataBytes(uint32_t bytesReturned) {
    // The comparison comes first because the subtraction is unsigned: a count one below the record
    // size would otherwise wrap to 0xFFFFFFFF.
    return bytesReturned >= kSingleTransferSize ? bytesReturned - kSingleTransferSize : 0;
}

uint32_t LoadLe32(const uint8_t* p) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not run into the
    // sign bit of int. Bytes 78 56 34 12 give 0x12345678.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t LoadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// An I2C address byte carries the direction in bit 0, so a write address of 0xA0 becomes 0xA1 for
// reading.
uint8_t ReadAddress(uint8_t writeAddress) {
    return static_cast<uint8_t>(writeAddress | 1);
}

// The stream handle for one frame read: opened when none is open, and closed
// again at the end of the read when it was opened for it, unless kept.
class CStreamUse {
public:
    // openedHere_ must be initialised before stream_, because the OpenStream call in the latter
    // would hide whether a handle was open before. Members are initialised in the order of their
    // declaration below, so that order matters too.
    explicit CStreamUse(CVexlorCy3Cam& cam)
        : cam_(cam), openedHere_(cam.StreamHandle() == nullptr),
          stream_(cam.OpenStream() != 0 ? cam.StreamHandle() : nullptr) {}
    ~CStreamUse() {
        if (openedHere_ && !keep_) {
            cam_.CloseStream();
        }
    }
    // A copy would close the stream a second time, possibly while the original still uses it.
    CStreamUse(const CStreamUse&) = delete;
    CStreamUse& operator=(const CStreamUse&) = delete;

    CDriverHandle* Get() const { return stream_; }
    // Called after a successful transfer, so that the next read finds the handle open and does not
    // pay for another open.
    void Keep() { keep_ = true; }

private:
    CVexlorCy3Cam& cam_;
    bool openedHere_;
    CDriverHandle* stream_;
    bool keep_ = false;
};

} // namespace

CVexlorCy3Cam::CVexlorCy3Cam(const platform::Guid* interfaceClass, std::shared_ptr<CDriver> driver)
    : CFx3Api(interfaceClass, std::move(driver)) {}

CVexlorCy3Cam::~CVexlorCy3Cam() {
    // Virtual dispatch stops at this class during destruction; the qualified name says so openly.
    // An override in a derived class does not run here.
    CVexlorCy3Cam::Release();
}

// ---- control requests ------------------------------------------------------

CVexlorCy3Cam::VendorReply CVexlorCy3Cam::Vendor(uint8_t requestType, uint8_t request,
                                                 uint16_t value, uint16_t index,
                                                 const uint8_t* send, size_t sendLength,
                                                 CDriverHandle* on) {
    VendorReply reply;
    // Owns the handle opened for this request and closes it on every return. A handle passed in
    // stays the caller's.
    std::unique_ptr<CDriverHandle> own;
    if (on == nullptr) {
        own = OpenDeviceEntry(deviceIndex_.load(), false);
        on = own.get();
        if (on == nullptr) {
            return reply;
        }
    }
    // One buffer serves as input and output: the record first, the data area behind it. It starts
    // zeroed, so a payload shorter than the data area is followed by zeros.
    uint8_t buffer[kVendorBufferSize] = {};
    SingleTransfer record;
    record.bmRequestType = requestType;
    record.bRequest = request;
    record.wValue = value;
    record.wIndex = index;
    record.wLength = static_cast<uint16_t>(kVendorBufferSize);
    record.timeout = kVendorTimeoutSeconds;
    record.bufferOffset = kSingleTransferSize;
    record.bufferLength = kVendorDataSize;
    std::memcpy(buffer, &record, sizeof record);
    if (send != nullptr) {
        std::memcpy(buffer + kSingleTransferSize, send,
                    std::min<size_t>(sendLength, kVendorDataSize));
    }
    uint32_t bytes = 0;
    reply.result = on->IoControl(kIoctlSendEp0ControlTransfer, buffer, kVendorBufferSize, buffer,
                                 kVendorBufferSize, &bytes)
                       ? 1
                       : 0;
    // The cap keeps dataBytes within reply.data, so callers may use it as a copy length.
    reply.dataBytes = std::min(DataBytes(bytes), kVendorDataSize);
    // The whole data area is copied whatever the count says; callers look at result or dataBytes
    // before they use it.
    std::memcpy(reply.data, buffer + kSingleTransferSize, kVendorDataSize);
    return reply;
}

int CVexlorCy3Cam::DeviceIoControl(uint32_t code, void* in, uint32_t inSize, void* out,
                                   uint32_t outSize, uint32_t* bytes) {
    // The handle lives for this one call and is not overlapped, so the request has finished by the
    // time it closes.
    const auto handle = OpenDeviceEntry(deviceIndex_.load(), false);
    if (handle == nullptr) {
        return 0;
    }
    uint32_t ignored = 0;
    return handle->IoControl(code, in, inSize, out, outSize, bytes != nullptr ? bytes : &ignored)
               ? 1
               : 0;
}

int CVexlorCy3Cam::ReservedOp() {
    return 0;
}

int CVexlorCy3Cam::I2cWrite(uint8_t address, const uint8_t* data, uint8_t length,
                            uint32_t /*timeout*/) {
    // Null data is accepted only together with length 0.
    if (length > kMaxI2cLength || (data == nullptr && length > 0)) {
        return 0;
    }
    // The length travels in wValue and the I2C address in wIndex; I2cRead uses the same layout.
    return Vendor(kHostToDevice, kRequestI2cWrite, length, address, data, length).result;
}

int CVexlorCy3Cam::I2cRead(uint8_t address, uint8_t* data, uint8_t length, uint32_t /*timeout*/) {
    if (length > kMaxI2cLength || (data == nullptr && length > 0)) {
        return 0;
    }
    const VendorReply reply = Vendor(kDeviceToHost, kRequestI2cRead, length, address, nullptr, 0);
    if (reply.result != 0 && reply.dataBytes >= length) {
        std::memcpy(data, reply.data, length);
    }
    return reply.result;
}

int CVexlorCy3Cam::WriteFpgaWord(uint32_t address, uint32_t value) {
    // The value goes out low byte first, the reverse of WriteWordPair.
    const uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    // Address bit 15 travels in wValue and the low 15 bits in wIndex: 0x8123 is sent as value 1,
    // index 0x0123. Bits 16 and up are dropped.
    return Vendor(kHostToDevice, kRequestWriteFpgaWord, static_cast<uint16_t>((address >> 15) & 1),
                  static_cast<uint16_t>(address & 0x7FFF), data, sizeof data)
        .result;
}

int CVexlorCy3Cam::ReadFpgaWord(uint32_t address, uint32_t* out) {
    if (out == nullptr) {
        return 0;
    }
    const VendorReply reply =
        Vendor(kDeviceToHost, kRequestReadFpgaWord, 0, static_cast<uint16_t>(address), nullptr, 0);
    if (reply.result != 0) {
        *out = 0;
        if (reply.dataBytes >= kVendorDataSize) {
            *out = LoadLe16(reply.data);
        }
    }
    return reply.result;
}

int CVexlorCy3Cam::WriteWordPair(uint32_t a, uint32_t b) {
    // Only the low 16 bits of each word are sent, high byte first: a = 0x1234 and b = 0xABCD go
    // out as 12 34 AB CD.
    const uint8_t data[4] = {static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a),
                             static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b)};
    return Vendor(kHostToDevice, kRequestWordPair, 0, 0, data, sizeof data).result;
}

int CVexlorCy3Cam::ReadVendorValue(uint32_t value, uint32_t* out) {
    if (out == nullptr) {
        return 0;
    }
    const VendorReply reply =
        Vendor(kDeviceToHost, kRequestVendorValue, static_cast<uint16_t>(value), 0, nullptr, 0);
    if (reply.result != 0 && reply.dataBytes > 0) {
        *out = LoadLe16(reply.data);
    }
    return reply.result;
}

int CVexlorCy3Cam::WriteFpgaReg(uint8_t reg, uint8_t value) {
    // Keeps this write from falling between the two halves of a ReadFpgaReg on another thread.
    platform::CScopedLock guard(registerLock_);
    const uint8_t data[3] = {reg, 0x00, value};
    return I2cWrite(kFpgaRegisterAddress, data, sizeof data, kI2cTimeout);
}

int CVexlorCy3Cam::ReadFpgaReg(uint8_t reg, uint8_t* out) {
    if (out == nullptr) {
        return 0;
    }
    // A read is two transfers: a one-byte write that selects the register, then the read itself.
    // The lock spans both, since another register access in between would change the selection and
    // the value would come from the wrong register.
    platform::CScopedLock guard(registerLock_);
    if (I2cWrite(kFpgaRegisterAddress, &reg, 1, kI2cTimeout) == 0) {
        return 0;
    }
    // The reply is two bytes and the register value is the second, matching the filler byte that
    // WriteFpgaReg sends before its value.
    uint8_t data[2] = {};
    if (I2cRead(ReadAddress(kFpgaRegisterAddress), data, sizeof data, kI2cTimeout) == 0) {
        return 0;
    }
    *out = data[1];
    return 1;
}

int CVexlorCy3Cam::ReadFpgaVersion(uint16_t* out) {
    if (out == nullptr) {
        return 0;
    }
    // A register that cannot be read contributes zero.
    uint8_t low = 0;
    uint8_t high = 0;
    // Each call takes registerLock_ by itself, so the two halves are separate reads. Low 0x34 and
    // high 0x12 combine to 0x1234.
    ReadFpgaReg(kFpgaVersionLow, &low);
    ReadFpgaReg(kFpgaVersionHigh, &high);
    *out = static_cast<uint16_t>(high << 8 | low);
    return 1;
}

int CVexlorCy3Cam::WriteAuxRegister(uint8_t reg, uint8_t value) {
    // Two bytes only: unlike the FPGA registers, these take no filler before the value.
    const uint8_t data[2] = {reg, value};
    return I2cWrite(kAuxRegisterAddress, data, sizeof data, kI2cTimeout);
}

int CVexlorCy3Cam::ReadAuxRegister(uint8_t reg, uint8_t* out) {
    if (out == nullptr || I2cWrite(kAuxRegisterAddress, &reg, 1, kI2cTimeout) == 0) {
        return 0;
    }
    return I2cRead(ReadAddress(kAuxRegisterAddress), out, 1, kI2cTimeout);
}

int CVexlorCy3Cam::WriteRomByte(uint16_t address, uint8_t value) {
    // The ROM address is sent high byte first: 0x0123 goes out as 01 23, followed by the value.
    const uint8_t data[3] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                             value};
    if (I2cWrite(kRomAddress, data, sizeof data, kI2cTimeout) == 0) {
        return 0;
    }
    // The pause is inside the call, so a loop over many bytes has the gap after each write without
    // adding its own.
    platform::SleepMilliseconds(kRomWritePauseMs);
    return 1;
}

int CVexlorCy3Cam::ReadRomByte(uint16_t address, uint8_t* out) {
    // Sending the address without a value only sets the position; the one-byte read after the
    // pause fetches from there.
    const uint8_t data[2] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    if (out == nullptr || I2cWrite(kRomAddress, data, sizeof data, kI2cTimeout) == 0) {
        return 0;
    }
    platform::SleepMilliseconds(kRomReadPauseMs);
    return I2cRead(ReadAddress(kRomAddress), out, 1, kI2cTimeout);
}

int CVexlorCy3Cam::SendEndpointCommand() {
    return Vendor(kHostToEndpoint, kRequestEndpointCommand, 0, 0, nullptr, 0).result;
}

int CVexlorCy3Cam::WriteControlByte(uint8_t value) {
    return Vendor(kHostToDevice, kRequestWriteControlByte, 0, 0, &value, 1).result;
}

int CVexlorCy3Cam::ReadControlByte(uint8_t* out) {
    if (out == nullptr) {
        return 0;
    }
    const VendorReply reply = Vendor(kDeviceToHost, kRequestReadControlByte, 0, 0, nullptr, 0);
    if (reply.result != 0 && reply.dataBytes > 0) {
        *out = reply.data[0];
    }
    return reply.result;
}

int CVexlorCy3Cam::ResetStream() {
    return Vendor(kHostToDevice, kRequestResetStream, 0, 0, nullptr, 0).result;
}

// Without a handle it uses the open stream and never opens one, so it returns 0 when there is
// none. Passing the handle on makes Vendor send the request on that handle instead of on a
// temporary one.
int CVexlorCy3Cam::ArmEndpoint(CDriverHandle* handle) {
    if (handle == nullptr) {
        handle = StreamHandle();
        if (handle == nullptr) {
            return 0;
        }
    }
    return Vendor(kHostToEndpoint, kRequestArmEndpoint, 0, 0, nullptr, 0, handle).result;
}

int CVexlorCy3Cam::ReadInfoBlock(uint8_t request, uint8_t* out64) {
    const VendorReply reply = Vendor(kDeviceToHost, request, 0, 0, nullptr, 0);
    // Only a reply of exactly kInfoBlockSize bytes is copied; after any other length out64 keeps
    // what it held.
    if (out64 != nullptr && reply.dataBytes == kInfoBlockSize) {
        std::memcpy(out64, reply.data, kInfoBlockSize);
    }
    return reply.result;
}

int CVexlorCy3Cam::ReadInfoBlockA(uint8_t* out64) {
    return ReadInfoBlock(kRequestInfoBlockA, out64);
}

int CVexlorCy3Cam::ReadInfoBlockB(uint8_t* out64) {
    return ReadInfoBlock(kRequestInfoBlockB, out64);
}

int CVexlorCy3Cam::ReadReadyFlag(uint8_t* out) {
    if (out == nullptr) {
        return 0;
    }
    const VendorReply reply = Vendor(kDeviceToHost, kRequestReadyFlag, 0, 0, nullptr, 0);
    if (reply.dataBytes == kVendorDataSize) {
        *out = reply.data[0];
    }
    return reply.result;
}

int CVexlorCy3Cam::GetDeviceSpeed(int32_t* out) {
    const auto handle = OpenDeviceEntry(deviceIndex_.load(), false);
    if (handle == nullptr) {
        return 0;
    }
    // The four bytes are assembled low byte first, so the result does not depend on the host's
    // byte order.
    uint8_t speed[4] = {};
    uint32_t bytes = 0;
    if (handle->IoControl(kIoctlGetDeviceSpeed, speed, sizeof speed, speed, sizeof speed, &bytes) &&
        out != nullptr) {
        *out = static_cast<int32_t>(LoadLe32(speed));
    }
    return 1;
}

int CVexlorCy3Cam::ResetDevice() {
    return DeviceIoControl(kIoctlResetParentPort, nullptr, 0, nullptr, 0, nullptr);
}

int CVexlorCy3Cam::ResetEndpoint(uint8_t endpoint) {
    return DeviceIoControl(kIoctlResetPipe, &endpoint, 1, nullptr, 0, nullptr);
}

int CVexlorCy3Cam::AllocateTransferBuffer() {
    // A repeated call keeps the existing buffer but still resets the device. The nothrow
    // allocation turns lack of memory into a return of 0.
    if (transferBuffer_ == nullptr) {
        // Left uninitialised: the transfers zero what they use.
        transferBuffer_.reset(new (std::nothrow) uint8_t[kTransferBufferSize]);
        if (transferBuffer_ == nullptr) {
            return 0;
        }
    }
    // The result is not passed on: the return value tells only whether the buffer exists.
    ResetDevice();
    return 1;
}

// ---- device selection and the stream handle --------------------------------

int CVexlorCy3Cam::SelectDevice(int index) {
    // An open stream belongs to the device selected before, and transfers would go on reaching
    // that one. It is closed even when the probe then fails, in which case the old index stays
    // selected.
    CloseStream();
    if (!ProbeDeviceEntry(index)) {
        return 0;
    }
    deviceIndex_.store(index);
    return 1;
}

void CVexlorCy3Cam::Release() {
    // Afterwards the transfers return 0 until AllocateTransferBuffer is called again. A second
    // Release changes nothing.
    CloseStream();
    transferBuffer_.reset();
}

// The pointer is borrowed: CloseStream, and with it Release and SelectDevice, destroys the handle
// behind it.
CDriverHandle* CVexlorCy3Cam::StreamHandle() {
    std::lock_guard<std::mutex> guard(streamLock_);
    return stream_.get();
}

// Returns 1 at once when a stream is already open. The lock is held across the open, so two
// threads cannot both create a handle.
int CVexlorCy3Cam::OpenStream() {
    std::lock_guard<std::mutex> guard(streamLock_);
    if (stream_ == nullptr) {
        // Overlapped, because the stream transfers are submitted first and then waited for with a
        // time limit.
        stream_ = OpenDeviceEntry(deviceIndex_.load(), true);
    }
    return stream_ != nullptr ? 1 : 0;
}

void CVexlorCy3Cam::CloseStream() {
    std::lock_guard<std::mutex> guard(streamLock_);
    stream_.reset();
}

void CVexlorCy3Cam::AbortPipe(CDriverHandle& handle, uint8_t endpoint) {
    const auto io = handle.SubmitIoControl(kIoctlAbortPipe, &endpoint, 1, nullptr, 0);
    if (io->SubmitError() == kErrorIoPending) {
        // The wait has no limit because the driver may read the endpoint byte, a parameter of this
        // function, until the request completes.
        io->Wait(kInfinite);
    }
}

void CVexlorCy3Cam::AbortStreamPipe() {
    // Held during the abort so that CloseStream on another thread cannot destroy the handle
    // meanwhile. Transfers wait without this lock, which lets an abort get through to them.
    std::lock_guard<std::mutex> guard(streamLock_);
    if (stream_ != nullptr) {
        AbortPipe(*stream_, kStreamEndpoint);
    }
}

int CVexlorCy3Cam::AbortStream() {
    // Counted before the pipe is aborted: the transfer that the abort ends
    // sees the stop when it fails.
    abortCount_.fetch_add(1);
    AbortStreamPipe();
    return 1;
}

// ---- stream transfers ------------------------------------------------------

int CVexlorCy3Cam::DirectTransfer(CDriverHandle* handle, uint8_t* data, uint32_t length,
                                  uint8_t endpoint, int32_t* outCount, uint32_t timeoutMs) {
    if (length > kMaxTransferLength || handle == nullptr || transferBuffer_ == nullptr ||
        (data == nullptr && length > 0)) {
        return 0;
    }
    SingleTransfer record;
    record.endpointAddress = endpoint;
    // The record is the input and the caller's memory is the output buffer, so the data needs no
    // copy through transferBuffer_. Both must outlive the request.
    const auto io =
        handle->SubmitIoControl(kIoctlSendNonEp0Direct, &record, sizeof record, data, length);
    const uint32_t submitError = io->SubmitError();
    lastSubmitError_.store(submitError);
    bool done = submitError == kErrorSuccess;
    if (submitError == kErrorIoPending) {
        done = io->Wait(timeoutMs);
    }
    uint32_t bytes = 0;
    int result = 0;
    if (done) {
        // Success takes three things: the request itself succeeded and both status fields of the
        // record are zero.
        result = io->Result(&bytes) && record.ntStatus == 0 && record.usbdStatus == 0 ? 1 : 0;
    } else if (submitError == kErrorIoPending) {
        // Nothing may stay pending on memory this call gives up: abort the
        // pipe and wait until the transfer has completed.
        const bool onStream = endpoint == kStreamEndpoint && handle == StreamHandle();
        const auto abort = [&] {
            // On the stream handle the abort runs under streamLock_, which guards it against a
            // concurrent close. Other handles belong to the caller and are aborted directly.
            if (onStream) {
                AbortStreamPipe();
            } else {
                AbortPipe(*handle, endpoint);
            }
        };
        abort();
        // The first abort gets 50 ms to take effect, then a second one follows and the wait
        // becomes unlimited. A transfer that completes in this phase still counts as timed out:
        // the result stays 0 and the count is 0.
        if (!io->Wait(kAbortGraceMs)) {
            abort();
            io->Wait(kInfinite);
        }
    }
    if (outCount != nullptr) {
        *outCount = static_cast<int32_t>(std::min<uint32_t>(bytes, length));
    }
    return result;
}

int CVexlorCy3Cam::TransferTimed(CDriverHandle* handle, uint8_t* data, uint32_t length,
                                 uint8_t endpoint, int32_t* outCount, uint32_t timeoutMs) {
    return DirectTransfer(handle, data, length, endpoint, outCount, timeoutMs);
}

int CVexlorCy3Cam::TransferFrameTimed(CDriverHandle* handle, uint8_t* data, uint32_t length,
                                      uint8_t endpoint, int32_t* outCount) {
    // ArmEndpoint would replace a null handle by the open stream and arm that, although
    // DirectTransfer then rejects the null handle.
    if (handle != nullptr) {
        ArmEndpoint(handle);
    }
    return DirectTransfer(handle, data, length, endpoint, outCount, kFrameTimeoutMs);
}

int CVexlorCy3Cam::TransferSync(CDriverHandle* handle, uint8_t* data, uint32_t length,
                                uint8_t endpoint, uint32_t* outLength) {
    if (length > kMaxTransferLength || handle == nullptr || transferBuffer_ == nullptr ||
        (data == nullptr && length > 0)) {
        return 0;
    }
    uint8_t* buffer = transferBuffer_.get();
    // Record and data share transferBuffer_, so calls must not overlap. For a length of 512 the
    // total is 512 plus the record size; a full reply reports that total and DataBytes takes it
    // back to 512.
    const uint32_t total = length + kSingleTransferSize;
    std::memset(buffer, 0, total);
    SingleTransfer record;
    record.endpointAddress = endpoint;
    record.bufferOffset = kSingleTransferSize;
    record.bufferLength = length;
    std::memcpy(buffer, &record, sizeof record);
    const auto io = handle->SubmitIoControl(kIoctlSendNonEp0Transfer, buffer, total, buffer, total);
    const uint32_t submitError = io->SubmitError();
    lastSubmitError_.store(submitError);
    uint32_t bytes = 0;
    bool ok = false;
    if (submitError == kErrorSuccess) {
        // A request that completed on submission needs no wait; its result is ready.
        ok = io->Result(&bytes);
    } else if (submitError == kErrorIoPending) {
        if (io->Wait(kSyncTimeoutMs)) {
            ok = io->Result(&bytes);
        } else {
            AbortPipe(*handle, kStreamEndpoint);
            if (!io->Wait(kAbortGraceMs)) {
                // Unlimited, since the driver may write into transferBuffer_ until the request
                // completes. The call still fails after a timeout.
                io->Wait(kInfinite);
            }
        }
    }
    // On failure neither data nor outLength is written.
    if (!ok) {
        return 0;
    }
    const uint32_t count = DataBytes(bytes);
    if (count <= length && data != nullptr) {
        std::memcpy(data, buffer + kSingleTransferSize, count);
    }
    if (outLength != nullptr) {
        *outLength = count;
    }
    return 1;
}

// ---- frame reads -----------------------------------------------------------

int CVexlorCy3Cam::ReadFrameHeader(FrameRequest* request) {
    if (request == nullptr) {
        return 0;
    }
    // A stop (AbortStream) from now on ends the attempts.
    const uint32_t aborts = abortCount_.load();
    // The counter is compared with the value taken before the stream was opened, so a stop during
    // the open counts too, while earlier stops do not.
    const auto stopped = [&] { return abortCount_.load() != aborts; };
    CStreamUse use(*this);
    CDriverHandle* stream = use.Get();
    if (stream == nullptr || ArmEndpoint(stream) == 0) {
        return 0;
    }
    for (int attempt = 0; attempt < kHeaderAttempts; ++attempt) {
        uint8_t header[kFrameHeaderSize] = {};
        int32_t count = 0;
        if (TransferTimed(stream, header, sizeof header, kStreamEndpoint, &count,
                          kHeaderTimeoutMs) != 0) {
            std::memcpy(request->header, header, sizeof header);
            request->headerWord = LoadLe32(header + kHeaderWordOffset);
            // Leaves the stream open for the ReadFrameData that follows; on the failing paths, a
            // stream opened here is closed again.
            use.Keep();
            return 1;
        }
        if (stopped()) {
            break;
        }
        // Make the FPGA start the frame again.
        WriteFpgaReg(kHeaderRecoveryRegister, 1);
        // The 1 and then the 0 form a pulse. Both writes go over their own handles, not over the
        // stream.
        WriteFpgaReg(kHeaderRecoveryRegister, 0);
        platform::SleepMilliseconds(kHeaderRetryPauseMs);
        // Checked again because a stop may arrive during the recovery writes or the pause. The
        // endpoint is armed anew for each further attempt.
        if (stopped() || ArmEndpoint(stream) == 0) {
            break;
        }
    }
    return 0;
}

int CVexlorCy3Cam::ReadFrameData(FrameRequest* request, uint32_t timeoutMs) {
    if (request == nullptr) {
        return 0;
    }
    CStreamUse use(*this);
    CDriverHandle* stream = use.Get();
    // The size comes from the stored header, so ReadFrameHeader must have filled this request
    // first. It is checked against the capacity before anything is written to the buffer.
    const uint32_t size = LoadLe32(request->header + kImageSizeOffset);
    if (stream == nullptr || size > request->capacity || (request->buffer == nullptr && size > 0)) {
        return 0;
    }
    // A size of two chunks plus 100 bytes takes three transfers, the last of 100 bytes. Size 0
    // takes none and succeeds. The timeout applies to each chunk, not to the frame.
    for (uint32_t offset = 0; offset < size; offset += kFrameChunkLength) {
        const uint32_t chunk = std::min(kFrameChunkLength, size - offset);
        int32_t count = 0;
        // A chunk that came back short would leave the rest of the frame
        // stale and shift every later chunk: the frame is not whole.
        if (TransferTimed(stream, request->buffer + offset, chunk, kStreamEndpoint, &count,
                          timeoutMs) == 0 ||
            static_cast<uint32_t>(count) != chunk) {
            return 0;
        }
    }
    return 1;
}

// The timeout argument has no effect: TransferFrameTimed applies kFrameTimeoutMs.
int CVexlorCy3Cam::ReadWholeFrame(FrameRequest* request, uint32_t /*timeoutMs*/) {
    if (request == nullptr || request->wholeSize > request->capacity ||
        (request->buffer == nullptr && request->wholeSize > 0)) {
        return 0;
    }
    CStreamUse use(*this);
    int32_t count = 0;
    if (use.Get() == nullptr || TransferFrameTimed(use.Get(), request->buffer, request->wholeSize,
                                                   kWholeFrameEndpoint, &count) == 0) {
        return 0;
    }
    // Comes before the length check, so a short frame returns 0 but leaves the stream open,
    // whereas a failed transfer closes a stream opened here.
    use.Keep();
    return static_cast<uint32_t>(count) == request->wholeSize ? 1 : 0;
}

} // namespace vexlor::transport
