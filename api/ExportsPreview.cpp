// Exports of the preview window.
#include "api/CallFrame.h"

using vexlor::CallFrame;
using vexlor::CVexlor;

extern "C" {

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetPreviewWindow(int32_t handle, VexlorHwnd parent,
                                                       int32_t left, int32_t top, int32_t right,
                                                       int32_t bottom) {
    // The area is given by its edges, left, top, right and bottom, not by a width and height. The
    // object receives them unchecked.
    return CallFrame(handle, 0, [=](CVexlor& object) {
        return object.SetPreviewWindow(parent, left, top, right, bottom);
    });
}

} // extern "C"
