// Timer-queue threads and the call detector.
//
// A timer-queue thread keeps an unsorted FIFO of entries (id, key, due time) and scans
// it every Interval while it holds any (an empty queue sleeps until AddTimer): an entry that has fallen due is fired (the owner's callback gets its
// id and key, on the timer thread with Lock held) and freed, any other goes back to the
// tail. A scan stops once it has examined as many entries as the queue holds at that
// moment, so when many fall due together about half fire now and the rest one period
// later. AddTimer re-arms an entry with the same id and key, or queues a new one.
//
// AddTimer and DelTimer may be called from any thread; a callback must never call back
// into its own timer (the owners only post an event to a session queue).
//
// The FIFO is kept as a ring with a movable front, so taking an entry from the front and
// queueing it at the tail is moving the front; an index by id and key finds an entry
// without the walk, and a scan before the earliest due time has nothing to move.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvanta/runtime/zone_time.h"
#include "platform/thread.h"

namespace orvanta {

class ReportErrorThread;

class BillingTimerParameter {
public:
    void SetId(std::int32_t value) { Id = value; }
    void SetName(const std::string& value) { Name = value; }
    void SetDue(std::int64_t value) { Due = value; }
    std::int32_t GetId() const { return Id; }
    const std::string& GetName() const { return Name; }
    std::int64_t GetDue() const { return Due; }

private:
    std::int32_t Id = -1;
    std::string Name;
    std::int64_t Due = -1;
};

using TimerEvent = std::function<void(std::int32_t id, const std::string& key)>;

class TimerQueueThread : public platform::Thread {
public:
    ~TimerQueueThread() override;

    void SetOnTimer(TimerEvent callback) { OnTimer = std::move(callback); }
    void SetClock(ZoneTimeData* clock) { Clock = clock; }
    void SetErrorReport(ReportErrorThread* report) { ErrorReport = report; }
    std::int32_t GetInterval() const { return Interval.load(); }

    // One scan, as the loop runs it every Interval (tests drive it directly).
    void Scan();
    // Asks the loop to end and waits for it; entries still queued never fire.
    void Stop();

    // Copy of the queue in order, for the console's views and tests.
    std::vector<BillingTimerParameter> QueuedEntries() const;
    std::size_t QueueLength() const;

protected:
    enum class Unit { Seconds, Milliseconds };
    TimerQueueThread(const char* className, Unit unit, bool emptyNameSearches);

    void SetIntervalMs(std::int32_t ms) { Interval.store(ms); }
    void AddTimerEntry(std::int32_t id, const std::string& name, std::int64_t delay);
    void DelTimerEntry(std::int32_t id, const std::string& name);
    void Execute() override;
    // Runs on the timer thread before the first scan.
    virtual void OnThreadStart() {}

    const char* className_;

private:
    using Entries = std::list<BillingTimerParameter>;
    // Views the name inside its entry: list entries never move.
    struct EntryKey {
        std::int32_t Id;
        std::string_view Name;
        bool operator==(const EntryKey&) const = default;
    };
    struct EntryKeyHash {
        std::size_t operator()(const EntryKey& key) const noexcept {
            return std::hash<std::string_view>()(key.Name) ^ (static_cast<std::size_t>(key.Id) * 0x9E3779B97F4A7C15ull);
        }
    };

    std::int64_t Now() const;
    bool Searchable(const std::string& name) const { return emptyNameSearches_ || !name.empty(); }
    // The entry behind `it` in queue order, wrapping at the end of the list.
    Entries::iterator After(Entries::iterator it);
    // Takes `it` out of the ring and the index; the front moves to the entry behind it.
    BillingTimerParameter Take(Entries::iterator it);

    const Unit unit_;
    // False for SipTimer: an empty name never matches, so AddTimer always queues anew.
    const bool emptyNameSearches_;
    mutable std::mutex Lock;
    // The queue in order is [Front, end) then [begin, Front); Front is end() only when empty.
    Entries Queue;
    Entries::iterator Front = Queue.end();
    std::unordered_map<EntryKey, Entries::iterator, EntryKeyHash> Index;
    // No queued entry falls due before this (a re-arm to later may leave it early).
    std::int64_t EarliestDue = std::numeric_limits<std::int64_t>::max();
    std::atomic<std::int32_t> Interval{250};
    TimerEvent OnTimer;
    platform::AutoResetEvent WakeEvent;
    ReportErrorThread* ErrorReport = nullptr;
    ZoneTimeData* Clock = nullptr;
};

// Due times in seconds. Nothing can queue an entry, so its scans find an empty queue.
class BillingTimer final : public TimerQueueThread {
public:
    BillingTimer() : TimerQueueThread("BillingTimer", Unit::Seconds, true) {}
    ~BillingTimer() override { Stop(); }
};

// Due times in milliseconds.
class CommonTimerA final : public TimerQueueThread {
public:
    CommonTimerA() : TimerQueueThread("CommonTimerA", Unit::Milliseconds, true) {}
    ~CommonTimerA() override { Stop(); }
    void SetInterval(std::int32_t ms) { SetIntervalMs(ms); }
    void AddTimer(std::int32_t id, const std::string& name, std::int64_t delayMs) { AddTimerEntry(id, name, delayMs); }
    void DelTimer(std::int32_t id, const std::string& name) { DelTimerEntry(id, name); }
    std::string GetThreadIdText() const;

protected:
    void OnThreadStart() override;

private:
    mutable std::mutex idMutex_;
    std::string ThreadIdText;
};

// The 1 s tick of the RTP-loss check. With a watch check set, the detector rests after
// a tick at which the check finds nothing to watch, until Wake; a Wake while it ticks
// changes nothing (the ticks stay a second apart).
class HCallDetector final : public platform::Thread {
public:
    HCallDetector() = default;
    ~HCallDetector() override;
    void SetOnTick(std::function<void()> callback) { OnTick = std::move(callback); }
    // Set before Start; called on the detector's thread after each tick.
    void SetWatchCheck(std::function<bool()> check) { WatchCheck = std::move(check); }
    void SetErrorReport(ReportErrorThread* report) { ErrorReport = report; }
    // Any thread: something to watch may have appeared.
    void Wake() { WakeEvent.SetEvent(); }
    // Request termination, wake the wait and wait for the thread: returns at once.
    void Stop();

protected:
    void Execute() override;

private:
    // Waits out one second from now; only the stop ends it early.
    void WaitOneSecond();

    std::function<void()> OnTick;
    std::function<bool()> WatchCheck;
    platform::AutoResetEvent WakeEvent;
    ReportErrorThread* ErrorReport = nullptr;
};

}  // namespace orvanta
