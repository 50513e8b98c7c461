// Exports of the capture front end: snapshots, capture mode, the image read,
// the preview and trigger loops, stop and close.
#include "api/CallFrame.h"

using vexlor::CallFrame;
using vexlor::CVexlor;

namespace {

// An operation without arguments.
int32_t Plain(int32_t handle, int32_t (CVexlor::*op)()) {
    // The parentheses around object.*op are needed, because a call binds tighter than the
    // member-pointer operator. The frame's shared pointer keeps the object alive until the
    // operation returns.
    return CallFrame(handle, 0, [op](CVexlor& object) { return (object.*op)(); });
}

// An operation on a caller's buffer.
int32_t WithBuffer(int32_t handle, int32_t (CVexlor::*op)(uint8_t*, int32_t, int32_t),
                   uint8_t* buffer, int32_t size, int32_t rowOrder) {
    // The capture copies the buffer pointer and not the bytes, so the operation works directly on
    // the caller's memory. size and rowOrder are passed on unchecked by this helper.
    return CallFrame(handle, 0,
                     [=](CVexlor& object) { return (object.*op)(buffer, size, rowOrder); });
}

} // namespace

extern "C" {

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SnapShot(int32_t handle, uint8_t* buffer, int32_t size,
                                               int32_t rowOrder) {
    return WithBuffer(handle, &CVexlor::SnapShot, buffer, size, rowOrder);
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_Capture(int32_t handle) {
    return Plain(handle, &CVexlor::Capture);
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetImage(int32_t handle, uint8_t* buffer, int32_t size,
                                               int32_t rowOrder) {
    return WithBuffer(handle, &CVexlor::GetImage, buffer, size, rowOrder);
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_Preview(int32_t handle) {
    return Plain(handle, &CVexlor::Preview);
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_CallBackPreview(int32_t handle, VexlorHwnd window,
                                                      uint8_t* buffer, int32_t size,
                                                      int32_t rowOrder) {
    // The window argument does not fit the signature WithBuffer takes, so the frame is called
    // directly.
    return CallFrame(handle, 0, [=](CVexlor& object) {
        return object.CallBackPreview(window, buffer, size, rowOrder);
    });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_StartPreview(int32_t handle) {
    return Plain(handle, &CVexlor::StartPreview);
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_Trigger(int32_t handle, VexlorHwnd window, uint8_t* buffer,
                                              int32_t size, int32_t rowOrder) {
    return CallFrame(
        handle, 0, [=](CVexlor& object) { return object.Trigger(window, buffer, size, rowOrder); });
}

// The frame does not hold the registry lock during an operation, so this call can reach the object
// while another thread is still inside one, such as a preview loop.
VEXLOR_API int32_t VEXLOR_CALL Vexlor_StopPreview(int32_t handle) {
    return Plain(handle, &CVexlor::StopPreview);
}

// Runs on the object only. It does not call the registry's Release, which is what Vexlor_Release
// does, so closing does not stand in for releasing the handle.
VEXLOR_API int32_t VEXLOR_CALL Vexlor_Close(int32_t handle) {
    return Plain(handle, &CVexlor::Close);
}

} // extern "C"
