#include <windows.h>

#include <dbt.h>

#include <cstring>

#include "platform/Messages.h"

namespace vexlor::platform {

bool PostWindowMessage(VexlorHwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (window == nullptr) {
        return false;
    }
    return PostMessageA(window, message, static_cast<WPARAM>(wParam),
                        static_cast<LPARAM>(lParam)) != 0;
}

bool RegisterDeviceInterfaceNotification(VexlorHwnd window, const Guid& interfaceClass) {
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = 32;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    static_assert(sizeof(GUID) == sizeof(Guid));
    std::memcpy(&filter.dbcc_classguid, &interfaceClass, sizeof(GUID));
    // The library keeps no notification handle: the registration lasts as
    // long as the window.
    return RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE) != nullptr;
}

void BroadcastDeviceChange(uintptr_t /*event*/, const Guid& /*interfaceClass*/) {
    // The system broadcasts device-interface changes itself.
}

} // namespace vexlor::platform
