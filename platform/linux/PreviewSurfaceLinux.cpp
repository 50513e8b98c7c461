// The preview window on Linux: an X11 window on a connection of its own.
//
// The connection is opened and the window made and mapped by the thread that
// creates the surface; from then on one window thread per surface is the only
// user of the connection. It handles the window's events (size, mapping,
// exposure, the window manager's close request) and puts the frames on the
// screen. A drawing thread only copies the frame into the surface's mailbox
// under a lock that the window thread holds just for swapping buffers, so it
// never waits on the X server; a frame not yet drawn when the next arrives is
// replaced by it. X errors of the connection are absorbed by a handler of its
// own (the application's handlers are not touched), and a connection lost to
// the server ends drawing instead of the process.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/PreviewSurface.h"

// Xlib's per-connection error hook (declared in Xlibint.h, whose min and max
// macros would clash with the standard library).
using XErrorHook = int (*)(Display*, xError*, XExtCodes*, int*);
extern "C" XErrorHook XESetError(Display* display, int extension, XErrorHook hook);

namespace vexlor::platform {

namespace {

// X limits window sizes to 16 bits.
constexpr int32_t kMaxWindowSide = 32767;

// Opening and closing connections touch Xlib's process-wide state; the
// library's own connections do that one at a time.
std::mutex& ConnectionLock() {
    static std::mutex lock;
    return lock;
}

// Every protocol error of our connection ends here instead of in the
// process-wide handler (whose default exits). A failed request shows in the
// status of the call that waits for its reply.
int AbsorbError(Display* /*display*/, xError* /*error*/, XExtCodes* /*codes*/, int* result) {
    *result = 0;
    return 1;
}

struct Frame {
    std::vector<uint8_t> pixels;
    std::array<RgbQuad, kPaletteEntries> palette{};
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    int bytesPerPixel = 0;
    bool topDown = false;
};

// One channel mask of a TrueColor visual: where its bits are and how many.
struct ChannelMask {
    int shift = 0;
    int bits = 0;
    explicit ChannelMask(unsigned long mask)
        : shift(mask == 0 ? 0 : std::countr_zero(mask)), bits(std::popcount(mask)) {}
    unsigned long Place(uint8_t value) const {
        const unsigned long v =
            bits <= 8 ? (value >> (8 - bits)) : (static_cast<unsigned long>(value) << (bits - 8));
        return v << shift;
    }
};

class CHeadlessPreviewSurface final : public CPreviewSurface {
public:
    bool DrawableSize(int32_t& /*width*/, int32_t& /*height*/) override { return false; }
    void PresentTopDown(const BlitSurface& /*image*/) override {}
    void PresentBottomUp(const BlitSurface& /*image*/) override {}
    uintptr_t NativeHandle() const override { return 0; }
    uint64_t PresentedFrames() const override { return 0; }
    bool WaitPresented(uint64_t count, int /*timeoutMs*/) override { return count == 0; }
};

class CX11PreviewSurface final : public CPreviewSurface {
public:
    ~CX11PreviewSurface() override {
        if (thread_.joinable()) {
            stop_.store(true);
            Wake();
            thread_.join();
        }
        Close();
    }

    // Opens the connection and makes the window on the calling thread, then
    // hands both to the window thread. False when the window cannot be made.
    bool Open(Display* display, const PreviewWindowRequest& request);

    bool DrawableSize(int32_t& width, int32_t& height) override {
        if (!visible_.load() || gone_.load()) {
            return false;
        }
        width = width_.load();
        height = height_.load();
        return width > 0 && height > 0;
    }

    void PresentTopDown(const BlitSurface& image) override { Hand(image, true); }
    void PresentBottomUp(const BlitSurface& image) override { Hand(image, false); }

    uintptr_t NativeHandle() const override { return window_; }

    uint64_t PresentedFrames() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return presented_;
    }

    bool WaitPresented(uint64_t count, int timeoutMs) override {
        std::unique_lock<std::mutex> lock(mutex_);
        return presentedChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                          [&] { return presented_ >= count; });
    }

private:
    void Hand(const BlitSurface& image, bool topDown) {
        if (gone_.load()) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const BitmapInfoHeader& header = *image.header;
            const size_t bytes = static_cast<size_t>(image.pitch) * header.height;
            pending_.pixels.assign(image.memory->pixels, image.memory->pixels + bytes);
            pending_.width = header.width;
            pending_.height = header.height;
            pending_.pitch = image.pitch;
            pending_.bytesPerPixel = header.bitCount / 8;
            pending_.topDown = topDown;
            if (header.bitCount == 8 && image.palette != nullptr) {
                std::copy(image.palette, image.palette + kPaletteEntries, pending_.palette.begin());
            }
            hasPending_ = true;
        }
        Wake();
    }

    void Wake() const {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
    }

    void Run();
    void HandleEvent(const XEvent& event);
    void Draw(const Frame& frame);
    bool SizeImage(int32_t width, int32_t height);
    // Puts the converted frame; a new frame (not a repaint) is counted.
    void PutImage(bool newFrame);
    void Close();

    static void ConnectionLost(Display* /*display*/, void* self) {
        static_cast<CX11PreviewSurface*>(self)->broken_ = true;
    }

    // Shared between the drawing thread and the window thread.
    mutable std::mutex mutex_;
    std::condition_variable presentedChanged_;
    Frame pending_;
    bool hasPending_ = false;
    uint64_t presented_ = 0;
    std::atomic<bool> visible_{false};
    std::atomic<bool> gone_{false}; // destroyed, closed by the user, or connection lost
    std::atomic<int32_t> width_{0};
    std::atomic<int32_t> height_{0};
    std::atomic<bool> stop_{false};
    int wakeFd_ = -1;

    // The window thread's own (the creating thread's until it starts).
    Display* display_ = nullptr;
    Window window_ = 0;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    GC gc_ = nullptr;
    Atom deleteWindow_ = 0;
    bool broken_ = false;
    Frame working_;
    XImage* image_ = nullptr;
    std::vector<uint8_t> imageBytes_;
    bool imageValid_ = false;
    std::thread thread_;
};

bool CX11PreviewSurface::Open(Display* display, const PreviewWindowRequest& request) {
    display_ = display;
    XSetIOErrorExitHandler(display_, &CX11PreviewSurface::ConnectionLost, this);
    if (XExtCodes* codes = XAddExtension(display_); codes != nullptr) {
        XESetError(display_, codes->extension, &AbsorbError);
    } else {
        return false;
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        return false;
    }
    const int screen = DefaultScreen(display_);
    Window parent = RootWindow(display_, screen);
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = request.clientWidth;
    int32_t height = request.clientHeight;
    if (request.parent != nullptr) {
        parent = static_cast<Window>(reinterpret_cast<uintptr_t>(request.parent));
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, parent, &attributes) == 0) {
            return false; // not a window of this display
        }
        visual_ = attributes.visual;
        depth_ = attributes.depth;
        x = request.x;
        y = request.y;
        width = request.width;
        height = request.height;
    } else {
        visual_ = DefaultVisual(display_, screen);
        depth_ = DefaultDepth(display_, screen);
        x = std::max((DisplayWidth(display_, screen) - width) / 2, 0);
        y = std::max((DisplayHeight(display_, screen) - height) / 2, 0);
    }
    if (visual_ == nullptr || visual_->c_class != TrueColor) {
        return false; // frames are drawn as true colour only
    }
    XSetWindowAttributes set{};
    set.background_pixel = BlackPixel(display_, screen);
    set.border_pixel = 0;
    set.event_mask = StructureNotifyMask | ExposureMask;
    if (request.parent != nullptr) {
        // A child of a parent with another visual needs a colormap of ours.
        set.colormap = XCreateColormap(display_, parent, visual_, AllocNone);
    } else {
        set.colormap = DefaultColormap(display_, screen);
    }
    const auto side = [](int32_t v) {
        return static_cast<unsigned>(std::clamp(v, int32_t{1}, kMaxWindowSide));
    };
    window_ =
        XCreateWindow(display_, parent, x, y, side(width), side(height), 0, depth_, InputOutput,
                      visual_, CWBackPixel | CWBorderPixel | CWEventMask | CWColormap, &set);
    if (window_ == 0) {
        return false;
    }
    XStoreName(display_, window_,
               request.parent != nullptr ? "ActiveMovie Window" : "Active Window");
    std::vector<char> className(request.className,
                                request.className + std::strlen(request.className) + 1);
    XClassHint classHint{className.data(), className.data()};
    XSetClassHint(display_, window_, &classHint);
    if (request.parent == nullptr) {
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = x;
        hints.y = y;
        hints.width = width;
        hints.height = height;
        XSetWMNormalHints(display_, window_, &hints);
        // The window manager's close button asks instead of killing our
        // connection.
        deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display_, window_, &deleteWindow_, 1);
    }
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XMapWindow(display_, window_);
    XWindowAttributes made{};
    if (gc_ == nullptr || XGetWindowAttributes(display_, window_, &made) == 0 || broken_) {
        return false; // the parent went away meanwhile, or the server did
    }
    width_.store(width);
    height_.store(height);
    visible_.store(made.map_state != IsUnmapped);
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        return false;
    }
    return true;
}

void CX11PreviewSurface::Run() {
    const int connection = ConnectionNumber(display_);
    while (!stop_.load()) {
        bool have = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (hasPending_) {
                std::swap(pending_, working_);
                hasPending_ = false;
                have = true;
            }
        }
        if (have && !gone_.load()) {
            Draw(working_);
        }
        while (!broken_ && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            HandleEvent(event);
        }
        if (broken_) {
            gone_.store(true);
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {broken_ ? -1 : connection, POLLIN, 0}};
        if (poll(fds, 2, -1) > 0 && (fds[0].revents & POLLIN) != 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = read(wakeFd_, &count, sizeof count);
        }
    }
}

void CX11PreviewSurface::HandleEvent(const XEvent& event) {
    if (event.xany.window != window_) {
        return;
    }
    switch (event.type) {
    case ConfigureNotify:
        width_.store(event.xconfigure.width);
        height_.store(event.xconfigure.height);
        break;
    case MapNotify:
        visible_.store(true);
        break;
    case UnmapNotify:
        visible_.store(false);
        break;
    case DestroyNotify:
        gone_.store(true);
        visible_.store(false);
        break;
    case Expose:
        // The last frame again, so that uncovered parts do not stay black
        // until the next one.
        if (event.xexpose.count == 0 && imageValid_) {
            PutImage(false);
        }
        break;
    case ClientMessage:
        // The user closed the window: it goes away as a window with the
        // default procedure would; capture goes on without drawing.
        if (deleteWindow_ != 0 && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow_) {
            gone_.store(true);
            visible_.store(false);
            XDestroyWindow(display_, window_);
            XSync(display_, False);
        }
        break;
    default:
        break;
    }
}

bool CX11PreviewSurface::SizeImage(int32_t width, int32_t height) {
    if (image_ != nullptr && image_->width == width && image_->height == height) {
        return true;
    }
    if (image_ != nullptr) {
        image_->data = nullptr; // the bytes are ours
        XDestroyImage(image_);
        image_ = nullptr;
    }
    image_ = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                          static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (image_ == nullptr) {
        return false;
    }
    imageBytes_.assign(static_cast<size_t>(image_->bytes_per_line) * height, 0);
    image_->data = reinterpret_cast<char*>(imageBytes_.data());
    return true;
}

void CX11PreviewSurface::Draw(const Frame& frame) {
    if (frame.width <= 0 || frame.height <= 0 || !SizeImage(frame.width, frame.height)) {
        return;
    }
    const ChannelMask red(visual_->red_mask);
    const ChannelMask green(visual_->green_mask);
    const ChannelMask blue(visual_->blue_mask);
    // The usual visual: 32-bit pixels B, G, R, x in memory.
    const bool direct = image_->bits_per_pixel == 32 && image_->byte_order == LSBFirst &&
                        red.shift == 16 && green.shift == 8 && blue.shift == 0 && red.bits == 8 &&
                        green.bits == 8 && blue.bits == 8;
    for (int32_t row = 0; row < frame.height; ++row) {
        const int32_t memoryRow = frame.topDown ? row : frame.height - 1 - row;
        const uint8_t* s = frame.pixels.data() + static_cast<size_t>(memoryRow) * frame.pitch;
        uint8_t* d = imageBytes_.data() + static_cast<size_t>(row) * image_->bytes_per_line;
        for (int32_t x = 0; x < frame.width; ++x, s += frame.bytesPerPixel) {
            RgbQuad c;
            if (frame.bytesPerPixel == 1) {
                c = frame.palette[*s];
            } else {
                c = RgbQuad{s[0], s[1], s[2], 0};
            }
            if (direct) {
                d[x * 4] = c.blue;
                d[x * 4 + 1] = c.green;
                d[x * 4 + 2] = c.red;
                d[x * 4 + 3] = 0;
            } else {
                XPutPixel(image_, x, row,
                          red.Place(c.red) | green.Place(c.green) | blue.Place(c.blue));
            }
        }
    }
    imageValid_ = true;
    PutImage(true);
}

void CX11PreviewSurface::PutImage(bool newFrame) {
    if (gone_.load() || broken_) {
        return;
    }
    XPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, static_cast<unsigned>(image_->width),
              static_cast<unsigned>(image_->height));
    // The round trip makes the count mean "on the screen" and keeps at most
    // one frame in flight.
    XSync(display_, False);
    if (broken_ || !newFrame) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++presented_;
    }
    presentedChanged_.notify_all();
}

void CX11PreviewSurface::Close() {
    if (image_ != nullptr) {
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
    }
    if (display_ != nullptr) {
        if (!broken_) {
            if (gc_ != nullptr) {
                XFreeGC(display_, gc_);
            }
            if (window_ != 0 && !gone_.load()) {
                XDestroyWindow(display_, window_);
            }
            XSync(display_, False);
        }
        std::lock_guard<std::mutex> lock(ConnectionLock());
        XCloseDisplay(display_);
        display_ = nullptr;
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
        wakeFd_ = -1;
    }
}

} // namespace

std::unique_ptr<CPreviewSurface> CPreviewSurface::Create(const PreviewWindowRequest& request) {
    Display* display = nullptr;
    {
        std::lock_guard<std::mutex> lock(ConnectionLock());
        display = XOpenDisplay(nullptr);
    }
    if (display == nullptr) {
        // No display: a free-standing window cannot exist, so the preview
        // runs without one; a parent window cannot be used.
        if (request.parent != nullptr) {
            return nullptr;
        }
        return std::unique_ptr<CPreviewSurface>(new (std::nothrow) CHeadlessPreviewSurface);
    }
    auto surface = std::unique_ptr<CX11PreviewSurface>(new (std::nothrow) CX11PreviewSurface);
    if (surface == nullptr) {
        std::lock_guard<std::mutex> lock(ConnectionLock());
        XCloseDisplay(display);
        return nullptr;
    }
    if (!surface->Open(display, request)) {
        return nullptr; // the destructor closes what was made
    }
    return surface;
}

} // namespace vexlor::platform
