// Exports of the settings subsystem.
#include "api/CallFrame.h"
#include "api/WideText.h"

using vexlor::CallFrame;
using vexlor::CVexlor;

extern "C" {

VEXLOR_API int32_t VEXLOR_CALL Vexlor_LoadConfigFileA(int32_t handle, const char* path) {
    return CallFrame(handle, 0,
                     [path](CVexlor& object) { return object.LoadConfigFile(path) ? 1 : 0; });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_LoadConfigFileW(int32_t handle, const wchar_t* path) {
    return CallFrame(handle, 0, [path](CVexlor& object) {
        // Held in a named local so that the pointer from c_str() stays valid until LoadConfigFile
        // has returned.
        const std::optional<std::string> narrow = vexlor::NarrowFromWide(path);
        if (!narrow) {
            object.RecordError(VEXLOR_ERR_FILE_WRITE);
            return 0;
        }
        // Reached only with a converted path. The ? 1 : 0 also keeps both returns of the lambda
        // int.
        return object.LoadConfigFile(narrow->c_str()) ? 1 : 0;
    });
}

} // extern "C"
