// The clock that sensor drivers and the engine wait with: the current tick
// and a pause. Production code uses the system clock; tests substitute a
// clock whose pauses only advance its tick, so long prescribed waits (10 x
// 1000 ms, 40 x 500 ms) cost nothing when a camera never becomes ready.
#pragma once

#include <cstdint>

namespace vexlor {

class CWaitClock {
public:
    CWaitClock() = default;
    CWaitClock(const CWaitClock&) = delete;
    CWaitClock& operator=(const CWaitClock&) = delete;
    virtual ~CWaitClock() = default;

    // Milliseconds, wrapping at 2^32; compare with unsigned differences.
    virtual uint32_t Now() = 0;
    virtual void Pause(uint32_t milliseconds) = 0;
    // Pause with the system timer resolution raised to 1 ms around it, for
    // waits whose length the camera relies on.
    virtual void PausePrecise(uint32_t milliseconds) = 0;
};

// The process's system clock (platform tick count and sleep).
CWaitClock& SystemWaitClock();

} // namespace vexlor
