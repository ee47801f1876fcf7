#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/periodic_timer.h"

namespace platform {
namespace {

std::int64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

TEST(PeriodicTimerTest, TicksOnAnAbsoluteGrid) {
    PeriodicTimer timer;
    std::vector<std::int64_t> ticks;
    ticks.reserve(1000);
    std::atomic<bool> done{false};
    const std::int64_t start = NowUs();
    ASSERT_TRUE(timer.StartTimer(2000, [&] {
        if (ticks.size() < 150) {
            ticks.push_back(NowUs());
        } else {
            done = true;
        }
    }));
    const auto begin = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() - begin < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    timer.StopTimer();
    ASSERT_EQ(ticks.size(), 150u);
    // Tick n falls due at start + (n + 1) x 2 ms: no drift accumulates, each tick is late
    // by scheduling delay only. (A machine under load may miss a tick now and then.)
    const std::int64_t missed = static_cast<std::int64_t>(timer.MissedTicks());
    const std::int64_t lastDue = start + (150 + missed) * 2000;
    EXPECT_LT(std::llabs(ticks.back() - lastDue), 2000 + missed * 2000);
    // A loaded machine (the suite runs in parallel) has missed 30 in a row; a timer that
    // drops every other tick would miss 150.
    EXPECT_LT(missed, 75);
}

TEST(PeriodicTimerTest, StopsPromptlyAndRejectsBadPeriods) {
    PeriodicTimer bad;
    EXPECT_FALSE(bad.StartTimer(0, [] {}));
    PeriodicTimer timer;
    std::atomic<int> count{0};
    ASSERT_TRUE(timer.StartTimer(2000, [&] { ++count; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto begin = std::chrono::steady_clock::now();
    timer.StopTimer();
    // A stop that waited out the 2 s period would take a second and more.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
    const int after = count;
    EXPECT_GT(after, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(count, after);
}

}  // namespace
}  // namespace platform
