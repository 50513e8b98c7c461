// Exports of the defect mask: reference capture and the mask file.
#include "api/CallFrame.h"
#include "api/WidePath.h"

using vexlor::CallFrame;
using vexlor::CVexlor;
using vexlor::WithNarrowPath;

namespace {

// The W form of a path operation: convert, then the narrow operation.
int32_t WidePathCall(int32_t handle, const wchar_t* path, int32_t (CVexlor::*op)(const char*)) {
    // The member pointer lets save and load share one body. It accepts only operations that take a
    // single narrow path and return int32_t.
    return CallFrame(handle, 0, [path, op](CVexlor& object) {
        // The narrow string is handed to the inner lambda by WithNarrowPath, so the operation runs
        // inside that call and its result comes back through both lambdas.
        return WithNarrowPath(object, path,
                              [op](CVexlor& o, const char* narrow) { return (o.*op)(narrow); });
    });
}

} // namespace

extern "C" {

VEXLOR_API int32_t VEXLOR_CALL Vexlor_UpdateMaskData(int32_t handle, int32_t kind) {
    return CallFrame(handle, 0, [kind](CVexlor& object) { return object.UpdateMaskData(kind); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SaveMaskFile(int32_t handle, const char* path) {
    return CallFrame(handle, 0, [path](CVexlor& object) { return object.SaveMaskFile(path); });
}

// Shares SaveMaskFile with the narrow export, so apart from the path conversion both behave alike.
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SaveMaskFileW(int32_t handle, const wchar_t* path) {
    return WidePathCall(handle, path, &CVexlor::SaveMaskFile);
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_LoadMaskFile(int32_t handle, const char* path) {
    return CallFrame(handle, 0, [path](CVexlor& object) { return object.LoadMaskFile(path); });
}

// Goes through the same conversion as Vexlor_SaveMaskFileW, and then into LoadMaskFile.
VEXLOR_API int32_t VEXLOR_CALL Vexlor_LoadMaskFileW(int32_t handle, const wchar_t* path) {
    return WidePathCall(handle, path, &CVexlor::LoadMaskFile);
}

} // extern "C"
