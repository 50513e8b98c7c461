// Message ports: the Linux stand-in for window message queues.
//
// A port is a bounded FIFO with an eventfd that counts pending messages, so it
// is readable exactly while messages wait. Live ports are kept in a set: the
// library posts to a window handle only after finding it there, so a stale or
// bogus handle from the application receives nothing instead of being
// dereferenced.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "platform/Messages.h"
#include "vexlor/VexlorPort.h"

struct VexlorPort {
    std::mutex mutex;
    std::condition_variable pending;
    std::deque<VexlorMessage> queue;
    unsigned dropped = 0;
    int eventFd = -1;
};

namespace vexlor::platform {

namespace {

struct PortTable {
    std::mutex mutex;
    std::unordered_set<VexlorPort*> live;
    // Ports registered for device-interface notifications, with their class.
    std::vector<std::pair<VexlorPort*, Guid>> deviceListeners;
};

PortTable& Ports() {
    static PortTable* table = new PortTable; // never destroyed: used until exit
    return *table;
}

bool SameGuid(const Guid& a, const Guid& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::equal(a.data4, a.data4 + 8, b.data4);
}

// Queues a message on a port known to be live (the table lock is held).
bool Enqueue(VexlorPort* port, const VexlorMessage& message) {
    std::lock_guard<std::mutex> lock(port->mutex);
    if (port->queue.size() >= VEXLOR_PORT_CAPACITY) {
        ++port->dropped;
        return false;
    }
    port->queue.push_back(message);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(port->eventFd, &one, sizeof one);
    port->pending.notify_one();
    return true;
}

// Takes the oldest message; the port's lock is held.
void Dequeue(VexlorPort* port, VexlorMessage* out) {
    VexlorMessage m = port->queue.front();
    port->queue.pop_front();
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = read(port->eventFd, &value, sizeof value);
    if (out != nullptr) {
        *out = m;
    }
}

VexlorPort* LivePort(VexlorHwnd window) {
    auto* port = reinterpret_cast<VexlorPort*>(window);
    return Ports().live.count(port) != 0 ? port : nullptr;
}

} // namespace

bool PostWindowMessage(VexlorHwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (window == nullptr) {
        return false;
    }
    PortTable& table = Ports();
    std::lock_guard<std::mutex> lock(table.mutex);
    VexlorPort* port = LivePort(window);
    return port != nullptr && Enqueue(port, VexlorMessage{message, wParam, lParam});
}

bool RegisterDeviceInterfaceNotification(VexlorHwnd window, const Guid& interfaceClass) {
    PortTable& table = Ports();
    std::lock_guard<std::mutex> lock(table.mutex);
    VexlorPort* port = window != nullptr ? LivePort(window) : nullptr;
    if (port == nullptr) {
        return false;
    }
    table.deviceListeners.emplace_back(port, interfaceClass);
    return true;
}

void BroadcastDeviceChange(uintptr_t event, const Guid& interfaceClass) {
    PortTable& table = Ports();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (const auto& [port, guid] : table.deviceListeners) {
        if (SameGuid(guid, interfaceClass)) {
            Enqueue(port, VexlorMessage{kWmDeviceChange, event, 0});
        }
    }
}

} // namespace vexlor::platform

using vexlor::platform::Ports;

extern "C" {

VEXLOR_API VexlorPort* VexlorPort_Create(void) {
    auto* port = new (std::nothrow) VexlorPort;
    if (port == nullptr) {
        return nullptr;
    }
    port->eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (port->eventFd < 0) {
        delete port;
        return nullptr;
    }
    auto& table = Ports();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.live.insert(port);
    return port;
}

VEXLOR_API void VexlorPort_Destroy(VexlorPort* port) {
    if (port == nullptr) {
        return;
    }
    {
        auto& table = Ports();
        std::lock_guard<std::mutex> lock(table.mutex);
        if (table.live.erase(port) == 0) {
            return; // not a live port: nothing of ours to free
        }
        std::erase_if(table.deviceListeners, [port](const auto& l) { return l.first == port; });
    }
    close(port->eventFd);
    delete port;
}

VEXLOR_API int VexlorPort_Wait(VexlorPort* port, VexlorMessage* out, int timeoutMs) {
    if (port == nullptr) {
        return 0;
    }
    std::unique_lock<std::mutex> lock(port->mutex);
    auto ready = [port] { return !port->queue.empty(); };
    if (timeoutMs < 0) {
        port->pending.wait(lock, ready);
    } else if (!port->pending.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return 0;
    }
    vexlor::platform::Dequeue(port, out);
    return 1;
}

VEXLOR_API int VexlorPort_Peek(VexlorPort* port, VexlorMessage* out) {
    if (port == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(port->mutex);
    if (port->queue.empty()) {
        return 0;
    }
    vexlor::platform::Dequeue(port, out);
    return 1;
}

VEXLOR_API int VexlorPort_Fd(VexlorPort* port) {
    return port != nullptr ? port->eventFd : -1;
}

VEXLOR_API unsigned VexlorPort_Dropped(VexlorPort* port) {
    if (port == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(port->mutex);
    return port->dropped;
}

} // extern "C"
