/*
 * Checks the queue through which posting threads hand events to one owner. Events come out in
 * posting order, a closed queue drops what it holds and refuses more until it is reopened, and
 * Wait tells the owner whether there is something to take.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "orvanta/runtime/event_queue.h"

namespace orvanta {
namespace {

std::unique_ptr<CallSessionEventData> MakeEvent(std::int32_t type) {
    auto event = std::make_unique<CallSessionEventData>();
    event->SetEventType(type);
    return event;
}

TEST(SessionEventQueue, OrderCloseAndReopen) {
    SessionEventQueue queue;
    EXPECT_FALSE(queue.Post(nullptr));
    EXPECT_TRUE(queue.Post(MakeEvent(1)));
    EXPECT_TRUE(queue.Post(MakeEvent(2)));
    EXPECT_EQ(queue.Count(), 2);
    EXPECT_EQ(queue.Take()->GetEventType(), 1);
    queue.Close();
    // Event 2 was still queued, so closing discards it.
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_FALSE(queue.Post(MakeEvent(3)));
    EXPECT_EQ(queue.Take(), nullptr);
    EXPECT_FALSE(queue.Wait(-1));  // a closed queue never blocks its owner
    queue.Reopen();
    EXPECT_TRUE(queue.Post(MakeEvent(4)));
    EXPECT_TRUE(queue.Wait(0));
}

TEST(SessionEventQueue, PostWakesTheWaitingOwnerAndNothingIsLost) {
    SessionEventQueue queue;
    constexpr int kPosters = 4;
    constexpr int kEach = 500;
    std::atomic<int> taken{0};
    std::thread owner([&] {
        while (taken.load() < kPosters * kEach) {
            // One successful wait may stand for several posts, so the owner takes events until
            // Take gives null before it waits again.
            if (!queue.Wait(2000)) continue;
            while (auto event = queue.Take()) taken.fetch_add(1);
        }
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) queue.Post(MakeEvent(i));
        });
    }
    for (auto& t : posters) t.join();
    owner.join();
    EXPECT_EQ(taken.load(), kPosters * kEach);

    // A wait with nothing posted ends at its time-out; Wake ends it early.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.Wait(30));
    // The bound is 5 ms below the time-out to allow for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
    std::thread waker([&] { queue.Wake(); });
    // The waker may run before this wait begins, so a Wake must be remembered; otherwise the
    // endless wait would hang.
    EXPECT_FALSE(queue.Wait(-1));
    waker.join();
}

}  // namespace
}  // namespace orvanta
