// Posting window messages and device-interface notifications.
//
// Windows: the window handle is an HWND and PostMessage is used. Linux: the
// window handle is a VexlorPort made by the application; a handle that is not a
// live port receives nothing.
#pragma once

#include <cstdint>

#include "vexlor/VexlorSdk.h"

namespace vexlor::platform {

struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16, "GUID is 16 bytes");

// The device-interface class of the camera's kernel driver.
inline constexpr Guid kCameraInterfaceClass = {
    0x328184C5, 0x93E6, 0x49B7, {0x94, 0xB8, 0x2A, 0xDA, 0x13, 0xAA, 0xBB, 0x39}};

// WM_DEVICECHANGE and its two events that concern device interfaces.
inline constexpr uint32_t kWmDeviceChange = 0x0219;
inline constexpr uintptr_t kDbtDeviceArrival = 0x8000;
inline constexpr uintptr_t kDbtDeviceRemoveComplete = 0x8004;

// Posts a message without waiting for it to be handled. False when the window
// is null or unknown, or the message could not be queued.
bool PostWindowMessage(VexlorHwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Registers the window for arrival and removal notifications of device
// interfaces of the given class. False when the window cannot receive them.
bool RegisterDeviceInterfaceNotification(VexlorHwnd window, const Guid& interfaceClass);

// Reports a device interface that arrived or left to every window registered
// for its class (Linux; on Windows the system itself does this and the call
// does nothing). The event is kDbtDeviceArrival or kDbtDeviceRemoveComplete;
// lParam of the posted message is 0 (the path is not carried).
void BroadcastDeviceChange(uintptr_t event, const Guid& interfaceClass);

} // namespace vexlor::platform
