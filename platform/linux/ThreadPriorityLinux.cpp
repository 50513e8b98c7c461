#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/ThreadPriority.h"

namespace vexlor::platform {

namespace {

// The real-time priority this process may use: the policy's maximum with the
// privilege to raise it, else the RLIMIT_RTPRIO allowance (0: none).
int PermittedRealTimePriority() {
    const int highest = sched_get_priority_max(SCHED_FIFO);
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0) {
        return highest;
    }
    if (limit.rlim_cur == RLIM_INFINITY) {
        return highest;
    }
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(highest)));
}

} // namespace

ThreadPriorityGrant RaiseCurrentThreadPriority() {
    // A privileged process gets the maximum; try it first, then what the
    // resource limit allows.
    const int candidates[] = {sched_get_priority_max(SCHED_FIFO), PermittedRealTimePriority()};
    for (const int priority : candidates) {
        if (priority < sched_get_priority_min(SCHED_FIFO)) {
            continue;
        }
        sched_param param{};
        param.sched_priority = priority;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
            return ThreadPriorityGrant::kRealTime;
        }
    }
    // Normal scheduling: nice values are per thread on Linux. RLIMIT_NICE
    // allows down to 20 - limit; without privilege the current value stays.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (errno != 0) {
        return ThreadPriorityGrant::kUnchanged;
    }
    for (int nice = -20; nice < current; ++nice) {
        if (setpriority(PRIO_PROCESS, tid, nice) == 0) {
            return ThreadPriorityGrant::kRaisedNice;
        }
    }
    return ThreadPriorityGrant::kUnchanged;
}

} // namespace vexlor::platform
