// The music server's way to start and stop a worker: the thread sets its running flag
// first and clears it last; its starter waits until it runs; its stopper sets the stop
// flag and waits for the running flag in steps of 7 ms a bounded number of times, and
// then joins the thread, so nothing it uses goes away while it runs.
#pragma once

#include <atomic>
#include <functional>

#include "platform/thread.h"

namespace sonvira {

struct ThreadControl {
    std::atomic<bool> Running{false};
    std::atomic<bool> Stop{false};
};

class WorkerThread final : public platform::Thread {
public:
    explicit WorkerThread(std::function<void(ThreadControl&)> body) : body_(std::move(body)) {}
    ~WorkerThread() override { StopWorker(0); }

    ThreadControl& Control() { return control_; }
    // Clears the stop flag, starts the thread and waits, 7 ms at a time, until it runs.
    void StartWorker();
    // Sets the stop flag, waits up to `waits` x 7 ms for the running flag to clear, calls
    // `wake` before each wait (to end a blocking call) and `force` when it still runs
    // after them, then joins the thread.
    void StopWorker(int waits, const std::function<void()>& wake = {}, const std::function<void()>& force = {});

protected:
    void Execute() override;

private:
    std::function<void(ThreadControl&)> body_;
    ThreadControl control_;
};

}  // namespace sonvira
