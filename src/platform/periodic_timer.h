// Periodic timer thread on timerfd: what the multimedia timer was. Deadlines lie on an
// absolute grid of the monotonic clock (arming time + n x period), so the ticks never
// drift; a late tick is followed by the next grid point, never by a burst of catch-up
// ticks. While disarmed the thread sleeps in the kernel and costs nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/thread.h"

namespace platform {

class PeriodicTimer final : public Thread {
public:
    using Callback = std::function<void()>;

    PeriodicTimer() = default;
    ~PeriodicTimer() override;

    // Creates the timer and starts the thread, armed or not; the callback runs on the
    // timer thread. Returns false when the timer could not be created (the thread is
    // not started).
    bool StartTimer(std::int64_t periodUs, Callback callback, bool armed = true);
    // Any thread: ticks from one period from now on, or none until armed again. Arming
    // an armed timer keeps its grid.
    bool Arm();
    void Disarm();
    bool Armed() const { return armed_.load(std::memory_order_acquire); }
    // Ends the thread and waits for it (at most the callback running).
    void StopTimer();

    // Ticks delivered so far, and grid points that passed while a tick was late.
    std::uint64_t Ticks() const { return ticks_.load(std::memory_order_relaxed); }
    std::uint64_t MissedTicks() const { return missed_.load(std::memory_order_relaxed); }

protected:
    void Execute() override;

private:
    int fd_ = -1;
    int stopFd_ = -1;
    std::int64_t periodNs_ = 0;
    Callback callback_;
    std::mutex armLock_;
    std::atomic<bool> armed_{false};
    std::atomic<std::uint64_t> ticks_{0};
    std::atomic<std::uint64_t> missed_{0};
};

}  // namespace platform
