// Time as the camera code measures it.
#pragma once

#include <cstdint>

namespace vexlor::platform {

// Milliseconds since an arbitrary start (system start on Windows), wrapping
// around at 2^32 like GetTickCount / timeGetTime. Compare with unsigned
// differences only.
uint32_t TickCount();

// Sleeps the calling thread for at least the given milliseconds.
void SleepMilliseconds(uint32_t milliseconds);

} // namespace vexlor::platform
