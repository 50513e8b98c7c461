// A window that receives the library's posted messages, for tests that run
// in both builds: a message port on Linux, a message-only window on Windows.
#pragma once

#include <cstdint>

#include "vexlor/VexlorSdk.h"

namespace vexlor::test {

struct PostedMessage {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

#ifdef _WIN32
// Registers a window class with the default window procedure once per
// process (later calls with the same name do nothing).
void RegisterPlainWindowClass(const char* name);
#endif

class TestWindow {
public:
    TestWindow();
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    VexlorHwnd Handle() const { return handle_; }
    // Takes the next message of one of the library's own kinds, waiting at
    // most timeoutMs. False when none arrived. Call it from the thread that
    // made the window.
    bool Next(PostedMessage& out, int timeoutMs);

private:
    VexlorHwnd handle_ = nullptr;
};

} // namespace vexlor::test
