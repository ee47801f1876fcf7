// Pacing of Sonvira's RTP send thread: 256 playing speakers mixing 16 lists each, paced
// by the 20 ms timer, for SONVIRA_PACING_SECONDS (default 60). One speaker's packets are
// timed where they arrive (a sink on 127.0.0.1): the deviation of their spacing from
// 20 ms (p50, p99, worst), ticks missed (merged into a later one), and the drift of the
// arrival times and of the RTP timestamps against the monotonic clock. The reference in
// the same process: the same timer driving a plain loop of 256 sendto calls, at the
// normal priority and at the one the send thread takes (real time where allowed).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "bench_stats.h"
#include "platform/periodic_timer.h"
#include "sonvira_bench_support.h"

namespace {

using sonvira::bench::NowNs;

int Seconds() {
    const char* text = std::getenv("SONVIRA_PACING_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 60;
}

void Report(benchmark::State& state, sonvira::bench::UdpSink& sink, std::uint64_t missed) {
    std::vector<std::int64_t> arrivals;
    std::vector<std::uint32_t> timestamps;
    sink.Take(arrivals, timestamps);
    std::vector<double> deviation;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        deviation.push_back(std::fabs(static_cast<double>(arrivals[i] - arrivals[i - 1]) / 1000.0 - 20000.0));
    }
    const auto d = orvanta::bench::Summarise(deviation);
    state.counters["packets"] = static_cast<double>(arrivals.size());
    state.counters["dev_p50_us"] = d.Median;
    state.counters["dev_p99_us"] = d.P99;
    state.counters["dev_worst_us"] = d.Worst;
    state.counters["missed_ticks"] = static_cast<double>(missed);
    if (arrivals.size() < 2) return;
    const double wallMs = static_cast<double>(arrivals.back() - arrivals.front()) / 1e6;
    state.counters["arrival_drift_ms"] = wallMs - static_cast<double>(arrivals.size() - 1) * 20.0;
    state.counters["timestamp_drift_ms"] = wallMs - static_cast<double>(timestamps.back() - timestamps.front()) / 8.0;
}

void BM_SendThreadPacing(benchmark::State& state) {
    sonvira::bench::PlayingEngine playing(16, false, 10);
    sonvira::RtpEngine& engine = playing.engine;
    sonvira::bench::UdpSink& sink = playing.sink;
    sink.Watch(playing.tables->Speakers[0].Stream.Ssrc);
    for (auto _ : state) {
        engine.Start();
        std::this_thread::sleep_for(std::chrono::seconds(Seconds()));
        engine.Stop();
    }
    Report(state, sink, engine.MissedTicks());
    state.counters["priority"] = static_cast<double>(engine.SendPriority());
}

void BM_PlainSendPacing(benchmark::State& state) {
    const bool raise = state.range(0) != 0;
    platform::ThreadPriority priority = platform::ThreadPriority::Normal;
    sonvira::bench::UdpSink sink;
    sink.Watch(1);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(sink.Port());
    std::array<std::uint8_t, 172> packet{0x80, 8};
    std::uint32_t timestamp = 0;
    platform::PeriodicTimer timer;
    for (auto _ : state) {
        timer.StartTimer(20000, [&] {
            if (raise && timestamp == 0) priority = platform::RaiseCurrentThreadPriority(10);
            timestamp += 160;
            for (int s = 0; s < sonvira::kSpeakerCount; ++s) {
                for (int i = 0; i < 4; ++i) {
                    packet[4 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
                    packet[8 + i] = static_cast<std::uint8_t>((s + 1) >> (24 - 8 * i));
                }
                ::sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
                         sizeof to);
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(Seconds()));
        timer.StopTimer();
    }
    ::close(fd);
    Report(state, sink, timer.MissedTicks());
    state.counters["priority"] = static_cast<double>(priority);
}

BENCHMARK(BM_PlainSendPacing)->ArgName("raised")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SendThreadPacing)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
