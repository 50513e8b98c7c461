/*
 * Serves the driver seam from a fixed list of virtual cameras. Opening a path binds a handle to
 * the camera's current plug generation, which goes along with each call made through that handle.
 * A submitted call becomes a transfer object: an overlapped stream read is queued at the camera,
 * while other calls have already run when the object is returned. Wait and Result then drive a
 * queued read by calling into the camera, and the transfer copies the outcome once it is done.
 */
#include "sim/CSimDriver.h"

#include <cstring>

#include "transport/CPathList.h"
#include "transport/InterfacePath.h"
#include "transport/RequestRecord.h"

namespace vexlor::sim {

using namespace transport;

namespace {

bool SameGuid(const platform::Guid& a, const platform::Guid& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// An overlapped call. Stream reads stay queued at the camera until they
// complete; every other call completes at submission. Like the event of an
// overlapped call, completion is reported to one Wait only.
class CSimTransfer : public COverlappedIo {
public:
    CSimTransfer(std::shared_ptr<CSimCamera> camera) : camera_(std::move(camera)) {}
    // The camera holds a pointer to read_, so a read still queued must be withdrawn before its
    // memory goes. Finish clears queued_, so completed reads skip this.
    ~CSimTransfer() override {
        if (queued_) {
            camera_->CancelRead(&read_);
        }
    }

    // Queues a stream read.
    void BeginRead(uint64_t generation, uint32_t code, void* in, uint32_t inSize, void* out,
                   uint32_t outSize) {
        uint32_t error = 0;
        if (camera_->BeginRead(generation, code, in, inSize, out, outSize, &read_, &error)) {
            queued_ = true;
            submitError_ = kErrorIoPending;
        } else {
            // queued_ stays false here, so Wait and Result report failure at once without asking
            // the camera.
            submitError_ = error;
        }
    }
    // Records a call that completed at submission.
    void Completed(bool ok, uint32_t bytes) {
        // A failed call sets neither signalled_ nor done_, so Wait returns false without waiting
        // out its timeout.
        submitError_ = ok ? kErrorSuccess : kErrorGenFailure;
        signalled_ = ok;
        done_ = ok;
        ok_ = ok;
        bytes_ = bytes;
    }

    uint32_t SubmitError() const override { return submitError_; }

    // Consumes the signal: a second Wait after completion returns false at once, even with
    // kInfinite. If Result completed the read first, the next Wait still returns true, because
    // Finish raises the signal either way.
    bool Wait(uint32_t timeoutMs) override {
        if (queued_ && !done_) {
            std::optional<SimClock::time_point> deadline;
            if (timeoutMs != kInfinite) {
                deadline = SimClock::now() + std::chrono::milliseconds(timeoutMs);
            }
            if (camera_->WaitRead(&read_, deadline)) {
                Finish();
            }
        }
        if (signalled_) {
            signalled_ = false;
            return true;
        }
        return false;
    }

    // Polls without waiting and leaves the signal alone. False means either still pending or
    // failed; the byte count of a pending read is 0.
    bool Result(uint32_t* bytes) override {
        if (queued_ && !done_) {
            bool ok = false;
            uint32_t n = 0;
            if (camera_->PollRead(&read_, &ok, &n)) {
                Finish();
            }
        }
        if (bytes != nullptr) {
            *bytes = bytes_;
        }
        return done_ && ok_;
    }

private:
    // Call only after WaitRead or PollRead has returned true, when the outcome in read_ is final.
    void Finish() {
        done_ = true;
        signalled_ = true;
        ok_ = read_.ok;
        bytes_ = read_.bytes;
        queued_ = false;
    }

    std::shared_ptr<CSimCamera> camera_;
    // Its address is given to the camera, so the transfer must stay in place while queued.
    PendingRead read_;
    bool queued_ = false;
    bool done_ = false;
    bool signalled_ = false;
    bool ok_ = false;
    uint32_t bytes_ = 0;
    // Starts as a failure so that a transfer never started cannot pass for a success.
    uint32_t submitError_ = kErrorGenFailure;
};

class CSimHandle : public CDriverHandle {
public:
    CSimHandle(std::shared_ptr<CSimCamera> camera, uint64_t generation, bool overlapped)
        : camera_(std::move(camera)), generation_(generation), overlapped_(overlapped) {}

    bool IoControl(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                   uint32_t* bytesReturned) override {
        return camera_->IoControl(generation_, code, in, inSize, out, outSize, bytesReturned);
    }

    std::unique_ptr<COverlappedIo> SubmitIoControl(uint32_t code, void* in, uint32_t inSize,
                                                   void* out, uint32_t outSize) override {
        auto transfer = std::make_unique<CSimTransfer>(camera_);
        if (IsStreamTransferCode(code) && overlapped_) {
            transfer->BeginRead(generation_, code, in, inSize, out, outSize);
        } else {
            // A handle opened without overlapped I/O completes every call
            // before returning, as Windows does.
            uint32_t bytes = 0;
            bool ok = camera_->IoControl(generation_, code, in, inSize, out, outSize, &bytes);
            transfer->Completed(ok, bytes);
        }
        return transfer;
    }

private:
    std::shared_ptr<CSimCamera> camera_;
    const uint64_t generation_;
    const bool overlapped_;
};

} // namespace

CSimDriver::CSimDriver(std::vector<std::shared_ptr<CSimCamera>> cameras)
    : cameras_(std::move(cameras)) {}

// An unknown class yields an empty set, not null. Presence is sampled now, so Open checks it again
// through Attach.
std::unique_ptr<CInterfaceSet> CSimDriver::PresentInterfaces(const platform::Guid& interfaceClass) {
    std::vector<std::string> paths;
    if (SameGuid(interfaceClass, platform::kCameraInterfaceClass)) {
        for (const auto& camera : cameras_) {
            if (camera->Present()) {
                paths.push_back(camera->Path());
            }
        }
    }
    return std::make_unique<CPathList>(std::move(paths));
}

std::unique_ptr<CDriverHandle> CSimDriver::Open(const std::string& path, bool overlapped) {
    for (const auto& camera : cameras_) {
        uint64_t generation = 0;
        if (SamePath(camera->Path(), path)) {
            if (!camera->Attach(&generation)) {
                return nullptr;
            }
            return std::make_unique<CSimHandle>(camera, generation, overlapped);
        }
    }
    return nullptr;
}

// The port indexes the full list, plugged in or not. With camera 0 unplugged, port 1 is still the
// second camera, though its path now comes first in PresentInterfaces.
std::shared_ptr<CSimCamera> CSimDriver::Camera(int port) const {
    if (port < 0 || port >= Count()) {
        return nullptr;
    }
    return cameras_[static_cast<size_t>(port)];
}

} // namespace vexlor::sim
