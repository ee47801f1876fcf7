/*
 * Wraps a body in a running flag that the starting and stopping threads poll, so a blocked body
 * can be woken or forced before the join.
 */
#include "sonvira/engine/base/worker_thread.h"

namespace sonvira {

void WorkerThread::Execute() {
    control_.Running = true;
    body_(control_);
    control_.Running = false;
}

void WorkerThread::StartWorker() {
    // Cleared before Start, or a stop left from an earlier run would reach the new body.
    control_.Stop = false;
    Start();
    while (!control_.Running.load() && !Finished()) platform::SleepMs(7);
}

void WorkerThread::StopWorker(int waits, const std::function<void()>& wake, const std::function<void()>& force) {
    if (!Started()) return;
    control_.Stop = true;
    for (int i = 0; i < waits && control_.Running.load(); ++i) {
        if (wake) wake();
        platform::SleepMs(7);
    }
    if (force && control_.Running.load()) force();
    WaitFor();
}

}  // namespace sonvira
