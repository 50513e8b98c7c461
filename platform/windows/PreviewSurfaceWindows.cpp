// The preview window on Windows: a window of its own class with the default
// window procedure, its device context kept from creation to tear-down, drawn
// with StretchBlt (1 : 1, flipped) or BitBlt from the images' DIB sections.
#include <windows.h>

#include <atomic>
#include <new>

#include "platform/PreviewSurface.h"

namespace vexlor::platform {

namespace {

constexpr DWORD kChildStyle = 0x52000000;        // WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN
constexpr DWORD kFreeStandingStyle = 0x16CF0000; // WS_OVERLAPPEDWINDOW | WS_VISIBLE | clip flags
constexpr int kChildId = 6540;

class CWindowsPreviewSurface final : public CPreviewSurface {
public:
    CWindowsPreviewSurface(const char* className, HWND window, HDC dc)
        : className_(className), window_(window), dc_(dc) {}

    ~CWindowsPreviewSurface() override {
        ReleaseDC(window_, dc_);
        // A window of another thread cannot be destroyed here; its owner
        // destroys it when it handles WM_CLOSE.
        if (IsWindow(window_) && !DestroyWindow(window_)) {
            PostMessageA(window_, WM_CLOSE, 0, 0);
        }
        UnregisterClassA(className_, GetModuleHandleA(nullptr));
    }

    bool DrawableSize(int32_t& width, int32_t& height) override {
        RECT client{};
        if (!IsWindowVisible(window_) || !GetClientRect(window_, &client) || dc_ == nullptr) {
            return false;
        }
        width = client.right - client.left;
        height = client.bottom - client.top;
        return width > 0 && height > 0;
    }

    void PresentTopDown(const BlitSurface& image) override {
        const int32_t w = image.header->width;
        const int32_t h = image.header->height;
        // A mirrored source rectangle includes its origin row: starting at the
        // last device row (h - 1) covers rows h - 1 .. 0. Starting at h would
        // take one row from outside the bitmap and show the picture a row low.
        StretchBlt(dc_, 0, 0, w, h, static_cast<HDC>(image.memory->dc), 0, h - 1, w, -h, SRCCOPY);
        Presented();
    }

    void PresentBottomUp(const BlitSurface& image) override {
        BitBlt(dc_, 0, 0, image.header->width, image.header->height,
               static_cast<HDC>(image.memory->dc), 0, 0, SRCCOPY);
        Presented();
    }

    uintptr_t NativeHandle() const override { return reinterpret_cast<uintptr_t>(window_); }
    uint64_t PresentedFrames() const override { return presented_.load(); }
    bool WaitPresented(uint64_t count, int timeoutMs) override {
        const DWORD start = GetTickCount();
        while (presented_.load() < count) {
            if (GetTickCount() - start >= static_cast<DWORD>(timeoutMs)) {
                return false;
            }
            Sleep(1);
        }
        return true;
    }

private:
    // The drawing thread's GDI batch goes out with each frame: that thread
    // runs no message loop that would flush it, so frames would reach the
    // window late, and the next frame is written into the DIB sections the
    // batched blit still reads.
    void Presented() {
        GdiFlush();
        presented_.fetch_add(1);
    }

    const char* className_; // owned by the caller, outlives the surface
    HWND window_;
    HDC dc_;
    std::atomic<uint64_t> presented_{0};
};

HWND CreateChild(const PreviewWindowRequest& request, HINSTANCE instance) {
    return CreateWindowExA(
        0, request.className, "ActiveMovie Window", kChildStyle, request.x, request.y,
        request.width, request.height, reinterpret_cast<HWND>(request.parent),
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kChildId)), instance, nullptr);
}

HWND CreateFreeStanding(const PreviewWindowRequest& request, HINSTANCE instance) {
    RECT frame{0, 0, request.clientWidth, request.clientHeight};
    if (!AdjustWindowRectEx(&frame, kFreeStandingStyle, FALSE, 0)) {
        return nullptr;
    }
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    x = x < 0 ? 0 : x;
    y = y < 0 ? 0 : y;
    return CreateWindowExA(0, request.className, "Active Window", kFreeStandingStyle, x, y, width,
                           height, nullptr, nullptr, instance, nullptr);
}

} // namespace

std::unique_ptr<CPreviewSurface> CPreviewSurface::Create(const PreviewWindowRequest& request) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = request.className;
    if (RegisterClassExA(&windowClass) == 0) {
        return nullptr;
    }
    HWND window = request.parent != nullptr ? CreateChild(request, instance)
                                            : CreateFreeStanding(request, instance);
    HDC dc = nullptr;
    if (window != nullptr) {
        SetFocus(window);
        ShowWindow(window, SW_SHOW);
        if (UpdateWindow(window)) {
            dc = GetDC(window);
        }
    }
    auto* surface = dc != nullptr ? new (std::nothrow)
                                        CWindowsPreviewSurface(request.className, window, dc)
                                  : nullptr;
    if (surface == nullptr) {
        // Nothing of a failed creation stays behind.
        if (dc != nullptr) {
            ReleaseDC(window, dc);
        }
        if (window != nullptr) {
            DestroyWindow(window);
        }
        UnregisterClassA(request.className, instance);
    }
    return std::unique_ptr<CPreviewSurface>(surface);
}

} // namespace vexlor::platform
