// Exports of the file output: still images.
#include "api/CallFrame.h"
#include "api/WideText.h"

using vexlor::CallFrame;
using vexlor::CVexlor;

extern "C" {

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SaveImage(int32_t handle, const char* path, int32_t format) {
    return CallFrame(handle, 0,
                     [path, format](CVexlor& object) { return object.SaveImage(path, format); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SaveImageW(int32_t handle, const wchar_t* path,
                                                 int32_t format) {
    return CallFrame(handle, 0, [path, format](CVexlor& object) {
        const std::optional<std::string> narrow = vexlor::NarrowFromWide(path);
        if (!narrow) {
            object.RecordError(VEXLOR_ERR_FILE_WRITE);
            return 0;
        }
        return object.SaveImage(narrow->c_str(), format);
    });
}

} // extern "C"
