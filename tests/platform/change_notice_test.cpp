// The change notice that lets a display or a watcher wait for a change instead of
// looking on a timer: one post per round of its owner, and no change lost between the
// owner's look and the next change.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/change_notice.h"
#include "platform/thread.h"

namespace {

TEST(ChangeNotice, PostsOnceUntilTakenAndOnlyForARealChange) {
    platform::ChangeNotice notice;
    int posts = 0;
    notice.SetPoster([&posts] { ++posts; });
    platform::NoticedValue<int> value{0};
    value.SetNotice(&notice);

    value = 0;
    EXPECT_EQ(posts, 0) << "the same value is no change";
    value = 3;
    value.store(4);
    EXPECT_EQ(posts, 1) << "a raised notice is not posted again";
    EXPECT_EQ(value.load(), 4);
    EXPECT_TRUE(notice.Take());
    EXPECT_FALSE(notice.Take());
    value = 4;
    EXPECT_EQ(posts, 1);
    value = 5;
    EXPECT_EQ(posts, 2);
}

// The owner sleeps until the poster wakes it, takes the notice, then reads: it must reach
// the writer's last value however the two interleave (the ThreadSanitizer build runs it).
TEST(ChangeNotice, AnOwnerThatTakesBeforeReadingSeesTheLastChange) {
    constexpr int kLast = 20000;
    platform::ChangeNotice notice;
    platform::AutoResetEvent wake;
    notice.SetPoster([&wake] { wake.SetEvent(); });
    platform::NoticedValue<int> value{0};
    value.SetNotice(&notice);

    std::thread writer([&value] {
        for (int i = 1; i <= kLast; ++i) value = i;
    });
    int seen = 0;
    while (seen != kLast) {
        if (!wake.WaitFor(5000)) break;  // a lost change leaves the owner asleep
        notice.Take();
        seen = value.load();
    }
    writer.join();
    EXPECT_EQ(seen, kLast);
}

TEST(AutoResetEvent, AWaitUntilAWallTimeEndsThereOrWhenSet) {
    platform::AutoResetEvent event;
    const auto wallNs = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    EXPECT_FALSE(event.WaitUntilWall(wallNs() - 1000000)) << "a time already passed";
    const std::int64_t start = wallNs();
    EXPECT_FALSE(event.WaitUntilWall(start + 50000000));
    EXPECT_GE(wallNs() - start, 45000000);
    event.SetEvent();
    EXPECT_TRUE(event.WaitUntilWall(wallNs() + 10000000000LL)) << "set before the wait: at once";
}

}  // namespace
