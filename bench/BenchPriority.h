// The benchmark thread at the priority the engine's transfer thread takes,
// for the length of one yardstick run, so that the virtual camera alone and
// the engine are scheduled alike on a loaded machine; the thread's own
// scheduling comes back afterwards. (The benchmarks are built on Linux only.)
#pragma once

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ThreadPriority.h"

namespace vexlor::bench {

class CTransferPriority {
public:
    CTransferPriority() : tid_(static_cast<id_t>(syscall(SYS_gettid))) {
        saved_ = pthread_getschedparam(pthread_self(), &policy_, &param_) == 0;
        errno = 0;
        nice_ = getpriority(PRIO_PROCESS, tid_);
        grant_ = platform::RaiseCurrentThreadPriority();
    }
    ~CTransferPriority() {
        if (saved_) {
            pthread_setschedparam(pthread_self(), policy_, &param_);
        }
        setpriority(PRIO_PROCESS, tid_, nice_);
    }
    CTransferPriority(const CTransferPriority&) = delete;
    CTransferPriority& operator=(const CTransferPriority&) = delete;

    bool RealTime() const { return grant_ == platform::ThreadPriorityGrant::kRealTime; }

private:
    id_t tid_;
    bool saved_ = false;
    int policy_ = SCHED_OTHER;
    sched_param param_{};
    int nice_ = 0;
    platform::ThreadPriorityGrant grant_ = platform::ThreadPriorityGrant::kUnchanged;
};

} // namespace vexlor::bench
