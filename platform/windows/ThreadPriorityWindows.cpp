/*
 * Asks Windows to run the calling thread at time-critical priority and reports kUnchanged when the
 * request is refused.
 */
#include <windows.h>

#include "platform/ThreadPriority.h"

namespace vexlor::platform {

ThreadPriorityGrant RaiseCurrentThreadPriority() {
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0
               ? ThreadPriorityGrant::kTimeCritical
               : ThreadPriorityGrant::kUnchanged;
}

} // namespace vexlor::platform
