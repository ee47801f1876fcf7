// Sonvira's mixing tick: one tick of the RTP send thread with 256 active lists and
// 256 playing speakers, each mixing 1, 16 or 256 lists (every speaker with a main
// source of its own, so no mix is shared; and all alike, where one mix serves all),
// A-law encoding and sending to a sink on 127.0.0.1. The reference in the same process
// is the plain part of any tick: 256 sendto calls of a 172-byte packet (the engine sends
// its tick's packets with one sendmmsg); the ticks are also timed without sending
// (speakers without an address). Reports p50, p99 and worst per tick and the
// allocations made by the ticks. Both run at the
// priority the send thread takes (real time where allowed), as the ticks do.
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

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using sonvira::bench::NowNs;

constexpr int kTicks = 500;

// Ticks 20 ms apart, as the timer spaces them (back to back, a real-time thread would be
// throttled by the kernel and the caches would stay warmer than they are).
void WaitForNextTick(std::int64_t& next) {
    next += 20000000;
    const timespec at{static_cast<time_t>(next / 1000000000), static_cast<long>(next % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

void Report(benchmark::State& state, std::vector<double> ticksUs) {
    const auto d = orvanta::bench::Summarise(std::move(ticksUs));
    state.counters["tick_p50_us"] = d.Median;
    state.counters["tick_p99_us"] = d.P99;
    state.counters["tick_worst_us"] = d.Worst;
}

void BM_MixingTick(benchmark::State& state) {
    const int sources = static_cast<int>(state.range(0));
    const bool shared = state.range(1) != 0;
    const bool send = state.range(2) != 0;
    state.counters["priority"] = static_cast<double>(platform::RaiseCurrentThreadPriority(10));
    // Songs long enough that none ends during the run.
    sonvira::bench::PlayingEngine playing(sources, shared, kTicks / 50 + 2);
    sonvira::RtpEngine& engine = playing.engine;
    if (!send) {
        // Speakers without an RTP address: the tick without the kernel's part.
        std::lock_guard lock(playing.tables->Mutex());
        for (sonvira::SpeakerRecord& speaker : playing.tables->Speakers) speaker.RtpAddress = {};
        engine.Publish(*playing.tables);
    }
    engine.RunTick();  // takes the songs over
    std::vector<double> ticks;
    ticks.reserve(kTicks);
    std::uint64_t allocations = 0;
    std::int64_t next = NowNs();
    for (auto _ : state) {
        for (int t = 0; t < kTicks; ++t) {
            WaitForNextTick(next);
            const std::uint64_t before = g_allocations.load();
            const std::int64_t start = NowNs();
            engine.RunTick();
            ticks.push_back(static_cast<double>(NowNs() - start) / 1000.0);
            allocations += g_allocations.load() - before;
        }
    }
    Report(state, ticks);
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["packets_sent"] = static_cast<double>(engine.SentPackets(0)) * sonvira::kSpeakerCount;
}

// The reference: 256 sendto calls of a 172-byte packet per tick.
void BM_PlainSendTick(benchmark::State& state) {
    state.counters["priority"] = static_cast<double>(platform::RaiseCurrentThreadPriority(10));
    sonvira::bench::UdpSink sink;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(sink.Port());
    std::uint8_t packet[172] = {0x80, 8};
    std::vector<double> ticks;
    std::int64_t next = NowNs();
    for (auto _ : state) {
        for (int t = 0; t < kTicks; ++t) {
            WaitForNextTick(next);
            const std::int64_t start = NowNs();
            for (int s = 0; s < sonvira::kSpeakerCount; ++s) {
                ::sendto(fd, packet, sizeof packet, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
            ticks.push_back(static_cast<double>(NowNs() - start) / 1000.0);
        }
    }
    ::close(fd);
    Report(state, ticks);
}

BENCHMARK(BM_PlainSendTick)->Iterations(1)->Unit(benchmark::kMillisecond);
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
