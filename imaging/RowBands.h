// Row-band parallelism for the pixel kernels: a fixed set of worker threads
// that run one routine over disjoint bands of rows. Every band computes its
// rows exactly as a single pass would, so results do not depend on the number
// of threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace vexlor {

// Rows [begin, end) of the source, handed to a kernel as its second
// parameter; a kernel given none runs over the whole rectangle.
struct RowBand {
    int32_t begin = 0;
    int32_t end = 0;
};

class CRowBandWorkers {
public:
    using BandRoutine = void (*)(void* context, RowBand band);

    // threads is the total number of threads that share the work, the
    // caller's included; values below 1 count as 1 (no worker thread).
    explicit CRowBandWorkers(int threads);
    ~CRowBandWorkers();
    CRowBandWorkers(const CRowBandWorkers&) = delete;
    CRowBandWorkers& operator=(const CRowBandWorkers&) = delete;

    int Threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Splits rows [begin, end) into one band per thread and runs routine on
    // every band, one band on the calling thread; returns when all are done.
    // One Run at a time: concurrent callers are served one after the other.
    void Run(int32_t begin, int32_t end, BandRoutine routine, void* context);

private:
    void WorkerLoop(int index);
    RowBand BandOf(int index) const;

    std::mutex runLock_; // one Run at a time
    std::mutex lock_;    // the job fields below
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> workers_;
    // A new job bumps the generation; the fields of the job are written
    // under lock_ before that. Threads spin briefly on the counters before
    // they sleep, since the passes of one frame follow each other closely.
    std::atomic<uint64_t> generation_{0};
    std::atomic<int> pending_{0};
    bool stop_ = false;
    BandRoutine routine_ = nullptr;
    void* context_ = nullptr;
    int32_t begin_ = 0;
    int32_t end_ = 0;
};

// The fewest rows of a band when rows are split (steps may rely on it).
inline constexpr int32_t kMinRowsPerBand = 16;

// Runs f(RowBand) over rows [begin, end): on the workers when there are any
// and the rows are worth splitting (kMinRowsPerBand rows a thread at least),
// else on the calling thread.
template <class F>
void RunRowBands(CRowBandWorkers* workers, int32_t begin, int32_t end, F&& f) {
    if (end <= begin) {
        return;
    }
    if (workers == nullptr || workers->Threads() < 2 ||
        end - begin < kMinRowsPerBand * workers->Threads()) {
        f(RowBand{begin, end});
        return;
    }
    using Fn = std::remove_reference_t<F>;
    workers->Run(
        begin, end, [](void* context, RowBand band) { (*static_cast<Fn*>(context))(band); },
        const_cast<void*>(static_cast<const void*>(&f)));
}

} // namespace vexlor
