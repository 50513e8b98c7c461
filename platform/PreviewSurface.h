// The window the live preview draws into, as the OS provides it.
//
// Windows: a window of its own registered class, a child of the application's
// window or a free-standing window, drawn with GDI through the device context
// taken at creation and kept until the window is torn down.
//
// Linux: an X11 window on a connection of the library's own. The parent
// handle is an X11 window id (cast to VexlorHwnd); without a parent a
// free-standing window is made on the default screen of $DISPLAY. One thread
// per window owns the connection; drawing hands the pixels over to it, so the
// drawing thread never waits on the X server. When no display can be opened
// and there is no parent, the surface exists but never draws.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ImageMemory.h"
#include "vexlor/VexlorSdk.h"

namespace vexlor::platform {

struct PreviewWindowRequest {
    const char* className; // registered class (Windows), WM_CLASS (Linux)
    VexlorHwnd parent;     // null: a free-standing window
    // With a parent: position and size of the child window.
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    // Without a parent: the client size, centred on the primary screen.
    int32_t clientWidth;
    int32_t clientHeight;
};

class CPreviewSurface {
public:
    // Creates and shows the window. Null when the class, the window or its
    // drawing context cannot be made (the caller records error 4).
    static std::unique_ptr<CPreviewSurface> Create(const PreviewWindowRequest& request);

    // Tears the window down: drawing context, window, class.
    virtual ~CPreviewSurface() = default;
    CPreviewSurface(const CPreviewSurface&) = delete;
    CPreviewSurface& operator=(const CPreviewSurface&) = delete;

    // The client size while the window can be drawn into (it exists, is
    // visible, has a drawing context and a client area); false otherwise.
    virtual bool DrawableSize(int32_t& width, int32_t& height) = 0;
    // Draws an 8- or 24-bit image whose memory row 0 is the top line at the
    // client origin, 1 : 1 (StretchBlt with a flipped source on Windows).
    virtual void PresentTopDown(const BlitSurface& image) = 0;
    // Draws a bottom-up 8- or 24-bit bitmap of the client size at the client
    // origin (BitBlt on Windows).
    virtual void PresentBottomUp(const BlitSurface& image) = 0;

    // The OS handle of the window (HWND, X11 window id); 0 when there is none.
    virtual uintptr_t NativeHandle() const = 0;
    // Frames that have reached the window (on Linux: that the X server has
    // processed). For tests, which wait for it before looking at the screen.
    virtual uint64_t PresentedFrames() const = 0;
    // Waits up to timeoutMs until at least `count` frames were presented.
    virtual bool WaitPresented(uint64_t count, int timeoutMs) = 0;

protected:
    CPreviewSurface() = default;
};

} // namespace vexlor::platform
