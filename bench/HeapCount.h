// The heap allocations of the benchmark program so far: every operator new is
// counted (HeapCount.cpp replaces it), so a benchmark can report how many a
// frame costs.
#pragma once

#include <cstdint>

namespace vexlor::bench {

uint64_t HeapAllocations();

} // namespace vexlor::bench
