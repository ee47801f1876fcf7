// A thread's sleep until its own next deadline or a wake-up from another thread,
// whichever comes first: a timerfd armed at an absolute time of CLOCK_MONOTONIC (the
// program's monotonic clock, SystemClock::MonotonicNs) beside an eventfd for the
// wake-ups. The kernel wakes the sleeper at the deadline itself, with no timer thread
// and no event hop in between, and nothing at all while it has no deadline.
//
// One thread waits (Wait); any thread may call Wake.
#pragma once

#include <cstdint>

namespace platform {

class DeadlineWait {
public:
    // Throws std::runtime_error when the descriptors cannot be made.
    DeadlineWait();
    ~DeadlineWait();
    DeadlineWait(const DeadlineWait&) = delete;
    DeadlineWait& operator=(const DeadlineWait&) = delete;

    enum class Result { Woken, Deadline };

    // Sleeps until deadlineNs (CLOCK_MONOTONIC nanoseconds; a time already past returns
    // at once), or without limit for a negative deadline, unless a wake-up is pending or
    // comes first. A pending wake-up is taken by the wait that sees it.
    Result Wait(std::int64_t deadlineNs);
    // Any thread: ends the current or the next wait.
    void Wake();
    // Drops a pending wake-up.
    void Clear();

private:
    int timerFd_ = -1;
    int wakeFd_ = -1;
    bool armed_ = false;
};

}  // namespace platform
