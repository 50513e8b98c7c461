// Scheduling priority of the calling thread, for the threads that move
// camera data and must not wait behind ordinary work.
#pragma once

namespace vexlor::platform {

// What the system granted the thread.
enum class ThreadPriorityGrant {
    kTimeCritical, // Windows: THREAD_PRIORITY_TIME_CRITICAL
    kRealTime,     // Linux: SCHED_FIFO at the highest priority the process may use
    kRaisedNice,   // Linux: normal scheduling with the lowest nice value permitted
    kUnchanged,    // nothing better was permitted; the thread keeps its priority
};

// Raises the calling thread to the highest priority the system grants it.
ThreadPriorityGrant RaiseCurrentThreadPriority();

} // namespace vexlor::platform
