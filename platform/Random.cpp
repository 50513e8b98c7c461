/*
 * Draws straight from std::rand, sharing its state with other callers.
 */
#include "platform/Random.h"

#include <cstdlib>

namespace vexlor::platform {

int32_t CrtRand() {
    return static_cast<int32_t>(std::rand());
}

} // namespace vexlor::platform
