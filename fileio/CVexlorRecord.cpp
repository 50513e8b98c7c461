// The record operation of CVexlor: the start sequence of a recording on the
// live preview. The recorder itself (fileio/AviRecorder.h) runs on its own
// thread; StopPreview and Close stop it and wait until its file is complete.
#include <mutex>

#include "api/CVexlor.h"

namespace vexlor {

int32_t CVexlor::Record(const char* path, int32_t durationMs, int32_t showWindow) {
    if (CAviRecorder::CheckArguments(path, durationMs) != VEXLOR_ERR_NONE) {
        RecordError(VEXLOR_ERR_PARAMETER);
        return 0;
    }
    if (!RequireEngine()) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    // One recorder per object: a second start would share its writer.
    if (recorder_.Recording()) {
        RecordError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    // Frames are not delivered to the application while recording; a
    // preview that runs already is recorded as it is.
    if (!StartPreviewWithDelivery(nullptr, nullptr, 0, 0, showWindow != 0, VEXLOR_ERR_FILE_WRITE)) {
        return 0;
    }
    const int32_t started = recorder_.Start(path, durationMs);
    if (started != VEXLOR_ERR_NONE) {
        Close();
        RecordError(started == VEXLOR_ERR_THREAD ? VEXLOR_ERR_THREAD : VEXLOR_ERR_FILE_WRITE);
        return 0;
    }
    return 1;
}

} // namespace vexlor
