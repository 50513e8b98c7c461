// A line for a developer watching the process: the debugger output on
// Windows (OutputDebugStringA), standard error on Linux.
#pragma once

namespace vexlor::platform {

// Writes the text as it is (the caller supplies any line end).
void DebugOutput(const char* text);

} // namespace vexlor::platform
