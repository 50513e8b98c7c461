/*
 * Gives the tool one queue from which it takes the library's frame messages, built on a hidden
 * window on Windows and on a VexlorPort elsewhere. The constructor makes the window or port, and
 * Ready must be checked before the others are used, since creation can fail. Window hands out the
 * handle the library posts to, and Wait takes the messages off one at a time as a FrameMessage.
 * The destructor destroys the window or port, so posting should have ended by then.
 */
#include "FrameSink.h"

#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#else
#include <unistd.h>

#include "vexlor/VexlorPort.h"
#endif

namespace vexlor::tool {

#ifdef _WIN32

// A message-only window of the tool's thread: the library posts to it, the
// loop takes the messages with PeekMessage.
struct CFrameSink::Impl {
    HWND window = nullptr;
};

CFrameSink::CFrameSink() : impl_(std::make_unique<Impl>()) {
    static const char* const kClass = "VexlorToolFrames";
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kClass;
    // A second sink registers the same class again, which fails harmlessly because the first
    // registration still serves. The window handle alone decides Ready.
    RegisterClassA(&windowClass);
    impl_->window = CreateWindowExA(0, kClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    windowClass.hInstance, nullptr);
}

CFrameSink::~CFrameSink() {
    if (impl_->window != nullptr) {
        DestroyWindow(impl_->window);
    }
}

bool CFrameSink::Ready() const {
    return impl_->window != nullptr;
}

VexlorHwnd CFrameSink::Window() const {
    return impl_->window;
}

bool CFrameSink::Wait(int timeoutMs, FrameMessage* out) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        // Windows delivers a window's messages only to the thread that created it, so Wait must
        // run on the constructing thread. Looking before checking the time lets a time-out of 0
        // still fetch a waiting message.
        if (PeekMessageA(&msg, impl_->window, 0, 0, PM_REMOVE)) {
            *out = {msg.message, static_cast<uintptr_t>(msg.wParam),
                    static_cast<intptr_t>(msg.lParam)};
            return true;
        }
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        const DWORD waited = GetTickCount() - start;
        if (waited >= static_cast<DWORD>(timeoutMs)) {
            return false;
        }
        // Waking does not prove that this window has a message, so the loop looks again and waits
        // only for the time left.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(timeoutMs) - waited,
                                  QS_POSTMESSAGE);
    }
}

unsigned CFrameSink::Dropped() const {
    return 0;
}

bool StdoutIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}

#else

struct CFrameSink::Impl {
    VexlorPort* port = nullptr;
};

CFrameSink::CFrameSink() : impl_(std::make_unique<Impl>()) {
    impl_->port = VexlorPort_Create();
}

CFrameSink::~CFrameSink() {
    if (impl_->port != nullptr) {
        VexlorPort_Destroy(impl_->port);
    }
}

bool CFrameSink::Ready() const {
    return impl_->port != nullptr;
}

VexlorHwnd CFrameSink::Window() const {
    // The port's pointer travels as a window handle, so callers pass it on alike on both
    // platforms.
    return reinterpret_cast<VexlorHwnd>(impl_->port);
}

bool CFrameSink::Wait(int timeoutMs, FrameMessage* out) {
    VexlorMessage m;
    if (VexlorPort_Wait(impl_->port, &m, timeoutMs) != 1) {
        return false;
    }
    *out = {m.message, m.wParam, m.lParam};
    return true;
}

unsigned CFrameSink::Dropped() const {
    return VexlorPort_Dropped(impl_->port);
}

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) != 0;
}

#endif

} // namespace vexlor::tool
