// Pacing of the wave-file player: audio as 20 ms packets, the player sleeping until each
// packet's own deadline, on the called side's schedule (slightly ahead) and the caller
// side's (a plain grid). Reports the spacing of the packets (median, p99 and worst
// deviation from 20 ms) and the drift of the send times against the RTP timestamps
// (negative: ahead of real time).
//
// The reference, written with nothing of the program: a thread of its own that sleeps
// with clock_nanosleep to each packet's absolute time on a 20 ms grid from its first
// packet and hands the same packets to the same kind of callback. Each side alternates
// with it (A B, B A, ...; WAVE_PACING_PAIRS pairs, default 3, of WAVE_PACING_SECONDS each,
// default 10), and the ratio of the player's p99 deviation to the reference's is given
// per pair as median and range. The same packets, the same callback, one thread each at
// the normal priority make it fair. The reference is stronger in doing nothing else per
// packet (the player takes its lock, checks its state and keeps its statistics); weaker
// in nothing known. The called side's 11th packet leaves 15 ms early on purpose: its worst
// deviation is at least that.
//
// Run: flock /tmp/orvanta-bench.lock build/bench/bench_wave_pacing
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "compare.h"
#include "orvanta/media/wave_file_reader.h"

namespace {

std::int64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct Pacing {
    orvanta::bench::Distribution Deviation;
    double DriftMs = 0;
    std::size_t Packets = 0;
};

Pacing Measure(const std::vector<std::int64_t>& sent) {
    std::vector<double> deviation;
    for (std::size_t i = 1; i < sent.size(); ++i) deviation.push_back(std::fabs(double(sent[i] - sent[i - 1]) - 20000.0));
    Pacing p;
    p.Deviation = orvanta::bench::Summarise(deviation);
    p.Packets = sent.size();
    // Timestamp k x 160 stands for k x 20 ms after packet 0.
    p.DriftMs = sent.empty() ? 0.0 : (double(sent.back() - sent.front()) - (double(sent.size()) - 1) * 20000.0) / 1000.0;
    return p;
}

Pacing PlayerRun(bool plainPacing, int packets) {
    std::vector<std::int64_t> sent;
    sent.reserve(static_cast<std::size_t>(packets));
    std::atomic<bool> done{false};
    orvanta::WaveFileReader player;
    player.SetPlainPacing(plainPacing);
    player.SetPtime(20);
    player.SetOnPayload([&](const std::uint8_t*, std::int32_t) { sent.push_back(NowUs()); });
    player.SetOnPlayDone([&] { done = true; });
    std::vector<std::uint8_t> alaw(160 * static_cast<std::size_t>(packets), 0xD5);
    player.PrepaidPayloadBuffer(alaw.data(), static_cast<std::int32_t>(alaw.size()));
    player.Start();
    player.Play();
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Measure(sent);
}

// The reference's player: each packet at its own absolute time.
Pacing PlainRun(int packets) {
    std::vector<std::int64_t> sent;
    sent.reserve(static_cast<std::size_t>(packets));
    std::vector<std::uint8_t> alaw(160 * static_cast<std::size_t>(packets), 0xD5);
    const std::function<void(const std::uint8_t*, std::int32_t)> onPayload = [&](const std::uint8_t*, std::int32_t) {
        sent.push_back(NowUs());
    };
    std::thread thread([&] {
        timespec at{};
        clock_gettime(CLOCK_MONOTONIC, &at);
        for (int k = 0; k < packets; ++k) {
            if (k > 0) {
                at.tv_nsec += 20000000;
                if (at.tv_nsec >= 1000000000) {
                    at.tv_nsec -= 1000000000;
                    ++at.tv_sec;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
            }
            onPayload(alaw.data() + static_cast<std::size_t>(k) * 160, 160);
        }
    });
    thread.join();
    return Measure(sent);
}

void Compare(benchmark::State& state, bool plainPacing) {
    const int pairs = orvanta::bench::EnvCount("WAVE_PACING_PAIRS", 3);
    const int packets = orvanta::bench::EnvCount("WAVE_PACING_SECONDS", 10) * 50;
    std::vector<Pacing> player;
    std::vector<Pacing> plain;
    orvanta::bench::Ratios ratios;
    state.counters["load_start"] = orvanta::bench::LoadAverage();
    for (auto _ : state) {
        for (int pair = 0; pair < pairs; ++pair) {
            if (orvanta::bench::ProgramFirst(pair)) {
                player.push_back(PlayerRun(plainPacing, packets));
                plain.push_back(PlainRun(packets));
            } else {
                plain.push_back(PlainRun(packets));
                player.push_back(PlayerRun(plainPacing, packets));
            }
            ratios.Add(player.back().Deviation.P99, plain.back().Deviation.P99);
        }
    }
    const auto report = [&](const std::string& prefix, const std::vector<Pacing>& runs) {
        std::vector<double> median, p99, worst, drift;
        double packetsSent = 0;
        for (const Pacing& r : runs) {
            median.push_back(r.Deviation.Median);
            p99.push_back(r.Deviation.P99);
            worst.push_back(r.Deviation.Worst);
            drift.push_back(r.DriftMs);
            packetsSent += static_cast<double>(r.Packets);
        }
        state.counters[prefix + "packets"] = packetsSent;
        state.counters[prefix + "dev_median_us"] = orvanta::bench::Summarise(median).Median;
        state.counters[prefix + "dev_p99_us"] = orvanta::bench::Summarise(p99).Median;
        state.counters[prefix + "dev_worst_us"] = orvanta::bench::Summarise(worst).Worst;
        state.counters[prefix + "drift_ms"] = orvanta::bench::Summarise(drift).Median;
    };
    report("", player);
    report("ref_", plain);
    ratios.Report(state, "ratio_p99");
    state.counters["pairs"] = pairs;
    state.counters["load_end"] = orvanta::bench::LoadAverage();
}

void BM_PacingCalledSide(benchmark::State& state) { Compare(state, false); }
void BM_PacingCallerSide(benchmark::State& state) { Compare(state, true); }
BENCHMARK(BM_PacingCalledSide)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PacingCallerSide)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
