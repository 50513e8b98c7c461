// Exports of exposure, camera options and register access. The exports that
// are one function under several names call one shared body.
#include "api/CallFrame.h"

using vexlor::CallFrame;
using vexlor::CVexlor;

namespace {

// Vexlor_GetSamplingRate and Vexlor_GetVideoFormat.
int32_t VideoFormat(int32_t handle, int32_t* value) {
    // The object is left unnamed because its state plays no part. The frame still looks the handle
    // up, so an unknown handle returns before value is touched.
    return CallFrame(handle, 0, [=](CVexlor&) {
        if (value != nullptr) {
            *value = 0;
        }
        // The result is 0 for a live and an unknown handle alike, so it tells the caller nothing.
        // Only a *value preset to, say, 7 that has turned into 0 shows that the handle was live.
        return 0;
    });
}

// Vexlor_Fps, Vexlor_GetHalfClock, Vexlor_SetHalfClock, Vexlor_SetCrossbar:
// this camera has none of them.
int32_t NotSupportedNotified(int32_t handle) {
    // An unknown handle also reads as 0, but then NotifyError is not reached, because the frame
    // returns before the operation runs.
    return CallFrame(handle, 0, [](CVexlor& object) {
        object.NotifyError(VEXLOR_ERR_UNSUPPORTED);
        return 0;
    });
}

// Vexlor_SendText and Vexlor_ReceiveText (result 0), Vexlor_GetConfigFilter
// and Vexlor_SetConfigFilter (result -1).
int32_t NotSupportedRecorded(int32_t handle, int32_t result) {
    // The frame's own failure value stays 0 whatever result is: with result -1, a live handle
    // gives -1 and an unknown one gives 0.
    return CallFrame(handle, 0, [=](CVexlor& object) {
        object.RecordError(VEXLOR_ERR_UNSUPPORTED);
        return result;
    });
}

} // namespace

extern "C" {

// ---- Exposure ------------------------------------------------------------------

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetExposureTime(int32_t handle, int32_t value) {
    return CallFrame(handle, 0, [=](CVexlor& object) {
        // Takes the same path as Vexlor_SetFilterValue with this id, so a change to how that call
        // treats the id reaches both exports.
        return object.SetFilterValue(FILTER_EXPOSURE_TIME, value);
    });
}

// For an unknown handle the frame returns 0 before the operation runs, and ok is not written. A
// caller that has to tell that 0 from a real one must set *ok itself before the call. The same
// holds for the other getters here that take ok.
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetExposureTime(int32_t handle, int32_t* ok) {
    return CallFrame(handle, 0, [=](CVexlor& object) {
        return object.GetFilterValue(FILTER_EXPOSURE_TIME, ok);
    });
}

// Calls a method of its own instead of the filter-value call behind Vexlor_SetExposureTime.
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetRealExposureTime(int32_t handle, int32_t microseconds) {
    return CallFrame(handle, 0,
                     [=](CVexlor& object) { return object.SetRealExposureTime(microseconds); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetRealExposureTime(int32_t handle, int32_t* ok) {
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.GetRealExposureTime(ok); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetExposureTimeEx(int32_t handle, double seconds) {
    // The argument is a double, yet the failure value is a plain 0, because it follows the result
    // type and not the argument.
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.SetExposureTimeEx(seconds); });
}

VEXLOR_API double VEXLOR_CALL Vexlor_GetExposureTimeEx(int32_t handle, int32_t* ok) {
    // The failure value also fixes the type the frame returns. It has to be 0.0: a plain 0 would
    // make that type int, and a result of 0.25 would reach the caller as 0.
    return CallFrame(handle, 0.0, [=](CVexlor& object) { return object.GetExposureTimeEx(ok); });
}

// ---- Camera options ------------------------------------------------------------

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetAutoIris(int32_t handle, int32_t mode) {
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.SetAutoIris(mode); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetAutoIris(int32_t handle, int32_t* ok) {
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.GetAutoIris(ok); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetSamplingRate(int32_t handle, int32_t rate) {
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.SetSamplingRate(rate); });
}

// Does not read back what Vexlor_SetSamplingRate passed to the object: the shared body writes 0
// through value and returns 0.
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetSamplingRate(int32_t handle, int32_t* value) {
    return VideoFormat(handle, value);
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetVideoFormat(int32_t handle, int32_t* value) {
    return VideoFormat(handle, value);
}

VEXLOR_API double VEXLOR_CALL Vexlor_GetTemperatureEx(int32_t handle, int32_t* ok) {
    // 0.0 again, so that the frame returns a double and a fraction of a degree is not cut off.
    return CallFrame(handle, 0.0, [=](CVexlor& object) { return object.GetTemperatureEx(ok); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetInternalCorrection(int32_t handle, int32_t* ok) {
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.GetInternalCorrection(ok); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetInternalCorrection(int32_t handle, int32_t on) {
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.SetInternalCorrection(on); });
}

// The 0 returned is no measured rate: it comes back for a live and an unknown handle alike.
VEXLOR_API int32_t VEXLOR_CALL Vexlor_Fps(int32_t handle) {
    return NotSupportedNotified(handle);
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetHalfClock(int32_t handle) {
    return NotSupportedNotified(handle);
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetHalfClock(int32_t handle) {
    return NotSupportedNotified(handle);
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetCrossbar(int32_t handle) {
    return NotSupportedNotified(handle);
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SendText(int32_t handle) {
    return NotSupportedRecorded(handle, 0);
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_ReceiveText(int32_t handle) {
    return NotSupportedRecorded(handle, 0);
}

// Of the two results, -1 is the one that proves the handle was live.
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetConfigFilter(int32_t handle) {
    return NotSupportedRecorded(handle, -1);
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetConfigFilter(int32_t handle) {
    return NotSupportedRecorded(handle, -1);
}

// ---- Register access -------------------------------------------------------------

VEXLOR_API intptr_t VEXLOR_CALL Vexlor_ReadRegister(int32_t handle, int32_t address, int32_t* ok) {
    // intptr_t{0} makes the frame return intptr_t. With a plain 0 it would return int, and on a
    // 64-bit build the upper half of a wider result would be lost.
    return CallFrame(handle, intptr_t{0}, [=](CVexlor& object) {
        return object.ReadSensorRegister(address, ok, false);
    });
}

VEXLOR_API intptr_t VEXLOR_CALL Vexlor_ReadRegisterEx(int32_t handle, int32_t address,
                                                      int32_t* ok) {
    // Differs from Vexlor_ReadRegister only in the last argument, true here and false there. Both
    // share ReadSensorRegister, so a change in that method reaches both.
    return CallFrame(handle, intptr_t{0},
                     [=](CVexlor& object) { return object.ReadSensorRegister(address, ok, true); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_WriteRegister(int32_t handle, int32_t address,
                                                    int32_t value) {
    return CallFrame(handle, 0, [=](CVexlor& object) {
        return object.WriteSensorRegister(address, value, false);
    });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_WriteRegisterEx(int32_t handle, int32_t address,
                                                      int32_t value) {
    return CallFrame(handle, 0, [=](CVexlor& object) {
        // As with the reads, the last argument alone separates this export from
        // Vexlor_WriteRegister.
        return object.WriteSensorRegister(address, value, true);
    });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_Fpga_ReadRegister(int32_t handle, int32_t address,
                                                        int32_t* ok) {
    // The export returns int32_t, so a plain 0 is enough here, unlike in the two sensor register
    // reads.
    return CallFrame(handle, 0,
                     [=](CVexlor& object) { return object.FpgaReadRegister(address, ok); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_Fpga_WriteRegister(int32_t handle, int32_t address,
                                                         int32_t value) {
    return CallFrame(handle, 0,
                     [=](CVexlor& object) { return object.FpgaWriteRegister(address, value); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetIOPort(int32_t handle, uint8_t* value) {
    // The pointer goes to the object as it came, null included. For an unknown handle nothing is
    // written through it.
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.GetIOPort(value); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetIOPort(int32_t handle, int32_t value) {
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.SetIOPort(value); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_ReadSromID(int32_t handle, int32_t address, int32_t* ok) {
    return CallFrame(handle, 0, [=](CVexlor& object) { return object.ReadSromId(address, ok); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_WriteSromID(int32_t handle, int32_t address, int32_t value) {
    return CallFrame(handle, 0,
                     [=](CVexlor& object) { return object.WriteSromId(address, value); });
}

} // extern "C"
