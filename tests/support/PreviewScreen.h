// Looking at preview windows on the screen: a display to draw on, parent
// windows of the application's kind, and screenshots taken by tools of the
// system (ImageMagick's import on X11, a copy of the screen through GDI on
// Windows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vexlor/VexlorSdk.h"

namespace vexlor::test {

// 0xRRGGBB per pixel, the top line first.
struct Screenshot {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int32_t x, int32_t y) const {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
};

// Held by a test while it has windows on the screen: tests run in parallel
// processes on one X server, and centred windows of two tests would cover
// each other in the screenshots. (One process under Wine: nothing to do.)
class ScreenLock {
public:
    ScreenLock();
    ~ScreenLock();
    ScreenLock(const ScreenLock&) = delete;
    ScreenLock& operator=(const ScreenLock&) = delete;

private:
    int fd_ = -1;
};

// True when windows can be shown (an X server answers on Linux).
bool ScreenAvailable();

// A visible top-level window of the application, to be a preview's parent:
// an X11 window id on Linux, an HWND on Windows.
class ParentWindow {
public:
    ParentWindow(int32_t width, int32_t height);
    ~ParentWindow();
    ParentWindow(const ParentWindow&) = delete;
    ParentWindow& operator=(const ParentWindow&) = delete;
    VexlorHwnd Handle() const { return handle_; }

private:
    VexlorHwnd handle_ = nullptr;
    void* connection_ = nullptr;
};

// The client area of a window (X11 id or HWND) as it is on the screen.
bool TakeScreenshot(uintptr_t window, int32_t width, int32_t height, Screenshot& out,
                    std::string& why);

// True when the top-level window lies centred on the primary screen as the
// preview places it: window position = (screen size - window size) / 2.
bool PlacedCentred(uintptr_t window);

// The class of a window: its registered class (Windows), the class of its
// WM_CLASS (X11); empty when there is none.
std::string WindowClassName(uintptr_t window);

// Asks a free-standing window to close as the window manager's close button
// does (WM_DELETE_WINDOW on X11, WM_CLOSE on Windows), and lets it act.
void CloseLikeTheUser(uintptr_t window);

} // namespace vexlor::test
