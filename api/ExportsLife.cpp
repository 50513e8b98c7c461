// Exports of the handle's life and status.
#include <new>

#include "api/CallFrame.h"
#include "resources/Brand.h"

using vexlor::CallFrame;
using vexlor::CSdkChain;
using vexlor::CVexlor;

extern "C" {

VEXLOR_API int32_t VEXLOR_CALL Vexlor_Initialize(VexlorHwnd notificationWindow) {
    try {
        const int32_t handle = CSdkChain::Instance().Create(
            [] { return std::shared_ptr<CVexlor>(new (std::nothrow) CVexlor); });
        if (handle == 0) {
            return 0;
        }
        // The handle is returned even when the set-up fails: its errors are on
        // the stack and later calls fail.
        CallFrame(handle, 0, [notificationWindow](CVexlor& object) {
            return object.Setup(notificationWindow) ? 1 : 0;
        });
        return handle;
    } catch (...) {
        return 0;
    }
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_Release(int32_t handle) {
    try {
        return CSdkChain::Instance().Release(handle);
    } catch (...) {
        return 0;
    }
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetLastError(int32_t handle) {
    return CallFrame(handle, 0, [](CVexlor& object) { return object.PopError(); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetDllVersion(void) {
    return vexlor::kDllVersion;
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetStatus(int32_t handle) {
    return CallFrame(handle, 0, [](CVexlor&) { return 0; });
}

} // extern "C"
