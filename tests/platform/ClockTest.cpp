/*
 * Measures a 30 ms sleep with two tick readings, accepting 25 to 4999 to allow for coarse timers
 * and slow scheduling.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace vexlor {
namespace {

TEST(Clock, TickAdvancesInMilliseconds) {
    const uint32_t start = platform::TickCount();
    platform::SleepMilliseconds(30);
    const uint32_t elapsed = platform::TickCount() - start; // unsigned: wrap-safe
    EXPECT_GE(elapsed, 25u);
    EXPECT_LT(elapsed, 5000u);
}

} // namespace
} // namespace vexlor
