/*
 * Sends text to the debugger's output and ignores a null pointer.
 */
#include <windows.h>

#include "platform/DebugOutput.h"

namespace vexlor::platform {

void DebugOutput(const char* text) {
    if (text != nullptr) {
        OutputDebugStringA(text);
    }
}

} // namespace vexlor::platform
