// The frame transfer engine: the transfer thread and its two protocols, the
// synchronous snapshot, buffer set-up with the FPGA geometry, the ring of
// four frame buffers and the copy out with the readout-orientation rules.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <new>
#include <system_error>

#include "engine/CVexlorD3E7Base.h"
#include "engine/FramingTable.h"
#include "platform/Clock.h"

namespace vexlor {

namespace {

constexpr uint32_t kSnapshotTimeoutMs = 3000;
constexpr uint32_t kWholeFrameTimeoutMs = 3000;
constexpr uint32_t kGiveUpMs = 9999;
constexpr int kMaxRetries = 10;
constexpr int kMaxFailures = 5;
constexpr uint8_t kFrameCounterRegister = 8;
constexpr uint8_t kStreamEndpoint = 0x81;
constexpr uint32_t kTriggerEndWaitMs = 5000;
constexpr uint32_t kTriggerFrameWaitMs = 60000;
// While a stopped thread has not ended, its reads are aborted this often.
constexpr uint32_t kAbortIntervalMs = 5;
// The raw buffer leaves a margin of 128 pixels on each axis at two bytes
// per pixel, rounded up to whole 8 KiB pages.
constexpr uint64_t kRawMargin = 128;
constexpr uint64_t kRawGranule = 8192;

// Products whose stream endpoint is reset between failed frames.
constexpr int32_t kEndpointResetProducts[] = {0x3100, 0x3130, 0x3150, 0x3170, 0x31B0, 0x31B4,
                                              0x31C0, 0x31C4, 0x31E0, 0x32A0, 0x32D0};

int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int32_t NextSlot(int32_t slot) {
    return (slot + 1) % CVexlorD3E7Base::kRingSlots;
}

int32_t SlotBefore(int32_t slot) {
    return (slot + CVexlorD3E7Base::kRingSlots - 1) % CVexlorD3E7Base::kRingSlots;
}

// Copies one row, reversed pixel by pixel when asked.
void CopyRow(uint8_t* out, const uint8_t* in, size_t rowBytes, int32_t pixelBytes, bool reverse) {
    if (!reverse) {
        std::memcpy(out, in, rowBytes);
        return;
    }
    const size_t pixels = rowBytes / static_cast<size_t>(pixelBytes);
    if (pixelBytes == 2) {
        for (size_t i = 0; i < pixels; ++i) {
            out[2 * i] = in[2 * (pixels - 1 - i)];
            out[2 * i + 1] = in[2 * (pixels - 1 - i) + 1];
        }
    } else {
        std::reverse_copy(in, in + pixels, out);
    }
}

} // namespace

CVexlorD3E7Base::TransferStatistics CVexlorD3E7Base::Statistics() const {
    return {framesDone_.load(), failures_.load(), lastFrameDoneNs_.load(), priority_.load()};
}

// ---- Start and stop --------------------------------------------------------

void CVexlorD3E7Base::OpenFrameEvent() {
    if (!frameEventOpen_.load()) {
        frameEvent_.Reset();
        frameEventOpen_.store(true);
    }
}

int CVexlorD3E7Base::StartCapture(int32_t mode) {
    std::lock_guard<std::recursive_mutex> control(captureControlLock_);
    if (threadRunning_.load() != 0) {
        StopCapture();
    }
    OpenFrameEvent();
    const int accepted = SetAcquisitionMode(mode);
    if (accepted == 0) {
        return accepted;
    }
    // A previous loop that ended by itself has signalled its end already;
    // it is joined before the buffers may be replaced.
    JoinTransferThread();
    if (setupNeeded_ != 0) {
        SetupTransfer();
    }
    // Frames of an earlier capture that nobody read are not new to this one.
    // Left unread, they would leave the write index up to three slots ahead
    // of the read index, and the first frame of this capture could bring it
    // round onto the read index: WaitFrame would then report "no new frame"
    // for it, and a one-frame capture would never report its frame.
    ringReadIndex_.store(ringWriteIndex_.load());
    threadEnd_.Reset();
    transferFailed_.store(0);
    failures_.store(0);
    threadRunning_.store(1);
    threadExited_.store(false);
    try {
        thread_ = std::thread([this] { TransferThreadMain(); });
    } catch (const std::system_error&) {
        threadRunning_.store(0);
        threadExited_.store(true);
        return 0;
    }
    if (sensor_ != nullptr) {
        sensor_->OnCaptureStart();
    }
    return 1;
}

void CVexlorD3E7Base::TransferThreadMain() {
    priority_.store(platform::RaiseCurrentThreadPriority());
    if (GetProductId() == product::kP3042) {
        WholeFrameLoop();
    } else {
        HeaderLoop();
    }
    threadExited_.store(true);
}

void CVexlorD3E7Base::JoinTransferThread() {
    if (!thread_.joinable()) {
        return;
    }
    while (!threadExited_.load()) {
        if (threadEnd_.Wait(kAbortIntervalMs)) {
            break;
        }
        // Still inside a read: end it now instead of after its time-out.
        if (threadRunning_.load() == 0 && controller_ != nullptr) {
            controller_->AbortStream();
        }
    }
    thread_.join();
}

int CVexlorD3E7Base::StopCapture() {
    std::lock_guard<std::recursive_mutex> control(captureControlLock_);
    if (sensor_ != nullptr) {
        sensor_->OnCaptureStop();
    }
    // Clearing the mark ends the loop; the join waits until the thread has
    // left, so nothing it writes is freed while it runs.
    threadRunning_.store(0);
    JoinTransferThread();
    // The pauses give a camera time to settle; without one there is nothing
    // to wait for.
    if (deviceSelected_) {
        clock_->Pause(1);
    }
    threadEnd_.Reset();
    if (frameEventOpen_.exchange(false)) {
        frameEvent_.Set(); // releases a waiter
    }
    if (deviceSelected_) {
        EndStream();
        clock_->Pause(5);
    }
    acquisitionMode_.store(0);
    return 1;
}

int CVexlorD3E7Base::SetAcquisitionMode(int32_t mode) {
    if (controller_ == nullptr) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> control(captureControlLock_);
    if (mode != acquisitionMode_.load()) {
        StopCapture();
        OpenFrameEvent();
        if (mode == 2) {
            ringWriteIndex_.store(ringReadIndex_.load());
            ResyncFrameCounter();
        }
    }
    acquisitionMode_.store(mode);
    return 1;
}

int CVexlorD3E7Base::ResyncFrameCounter() {
    int ok = 0;
    const int counter = FpgaReadRegister(kFrameCounterRegister, &ok);
    if (ok != 0) {
        lastFrameCounter_.store(static_cast<uint32_t>(counter));
    }
    return ok;
}

int CVexlorD3E7Base::SetDataTimeout(uint32_t milliseconds) {
    dataTimeoutMs_.store(milliseconds);
    return 1;
}

// ---- The loops -------------------------------------------------------------

void CVexlorD3E7Base::CopyRawIntoSlot(int32_t slot) {
    std::lock_guard<std::mutex> guard(slotLocks_[static_cast<size_t>(slot)]);
    uint8_t* target = frameRing_[static_cast<size_t>(slot)].get();
    if (target != nullptr) {
        std::memcpy(target, rawBuffer_.get(), frameSize_);
    }
}

void CVexlorD3E7Base::PublishFrame(int64_t doneNs) {
    // The statistics are for reading after the frame event; the index store
    // (release) publishes the slot's bytes.
    lastFrameDoneNs_.store(doneNs, std::memory_order_relaxed);
    framesDone_.fetch_add(1, std::memory_order_relaxed);
    ringWriteIndex_.store(NextSlot(ringWriteIndex_.load(std::memory_order_relaxed)),
                          std::memory_order_release);
    frameEvent_.Set();
}

void CVexlorD3E7Base::EndLoopAndSignal() {
    // The mark goes first, so that a waiter woken by the event finds the
    // capture over and can start the next one at once.
    threadRunning_.store(0);
    frameEvent_.Set();
}

bool CVexlorD3E7Base::HeaderFailure(int32_t mode, int* failures) {
    controller_->CloseStream();
    if (threadRunning_.load() == 0) {
        return true; // stopped: the stop sequence resets the stream
    }
    ++*failures;
    failures_.store(*failures);
    if ((productId_ == 0x3190 && mode == 2) || *failures >= kMaxFailures) {
        transferFailed_.store(1);
        EndLoopAndSignal();
        return true;
    }
    if (IsOneOf(productId_, kEndpointResetProducts)) {
        controller_->ResetEndpoint(kStreamEndpoint);
    }
    if (sensor_ != nullptr) {
        sensor_->PulseLatch();
    }
    controller_->OpenStream();
    return false;
}

int CVexlorD3E7Base::HeaderLoop() {
    if (controller_ == nullptr || rawBuffer_ == nullptr) {
        threadEnd_.Set();
        threadRunning_.store(0);
        return 0;
    }
    FrameRequest request;
    request.capacity = rawCapacity_;
    transferFailed_.store(0);
    int failures = 0;
    if (controller_->OpenStream() != 0) {
        while (threadRunning_.load() != 0) {
            const uint32_t timeout = dataTimeoutMs_.load();
            if (exposurePending_.load(std::memory_order_relaxed) != 0 &&
                exposurePending_.exchange(0) != 0 && sensor_ != nullptr) {
                sensor_->SetExposureTime(pendingExposure_.load());
            }
            const int32_t mode = acquisitionMode_.load();
            if (mode == 2) {
                uint8_t counter = 0;
                if (controller_->ReadFpgaReg(kFrameCounterRegister, &counter) == 0) {
                    counter = 0;
                }
                if (counter == lastFrameCounter_.load()) {
                    platform::SleepMilliseconds(1);
                    continue;
                }
                lastFrameCounter_.store(counter);
            }
            if (controller_->ReadFrameHeader(&request) == 0) {
                if (HeaderFailure(mode, &failures)) {
                    break;
                }
                continue;
            }
            if (mode == 3) {
                lastFrameCounter_.store(request.headerWord);
                break;
            }
            if (mode != 2) {
                lastFrameCounter_.store(request.headerWord);
            }
            // The image goes straight into the slot at the write index; the
            // slot is published once it is whole. Readers copy the slot
            // before it, so only a reader three frames behind waits here.
            const int32_t slot = ringWriteIndex_.load();
            std::unique_lock<std::mutex> hold(slotLocks_[static_cast<size_t>(slot)]);
            request.buffer = frameRing_[static_cast<size_t>(slot)].get();
            if (controller_->ReadFrameData(&request, timeout) == 0) {
                hold.unlock();
                if (HeaderFailure(mode, &failures)) {
                    break;
                }
                continue;
            }
            hold.unlock();
            const int64_t done = SteadyNanoseconds();
            if (failures != 0) {
                failures = 0;
                failures_.store(0);
            }
            if (mode == 1 || mode == 2) {
                // The capture ends with this frame: whoever sees the frame
                // sees the capture over, and may start the next one.
                threadRunning_.store(0);
            }
            PublishFrame(done);
            if (mode == 1 || mode == 2) {
                break;
            }
        }
    }
    controller_->CloseStream();
    threadEnd_.Set();
    threadRunning_.store(0);
    return 1;
}

int CVexlorD3E7Base::WholeFrameLoop() {
    if (controller_ == nullptr || rawBuffer_ == nullptr) {
        threadEnd_.Set();
        threadRunning_.store(0);
        return 0;
    }
    FrameRequest request;
    request.capacity = rawCapacity_;
    request.wholeSize = frameSize_;
    controller_->ResetStream();
    transferFailed_.store(0);
    int retries = 0;
    uint32_t t0 = platform::TickCount();
    if (controller_->OpenStream() != 0) {
        while (threadRunning_.load() != 0) {
            const int32_t slot = ringWriteIndex_.load();
            std::unique_lock<std::mutex> hold(slotLocks_[static_cast<size_t>(slot)]);
            request.buffer = frameRing_[static_cast<size_t>(slot)].get();
            const int read = controller_->ReadWholeFrame(&request, kWholeFrameTimeoutMs);
            hold.unlock();
            if (read != 0) {
                retries = 0;
                t0 = platform::TickCount();
                const bool last = acquisitionMode_.load() == 1;
                if (last) {
                    threadRunning_.store(0); // as in the header loop
                }
                PublishFrame(SteadyNanoseconds());
                if (last) {
                    break;
                }
                continue;
            }
            if (threadRunning_.load() == 0) {
                break;
            }
            if (platform::TickCount() - t0 > kGiveUpMs || retries >= kMaxRetries) {
                transferFailed_.store(1);
                break;
            }
            ++retries;
            failures_.store(retries);
            controller_->ResetDevice();
            controller_->ResetStream();
            controller_->ResetEndpoint(kStreamEndpoint);
        }
    }
    controller_->CloseStream();
    threadEnd_.Set();
    threadRunning_.store(0);
    return 1;
}

int CVexlorD3E7Base::CaptureSnapshot() {
    std::lock_guard<std::recursive_mutex> control(captureControlLock_);
    if (controller_ == nullptr || !threadExited_.load()) {
        return 2; // a running capture owns the stream
    }
    if (setupNeeded_ != 0) {
        SetupTransfer();
    }
    if (rawBuffer_ == nullptr) {
        return 2;
    }
    const bool whole = productId_ == product::kP3042;
    FrameRequest request;
    request.buffer = rawBuffer_.get();
    request.capacity = rawCapacity_;
    request.wholeSize = frameSize_;
    if (whole) {
        controller_->ResetStream();
    }
    transferFailed_.store(0);
    int retries = 0;
    const uint32_t t0 = clock_->Now();
    if (controller_->OpenStream() != 0) {
        while (true) {
            const bool ok = whole
                                ? controller_->ReadWholeFrame(&request, kSnapshotTimeoutMs) != 0
                                : controller_->ReadFrameHeader(&request) != 0 &&
                                      controller_->ReadFrameData(&request, kSnapshotTimeoutMs) != 0;
            if (ok) {
                CopyRawIntoSlot(0);
                break;
            }
            if (clock_->Now() - t0 > kGiveUpMs || retries >= kMaxRetries) {
                transferFailed_.store(1);
                break;
            }
            ++retries;
            if (whole) {
                controller_->ResetDevice();
            }
        }
    }
    controller_->CloseStream();
    threadEnd_.Set();
    threadRunning_.store(0);
    return 0;
}

// ---- Buffers and FPGA geometry -----------------------------------------------

int CVexlorD3E7Base::SetupTransfer() {
    // The buffers belong to the transfer thread while it runs.
    if (!threadExited_.load()) {
        setupNeeded_ = 1;
        return 0;
    }
    rawBuffer_.reset();
    rawCapacity_ = 0;
    if (sensor_ == nullptr) {
        return 0;
    }
    const SensorSettings& s = sensor_->Settings();
    const int32_t w = s.WindowWidth;
    const int32_t h = s.WindowHeight;
    if (w <= 0 || h <= 0) {
        return 0;
    }
    const uint64_t triple = productId_ == 0x3130 ? 3 : 1;
    uint64_t capacity =
        (static_cast<uint64_t>(w) + kRawMargin) * (static_cast<uint64_t>(h) + kRawMargin) * 2;
    capacity = (capacity + kRawGranule - 1) / kRawGranule * kRawGranule * triple;
    const int32_t pixelBytes = transferWidth_ == 1 || transferWidth_ == 2 ? 2 : 1;
    const uint64_t frame = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) *
                           static_cast<uint64_t>(pixelBytes) * triple;
    if (capacity > UINT32_MAX) {
        return 0;
    }
    {
        // Nobody copies out of a slot while it is replaced.
        std::lock_guard<std::mutex> l0(slotLocks_[0]), l1(slotLocks_[1]), l2(slotLocks_[2]),
            l3(slotLocks_[3]);
        for (auto& slot : frameRing_) {
            slot.reset();
        }
        frameSize_ = 0;
        rawBuffer_.reset(new (std::nothrow) uint8_t[capacity]());
        bool allocated = rawBuffer_ != nullptr;
        for (auto& slot : frameRing_) {
            if (allocated) {
                slot.reset(new (std::nothrow) uint8_t[capacity]());
                allocated = slot != nullptr;
            }
        }
        if (!allocated) {
            rawBuffer_.reset();
            for (auto& slot : frameRing_) {
                slot.reset();
            }
            return 0;
        }
        rawCapacity_ = static_cast<uint32_t>(capacity);
        frameSize_ = static_cast<uint32_t>(frame);
        frameWidth_ = w;
        frameHeight_ = h;
        frameBytesPerPixel_ = pixelBytes;
    }
    if (productId_ == product::kP3042) {
        return 0; // setup stays needed: this camera has no FPGA geometry
    }
    WriteFramingRegisters(w, h);
    setupNeeded_ = 0;
    return 1;
}

void CVexlorD3E7Base::WriteFramingRegisters(int32_t w, int32_t h) {
    if (controller_ == nullptr) {
        return;
    }
    const GeometryRegisters g = FindGeometryRegisters(productId_);
    controller_->WriteFpgaReg(g.widthLow, static_cast<uint8_t>(w & 0xFF));
    controller_->WriteFpgaReg(g.widthHigh, static_cast<uint8_t>((w >> 8) & 0xFF));
    controller_->WriteFpgaReg(g.heightLow, static_cast<uint8_t>(h & 0xFF));
    controller_->WriteFpgaReg(g.heightHigh, static_cast<uint8_t>((h >> 8) & 0xFF));
    const FramingRow* row = FindFramingRow(productId_);
    if (row == nullptr) {
        return;
    }
    if (row->bytes != nullptr) {
        const SensorSettings& s = sensor_->Settings();
        FramingInput in{s.SubSampleMode, w,         h,         s.SensorWidth, s.SensorHeight,
                        s.WindowX,       s.WindowY, s.MirrorV, s.MirrorH,     0};
        if (row->readsRegister11) {
            uint8_t value = 0;
            in.register11 = controller_->ReadFpgaReg(0x11, &value) != 0 ? value : 0;
        }
        const FramingBytes b = row->bytes(in);
        controller_->WriteFpgaReg(0x48, b.r48);
        controller_->WriteFpgaReg(0x49, b.r49);
        controller_->WriteFpgaReg(0x4C, b.r4C);
        controller_->WriteFpgaReg(0x4D, b.r4D);
    }
    for (const FramingStep& step : row->after) {
        switch (step.kind) {
        case FramingStepKind::kWrite:
            controller_->WriteFpgaReg(step.reg, step.value);
            break;
        case FramingStepKind::kPause:
            clock_->Pause(step.value);
            break;
        case FramingStepKind::kPulseLatch:
            sensor_->PulseLatch();
            break;
        case FramingStepKind::kNone:
            break;
        }
    }
}

// ---- Frames out ------------------------------------------------------------

int CVexlorD3E7Base::WaitFrame(uint32_t milliseconds) {
    if (transferFailed_.load() != 0) {
        return 1;
    }
    // Without an event (after a stop) there is nothing to wait for.
    if (!frameEventOpen_.load() || !frameEvent_.Wait(milliseconds)) {
        return 2;
    }
    return ringWriteIndex_.load() != ringReadIndex_.load() ? 3 : 2;
}

int CVexlorD3E7Base::CopyFrameOut(uint8_t* buffer, uint32_t length, int32_t slot,
                                  int32_t orientation) {
    std::lock_guard<std::mutex> guard(slotLocks_[static_cast<size_t>(slot)]);
    const uint8_t* frame = frameRing_[static_cast<size_t>(slot)].get();
    if (buffer == nullptr || frame == nullptr || length < frameSize_) {
        return 0;
    }
    const int32_t pixelBytes = frameBytesPerPixel_;
    const size_t rowBytes = static_cast<size_t>(frameWidth_) * static_cast<size_t>(pixelBytes);
    const int32_t h = frameHeight_;
    auto row = [&](int32_t index) { return frame + static_cast<size_t>(index) * rowBytes; };
    auto out = [&](int32_t index) { return buffer + static_cast<size_t>(index) * rowBytes; };
    if (productId_ == product::kP31E0) {
        if (sensor_ != nullptr && sensor_->VersionWord() >= 8) {
            for (int32_t i = 0; i < h; ++i) {
                std::memcpy(out(i), row(h - 1 - i), rowBytes);
            }
        } else {
            // Older firmware sends its last row first: it is dropped and the
            // row before it written twice.
            const int32_t first = std::max(h - 2, 0);
            std::memcpy(out(0), row(first), rowBytes);
            for (int32_t i = 1; i < h; ++i) {
                std::memcpy(out(i), row(h - 1 - i), rowBytes);
            }
        }
        return 1;
    }
    const int32_t c = sensor_ != nullptr ? sensor_->Settings().ReadoutOrientation : 0;
    const bool mirrored = c == 2 || c == 4;
    const bool topDown = (c == 3 || c == 4) ? orientation == 0 : orientation == 1;
    if (topDown && !mirrored) {
        std::memcpy(buffer, frame, rowBytes * static_cast<size_t>(h));
        return 1;
    }
    for (int32_t i = 0; i < h; ++i) {
        CopyRow(out(i), row(topDown ? i : h - 1 - i), rowBytes, pixelBytes, mirrored);
    }
    return 1;
}

int CVexlorD3E7Base::GetFrameData(uint8_t* buffer, uint32_t length, int32_t fromSlot0,
                                  int32_t orientation) {
    const int32_t slot = fromSlot0 != 0 ? 0 : SlotBefore(ringWriteIndex_.load());
    return CopyFrameOut(buffer, length, slot, orientation);
}

int CVexlorD3E7Base::GetLatestImage(uint8_t* buffer, int32_t, int32_t, int32_t,
                                    int32_t orientation) {
    // The frame copied is the one before this write index, so that index
    // is the one read (a frame arriving meanwhile stays unread).
    const int32_t write = ringWriteIndex_.load();
    CopyFrameOut(buffer, frameSize_, SlotBefore(write), orientation);
    ringReadIndex_.store(write);
    return 0;
}

int CVexlorD3E7Base::GetSnapshotImage(uint8_t* buffer, int32_t, int32_t, int32_t,
                                      int32_t orientation) {
    if (buffer == nullptr) {
        return -2;
    }
    GetFrameData(buffer, frameSize_, 1, orientation);
    return 0;
}

// ---- Trigger mode ------------------------------------------------------------

uint16_t CVexlorD3E7Base::CachedFirmwareVersion() {
    return sensor_ != nullptr ? sensor_->FirmwareVersion() : 0;
}

int CVexlorD3E7Base::SelectTriggerMode(int mode, int force) {
    if (sensor_ == nullptr) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> control(captureControlLock_);
    if (force == 0 && mode == appliedTriggerMode_) {
        return 1;
    }
    StopCapture();
    OpenFrameEvent();
    int applied = mode;
    if (IsOneOf(productId_, {0x3030, 0x3050})) {
        FpgaWriteRegister(0x24, mode != 0 ? 1 : 0);
        sensor_->SetTriggerMode(mode);
        if (mode != 0) {
            lastFrameCounter_.store(0);
            if (StartCapture(3) != 0) {
                clock_->Pause(10);
                if (threadEnd_.Wait(kTriggerEndWaitMs)) {
                    clock_->Pause(10);
                    StartCapture(2);
                }
            }
        }
    } else if (IsOneOf(productId_, {0x30F0, 0x3100})) {
        sensor_->SetTriggerMode(1);
        FpgaWriteRegister(0x30, 0);
        if (mode != 0) {
            FpgaWriteRegister(0x30, 1);
        } else {
            sensor_->SetTriggerMode(0);
        }
    } else if (IsOneOf(productId_, {0x3150, 0x3170})) {
        applied = mode & 0x83;
        FpgaWriteRegister(0x24, applied);
    } else if (IsOneOf(productId_, {0x3260, 0x3270, 0x3280, 0x3290})) {
        if (CachedFirmwareVersion() <= 272) {
            sensor_->SetTriggerMode(mode);
            if (mode == 1) {
                ResyncFrameCounter();
            }
        } else if (mode == 0) {
            sensor_->SetTriggerMode(0);
        } else if (mode == 1) {
            const int started = StartCapture(2);
            sensor_->SetTriggerMode(1);
            if (started != 0 && WaitFrame(kTriggerFrameWaitMs) == 3) {
                ResyncFrameCounter();
            }
        }
    } else {
        sensor_->SetTriggerMode(mode);
        if (mode == 1) {
            ResyncFrameCounter();
        }
    }
    appliedTriggerMode_ = applied;
    return 1;
}

} // namespace vexlor
