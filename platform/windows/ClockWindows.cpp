/*
 * Reads a millisecond tick count that wraps after about 49.7 days, and sleeps.
 */
#include <windows.h>

#include <mmsystem.h>

#include "platform/Clock.h"

namespace vexlor::platform {

uint32_t TickCount() {
    return static_cast<uint32_t>(timeGetTime());
}

void SleepMilliseconds(uint32_t milliseconds) {
    Sleep(milliseconds);
}

} // namespace vexlor::platform
