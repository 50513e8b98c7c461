// Exports of device listing, naming and selection.
#include "api/CallFrame.h"

using vexlor::CallFrame;
using vexlor::CVexlor;

extern "C" {

// No size is passed along, so providing enough room for the names is up to the caller.
VEXLOR_API int32_t VEXLOR_CALL Vexlor_EnumDevice(int32_t handle, char* names) {
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.EnumDeviceNames(names); });
}

// Calls a wide method of the object; no conversion from the narrow form takes place here, and
// again no size is passed.
VEXLOR_API int32_t VEXLOR_CALL Vexlor_EnumDeviceW(int32_t handle, wchar_t* names) {
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.EnumDeviceNamesWide(names); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetDeviceName(int32_t handle, int32_t device, char* name,
                                                    int32_t size) {
    // Unlike the two listing calls, this one hands the object the size given for the caller's
    // buffer.
    return CallFrame(handle, 0,
                     [=](CVexlor& object) { return object.GetDeviceName(device, name, size); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetDeviceNameW(int32_t handle, int32_t device, wchar_t* name,
                                                     int32_t size) {
    return CallFrame(handle, 0,
                     [=](CVexlor& object) { return object.GetDeviceNameWide(device, name, size); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetDeviceNumber(int32_t handle, int32_t device) {
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.SelectDevice(device); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetCameraInfo(int32_t handle, VexlorCameraInfo* info) {
    // For an unknown handle the frame returns 0 before the operation runs, and info keeps its
    // former contents.
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.GetCameraInfo(info); });
}

} // extern "C"
