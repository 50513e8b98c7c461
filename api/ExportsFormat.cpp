// Exports of the output format, the capture window, the wait time and the
// mirrors.
#include "api/CallFrame.h"

using vexlor::CallFrame;
using vexlor::CVexlor;

extern "C" {

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetColorMode(int32_t handle, int32_t bits) {
    // bits is not checked here; the object decides which values it takes, and its result goes back
    // unchanged.
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.SetColorMode(bits); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetColorMode(int32_t handle) {
    // The failure value is -1 here, while the setter uses 0. A caller therefore has to test the
    // getter and the setter for an unknown handle in different ways.
    return CallFrame(handle, -1, [](CVexlor& object) { return object.GetColorMode(); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetSubSample(int32_t handle, int32_t code) {
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.SetSubSample(code); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetSubSample(int32_t handle) {
    // -1 for an unknown handle, as in Vexlor_GetColorMode.
    return CallFrame(handle, -1, [](CVexlor& object) { return object.GetSubSample(); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetCaptureWindow(int32_t handle, int32_t width,
                                                       int32_t height) {
    return CallFrame(handle, 0,
                     [=](CVexlor& object) { return object.SetCaptureWindow(width, height); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetCaptureWindowEx(int32_t handle, int32_t totalWidth,
                                                         int32_t xStart, int32_t width,
                                                         int32_t totalHeight, int32_t yStart,
                                                         int32_t height) {
    return CallFrame(handle, 0, [=](CVexlor& object) {
        // The three horizontal values come first, then the three vertical ones, each as total,
        // start, size. All six have the same type, so a swapped pair would still compile.
        return object.SetCaptureWindowEx(totalWidth, xStart, width, totalHeight, yStart, height);
    });
}

// The pointers are in the same order as the values of the setter. For an unknown handle the result
// is 0 and none of the six is written.
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetCaptureWindowEx(int32_t handle, int32_t* totalWidth,
                                                         int32_t* xStart, int32_t* width,
                                                         int32_t* totalHeight, int32_t* yStart,
                                                         int32_t* height) {
    return CallFrame(handle, 0, [=](CVexlor& object) {
        return object.GetCaptureWindowEx(totalWidth, xStart, width, totalHeight, yStart, height);
    });
}

// Width and height are read by separate calls, each asking for the geometry anew. If the capture
// window changes between them, the pair may mix the old and the new size;
// Vexlor_GetCaptureWindowEx asks for both in one call.
VEXLOR_API int32_t VEXLOR_CALL Vexlor_Width(int32_t handle) {
    return CallFrame(handle, 0,
                     [](CVexlor& object) { return object.CaptureGeometry().captureWidth; });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_Height(int32_t handle) {
    return CallFrame(handle, 0,
                     [](CVexlor& object) { return object.CaptureGeometry().captureHeight; });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetWaitTime(int32_t handle, int32_t milliseconds) {
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.SetWaitTime(milliseconds); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetWaitTime(int32_t handle) {
    // -1 marks an unknown handle, so it is not mistaken for a wait of 0 milliseconds.
    return CallFrame(handle, -1, [](CVexlor& object) { return object.GetWaitTime(); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetMirrorH(int32_t handle, int32_t flag) {
    // The first argument of SetMirror picks the axis: true is the horizontal mirror, false the
    // vertical one. The flag is passed on as given.
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.SetMirror(true, flag); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetMirrorV(int32_t handle, int32_t flag) {
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.SetMirror(false, flag); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetMirrorH(int32_t handle) {
    // The axis argument must match the one in Vexlor_SetMirrorH, or the getter would report the
    // other mirror. The 0 of an unknown handle cannot be told from a 0 answer.
    return CallFrame(handle, 0, [](CVexlor& object) { return object.GetMirror(true); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetMirrorV(int32_t handle) {
    return CallFrame(handle, 0, [](CVexlor& object) { return object.GetMirror(false); });
}

} // extern "C"
