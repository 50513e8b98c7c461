/*
 * Implements the wait clock on the platform's tick count and sleep and hands out one instance
 * shared by the whole process.
 */
#include "sensors/WaitClock.h"

#include "platform/Clock.h"
#include "platform/TimerResolution.h"

namespace vexlor {

namespace {

class CSystemWaitClock final : public CWaitClock {
public:
    uint32_t Now() override { return platform::TickCount(); }
    void Pause(uint32_t milliseconds) override { platform::SleepMilliseconds(milliseconds); }
    void PausePrecise(uint32_t milliseconds) override {
        // Lives until the function returns, so the finer resolution covers the whole sleep.
        const platform::CTimerResolution fine(1);
        platform::SleepMilliseconds(milliseconds);
    }
};

} // namespace

CWaitClock& SystemWaitClock() {
    static CSystemWaitClock clock;
    return clock;
}

} // namespace vexlor
