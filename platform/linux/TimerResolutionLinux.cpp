/*
 * Stores the requested milliseconds with raised_ false; construction and destruction make no
 * system calls.
 */
#include "platform/TimerResolution.h"

namespace vexlor::platform {

CTimerResolution::CTimerResolution(uint32_t milliseconds)
    : milliseconds_(milliseconds), raised_(false) {}

CTimerResolution::~CTimerResolution() = default;

} // namespace vexlor::platform
