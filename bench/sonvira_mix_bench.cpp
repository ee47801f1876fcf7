// Sonvira's mixing tick: one tick of the RTP send thread with 256 active lists and
// 256 playing speakers, each mixing 1, 16 or 256 lists (every speaker with a main
// source of its own, so no mix is shared; and all alike, where one mix serves all),
// A-law encoding and sending to a sink on 127.0.0.1; also timed without sending
// (speakers without an address).
//
// The reference, written with nothing of the program, in the same process and thread,
// sends what the tick sends the way the engine sends it: 256 RTP packets of 172 bytes it
// builds itself, to the same sink, with one sendmmsg. The same packets on the wire, the
// same sink, thread, priority and 20 ms spacing make it fair: what the engine's tick
// costs beyond it is its mixing and encoding. The reference is stronger in mixing and
// encoding nothing (that is what the ratio shows) and weaker in nothing known; in the
// cases without sending it still sends, so there the ratio is the mixing against the
// kernel's sending. Each case alternates blocks of engine ticks and reference ticks
// (A B, B A, ...; SONVIRA_MIX_PAIRS pairs, default 4, of SONVIRA_MIX_BLOCK ticks,
// default 100) and reports p50, p99 and worst per tick of both, the ratio of the
// engine's p50 to the reference's (median and range over the pairs), CPU per tick of
// both (this thread's clock) and the allocations the engine's ticks made. Both run at
// the priority the send thread takes (real time where allowed).
//
// Run: flock /tmp/orvanta-bench.lock build/bench/bench_sonvira_mix
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "bench_stats.h"
#include "sonvira_bench_support.h"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Out of line, like the deletes below: inlined into a caller, the malloc and free inside
// look to the compiler like pairs mismatched with the new and delete around them.
__attribute__((noinline)) void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using sonvira::bench::NowNs;
using sonvira::bench::ThreadCpuNs;

// Ticks 20 ms apart, as the timer spaces them (back to back, a real-time thread would be
// throttled by the kernel and the caches would stay warmer than they are).
void WaitForNextTick(std::int64_t& next) {
    next += 20000000;
    const timespec at{static_cast<time_t>(next / 1000000000), static_cast<long>(next % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

struct Side {
    std::vector<double> TicksUs;
    std::int64_t CpuNs = 0;
    int Count = 0;
};

// `ticks` ticks of `tick`, 20 ms apart; their times and this thread's CPU.
template <typename Tick>
std::vector<double> RunBlock(int ticks, Side& side, std::int64_t& next, Tick&& tick) {
    std::vector<double> block;
    block.reserve(static_cast<std::size_t>(ticks));
    for (int t = 0; t < ticks; ++t) {
        WaitForNextTick(next);
        const std::int64_t cpu = ThreadCpuNs();
        const std::int64_t start = NowNs();
        tick();
        block.push_back(static_cast<double>(NowNs() - start) / 1000.0);
        side.CpuNs += ThreadCpuNs() - cpu;
    }
    side.TicksUs.insert(side.TicksUs.end(), block.begin(), block.end());
    side.Count += ticks;
    return block;
}

void BM_MixingTick(benchmark::State& state) {
    const int sources = static_cast<int>(state.range(0));
    const bool shared = state.range(1) != 0;
    const bool send = state.range(2) != 0;
    const int pairs = sonvira::bench::EnvCount("SONVIRA_MIX_PAIRS", 4);
    const int blockTicks = sonvira::bench::EnvCount("SONVIRA_MIX_BLOCK", 100);
    state.counters["priority"] = sonvira::bench::RaiseToSendPriority();
    // Songs long enough that none ends during the run.
    sonvira::bench::PlayingEngine playing(sources, shared, pairs * blockTicks / 50 + 2);
    sonvira::RtpEngine& engine = playing.engine;
    if (!send) {
        // Speakers without an RTP address: the tick without the kernel's part.
        std::lock_guard lock(playing.tables->Mutex());
        for (sonvira::SpeakerRecord& speaker : playing.tables->Speakers()) speaker.RtpAddress = {};
        engine.Publish(*playing.tables);
    }
    sonvira::bench::PlainBatch reference(playing.sink.Port());
    engine.RunTick();  // takes the songs over
    Side program;
    Side plain;
    sonvira::bench::Ratios ratios;
    std::uint64_t allocations = 0;
    state.counters["load_start"] = sonvira::bench::LoadAverage();
    for (auto _ : state) {
        std::int64_t next = NowNs();
        for (int pair = 0; pair < pairs; ++pair) {
            std::vector<double> a;
            std::vector<double> b;
            auto runProgram = [&] {
                a = RunBlock(blockTicks, program, next, [&] {
                    const std::uint64_t before = g_allocations.load();
                    engine.RunTick();
                    allocations += g_allocations.load() - before;
                });
            };
            auto runReference = [&] { b = RunBlock(blockTicks, plain, next, [&] { reference.Send(); }); };
            if (sonvira::bench::ProgramFirst(pair)) {
                runProgram();
                runReference();
            } else {
                runReference();
                runProgram();
            }
            ratios.Add(orvanta::bench::Summarise(a).Median, orvanta::bench::Summarise(b).Median);
        }
    }
    const auto d = orvanta::bench::Summarise(program.TicksUs);
    const auto r = orvanta::bench::Summarise(plain.TicksUs);
    state.counters["tick_p50_us"] = d.Median;
    state.counters["tick_p99_us"] = d.P99;
    state.counters["tick_worst_us"] = d.Worst;
    state.counters["ref_p50_us"] = r.Median;
    state.counters["ref_p99_us"] = r.P99;
    state.counters["ref_worst_us"] = r.Worst;
    ratios.Report(state, "ratio_p50");
    state.counters["cpu_us_per_tick"] = static_cast<double>(program.CpuNs) / 1000.0 / std::max(program.Count, 1);
    state.counters["ref_cpu_us_per_tick"] = static_cast<double>(plain.CpuNs) / 1000.0 / std::max(plain.Count, 1);
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["pairs"] = pairs;
    state.counters["load_end"] = sonvira::bench::LoadAverage();
}

BENCHMARK(BM_MixingTick)
    ->ArgNames({"sources", "shared", "send"})
    ->Args({1, 0, 1})
    ->Args({16, 0, 1})
    ->Args({256, 0, 1})
    ->Args({16, 1, 1})
    ->Args({256, 1, 1})
    ->Args({16, 0, 0})
    ->Args({256, 0, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
