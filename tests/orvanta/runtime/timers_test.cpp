/*
 * Timer queues are checked for when entries fire, in which order they fire and in which order the
 * rest stay queued. In most cases the timer's thread is not started: the code arms entries, moves
 * a manual clock and calls Scan, while a callback collects what fired. A long random walk runs the
 * same operations on a simple model queue and compares both after each step. The last cases start
 * real threads and wait in bounded loops, because there the timing belongs to the thread under
 * test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/timers.h"
#include "orvanta/sip/sip_timer.h"
#include "platform/clock.h"
#include "platform/system_log.h"
#include "support/free_ports.h"

namespace orvanta {
namespace {

using Fired = std::vector<std::pair<std::int32_t, std::string>>;

// A timer thread that is never started: the test moves the clock and runs the scans.
template <class Timer>
struct TimerFixture {
    // The order of the members matters: the zone refers to the clock and the timer is given the
    // zone's address, so the timer has to be destroyed first.
    platform::ManualClock clock;
    ZoneTimeData zone{clock};
    Timer timer;
    Fired fired;

    // The callback holds this fixture's address, so a fixture must stay where it was built and not
    // be copied.
    TimerFixture() {
        timer.SetClock(&zone);
        timer.SetOnTimer([this](std::int32_t id, const std::string& key) { fired.emplace_back(id, key); });
    }
    void Advance(std::int64_t ms) {
        clock.AdvanceMs(ms);
    }
    // Id and key are joined without a separator, front of the queue first: id 3 with key "k" reads
    // "3k", and id 1 with an empty key reads "1".
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        for (const auto& e : timer.QueuedEntries()) keys.push_back(std::to_string(e.GetId()) + e.GetName());
        return keys;
    }
};

TEST(CommonTimerA, FiresAtTheFirstScanAfterItsDelay) {
    TimerFixture<CommonTimerA> t;
    t.timer.AddTimer(1, "zero", 0);
    t.timer.AddTimer(2, "later", 300);
    t.timer.Scan();
    EXPECT_EQ(t.fired, (Fired{{1, "zero"}}));
    // One millisecond short of the delay nothing fires. The step below reaches 300 exactly, which
    // shows that an entry is due at its time and not only after it.
    t.Advance(299);
    t.timer.Scan();
    EXPECT_EQ(t.fired.size(), 1u);
    t.Advance(1);
    t.timer.Scan();
    EXPECT_EQ(t.fired, (Fired{{1, "zero"}, {2, "later"}}));
    EXPECT_EQ(t.timer.QueueLength(), 0u);
}

TEST(CommonTimerA, RearmingKeepsOneEntryDueFromTheSecondArming) {
    TimerFixture<CommonTimerA> t;
    t.timer.AddTimer(0, "a", 100);
    t.timer.AddTimer(3, "k", 1000);
    t.timer.AddTimer(0, "b", 100);
    t.Advance(500);
    // The search moves "0a" to the tail, then finds "3k" and queues it last. Its new due time is
    // 500 + 200 = 700, replacing the 1000 of the first arming.
    t.timer.AddTimer(3, "k", 200);
    // The entries taken before the match stand behind the rest; the re-armed one is last.
    EXPECT_EQ(t.Keys(), (std::vector<std::string>{"0b", "0a", "3k"}));
    // At 699 the two entries due at 100 fire in queue order, while "3k" still has 1 ms to go.
    t.Advance(199);
    t.timer.Scan();
    EXPECT_EQ(t.fired, (Fired{{0, "b"}, {0, "a"}}));
    t.Advance(1);
    t.timer.Scan();
    EXPECT_EQ(t.fired.back(), (std::pair<std::int32_t, std::string>{3, "k"}));
    EXPECT_EQ(t.fired.size(), 3u);
}

TEST(CommonTimerA, DelTimerRemovesOnlyTheMatchingEntry) {
    TimerFixture<CommonTimerA> t;
    t.timer.AddTimer(1, "x", 100);
    t.timer.AddTimer(2, "x", 100);
    t.timer.AddTimer(1, "", 100);
    // A search without a match goes once round the queue, so length and order come out as they
    // were.
    t.timer.DelTimer(9, "x");
    EXPECT_EQ(t.timer.QueueLength(), 3u) << "deleting an absent timer changes nothing";
    t.timer.DelTimer(1, "x");
    EXPECT_EQ(t.Keys(), (std::vector<std::string>{"2x", "1"}));
    // This re-arms the entry with the empty key instead of adding a second one, unlike SipTimer
    // below.
    t.timer.AddTimer(1, "", 5000);
    EXPECT_EQ(t.timer.QueueLength(), 2u) << "an empty key matches like any other text";
    t.timer.DelTimer(1, "");
    EXPECT_EQ(t.Keys(), (std::vector<std::string>{"2x"}));
}

TEST(CommonTimerA, EntriesDueTogetherFireOverTwoScans) {
    TimerFixture<CommonTimerA> t;
    t.timer.AddTimer(0, "1", 50);
    t.timer.AddTimer(0, "2", 50);
    t.timer.AddTimer(0, "3", 50);
    // The scan compares its step count with the length as it shrinks: 0 < 3 fires, 1 < 2 fires,
    // then 2 < 1 ends it with one due entry left for the next scan.
    t.Advance(60);
    t.timer.Scan();
    EXPECT_EQ(t.fired, (Fired{{0, "1"}, {0, "2"}}));
    t.timer.Scan();
    EXPECT_EQ(t.fired, (Fired{{0, "1"}, {0, "2"}, {0, "3"}}));
}

TEST(SipTimer, EmptyKeysNeverMatch) {
    TimerFixture<SipTimer> t;
    t.timer.AddTimer(3, "", 500);
    t.timer.AddTimer(3, "", 500);
    EXPECT_EQ(t.timer.QueueLength(), 2u);
    t.timer.DelTimer(3, "");
    EXPECT_EQ(t.timer.QueueLength(), 2u);
    // The second arming finds the first by its key and moves its due time from 1000 to 200, so the
    // queue holds two empty-key entries and one "k".
    t.timer.AddTimer(3, "k", 1000);
    t.timer.AddTimer(3, "k", 200);
    EXPECT_EQ(t.timer.QueueLength(), 3u);
    // All three are due now, but a scan over three due entries ends after two, so "k" needs the
    // second scan.
    t.Advance(500);
    t.timer.Scan();
    t.timer.Scan();
    EXPECT_EQ(t.fired, (Fired{{3, ""}, {3, ""}, {3, "k"}}));
}

// The queue as the header describes it, taken literally: each step of a search or scan
// takes the front entry and queues it at the tail (or fires or drops it).
class RotatingQueue {
public:
    // The flag carries the one difference between the two timers: whether an empty key is searched
    // for like other text (true) or matches nothing (false).
    explicit RotatingQueue(bool emptyKeySearches) : emptyKeySearches_(emptyKeySearches) {}
    void Add(std::int32_t id, const std::string& key, std::int64_t due) {
        if (emptyKeySearches_ || !key.empty()) {
            // The length is taken once, before entries are queued again, so each is visited at
            // most once. Without a match the rotation completes and the order is unchanged.
            for (std::size_t i = 0, n = queue_.size(); i < n; ++i) {
                Entry e = queue_.front();
                queue_.pop_front();
                const bool match = e.id == id && e.key == key;
                if (match) e.due = due;
                queue_.push_back(e);
                if (match) return;
            }
        }
        queue_.push_back({id, key, due});
    }
    // Entries passed before the match end up behind the rest: deleting B from A, B, C leaves C, A.
    void Del(std::int32_t id, const std::string& key) {
        if (!emptyKeySearches_ && key.empty()) return;
        for (std::size_t i = 0, n = queue_.size(); i < n; ++i) {
            Entry e = queue_.front();
            queue_.pop_front();
            if (e.id == id && e.key == key) return;
            queue_.push_back(e);
        }
    }
    void Scan(std::int64_t now, Fired& fired) {
        // The length is read anew at each step and must not be stored beforehand: fired entries
        // shrink the queue and end the scan early. With due, not due, due, the first fires, the
        // second goes to the tail, and the third is left for the next scan.
        for (std::size_t i = 0; i < queue_.size(); ++i) {
            Entry e = queue_.front();
            queue_.pop_front();
            if (now >= e.due) {
                fired.emplace_back(e.id, e.key);
            } else {
                queue_.push_back(e);
            }
        }
    }
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        // The due time is part of the text, so a comparison also catches an entry that stands in
        // the right place with the wrong time.
        for (const Entry& e : queue_) keys.push_back(std::to_string(e.id) + e.key + "@" + std::to_string(e.due));
        return keys;
    }

private:
    struct Entry {
        std::int32_t id;
        std::string key;
        std::int64_t due;
    };
    const bool emptyKeySearches_;
    std::deque<Entry> queue_;
};

// Random arming, re-arming, deleting, clock steps and scans over a few ids and keys: the
// timer fires in the same order and keeps its entries in the same order as the literal
// queue, whichever way it finds, re-arms and skips entries.
template <class Timer>
void FollowsTheRotatingQueue(bool emptyKeySearches) {
    TimerFixture<Timer> t;
    RotatingQueue model(emptyKeySearches);
    Fired expected;
    // The fixed seed makes each run take the same walk, so a failing step number can be
    // reproduced.
    std::mt19937 random(20261218);
    const std::vector<std::string> keys{"", "a", "b", "c"};
    // The model's time moves by the same steps as the fixture's clock, so due times can be
    // compared as plain numbers.
    std::int64_t now = 0;
    for (int step = 0; step < 20000; ++step) {
        // Three ids and four keys give 12 pairs, few enough that arming and deleting often meet an
        // entry already queued.
        const auto id = static_cast<std::int32_t>(random() % 3);
        const std::string& key = keys[random() % keys.size()];
        // Of six equally likely draws, two arm, one deletes, one moves the clock by 0 to 24 ms and
        // two scan. Delays of 0 to 59 ms leave a mix of due and waiting entries.
        switch (random() % 6) {
            case 0:
            case 1: {
                const std::int64_t delay = static_cast<std::int64_t>(random() % 60);
                t.timer.AddTimer(id, key, delay);
                model.Add(id, key, now + delay);
                break;
            }
            case 2:
                t.timer.DelTimer(id, key);
                model.Del(id, key);
                break;
            case 3: {
                const std::int64_t ms = static_cast<std::int64_t>(random() % 25);
                t.Advance(ms);
                now += ms;
                break;
            }
            default:
                t.timer.Scan();
                model.Scan(now, expected);
                break;
        }
        std::vector<std::string> queued;
        for (const auto& e : t.timer.QueuedEntries()) {
            queued.push_back(std::to_string(e.GetId()) + e.GetName() + "@" + std::to_string(e.GetDue()));
        }
        // Compared after each step, so the walk ends at the first difference and the message names
        // the operation that caused it.
        ASSERT_EQ(queued, model.Keys()) << "step " << step;
        ASSERT_EQ(t.fired, expected) << "step " << step;
    }
    EXPECT_GT(expected.size(), 1000u) << "the walk fired too little to show anything";
}

TEST(TimerQueue, FollowsTheRotatingQueue) {
    FollowsTheRotatingQueue<CommonTimerA>(true);
    FollowsTheRotatingQueue<SipTimer>(false);
}

// Collects debug output for as long as it lives. It registers its own address as the sink's
// context, so it must not move. The sink is a single global setting, so two of these cannot
// collect side by side. The mutex covers lines that arrive from another thread.
struct DebugLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    static void Sink(std::string_view text, void* self) {
        auto* lines = static_cast<DebugLines*>(self);
        std::lock_guard lock(lines->mutex);
        lines->lines.emplace_back(text);
    }
    DebugLines() { platform::SetDebugOutputSinkForTesting(&Sink, this); }
    ~DebugLines() { platform::SetDebugOutputSinkForTesting(nullptr, nullptr); }
};

TEST(CommonTimerA, AFailingCallbackIsReportedAndItsEntryDropped) {
    // Declared first, so it is destroyed last and the sink is still in place while the objects
    // that report through it go away.
    DebugLines debug;
    ReportErrorInfo info;
    info.SetDebugOutput(true);
    ReportErrorThread errors;
    errors.SetInfo(&info);

    TimerFixture<CommonTimerA> t;
    t.timer.SetErrorReport(&errors);
    t.timer.SetOnTimer([&t](std::int32_t id, const std::string& key) {
        if (key == "bad") throw std::runtime_error("callback failed");
        t.fired.emplace_back(id, key);
    });
    t.timer.AddTimer(0, "bad", 0);
    t.timer.AddTimer(0, "good", 0);
    // The failing entry has already left the queue when its callback throws, so it is not retried,
    // and "good" waits for the next scan.
    t.timer.Scan();
    EXPECT_TRUE(t.fired.empty()) << "the scan ends at the failure";
    EXPECT_EQ(t.Keys(), (std::vector<std::string>{"0good"}));
    t.timer.Scan();
    EXPECT_EQ(t.fired, (Fired{{0, "good"}}));
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_NE(debug.lines[0].find(" fn:CommonTimerA::Execute LN:"), std::string::npos);
    EXPECT_NE(debug.lines[0].find(" callback failed"), std::string::npos);

    // Something thrown that is no standard exception is caught and reported all the same.
    t.timer.SetOnTimer([](std::int32_t, const std::string&) { throw 42; });
    t.timer.AddTimer(0, "odd", 0);
    EXPECT_NO_THROW(t.timer.Scan());
    EXPECT_TRUE(t.Keys().empty());
    ASSERT_EQ(debug.lines.size(), 2u);
    EXPECT_NE(debug.lines[1].find(" fn:CommonTimerA::Execute LN:"), std::string::npos);
    EXPECT_NE(debug.lines[1].find("Unknown exception."), std::string::npos);
}

TEST(TimerThreads, TheLoopScansEveryIntervalUntilStopped) {
    platform::ManualClock clock;
    ZoneTimeData zone(clock);
    SipTimer timer;
    std::atomic<int> fired{0};
    timer.SetClock(&zone);
    timer.SetInterval(5);
    timer.SetOnTimer([&fired](std::int32_t, const std::string&) { ++fired; });
    timer.AddTimer(0, "now", 0);
    timer.Start();
    // Waits at most 2000 times 5 ms, about 10 s, and leaves as soon as the entry has fired.
    for (int i = 0; i < 2000 && fired.load() == 0; ++i) platform::SleepMs(5);
    EXPECT_EQ(fired.load(), 1);
    timer.AddTimer(0, "never", 1);  // the clock does not move: it stays queued
    timer.Stop();
    EXPECT_EQ(timer.QueueLength(), 1u) << "queued entries are dropped at shutdown, not fired";

    BillingTimer billing;
    billing.SetClock(&zone);
    bool billed = false;
    billing.SetOnTimer([&billed](std::int32_t, const std::string&) { billed = true; });
    // Nothing is queued, so the scan has no entry to call the callback for.
    billing.Scan();
    EXPECT_FALSE(billed);
    EXPECT_EQ(billing.GetInterval(), 250);
}

TEST(HCallDetector, TicksEverySecondAndStopsAtOnce) {
    HCallDetector detector;
    std::atomic<int> ticks{0};
    detector.SetOnTick([&ticks] {
        // The count is raised before the throw, so the failing tick is counted and a second one
        // proves that the loop went on.
        if (++ticks == 1) throw std::runtime_error("first tick fails");
    });
    detector.Start();
    for (int i = 0; i < 3000 && ticks.load() < 2; ++i) platform::SleepMs(1);
    EXPECT_GE(ticks.load(), 2) << "a failing tick does not end the detector";
    // Stopped just after a tick: a stop that waited out the second would take about 1 s.
    const auto before = platform::DefaultClock().TickCountMs();
    detector.Stop();
    EXPECT_LT(platform::DefaultClock().TickCountMs() - before, 700);
}

// With nothing to watch the detector rests after a tick; a Wake brings the ticks back,
// still a second apart however often it comes, and a stop ends the rest at once.
TEST(HCallDetector, RestsWithNothingToWatchUntilWoken) {
    HCallDetector detector;
    std::atomic<int> ticks{0};
    std::atomic<bool> watching{false};
    detector.SetOnTick([&ticks] { ++ticks; });
    detector.SetWatchCheck([&watching] { return watching.load(); });
    detector.Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ticks.load() == 1; }, 5000));
    // Longer than the one-second beat, so an unwanted second tick would have shown by now.
    platform::SleepMs(1500);
    EXPECT_EQ(ticks.load(), 1) << "nothing to watch: no second tick";

    watching = true;
    const auto woken = platform::DefaultClock().TickCountMs();
    // However many wakes arrive, they must lead to one tick a second later and not to a burst.
    for (int i = 0; i < 20; ++i) detector.Wake();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ticks.load() == 2; }, 5000));
    // Measured from just before the first wake, with 100 ms of slack on the second.
    EXPECT_GE(platform::DefaultClock().TickCountMs() - woken, 900) << "a wake does not shorten the second";
    // No further wake is needed here: while the check returns true, ticks follow by themselves.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ticks.load() == 3; }, 5000));

    watching = false;
    // One more tick still comes after the check turns false. The rest begins behind it, so the
    // stop below meets a resting detector.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ticks.load() == 4; }, 5000));
    const auto before = platform::DefaultClock().TickCountMs();
    detector.Stop();
    EXPECT_LT(platform::DefaultClock().TickCountMs() - before, 700);
}

}  // namespace
}  // namespace orvanta
