#include "imaging/RowBands.h"

namespace vexlor {

CRowBandWorkers::CRowBandWorkers(int threads) {
    const int workers = threads > 1 ? threads - 1 : 0;
    workers_.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) {
        workers_.emplace_back([this, i] { WorkerLoop(i + 1); });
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
        pending_ = static_cast<int>(workers_.size());
        ++generation_;
    }
    wake_.notify_all();
    routine(context, BandOf(0));
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return pending_ == 0; });
}

void CRowBandWorkers::WorkerLoop(int index) {
    uint64_t seen = 0;
    for (;;) {
        BandRoutine routine = nullptr;
        void* context = nullptr;
        RowBand band;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [this, seen] { return stop_ || generation_ != seen; });
            if (stop_) {
                return;
            }
            seen = generation_;
            routine = routine_;
            context = context_;
            band = BandOf(index);
        }
        routine(context, band);
        std::lock_guard<std::mutex> hold(lock_);
        if (--pending_ == 0) {
            done_.notify_one();
        }
    }
}

} // namespace vexlor
