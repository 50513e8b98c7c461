// Exports of the file output: still images and AVI recording.
#include "api/CallFrame.h"
#include "api/WidePath.h"
#include "vexlor/VexlorExt.h"

using vexlor::CallFrame;
using vexlor::CVexlor;
using vexlor::WithNarrowPath;

extern "C" {

// The path is handed to the object unchanged; a null one is not caught here.
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SaveImage(int32_t handle, const char* path, int32_t format) {
    return CallFrame(handle, 0,
                     [path, format](CVexlor& object) { return object.SaveImage(path, format); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_SaveImageW(int32_t handle, const wchar_t* path,
                                                 int32_t format) {
    return CallFrame(handle, 0, [path, format](CVexlor& object) {
        // WithNarrowPath calls the inner lambda with the converted path. The object comes in as
        // the parameter o, so the lambda has to capture only format.
        return WithNarrowPath(object, path, [format](CVexlor& o, const char* narrow) {
            return o.SaveImage(narrow, format);
        });
    });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_Record(int32_t handle, const char* path, int32_t durationMs,
                                             int32_t showWindow) {
    return CallFrame(handle, 0,
                     [=](CVexlor& object) { return object.Record(path, durationMs, showWindow); });
}

VEXLOR_API int32_t VEXLOR_CALL Vexlor_RecordW(int32_t handle, const wchar_t* path,
                                              int32_t durationMs, int32_t showWindow) {
    return CallFrame(handle, 0, [=](CVexlor& object) {
        // A null path stays null, so that it is refused as the narrow form refuses it.
        if (path == nullptr) {
            // Both returns of this lambda must have the same type, or its result type cannot be
            // deduced.
            return object.Record(nullptr, durationMs, showWindow);
        }
        // durationMs and showWindow are captured by value and reach Record as they came; only the
        // path is converted.
        return WithNarrowPath(object, path, [=](CVexlor& o, const char* narrow) {
            return o.Record(narrow, durationMs, showWindow);
        });
    });
}

VEXLOR_API int32_t VEXLOR_CALL VexlorExt_GetRecordSummary(int32_t handle,
                                                          VexlorRecordSummary* summary) {
    // Returns 1 when the structure was filled, and 0 for an unknown handle or a null summary; no
    // error is recorded for the null one. A result of 1 does not mean that a recording is running:
    // that is in summary->recording.
    return CallFrame(handle, 0, [summary](CVexlor& object) {
        if (summary == nullptr) {
            return 0;
        }
        // The flag first: once it reads 0 the counts are final.
        const bool recording = object.Recorder().Recording();
        // One local copy feeds all the count fields. If the recording ends between the two reads,
        // the caller sees recording as 1 together with newer counts, and the next call corrects
        // the flag.
        const vexlor::RecordSummary s = object.Recorder().Summary();
        summary->recording = recording ? 1 : 0;
        summary->framesWritten = s.framesWritten;
        summary->framesSkipped = s.framesSkipped;
        summary->rateHundredths = s.rateHundredths;
        summary->fileFull = s.fileFull ? 1 : 0;
        summary->writeFailed = s.writeFailed ? 1 : 0;
        return 1;
    });
}

} // extern "C"
