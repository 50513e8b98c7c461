/*
 * Holds a raised timer resolution for an object's lifetime; timeEndPeriod gets the same period,
 * only after timeBeginPeriod succeeded.
 */
#include <windows.h>

#include <mmsystem.h>

#include "platform/TimerResolution.h"

namespace vexlor::platform {

CTimerResolution::CTimerResolution(uint32_t milliseconds)
    : milliseconds_(milliseconds), raised_(timeBeginPeriod(milliseconds) == TIMERR_NOERROR) {}

CTimerResolution::~CTimerResolution() {
    if (raised_) {
        timeEndPeriod(milliseconds_);
    }
}

} // namespace vexlor::platform
