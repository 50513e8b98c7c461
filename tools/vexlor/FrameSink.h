// Where the preview and trigger loops post their frames: a message port on
// Linux, a message-only window on Windows.
#pragma once

#include <cstdint>
#include <memory>

#include "vexlor/VexlorSdk.h"

namespace vexlor::tool {

struct FrameMessage {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

class CFrameSink {
public:
    CFrameSink();
    ~CFrameSink();
    CFrameSink(const CFrameSink&) = delete;
    CFrameSink& operator=(const CFrameSink&) = delete;

    // False when the port or window could not be made.
    bool Ready() const;
    // What to pass as the callback window.
    VexlorHwnd Window() const;
    // The next message, waiting at most timeoutMs; false on time-out.
    bool Wait(int timeoutMs, FrameMessage* out);
    // Messages lost because the queue was full (0 where that is not known).
    unsigned Dropped() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether standard output is a terminal (live lines are then redrawn in place).
bool StdoutIsTerminal();

} // namespace vexlor::tool
