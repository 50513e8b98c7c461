// Raising the system timer resolution for the life of a scope, so that short
// sleeps last what they ask for (timeBeginPeriod / timeEndPeriod on Windows;
// Linux sleeps are already fine-grained, so there it does nothing).
#pragma once

#include <cstdint>

namespace vexlor::platform {

class CTimerResolution {
public:
    explicit CTimerResolution(uint32_t milliseconds);
    ~CTimerResolution();
    CTimerResolution(const CTimerResolution&) = delete;
    CTimerResolution& operator=(const CTimerResolution&) = delete;

private:
    uint32_t milliseconds_;
    bool raised_;
};

} // namespace vexlor::platform
