#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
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
    ASSERT_TRUE(timer.StartTimer(10000, [&] {
        if (ticks.size() < 100) {
            ticks.push_back(NowUs());
        } else {
            done = true;
        }
    }));
    const auto begin = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() - begin < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    timer.StopTimer();
    ASSERT_EQ(ticks.size(), 100u);
    // Ticks fall due on the grid start + n x 10 ms: no drift accumulates, each tick is late
    // by scheduling delay only, so among the last forty some tick lands just after its due
    // time however loaded the machine. A timer that sleeps 10 ms from each tick drifts off
    // the grid by its own run time each tick.
    std::int64_t nearest = 10000;
    for (std::size_t n = 60; n < ticks.size(); ++n) nearest = std::min(nearest, (ticks[n] - start) % 10000);
    EXPECT_LT(nearest, 3000);
    const std::int64_t missed = static_cast<std::int64_t>(timer.MissedTicks());
    // At load 40 a 2 ms timer has missed 116 ticks in 150 (a quarter of a second of delays);
    // at 10 ms that is some 25. A timer that drops every other tick would miss 100.
    EXPECT_LT(missed, 60);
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
