/*
 * Translates libusb's numbers into the status words, error codes and speeds that the driver
 * reports, and works out how a read is cut into transfers. The functions keep no state and make no
 * libusb calls. A parsed usbfs budget is what PlanRead later divides among the transfers of a
 * read.
 */
#include "transport/libusb/UsbMapping.h"

#include <algorithm>

#include "transport/DriverSeam.h"
#include "transport/InterfacePath.h"

namespace vexlor::transport::usb {

namespace {

constexpr uint32_t kMaxChunk = 4u << 20;
constexpr uint32_t kMinChunk = 64u << 10;
constexpr size_t kMaxVendorIds = 16;

} // namespace

// Never returns an empty list: a missing, malformed or empty text falls back to the default id.
std::vector<uint16_t> VendorIds(const char* text, std::string* error) {
    std::vector<uint16_t> ids;
    if (text == nullptr || !ParseHexIdList(text, kMaxVendorIds, &ids, error)) {
        return {kDefaultVendorId};
    }
    if (ids.empty()) {
        return {kDefaultVendorId};
    }
    return ids;
}

// Bus 3 with ports 1 and 4 gives "3-1.4"; no ports gives "3".
std::string PortInstance(uint8_t bus, const uint8_t* ports, int portCount) {
    std::string text = std::to_string(bus);
    for (int i = 0; i < portCount; ++i) {
        text += i == 0 ? '-' : '.';
        text += std::to_string(ports[i]);
    }
    return text;
}

StatusWords TransferStatusWords(TransferStatus status) {
    switch (status) {
    case TransferStatus::kCompleted:
        return {};
    case TransferStatus::kTimedOut:
        return {kNtStatusIoTimeout, kUsbdStatusTimeout};
    case TransferStatus::kCancelled:
        return {kNtStatusCancelled, kUsbdStatusCanceled};
    case TransferStatus::kStall:
        return {kNtStatusUnsuccessful, kUsbdStatusStallPid};
    case TransferStatus::kNoDevice:
        return {kNtStatusDeviceNotConnected, kUsbdStatusDeviceGone};
    case TransferStatus::kError:
    case TransferStatus::kOverflow:
        break;
    }
    return {kNtStatusUnsuccessful, kNtStatusUnsuccessful};
}

// Goes through TransferStatusWords so that a failure reads the same whether it came at submission
// or at completion. Codes without a case, such as lack of memory, get the words of a general
// transfer error.
StatusWords ErrorStatusWords(int libusbError) {
    switch (libusbError) {
    case 0:
        return {};
    case kLibusbErrorPipe:
        return TransferStatusWords(TransferStatus::kStall);
    case kLibusbErrorTimeout:
        return TransferStatusWords(TransferStatus::kTimedOut);
    case kLibusbErrorNoDevice:
        return TransferStatusWords(TransferStatus::kNoDevice);
    default:
        return TransferStatusWords(TransferStatus::kError);
    }
}

uint32_t SubmitErrorCode(int libusbError) {
    switch (libusbError) {
    case 0:
        return kErrorIoPending;
    case kLibusbErrorNoDevice:
        return kErrorDeviceNotConnected;
    case kLibusbErrorNoMem:
        return kErrorNoSystemResources;
    default:
        return kErrorGenFailure;
    }
}

uint32_t DeviceSpeedCode(int libusbSpeed) {
    if (libusbSpeed >= 1 && libusbSpeed <= 4) {
        return static_cast<uint32_t>(libusbSpeed);
    }
    return libusbSpeed == 5 ? kDeviceSpeedSuper : 0;
}

std::optional<uint64_t> ParseUsbfsBudget(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    // Nine digits at most keep the product below inside 64 bits; "16" gives 16777216, and "0"
    // gives 0 rather than no value.
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    uint64_t mb = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        mb = mb * 10 + static_cast<uint64_t>(c - '0');
    }
    return mb * 1024 * 1024;
}

ReadPlan PlanRead(uint32_t length, uint64_t budgetBytes) {
    ReadPlan plan;
    // Aims at half the budget, as other users share it. A 10 MiB read with a budget of 16 MiB may
    // use 8 MiB: the chunk is capped at 4 MiB, which makes 3 chunks with 2 in flight. A budget of
    // 0 allows 16 MiB.
    const uint64_t allowed = budgetBytes == 0 ? 4ull * kMaxChunk : budgetBytes / 2;
    uint64_t chunk =
        std::min<uint64_t>({length, kMaxChunk, std::max<uint64_t>(allowed, kMinChunk)});
    // Length 0 would give a chunk of 0 and a division by zero below; it becomes one planned chunk
    // of size 1, which FillLocked trims to 0 bytes.
    chunk = std::max<uint64_t>(chunk, 1);
    plan.chunk = static_cast<uint32_t>(chunk);
    plan.chunks = length == 0 ? 1 : static_cast<uint32_t>((length + chunk - 1) / chunk);
    plan.inFlight = static_cast<uint32_t>(
        std::clamp<uint64_t>(allowed / chunk, 1, std::max<uint32_t>(plan.chunks, 1)));
    return plan;
}

std::string UsbfsBudgetMessage(uint64_t budgetBytes) {
    return "vexlor: a USB transfer could not be submitted for lack of kernel memory: the usbfs "
           "budget (" +
           std::string(kUsbfsBudgetPath) + ") is " + std::to_string(budgetBytes >> 20) +
           " MB, shared by every USB device and process. Raise it, for example with\n"
           "  echo 1000 | sudo tee " +
           kUsbfsBudgetPath + "\n";
}

} // namespace vexlor::transport::usb
