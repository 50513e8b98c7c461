/*
 * Writes debug text to standard error, ignoring a null pointer.
 */
#include <cstdio>

#include "platform/DebugOutput.h"

namespace vexlor::platform {

void DebugOutput(const char* text) {
    if (text != nullptr) {
        std::fputs(text, stderr);
    }
}

} // namespace vexlor::platform
