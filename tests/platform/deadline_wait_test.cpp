// The sleep of a player until its next frame: never before the deadline, ended early by a
// wake-up only, and a wake-up taken by one wait is not taken again.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/deadline_wait.h"

namespace platform {
namespace {

std::int64_t Now() { return SystemClock().MonotonicNs(); }
constexpr std::int64_t kMs = 1000000;

TEST(DeadlineWaitTest, SleepsUntilItsDeadlineAndNoLonger) {
    DeadlineWait sleep;
    for (std::int64_t ms : {30, 5, 20}) {
        const std::int64_t deadline = Now() + ms * kMs;
        EXPECT_EQ(sleep.Wait(deadline), DeadlineWait::Result::Deadline);
        const std::int64_t woke = Now();
        EXPECT_GE(woke, deadline) << ms;
        // Far beyond a scheduler's delay: a wait that ignored its deadline would hang.
        EXPECT_LT(woke - deadline, 2000 * kMs) << ms;
    }
    // A deadline already past returns at once.
    const std::int64_t before = Now();
    EXPECT_EQ(sleep.Wait(before - 5 * kMs), DeadlineWait::Result::Deadline);
    EXPECT_LT(Now() - before, 2000 * kMs);
}

TEST(DeadlineWaitTest, AWakeUpEndsTheWaitOnceAndClearDropsIt) {
    DeadlineWait sleep;
    // From another thread, while a wait without deadline runs.
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sleep.Wake();
    });
    EXPECT_EQ(sleep.Wait(-1), DeadlineWait::Result::Woken);
    waker.join();

    // Pending before the wait: the wait ends at once, far from its deadline; two wake-ups
    // before one wait count as one.
    sleep.Wake();
    sleep.Wake();
    const std::int64_t far = Now() + 60000 * kMs;
    EXPECT_EQ(sleep.Wait(far), DeadlineWait::Result::Woken);
    std::int64_t deadline = Now() + 10 * kMs;
    EXPECT_EQ(sleep.Wait(deadline), DeadlineWait::Result::Deadline);
    EXPECT_GE(Now(), deadline);

    // Cleared before the wait: the deadline holds.
    sleep.Wake();
    sleep.Clear();
    deadline = Now() + 10 * kMs;
    EXPECT_EQ(sleep.Wait(deadline), DeadlineWait::Result::Deadline);
    EXPECT_GE(Now(), deadline);

    // The deadline of a wait that a wake-up ended does not end the next wait early.
    sleep.Wake();
    EXPECT_EQ(sleep.Wait(Now() + 5 * kMs), DeadlineWait::Result::Woken);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    deadline = Now() + 30 * kMs;
    EXPECT_EQ(sleep.Wait(deadline), DeadlineWait::Result::Deadline);
    EXPECT_GE(Now(), deadline);
}

}  // namespace
}  // namespace platform
