/*
 * Receives posted messages through a message-only window on Windows and through a VexlorPort
 * elsewhere, and hands them out one at a time in the same PostedMessage form. Next removes what it
 * returns, so a message is seen once.
 */
#include "support/TestWindow.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "vexlor/VexlorPort.h"
#endif

namespace vexlor::test {

#ifdef _WIN32

namespace {
constexpr const char* kClassName = "VexlorTestWindow";
} // namespace

void RegisterPlainWindowClass(const char* name) {
    WNDCLASSA existing{};
    // Registering a name twice in one module fails, so an existing class is left as it is.
    if (GetClassInfoA(GetModuleHandleA(nullptr), name, &existing)) {
        return;
    }
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = name;
    RegisterClassA(&wc);
}

TestWindow::TestWindow() {
    RegisterPlainWindowClass(kClassName);
    handle_ = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
}

TestWindow::~TestWindow() {
    if (handle_ != nullptr) {
        DestroyWindow(handle_);
    }
}

bool TestWindow::Next(PostedMessage& out, int timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, handle_, 0, 0, PM_REMOVE)) {
            // Messages of other kinds are taken off the queue and dropped without ending the wait.
            if (msg.message >= WM_APP || msg.message == WM_DEVICECHANGE) {
                out = PostedMessage{msg.message, msg.wParam, msg.lParam};
                return true;
            }
        }
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms.
        if (GetTickCount() - start >= static_cast<DWORD>(timeoutMs)) {
            return false;
        }
        // Sleeps at most 10 ms at a time, so the time limit is checked regularly even if nothing
        // arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_POSTMESSAGE);
    }
}

#else

TestWindow::TestWindow() {
    handle_ = reinterpret_cast<VexlorHwnd>(VexlorPort_Create());
}

TestWindow::~TestWindow() {
    VexlorPort_Destroy(reinterpret_cast<VexlorPort*>(handle_));
}

bool TestWindow::Next(PostedMessage& out, int timeoutMs) {
    VexlorMessage m{};
    if (VexlorPort_Wait(reinterpret_cast<VexlorPort*>(handle_), &m, timeoutMs) != 1) {
        return false;
    }
    out = PostedMessage{m.message, m.wParam, m.lParam};
    return true;
}

#endif

} // namespace vexlor::test
