// An auto-reset event: Set wakes one waiter (or the next one to wait), and a
// successful wait resets it. The engine keeps its events for its whole life,
// so a thread that waits while another one "closes" an event never touches
// freed memory; closing is Reset.
//
// A waiter first watches the flag for a few microseconds before it sleeps,
// and Set only wakes a sleeping waiter: at high frame rates the frame event
// then passes frames without a system call on either side.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vexlor {

class CAutoResetEvent {
public:
    CAutoResetEvent() = default;
    CAutoResetEvent(const CAutoResetEvent&) = delete;
    CAutoResetEvent& operator=(const CAutoResetEvent&) = delete;

    void Set() {
        signalled_.store(true);
        if (sleepers_.load() > 0) {
            // Taking the lock orders this wake after a sleeper's last look
            // at the flag.
            { std::lock_guard<std::mutex> guard(mutex_); }
            changed_.notify_one();
        }
    }
    void Reset() { signalled_.store(false); }
    // True when the event was signalled within the time (and resets it).
    bool Wait(uint32_t milliseconds) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < kWatch) {
            if (TryTake()) {
                return true;
            }
        }
        std::unique_lock<std::mutex> lock(mutex_);
        sleepers_.fetch_add(1);
        const bool taken = changed_.wait_until(
            lock, start + std::chrono::milliseconds(milliseconds), [this] { return TryTake(); });
        sleepers_.fetch_sub(1);
        return taken;
    }

private:
    static constexpr std::chrono::microseconds kWatch{20};

    bool TryTake() {
        bool expected = true;
        return signalled_.compare_exchange_strong(expected, false);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> signalled_{false};
    std::atomic<int> sleepers_{0};
};

} // namespace vexlor
