/*
 * Millisecond tick count and sleep on POSIX clocks.
 */
#include <time.h>

#include "platform/Clock.h"

namespace vexlor::platform {

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Keeps the low 32 bits, so the count wraps after about 49.7 days.
    return static_cast<uint32_t>(ms);
}

void SleepMilliseconds(uint32_t milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000u),
                static_cast<long>(milliseconds % 1000u) * 1000000L};
    // An interrupted nanosleep leaves the remaining time in ts.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

} // namespace vexlor::platform
