// Cost of the SIP timer queue at full load: 5 seats x 300 legs x two timers each.
//
// The reference, written with nothing of the program, holds the same timers in a plain
// sorted container (by due time, with an index by seat and key), under a lock of its own,
// reads the time from a counter of its own that the bench moves with the program's clock,
// and fires the same callback. The same timers, keys and operations on the same thread
// make it fair; it is stronger in reading a plain counter where the program reads its
// clock object, and weaker in nothing known. Each operation alternates blocks of the
// program and of the reference (compare.h: BENCH_PAIRS pairs of BENCH_BLOCK_MS each) and
// prints the ratio's median and range and the time and CPU per operation of both. Firing every timer counts the scans
// the program needs until all 3,000 have fired (a scan fires about half of those due).
//
// Run: flock /tmp/orvanta-bench.lock build/bench/bench_timer_queue
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "compare.h"
#include "orvanta/sip/sip_timer.h"
#include "platform/clock.h"

namespace {

using orvanta::bench::Alternate;
using orvanta::bench::BlockTimer;
using orvanta::bench::PrepareAndRepeatForBlock;
using orvanta::bench::RepeatForBlock;

constexpr int kSeats = 5;
constexpr int kLegs = 300;
constexpr int kTimers = kSeats * kLegs * 2;
constexpr std::int64_t kDelayMs = 60000;

class SortedTimers {
public:
    using Callback = std::function<void(std::int32_t, const std::string&)>;
    explicit SortedTimers(const std::atomic<std::int64_t>& nowMs) : nowMs_(nowMs) {}
    void SetOnTimer(Callback callback) { onTimer_ = std::move(callback); }

    void AddTimer(std::int32_t id, const std::string& name, std::int64_t delayMs) {
        std::lock_guard lock(lock_);
        const std::int64_t due = nowMs_.load(std::memory_order_relaxed) + delayMs;
        const auto found = index_.find({id, name});
        if (found != index_.end()) {
            byDue_.erase(found->second);
            found->second = byDue_.emplace(due, found->first);
        } else {
            Key key{id, name};
            const auto entry = byDue_.emplace(due, key);
            index_.emplace(std::move(key), entry);
        }
    }
    void DelTimer(std::int32_t id, const std::string& name) {
        std::lock_guard lock(lock_);
        const auto found = index_.find({id, name});
        if (found == index_.end()) return;
        byDue_.erase(found->second);
        index_.erase(found);
    }
    void Scan() {
        std::lock_guard lock(lock_);
        const std::int64_t now = nowMs_.load(std::memory_order_relaxed);
        while (!byDue_.empty() && byDue_.begin()->first <= now) {
            const auto first = byDue_.begin();
            if (onTimer_) onTimer_(first->second.first, first->second.second);
            index_.erase(first->second);
            byDue_.erase(first);
        }
    }

private:
    using Key = std::pair<std::int32_t, std::string>;
    const std::atomic<std::int64_t>& nowMs_;
    Callback onTimer_;
    std::mutex lock_;
    std::multimap<std::int64_t, Key> byDue_;
    std::map<Key, std::multimap<std::int64_t, Key>::iterator> index_;
};

// The 3,000 timers of a full load, armed on a clock the bench moves.
template <typename Timers>
struct Loaded {
    platform::ManualClock clock;
    orvanta::ZoneTimeData zone{clock};
    std::atomic<std::int64_t> nowMs{0};  // the reference's clock
    std::unique_ptr<Timers> timers;
    std::vector<std::string> keys;
    int calls = 0;

    Loaded() {
        if constexpr (std::is_same_v<Timers, orvanta::SipTimer>) {
            timers = std::make_unique<Timers>();
            timers->SetClock(&zone);
        } else {
            timers = std::make_unique<Timers>(nowMs);
        }
        timers->SetOnTimer([this](std::int32_t, const std::string&) { ++calls; });
        for (int seat = 0; seat < kSeats; ++seat) {
            for (int leg = 0; leg < kLegs; ++leg) {
                for (const char* kind : {"OUT", "PRG"}) {
                    keys.push_back(std::to_string(1000000 + seat * kLegs + leg) + kind);
                    timers->AddTimer(seat, keys.back(), kDelayMs);
                }
            }
        }
    }
    void AdvanceMs(std::int64_t ms) {
        clock.AdvanceMs(ms);
        nowMs += ms;
    }
};

using Program = Loaded<orvanta::SipTimer>;
using Reference = Loaded<SortedTimers>;

// An operation on a loaded queue that leaves it as it was, on both sides.
template <typename Operation>
void CompareOnLoaded(benchmark::State& state, Operation operation) {
    Program program;
    Reference reference;
    Alternate(
        state, [&](BlockTimer& block) { RepeatForBlock(block, [&] { operation(program); }); },
        [&](BlockTimer& block) { RepeatForBlock(block, [&] { operation(reference); }); });
    state.counters["queued"] = static_cast<double>(program.timers->QueueLength());
}

// Re-arming walks the program's queue until the match and rotates it; the last is a full walk.
void BM_RearmLast(benchmark::State& state) {
    CompareOnLoaded(state, [](auto& t) { t.timers->AddTimer(kSeats - 1, t.keys.back(), kDelayMs); });
}
BENCHMARK(BM_RearmLast)->Iterations(1)->Unit(benchmark::kSecond);

void BM_AddNewThenDel(benchmark::State& state) {
    CompareOnLoaded(state, [](auto& t) {
        t.timers->AddTimer(9, "NEWKEY", kDelayMs);
        t.timers->DelTimer(9, "NEWKEY");
    });
}
BENCHMARK(BM_AddNewThenDel)->Iterations(1)->Unit(benchmark::kSecond);

void BM_DelMissing(benchmark::State& state) {
    CompareOnLoaded(state, [](auto& t) { t.timers->DelTimer(9, "ABSENT"); });
}
BENCHMARK(BM_DelMissing)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ScanNothingDue(benchmark::State& state) {
    CompareOnLoaded(state, [](auto& t) { t.timers->Scan(); });
}
BENCHMARK(BM_ScanNothingDue)->Iterations(1)->Unit(benchmark::kSecond);

// All 3,000 fall due together: one operation fires every one of them.
void BM_FireAllDue(benchmark::State& state) {
    std::unique_ptr<Program> program;
    std::unique_ptr<Reference> reference;
    int scans = 0;
    int fired = 0;
    const auto prepare = [](auto& loaded) {
        return [&loaded] {
            loaded = std::make_unique<typename std::decay_t<decltype(loaded)>::element_type>();
            loaded->AdvanceMs(kDelayMs + 10000);
        };
    };
    Alternate(
        state,
        [&](BlockTimer& block) {
            PrepareAndRepeatForBlock(block, prepare(program), [&] {
                while (program->calls < kTimers) {
                    program->timers->Scan();
                    ++scans;
                }
                fired += program->calls;
            });
        },
        [&](BlockTimer& block) {
            PrepareAndRepeatForBlock(block, prepare(reference), [&] { reference->timers->Scan(); });
        });
    state.counters["program_scans_per_op"] = static_cast<double>(scans) / std::max(1, fired / kTimers);
    state.counters["reference_left"] = static_cast<double>(reference->calls == kTimers ? 0 : kTimers - reference->calls);
}
BENCHMARK(BM_FireAllDue)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
