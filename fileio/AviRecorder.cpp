#include "fileio/AviRecorder.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "vexlor/VexlorSdk.h"

namespace vexlor {

namespace {

// How long the recorder waits for a frame before it looks at the recording
// flag again.
constexpr uint32_t kFrameWaitMs = 10;
// Rates in hundredths of a frame per second the headers can express.
constexpr uint64_t kMinRate = 1;
constexpr uint64_t kMaxRate = 100000000;

} // namespace

void CNewFrameFlag::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (set_.exchange(1) != 0) {
            overruns_.fetch_add(1);
        }
    }
    changed_.notify_all();
}

void CNewFrameFlag::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_.store(0);
    overruns_.store(0);
}

bool CNewFrameFlag::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return set_.load() != 0; });
}

bool CNewFrameFlag::TakeFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_.exchange(0) != 0;
}

CAviRecorder::CAviRecorder(CRecordSource& source, ClockFunction clock)
    : source_(source), clock_(clock != nullptr ? clock : platform::TickCount) {}

CAviRecorder::~CAviRecorder() {
    Stop();
}

int32_t CAviRecorder::CheckArguments(const char* path, int32_t durationMs) {
    if (path == nullptr || path[0] == '\0' || durationMs < 0) {
        return VEXLOR_ERR_PARAMETER;
    }
    return VEXLOR_ERR_NONE;
}

int32_t CAviRecorder::Start(const char* path, int32_t durationMs) {
    if (const int32_t rc = CheckArguments(path, durationMs); rc != VEXLOR_ERR_NONE) {
        return rc;
    }
    std::lock_guard<std::mutex> control(controlLock_);
    if (recording_.load() != 0) {
        return VEXLOR_ERR_NOT_READY;
    }
    if (thread_.joinable()) {
        thread_.join(); // the previous recording ended by itself
    }
    int32_t width = 0;
    int32_t height = 0;
    {
        platform::CScopedLock lock(source_.CaptureLock());
        const ImageBuffer* output = source_.OutputImage();
        if (output == nullptr || output->Empty()) {
            return VEXLOR_ERR_FILE_WRITE;
        }
        width = output->Width();
        height = output->Height();
    }
    if (CAviWriter::FrameBytesFor(width, height) == 0 || !converter_.Prepare(width, height)) {
        return VEXLOR_ERR_FILE_WRITE;
    }
    if (writer_.Open(path, width, height) == 0) {
        converter_.Release();
        return VEXLOR_ERR_FILE_WRITE;
    }
    duration_ = static_cast<uint32_t>(durationMs);
    startTime_ = 0;
    started_ = false;
    mismatched_ = 0;
    {
        std::lock_guard<std::mutex> lock(summaryLock_);
        summary_ = RecordSummary{};
    }
    newFrame_.Reset();
    recording_.store(1);
    try {
        thread_ = std::thread(&CAviRecorder::Run, this);
    } catch (const std::system_error&) {
        recording_.store(0);
        writer_.Finish(0); // leave a valid, empty file rather than bare headers
        converter_.Release();
        return VEXLOR_ERR_THREAD;
    }
    return VEXLOR_ERR_NONE;
}

void CAviRecorder::Stop() {
    std::lock_guard<std::mutex> control(controlLock_);
    recording_.store(0);
    if (thread_.joinable()) {
        thread_.join();
    }
}

RecordSummary CAviRecorder::Summary() const {
    std::lock_guard<std::mutex> lock(summaryLock_);
    return summary_;
}

void CAviRecorder::Run() {
    uint32_t lastFrameTime = 0;
    while (recording_.load() != 0) {
        if (!newFrame_.Wait(kFrameWaitMs)) {
            continue;
        }
        if (!WriteOneFrame(lastFrameTime)) {
            break; // the duration has passed or the file takes no more frames
        }
    }
    // Frames the preview makes from here on belong to no recording: the
    // skipped count ends with the last frame, not when the file is done.
    const uint32_t skipped = newFrame_.Overruns() + mismatched_;
    // Also when stop cleared the flag: the file gets the frames written so far.
    Complete(lastFrameTime, skipped);
}

bool CAviRecorder::WriteOneFrame(uint32_t& lastFrameTime) {
    const uint8_t* frame = nullptr;
    uint32_t t = 0;
    {
        // The capture lock only while the output image is read: the frame
        // is converted into the recorder's own work image and written after
        // the lock is left, so the preview loop never waits for the file.
        platform::CScopedLock lock(source_.CaptureLock());
        if (!newFrame_.TakeFrame()) {
            return true;
        }
        const ImageBuffer* output = source_.OutputImage();
        frame = output != nullptr ? converter_.Convert(*output) : nullptr;
        if (frame == nullptr) {
            ++mismatched_; // the output image changed size or depth under the recording
            return true;
        }
        t = clock_();
    }
    if (!started_) {
        started_ = true;
        startTime_ = t;
    }
    if (writer_.WriteFrame(frame) == 0) {
        return false;
    }
    lastFrameTime = t;
    // A duration of 0 ends with the second frame even when both fell into
    // the same millisecond (the first frame only starts the clock).
    if (duration_ == 0 && writer_.FrameCount() >= 2) {
        return false;
    }
    // Unsigned differences stay right when the millisecond counter wraps.
    return t - startTime_ <= duration_;
}

void CAviRecorder::Complete(uint32_t lastFrameTime, uint32_t skipped) {
    // The rate over the intervals between the first and the last frame; with
    // fewer than two frames or no time between them there is nothing to
    // measure and the nominal rate stays.
    const uint32_t frames = writer_.FrameCount();
    const uint32_t elapsed = lastFrameTime - startTime_;
    uint32_t rate = 0;
    if (frames >= 2 && elapsed > 0) {
        rate = static_cast<uint32_t>(
            std::clamp<uint64_t>(uint64_t{frames - 1} * 100000 / elapsed, kMinRate, kMaxRate));
    }
    writer_.Finish(rate);
    converter_.Release();
    {
        std::lock_guard<std::mutex> lock(summaryLock_);
        summary_.framesWritten = frames;
        summary_.framesSkipped = skipped;
        summary_.rateHundredths = writer_.FrameRate();
        summary_.fileFull = writer_.Full();
        summary_.writeFailed = writer_.WriteFailed();
    }
    recording_.store(0);
}

} // namespace vexlor
