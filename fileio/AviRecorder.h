// The AVI recorder: a worker thread that writes every new output image of the
// running preview into an AVI file until the duration has passed or the
// recording is stopped.
//
// The capture front end feeds it through two seams: it implements
// CRecordSource (the capture lock and the current output image), and its
// preview loop calls NewFrameFlag().Set() after each processed frame, while it
// still holds the capture lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "fileio/AviFrame.h"
#include "fileio/AviWriter.h"
#include "platform/Clock.h"
#include "platform/Sync.h"

namespace vexlor {

// The new-frame flag between the preview loop and the recorder. The flag only
// says that at least one new frame exists: a frame set while the previous one
// was still unread replaces it, and is counted as an overrun (a skipped frame).
class CNewFrameFlag {
public:
    // A new output image is complete. Call with the capture lock held.
    void Set();
    // Clears the flag and the overrun count.
    void Reset();
    // Waits up to the time-out for the flag without clearing it.
    bool Wait(uint32_t timeoutMs);
    // Clears the flag; true when it was set. Call with the capture lock held,
    // so that the flag and the output image belong to the same frame.
    bool TakeFrame();
    bool IsSet() const { return set_.load(); }
    uint32_t Overruns() const { return overruns_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<int32_t> set_{0};
    std::atomic<uint32_t> overruns_{0};
};

// What the recorder reads frames from (implemented by the capture front end).
class CRecordSource {
public:
    virtual ~CRecordSource() = default;
    // The capture lock: held while an output image is made and while the
    // recorder reads it.
    virtual platform::CRecursiveLock& CaptureLock() = 0;
    // The output image of the current colour mode, or null; called with the
    // capture lock held.
    virtual const ImageBuffer* OutputImage() = 0;
};

// How a recording ended.
struct RecordSummary {
    uint32_t framesWritten = 0;
    // Frames the preview made that were replaced before the recorder took
    // them, plus frames of another size than the recording's.
    uint32_t framesSkipped = 0;
    // Written into the file, hundredths of a frame per second.
    uint32_t rateHundredths = 0;
    // The file's 32-bit sizes had no room for another frame.
    bool fileFull = false;
    // A write failed; the file holds the frames written before it.
    bool writeFailed = false;
};

class CAviRecorder {
public:
    using ClockFunction = uint32_t (*)();

    explicit CAviRecorder(CRecordSource& source, ClockFunction clock = platform::TickCount);
    // Stops a running recording and completes its file.
    ~CAviRecorder();
    CAviRecorder(const CAviRecorder&) = delete;
    CAviRecorder& operator=(const CAviRecorder&) = delete;

    // The argument checks of a record start: VEXLOR_ERR_PARAMETER for a null
    // or empty path or a negative duration, else VEXLOR_ERR_NONE.
    static int32_t CheckArguments(const char* path, int32_t durationMs);

    // Starts recording the source's output images into the path for the
    // duration in milliseconds, counted from the first frame (0: finish at
    // the second frame). Returns VEXLOR_ERR_NONE, or the code to record:
    // PARAMETER (as CheckArguments), NOT_READY (a recording is running),
    // FILE_WRITE (no output image, or the file or work images could not be
    // made), THREAD (no recorder thread).
    int32_t Start(const char* path, int32_t durationMs);

    // Clears the recording flag and waits, without a time-out, until the
    // recorder has completed the file and ended. Returns at once when no
    // recorder runs. Must not be called with the capture lock held.
    void Stop();

    // 1 from a successful start until the file is complete.
    bool Recording() const { return recording_.load() != 0; }
    CNewFrameFlag& NewFrameFlag() { return newFrame_; }
    // Of the last recording; final once Recording() is false.
    RecordSummary Summary() const;

private:
    void Run();
    // Takes and writes the flagged frame. False when the recording is done:
    // the duration has passed or the file takes no more frames.
    bool WriteOneFrame(uint32_t& lastFrameTime);
    void Complete(uint32_t lastFrameTime, uint32_t skipped);

    CRecordSource& source_;
    ClockFunction clock_;
    CNewFrameFlag newFrame_;
    CAviWriter writer_;
    CAviFrameConverter converter_;

    // Serialises Start and Stop.
    std::mutex controlLock_;
    std::thread thread_;
    std::atomic<int32_t> recording_{0};

    // Recorder thread only while it runs.
    uint32_t duration_ = 0;
    uint32_t startTime_ = 0;
    bool started_ = false;
    uint32_t mismatched_ = 0;

    mutable std::mutex summaryLock_;
    RecordSummary summary_;
};

} // namespace vexlor
