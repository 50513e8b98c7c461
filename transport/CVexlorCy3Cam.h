// The FX3 camera controller: vendor requests on endpoint 0, the I2C master
// the firmware relays, the FPGA register bank (I2C 0x40/0x41), the auxiliary
// register device (0x5A/0x5B), the configuration ROM (0xA2/0xA3), the 32-bit
// FPGA path, and the stream reads from bulk endpoints 0x81 (header-framed
// images) and 0x83 (whole images).
//
// Each control request opens the selected table entry, sends one request and
// closes the handle again, so requests from different threads may be in
// flight together. The stream handle is opened lazily by the frame
// operations and used by the engine's transfer thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Sync.h"
#include "transport/CControllerBase.h"
#include "transport/CFx3Api.h"

namespace vexlor::transport {

// Endpoints of the two streams.
inline constexpr uint8_t kStreamEndpoint = 0x81;
inline constexpr uint8_t kWholeFrameEndpoint = 0x83;
// A single stream transfer is limited to 64 MiB; frames go in 512 KiB pieces.
inline constexpr uint32_t kMaxTransferLength = 64u * 1024 * 1024;
inline constexpr uint32_t kFrameChunkLength = 512u * 1024;
inline constexpr uint32_t kTransferBufferSize = kMaxTransferLength + kSingleTransferSize;
// Longest I2C transfer one vendor request carries.
inline constexpr uint8_t kMaxI2cLength = 64;
// 8-bit I2C addresses (write form; reads use the next odd address).
inline constexpr uint8_t kFpgaRegisterAddress = 0x40;
inline constexpr uint8_t kAuxRegisterAddress = 0x5A;
inline constexpr uint8_t kRomAddress = 0xA2;
// Header reads.
inline constexpr int kHeaderAttempts = 30;
inline constexpr uint32_t kHeaderTimeoutMs = 100;
inline constexpr uint8_t kHeaderRecoveryRegister = 0x6C;
inline constexpr size_t kFrameHeaderSize = 64;
inline constexpr size_t kInfoBlockSize = 64;

class CVexlorCy3Cam : public CFx3Api, public CControllerBase {
public:
    // A null interface class selects the camera driver's; a null driver
    // selects ActiveDriver().
    explicit CVexlorCy3Cam(const platform::Guid* interfaceClass = nullptr,
                           std::shared_ptr<CDriver> driver = nullptr);
    ~CVexlorCy3Cam() override;

    // Operations of the CFx3Api side, in slot order.
    // Opens the stream handle if none is open; 1 when one exists afterwards.
    virtual int OpenStream();
    // One 64-byte frame header from endpoint 0x81, up to 30 attempts; gives
    // up after the attempt during which AbortStream was called.
    virtual int ReadFrameHeader(FrameRequest* request);
    // The image bytes the header announces, in 512 KiB transfers.
    virtual int ReadFrameData(FrameRequest* request, uint32_t timeoutMs);
    // wholeSize bytes from endpoint 0x83; the time-out is not used.
    virtual int ReadWholeFrame(FrameRequest* request, uint32_t timeoutMs);
    virtual void CloseStream();
    virtual int WriteRomByte(uint16_t address, uint8_t value);
    virtual int ReadRomByte(uint16_t address, uint8_t* out);
    virtual int SendEndpointCommand();
    virtual int WriteControlByte(uint8_t value);
    virtual int ReadControlByte(uint8_t* out);
    // Buffered stream transfer through the transfer buffer.
    virtual int TransferSync(CDriverHandle* handle, uint8_t* data, uint32_t length,
                             uint8_t endpoint, uint32_t* outLength);
    // ArmEndpoint, then a direct transfer waited for at most 5000 ms.
    virtual int TransferFrameTimed(CDriverHandle* handle, uint8_t* data, uint32_t length,
                                   uint8_t endpoint, int32_t* outCount);
    // A direct transfer waited for at most timeoutMs, aborted on time-out.
    virtual int TransferTimed(CDriverHandle* handle, uint8_t* data, uint32_t length,
                              uint8_t endpoint, int32_t* outCount, uint32_t timeoutMs);

    // CControllerBase operations, in slot order.
    int ReservedOp() override;
    void Release() override;
    int SelectDevice(int index) override;
    int ReadFpgaVersion(uint16_t* out) override;
    int I2cWrite(uint8_t address, const uint8_t* data, uint8_t length, uint32_t timeout) override;
    int I2cRead(uint8_t address, uint8_t* data, uint8_t length, uint32_t timeout) override;
    int WriteFpgaWord(uint32_t address, uint32_t value) override;
    int ReadFpgaWord(uint32_t address, uint32_t* out) override;
    int WriteWordPair(uint32_t a, uint32_t b) override;
    int ReadVendorValue(uint32_t value, uint32_t* out) override;
    int WriteFpgaReg(uint8_t reg, uint8_t value) override;
    int ReadFpgaReg(uint8_t reg, uint8_t* out) override;
    int WriteAuxRegister(uint8_t reg, uint8_t value) override;
    int ReadAuxRegister(uint8_t reg, uint8_t* out) override;
    // Aborts the stream's pipe and counts a stop: a header read that is
    // going on makes no further attempt.
    int AbortStream() override;

    // Further operations.
    int ResetStream();
    // Vendor 0xC2 on the given handle, or on the stream handle when null.
    int ArmEndpoint(CDriverHandle* handle = nullptr);
    int ReadInfoBlockA(uint8_t* out64);
    int ReadInfoBlockB(uint8_t* out64);
    int ReadReadyFlag(uint8_t* out);
    // 1 once the device could be opened; the code (4: SuperSpeed) is
    // written only when the request succeeded.
    int GetDeviceSpeed(int32_t* out);
    // The 64 MiB + 38-byte transfer buffer (if absent), then ResetDevice.
    int AllocateTransferBuffer();
    int ResetDevice();
    int ResetEndpoint(uint8_t endpoint);
    using CFx3Api::DeviceName;

    int DeviceIndex() const { return deviceIndex_.load(); }
    // The open stream handle or null.
    CDriverHandle* StreamHandle();
    // Win32 error code of the latest stream-transfer submission.
    uint32_t LastSubmitError() const { return lastSubmitError_.load(); }
    CControllerBase* Controller() { return this; }

private:
    struct VendorReply {
        int result = 0;         // the request's result
        uint32_t dataBytes = 0; // data bytes that came back
        uint8_t data[kVendorDataSize] = {};
    };

    // One vendor request on a freshly opened handle of the selected device
    // (or on the given handle).
    VendorReply Vendor(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                       const uint8_t* send, size_t sendLength, CDriverHandle* on = nullptr);
    // A simple I/O-control call on a freshly opened handle.
    int DeviceIoControl(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                        uint32_t* bytes);
    int DirectTransfer(CDriverHandle* handle, uint8_t* data, uint32_t length, uint8_t endpoint,
                       int32_t* outCount, uint32_t timeoutMs);
    // Aborts the pipe of an endpoint and waits for the abort to complete.
    static void AbortPipe(CDriverHandle& handle, uint8_t endpoint);
    // Aborts the stream's pipe, if a stream handle is open, without counting
    // a stop (a transfer of our own that timed out).
    void AbortStreamPipe();
    int ReadInfoBlock(uint8_t request, uint8_t* out64);

    std::atomic<uint32_t> lastSubmitError_{0};
    // Calls of AbortStream so far; a header read compares it between attempts.
    std::atomic<uint32_t> abortCount_{0};
    std::mutex streamLock_; // the stream handle's identity (open, close, abort)
    std::unique_ptr<CDriverHandle> stream_;
    std::unique_ptr<uint8_t[]> transferBuffer_;
    platform::CRecursiveLock registerLock_;
};

} // namespace vexlor::transport
