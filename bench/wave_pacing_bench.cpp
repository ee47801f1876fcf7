// Pacing of the wave-file player: 30 s of audio as 20 ms packets, the player sleeping
// until each packet's own deadline. Reports the spacing of the packets (median, p99 and
// worst deviation from 20 ms) and the drift of the send times against the RTP
// timestamps (negative: ahead of real time).
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "orvanta/media/wave_file_reader.h"

namespace {

std::int64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

constexpr int kPackets = 1500;  // 30 s

void Pacing(benchmark::State& state, bool plainPacing) {
    std::vector<std::int64_t> sent;
    sent.reserve(kPackets);
    std::atomic<bool> done{false};
    orvanta::WaveFileReader player;
    player.SetPlainPacing(plainPacing);
    player.SetPtime(20);
    player.SetOnPayload([&](const std::uint8_t*, std::int32_t) { sent.push_back(NowUs()); });
    player.SetOnPlayDone([&] { done = true; });
    std::vector<std::uint8_t> alaw(160 * kPackets, 0xD5);
    player.PrepaidPayloadBuffer(alaw.data(), static_cast<std::int32_t>(alaw.size()));
    player.Start();

    for (auto _ : state) {
        player.Play();
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::vector<double> deviation;
    for (std::size_t i = 1; i < sent.size(); ++i) deviation.push_back(std::fabs(double(sent[i] - sent[i - 1]) - 20000.0));
    const auto d = orvanta::bench::Summarise(deviation);
    state.counters["packets"] = static_cast<double>(sent.size());
    state.counters["dev_median_us"] = d.Median;
    state.counters["dev_p99_us"] = d.P99;
    state.counters["dev_worst_us"] = d.Worst;
    // Timestamp k x 160 stands for k x 20 ms after packet 0.
    const double drift = sent.empty() ? 0.0 : double(sent.back() - sent.front()) - (double(sent.size()) - 1) * 20000.0;
    state.counters["drift_ms"] = drift / 1000.0;
}

void BM_PacingCalledSide(benchmark::State& state) { Pacing(state, false); }
void BM_PacingCallerSide(benchmark::State& state) { Pacing(state, true); }
BENCHMARK(BM_PacingCalledSide)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PacingCallerSide)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
