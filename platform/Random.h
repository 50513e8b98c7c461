// The C runtime's pseudo-random generator, never seeded by the library, so a
// process draws the runtime's own sequence.
#pragma once

#include <cstdint>

namespace vexlor::platform {

int32_t CrtRand();

} // namespace vexlor::platform
