// The parts of the libusb backend that need no USB: the vendor-id list, the
// stable port name in interface paths, the mapping of libusb outcomes to
// the driver's status words and error codes, and the split of large reads
// under the kernel's usbfs memory budget. Portable, so both builds test it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlor::transport::usb {

// Cypress, the vendor id of the camera's USB controller.
inline constexpr uint16_t kDefaultVendorId = 0x04B4;

// The vendor ids to look for: the VEXLOR_USB_VIDS text (comma-separated hex,
// with or without 0x), or the default when it is absent or empty. A
// malformed text yields the default and a reason in *error.
std::vector<uint16_t> VendorIds(const char* text, std::string* error);

// The port a device sits on, as Linux names it ("3-1.4": bus 3, port 1 of
// the root hub, port 4 of the hub behind it). It stays the same when the
// device is plugged in again on the same port.
std::string PortInstance(uint8_t bus, const uint8_t* ports, int portCount);

// libusb's transfer status values (enum libusb_transfer_status).
enum class TransferStatus : int {
    kCompleted = 0,
    kError = 1,
    kTimedOut = 2,
    kCancelled = 3,
    kStall = 4,
    kNoDevice = 5,
    kOverflow = 6,
};

// libusb's error codes that the mapping distinguishes (enum libusb_error).
inline constexpr int kLibusbErrorIo = -1;
inline constexpr int kLibusbErrorNoDevice = -4;
inline constexpr int kLibusbErrorNotFound = -5;
inline constexpr int kLibusbErrorBusy = -6;
inline constexpr int kLibusbErrorTimeout = -7;
inline constexpr int kLibusbErrorPipe = -9;
inline constexpr int kLibusbErrorNoMem = -11;

struct StatusWords {
    uint32_t nt = 0;
    uint32_t usbd = 0;
};

// The record's status words for a finished transfer (both 0 on success).
StatusWords TransferStatusWords(TransferStatus status);
// The status words for a failed synchronous libusb call (a negative code).
StatusWords ErrorStatusWords(int libusbError);
// The Win32 error code of a submission that libusb refused.
uint32_t SubmitErrorCode(int libusbError);
// The driver's speed code for libusb's speed (enum libusb_speed): 1 low,
// 2 full, 3 high, 4 SuperSpeed (also for SuperSpeed+), 0 unknown.
uint32_t DeviceSpeedCode(int libusbSpeed);

// The usbfs budget in bytes from the text of
// /sys/module/usbcore/parameters/usbfs_memory_mb; 0 means no limit.
// nullopt when the text is not a number.
std::optional<uint64_t> ParseUsbfsBudget(std::string_view text);

inline constexpr const char* kUsbfsBudgetPath = "/sys/module/usbcore/parameters/usbfs_memory_mb";
// The budget Linux uses when the setting cannot be read: 16 MB.
inline constexpr uint64_t kDefaultUsbfsBudget = 16ull * 1024 * 1024;

// How a read of `length` bytes is split: transfers of `chunk` bytes, at most
// `inFlight` of them submitted at once, so that the bytes in flight stay
// within half the budget (the other half is left to other devices and
// processes). A budget of 0 (no limit) still caps transfers at 4 MiB.
struct ReadPlan {
    uint32_t chunk = 0;
    uint32_t chunks = 0;
    uint32_t inFlight = 0;
};
ReadPlan PlanRead(uint32_t length, uint64_t budgetBytes);

// What to tell the user when a submission failed for lack of usbfs memory.
std::string UsbfsBudgetMessage(uint64_t budgetBytes);

} // namespace vexlor::transport::usb
