/*
 * Shows, captures and examines windows for the preview tests, through GDI on Windows and through
 * Xlib with ImageMagick's import elsewhere. A test takes the ScreenLock before it puts windows up,
 * then hands window ids to the free functions, which keep no window state between calls. In the
 * X11 half each of those functions that needs a display opens its own connection and closes it
 * again. ParentWindow is the exception: it holds its connection for life, since the X server by
 * default destroys a client's windows when the connection closes. Both TakeScreenshot versions
 * deliver 0xRRGGBB pixels and put the reason for a failure in why.
 */
#include "support/PreviewScreen.h"

#include "support/TestWindow.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace vexlor::test {

#ifdef _WIN32

namespace {
constexpr const char* kParentClass = "VexlorTestParent";
}

ScreenLock::ScreenLock() = default;
ScreenLock::~ScreenLock() = default;

bool ScreenAvailable() {
    // Wine without a display cannot make visible windows.
    ParentWindow probe(64, 48);
    return probe.Handle() != nullptr;
}

ParentWindow::ParentWindow(int32_t width, int32_t height) {
    RegisterPlainWindowClass(kParentClass);
    // The wanted size is that of the client area, so the rectangle is grown by the borders and
    // title bar. Its left and top become negative, which is why the window size is taken as right
    // - left and bottom - top.
    RECT frame{0, 0, width, height};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND window = CreateWindowExA(0, kParentClass, "parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
    handle_ = window;
}

ParentWindow::~ParentWindow() {
    if (handle_ != nullptr) {
        DestroyWindow(handle_);
    }
}

bool TakeScreenshot(uintptr_t window, int32_t width, int32_t height, Screenshot& out,
                    std::string& why) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    // The client area's own corner (0, 0) is translated to screen coordinates, because the copy
    // below reads the whole screen's device context. Whatever covers the window is therefore
    // captured too.
    POINT origin{0, 0};
    if (!ClientToScreen(hwnd, &origin)) {
        why = "no such window";
        return false;
    }
    // Let the window system put pending drawing on the screen.
    GdiFlush();
    // A null window filter takes the messages of every window of this thread, paint requests
    // included, so they are drawn before the copy. Windows owned by other threads are not served
    // here.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
    }
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top line first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    // At 32 bits per pixel the rows of the bitmap have no padding, so bits can be read below as
    // one run of width * height values.
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    const bool copied =
        BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY) != 0;
    // GDI batches its calls. The copy must be finished before the bitmap's memory is read
    // directly.
    GdiFlush();
    out.width = width;
    out.height = height;
    // On a failed copy the caller still gets an image of the requested size, all zero, together
    // with a false result.
    out.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    if (copied) {
        const auto* p = static_cast<const uint32_t*>(bits);
        for (size_t i = 0; i < out.pixels.size(); ++i) {
            // The top byte of a 32-bit GDI pixel carries no colour and is cut off: 0xFF102030
            // becomes 0x102030.
            out.pixels[i] = p[i] & 0xFFFFFFu;
        }
    }
    // A bitmap cannot be deleted properly while it is selected into a device context, so the old
    // one goes back first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!copied) {
        why = "BitBlt from the screen failed";
    }
    return copied;
}

bool PlacedCentred(uintptr_t window) {
    RECT r{};
    if (!GetWindowRect(reinterpret_cast<HWND>(window), &r)) {
        return false;
    }
    // The whole window counts here, frame included: 800 wide on a 1920 screen gives x = 560. A
    // window larger than the screen gives a negative value, which is taken as 0.
    const LONG x = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
    const LONG y = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2;
    return r.left == (x < 0 ? 0 : x) && r.top == (y < 0 ? 0 : y);
}

std::string WindowClassName(uintptr_t window) {
    char name[256] = {};
    GetClassNameA(reinterpret_cast<HWND>(window), name, sizeof name);
    return name;
}

void CloseLikeTheUser(uintptr_t window) {
    // SendMessageA returns only after the window procedure has handled the message, so no wait is
    // needed afterwards.
    SendMessageA(reinterpret_cast<HWND>(window), WM_CLOSE, 0, 0);
}

#else

ScreenLock::ScreenLock() {
    const char* display = std::getenv("DISPLAY");
    std::string name = "vexlor-screen-";
    for (const char* p = display != nullptr ? display : ""; *p != 0; ++p) {
        // Slashes and colons cannot stay in the file name: display ":0" gives
        // "vexlor-screen-_0.lock". Tests on different displays use different files and do not wait
        // for each other.
        name += (*p == '/' || *p == ':') ? '_' : *p;
    }
    const std::filesystem::path path = std::filesystem::temp_directory_path() / (name + ".lock");
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        // Blocks until the process holding the lock lets go. If the file could not be opened, fd_
        // stays negative and the test runs without a lock.
        flock(fd_, LOCK_EX);
    }
}

ScreenLock::~ScreenLock() {
    if (fd_ >= 0) {
        close(fd_); // releases the lock
    }
}

bool ScreenAvailable() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    XCloseDisplay(display);
    return true;
}

ParentWindow::ParentWindow(int32_t width, int32_t height) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return;
    }
    connection_ = display;
    const int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                        static_cast<unsigned>(width), static_cast<unsigned>(height),
                                        0, 0, WhitePixel(display, screen));
    XMapWindow(display, window);
    // Waits until the server has processed the creation and the map request, so other connections
    // can already use the id.
    XSync(display, False);
    // The X11 id is carried in the pointer-typed handle as a number and is never dereferenced
    // here; the destructor converts it back the same way.
    handle_ = reinterpret_cast<VexlorHwnd>(static_cast<uintptr_t>(window));
}

ParentWindow::~ParentWindow() {
    if (connection_ != nullptr) {
        auto* display = static_cast<Display*>(connection_);
        XDestroyWindow(display, static_cast<Window>(reinterpret_cast<uintptr_t>(handle_)));
        XCloseDisplay(display);
    }
}

namespace {

// Reads a binary PPM (P6, maxval 255) as ImageMagick writes it.
bool ReadPpm(const std::filesystem::path& path, Screenshot& out, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0;
    int height = 0;
    int maxval = 0;
    in >> magic >> width >> height >> maxval;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more could
    // swallow a first sample that happens to be 0x20 or 0x0A.
    in.get();
    if (!in || magic != "P6" || maxval != 255 || width <= 0 || height <= 0) {
        why = "not an 8-bit PPM";
        return false;
    }
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    if (!in) {
        why = "short PPM";
        return false;
    }
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        // Three bytes in the order red, green, blue make one pixel: 0x10, 0x20, 0x30 become
        // 0x102030.
        out.pixels[i] = (uint32_t{rgb[3 * i]} << 16) | (uint32_t{rgb[3 * i + 1]} << 8) |
                        uint32_t{rgb[3 * i + 2]};
    }
    return true;
}

} // namespace

bool TakeScreenshot(uintptr_t window, int32_t width, int32_t height, Screenshot& out,
                    std::string& why) {
    // The process id keeps parallel test programs apart, the counter keeps the captures within one
    // program apart.
    static std::atomic<int> counter{0};
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("vexlor-shot-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".ppm");
    char command[512];
    std::snprintf(command, sizeof command,
                  "import -display \"$DISPLAY\" -window 0x%lx -depth 8 ppm:'%s' 2>&1",
                  static_cast<unsigned long>(window), file.c_str());
    const int status = std::system(command);
    // The file is read only if import succeeded, and it is removed in either case before the
    // results are judged.
    const bool read = status == 0 && ReadPpm(file, out, why);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (status != 0) {
        why = "import failed";
        return false;
    }
    // On a size mismatch out keeps the picture at its real size, so only the return value and why
    // tell of the failure.
    if (read && (out.width != width || out.height != height)) {
        why = "window is " + std::to_string(out.width) + "x" + std::to_string(out.height);
        return false;
    }
    return read;
}

bool PlacedCentred(uintptr_t window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    XWindowAttributes a{};
    int x = 0;
    int y = 0;
    Window child = 0;
    const int screen = DefaultScreen(display);
    // A window manager may have put the window inside a frame of its own, which makes the position
    // in the attributes relative to that frame. Translating (0, 0) to the root window gives the
    // true screen position.
    const bool ok = XGetWindowAttributes(display, static_cast<Window>(window), &a) != 0 &&
                    XTranslateCoordinates(display, static_cast<Window>(window),
                                          RootWindow(display, screen), 0, 0, &x, &y, &child) != 0;
    const int cx = (DisplayWidth(display, screen) - a.width) / 2;
    const int cy = (DisplayHeight(display, screen) - a.height) / 2;
    XCloseDisplay(display);
    return ok && x == (cx < 0 ? 0 : cx) && y == (cy < 0 ? 0 : cy);
}

std::string WindowClassName(uintptr_t window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return {};
    }
    std::string name;
    XClassHint hint{};
    if (XGetClassHint(display, static_cast<Window>(window), &hint) != 0) {
        name = hint.res_class != nullptr ? hint.res_class : "";
        // Xlib allocates both strings for the caller, so each is freed once the class has been
        // copied.
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    XCloseDisplay(display);
    return name;
}

void CloseLikeTheUser(uintptr_t window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // With format 32 Xlib takes the data as longs, even where a long has 64 bits.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask sends the event to the client that created the window.
    XSendEvent(display, static_cast<Window>(window), False, NoEventMask, &event);
    // Pushes the event to the server before the connection closes. The owner handles it in its own
    // time, possibly after this function has returned.
    XSync(display, False);
    XCloseDisplay(display);
}

#endif

} // namespace vexlor::test
