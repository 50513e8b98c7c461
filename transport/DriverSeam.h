// The seam between the controller and the camera's kernel driver.
//
// The interface is shaped like the driver's own surface (device-interface
// enumeration, opening an interface path, I/O-control calls with their byte
// counts, overlapped calls that are waited for and aborted), so the
// controller builds the exact 38-byte single-transfer records and every
// backend decodes them. Backends: the real driver on Windows, libusb on
// Linux, and the virtual camera (selected by VEXLOR_SIM) everywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Messages.h"

namespace vexlor::transport {

// The driver's single-transfer record that starts every request.
#pragma pack(push, 1)
struct SingleTransfer {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    uint32_t timeout = 0; // seconds
    uint8_t reserved = 0;
    uint8_t endpointAddress = 0;
    uint32_t ntStatus = 0;
    uint32_t usbdStatus = 0;
    uint32_t isoPacketOffset = 0;
    uint32_t isoPacketLength = 0;
    uint32_t bufferOffset = 0;
    uint32_t bufferLength = 0;
};
#pragma pack(pop)
static_assert(sizeof(SingleTransfer) == 38, "the driver's record is 38 bytes");

inline constexpr uint32_t kSingleTransferSize = 38;
inline constexpr uint32_t kVendorDataSize = 64;
inline constexpr uint32_t kVendorBufferSize = kSingleTransferSize + kVendorDataSize; // 102

// I/O-control codes of the driver.
inline constexpr uint32_t kIoctlSendEp0ControlTransfer = 0x220020;
inline constexpr uint32_t kIoctlSendNonEp0Transfer = 0x220024;
inline constexpr uint32_t kIoctlSendNonEp0Direct = 0x22004B;
inline constexpr uint32_t kIoctlAbortPipe = 0x220044;
inline constexpr uint32_t kIoctlResetPipe = 0x22002C;
inline constexpr uint32_t kIoctlResetParentPort = 0x220030;
inline constexpr uint32_t kIoctlGetDeviceSpeed = 0x22004C;

// Win32 error codes the controller distinguishes after a submission.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorIoPending = 997;

// Further Win32 error codes the backends report for a failed submission.
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorOperationAborted = 995;
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;
inline constexpr uint32_t kErrorNoSystemResources = 1450;

// Status words a backend writes back into a request's record (NT status and
// USBD status); both stay 0 for a request that succeeded.
inline constexpr uint32_t kNtStatusUnsuccessful = 0xC0000001u;
inline constexpr uint32_t kNtStatusDeviceNotConnected = 0xC000009Du;
inline constexpr uint32_t kNtStatusIoTimeout = 0xC00000B5u;
inline constexpr uint32_t kNtStatusCancelled = 0xC0000120u;
inline constexpr uint32_t kUsbdStatusStallPid = 0xC0000004u;
inline constexpr uint32_t kUsbdStatusTimeout = 0xC0006000u;
inline constexpr uint32_t kUsbdStatusDeviceGone = 0xC0007000u;
inline constexpr uint32_t kUsbdStatusCanceled = 0xC0010000u;

// Device speed codes: a high-speed (USB 2.0) and a SuperSpeed link.
inline constexpr uint32_t kDeviceSpeedHigh = 3;
inline constexpr uint32_t kDeviceSpeedSuper = 4;

// Wait "without limit".
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// An overlapped I/O-control call in flight. It owns the buffers' use by the
// driver: destroying it while the call can still complete cancels the call
// and waits for it, so no transfer outlives the memory it writes.
class COverlappedIo {
public:
    virtual ~COverlappedIo() = default;
    // kErrorSuccess when the call completed at once, kErrorIoPending when it
    // is in flight, another Win32 error code when it failed.
    virtual uint32_t SubmitError() const = 0;
    // Waits at most timeoutMs (kInfinite: no limit) for completion; true when
    // the call completed (WAIT_OBJECT_0).
    virtual bool Wait(uint32_t timeoutMs) = 0;
    // The completed call's outcome without waiting (GetOverlappedResult):
    // false while pending or when it failed; bytes receives the count.
    virtual bool Result(uint32_t* bytes) = 0;
};

// One open handle to a device-interface path.
class CDriverHandle {
public:
    virtual ~CDriverHandle() = default;
    // A synchronous DeviceIoControl. The input buffer may be written back
    // (status fields of a record). bytesReturned receives the count.
    virtual bool IoControl(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                           uint32_t* bytesReturned) = 0;
    // An overlapped DeviceIoControl (the handle must have been opened
    // overlapped). The buffers must stay valid until the returned object is
    // destroyed. Never null.
    virtual std::unique_ptr<COverlappedIo> SubmitIoControl(uint32_t code, void* in, uint32_t inSize,
                                                           void* out, uint32_t outSize) = 0;
};

// The set of present interfaces of one class, as SetupDiGetClassDevs gives
// it: members are looked at by index.
class CInterfaceSet {
public:
    virtual ~CInterfaceSet() = default;
    // The interface path of a member; false when there is no such member.
    virtual bool Member(uint32_t memberIndex, std::string* path) = 0;
};

class CDriver {
public:
    virtual ~CDriver() = default;
    // The present interfaces of the class; null when the list cannot be had.
    virtual std::unique_ptr<CInterfaceSet>
    PresentInterfaces(const platform::Guid& interfaceClass) = 0;
    // Opens an interface path (write access, write sharing, open existing);
    // null when the device is absent or cannot be opened.
    virtual std::unique_ptr<CDriverHandle> Open(const std::string& path, bool overlapped) = 0;
};

// The driver every controller uses: the virtual camera when it is selected
// (VEXLOR_SIM not empty, or VexlorSim_Configure), else the platform's real
// driver backend. The returned reference stays valid for as long as the
// caller holds it.
std::shared_ptr<CDriver> ActiveDriver();

// The platform's real driver backend (libusb on Linux, the camera's kernel
// driver on Windows), made on first use and kept for the life of the process.
std::shared_ptr<CDriver> PlatformDriver();

} // namespace vexlor::transport
