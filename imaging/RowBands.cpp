#include "imaging/RowBands.h"

#include <system_error>

namespace {

// How long a thread polls for the next job or the end of one before it
// sleeps: some tens of microseconds, more than the gap between the passes
// of a frame.
constexpr int kSpinRounds = 4000;

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

namespace vexlor {

CRowBandWorkers::CRowBandWorkers(int threads) {
    const int workers = threads > 1 ? threads - 1 : 0;
    workers_.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) {
        // A thread the system refuses leaves the set smaller: the bands
        // follow the threads there are, with the same results.
        try {
            workers_.emplace_back([this, i] { WorkerLoop(i + 1); });
        } catch (const std::system_error&) {
            break;
        }
    }
}

CRowBandWorkers::~CRowBandWorkers() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) {
        t.join();
    }
}

RowBand CRowBandWorkers::BandOf(int index) const {
    const int64_t rows = static_cast<int64_t>(end_) - begin_;
    const int64_t threads = Threads();
    return RowBand{static_cast<int32_t>(begin_ + rows * index / threads),
                   static_cast<int32_t>(begin_ + rows * (index + 1) / threads)};
}

void CRowBandWorkers::Run(int32_t begin, int32_t end, BandRoutine routine, void* context) {
    std::lock_guard<std::mutex> serial(runLock_);
    {
        std::lock_guard<std::mutex> hold(lock_);
        routine_ = routine;
        context_ = context;
        begin_ = begin;
        end_ = end;
        pending_.store(static_cast<int>(workers_.size()));
        generation_.fetch_add(1);
    }
    wake_.notify_all();
    routine(context, BandOf(0));
    for (int i = 0; i < kSpinRounds && pending_.load() != 0; ++i) {
        Relax();
    }
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return pending_.load() == 0; });
}

void CRowBandWorkers::WorkerLoop(int index) {
    uint64_t seen = 0;
    for (;;) {
        BandRoutine routine = nullptr;
        void* context = nullptr;
        RowBand band;
        for (int i = 0; i < kSpinRounds && generation_.load() == seen; ++i) {
            Relax();
        }
        {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [this, seen] { return stop_ || generation_.load() != seen; });
            if (stop_) {
                return;
            }
            seen = generation_.load();
            routine = routine_;
            context = context_;
            band = BandOf(index);
        }
        routine(context, band);
        if (pending_.fetch_sub(1) == 1) {
            std::lock_guard<std::mutex> hold(lock_);
            done_.notify_one();
        }
    }
}

} // namespace vexlor
