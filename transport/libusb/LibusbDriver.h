// The real driver on Linux: cameras reached through libusb-1.0.
#pragma once

#include <memory>
#include <vector>

#include "transport/DriverSeam.h"

namespace vexlor::transport {

// A driver for USB devices of the given vendor ids. It runs one thread that
// handles libusb's events (transfer completions, hot-plug) for as long as it
// lives, and reports arrivals and removals of those devices with
// platform::BroadcastDeviceChange. When libusb cannot be initialised the
// driver has no devices.
std::shared_ptr<CDriver> MakeLibusbDriver(std::vector<uint16_t> vendorIds);

} // namespace vexlor::transport
