// Cost of the SIP timer queue at full load: 5 seats x 300 legs x two timers each.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "orvanta/sip/sip_timer.h"
#include "platform/clock.h"

namespace {

constexpr int kSeats = 5;
constexpr int kLegs = 300;

struct LoadedTimer {
    platform::ManualClock clock;
    orvanta::ZoneTimeData zone{clock};
    orvanta::SipTimer timer;
    std::vector<std::string> keys;
    int calls = 0;

    LoadedTimer() {
        timer.SetClock(&zone);
        timer.SetOnTimer([this](std::int32_t, const std::string&) { ++calls; });
        for (int seat = 0; seat < kSeats; ++seat) {
            for (int leg = 0; leg < kLegs; ++leg) {
                for (const char* kind : {"OUT", "PRG"}) {
                    keys.push_back(std::to_string(1000000 + seat * kLegs + leg) + kind);
                    timer.AddTimer(seat, keys.back(), 60000);
                }
            }
        }
    }
};

void BM_AddTimerRearmLast(benchmark::State& state) {
    LoadedTimer t;
    // Re-arming walks the queue until the match and rotates it; the worst case is a full walk.
    for (auto _ : state) {
        t.timer.AddTimer(kSeats - 1, t.keys.back(), 60000);
    }
    state.counters["queued"] = static_cast<double>(t.timer.QueueLength());
}
BENCHMARK(BM_AddTimerRearmLast);

void BM_AddTimerNewThenDel(benchmark::State& state) {
    LoadedTimer t;
    for (auto _ : state) {
        t.timer.AddTimer(9, "NEWKEY", 60000);
        t.timer.DelTimer(9, "NEWKEY");
    }
    state.counters["queued"] = static_cast<double>(t.timer.QueueLength());
}
BENCHMARK(BM_AddTimerNewThenDel);

void BM_DelTimerMissing(benchmark::State& state) {
    LoadedTimer t;
    for (auto _ : state) t.timer.DelTimer(9, "ABSENT");
}
BENCHMARK(BM_DelTimerMissing);

void BM_ScanNothingDue(benchmark::State& state) {
    LoadedTimer t;
    for (auto _ : state) t.timer.Scan();
    state.counters["queued"] = static_cast<double>(t.timer.QueueLength());
}
BENCHMARK(BM_ScanNothingDue);

void BM_ScanAllDue(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        LoadedTimer t;
        t.clock.AdvanceMs(70000);
        state.ResumeTiming();
        t.timer.Scan();  // fires half of the 3,000; the rest fire one period later
    }
}
BENCHMARK(BM_ScanAllDue)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
