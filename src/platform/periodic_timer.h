// Periodic timer thread on timerfd: what the multimedia timer was. Deadlines lie on an
// absolute grid of the monotonic clock (start + n x period), so the ticks never drift;
// a late tick is followed by the next grid point, never by a burst of catch-up ticks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/thread.h"

namespace platform {

class PeriodicTimer final : public Thread {
public:
    using Callback = std::function<void()>;

    PeriodicTimer() = default;
    ~PeriodicTimer() override;

    // Arms the timer and starts the thread; the callback runs on the timer thread.
    // Returns false when the timer could not be created (the thread is not started).
    bool StartTimer(std::int64_t periodUs, Callback callback);
    // Ends the thread and waits for it (at most one period plus the callback).
    void StopTimer();

    // Ticks delivered so far, and grid points that passed while a tick was late.
    std::uint64_t Ticks() const { return ticks_.load(std::memory_order_relaxed); }
    std::uint64_t MissedTicks() const { return missed_.load(std::memory_order_relaxed); }

protected:
    void Execute() override;

private:
    int fd_ = -1;
    Callback callback_;
    std::atomic<std::uint64_t> ticks_{0};
    std::atomic<std::uint64_t> missed_{0};
};

}  // namespace platform
