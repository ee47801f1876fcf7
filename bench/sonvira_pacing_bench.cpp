// Pacing of Sonvira's RTP send thread: 256 playing speakers mixing 16 lists each, paced
// by the 20 ms timer; each tick sends what the tick before made, then mixes the next. The
// reference in the same process, written with nothing of the program: a thread of its own
// on a timerfd ticking every 20 ms on an absolute grid from its start, raised as it starts
// to the priority the engine's send thread asks for (real time where allowed, with the
// benchmark's own call), sending 256 packets of 172 bytes with one sendmmsg per tick, as
// the engine sends its tick. A tick that finds grid points passed sends once, counts the
// rest as missed and moves the RTP timestamps past them, as the engine does.
//
// Why that is fair: both sides wake on the same kind of kernel timer, at the same
// priority, and put the same packets on the wire the same way, to the same sink, at the
// start of their tick, one side after the other. Where the reference is stronger: it
// mixes and encodes nothing (the engine mixes after its sends, some 0.1 ms a tick here),
// so its CPU per tick is the kernel's sending alone, and it waits on the timer alone where
// the engine's thread also watches a stop signal. Where it is weaker: nothing known.
//
// Both sides are timed at the same packet positions, where they arrive (a sink on
// 127.0.0.1, kernel time stamps): the tick's first packet (speaker 0) and its last one
// (speaker 255). Reported per side: the deviation of their spacing from 20 ms (p50, p99,
// worst), ticks missed (merged into a later one), the drift of arrivals and of RTP
// timestamps against the monotonic clock, and the send side's CPU per tick (the process
// less the sink's thread). The sides alternate (A B, B A, ...; SONVIRA_PACING_PAIRS
// pairs, default 3, of SONVIRA_PACING_SECONDS each, default 20); the ratios of the
// engine's p99 to the reference's at each position are given as median and range.
//
// Run: flock /tmp/orvanta-bench.lock build/bench/bench_sonvira_pacing
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

#include <sys/timerfd.h>

#include "bench_stats.h"
#include "sonvira_bench_support.h"

namespace {

using sonvira::bench::NowNs;

struct Position {
    orvanta::bench::Distribution Deviation;
    double ArrivalDriftMs = 0;
    double TimestampDriftMs = 0;
    std::size_t Packets = 0;
};

Position Measure(sonvira::bench::UdpSink& sink, std::size_t n) {
    std::vector<std::int64_t> arrivals;
    std::vector<std::uint32_t> timestamps;
    sink.Take(arrivals, timestamps, n);
    Position p;
    p.Packets = arrivals.size();
    std::vector<double> deviation;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        deviation.push_back(std::fabs(static_cast<double>(arrivals[i] - arrivals[i - 1]) / 1000.0 - 20000.0));
    }
    p.Deviation = orvanta::bench::Summarise(deviation);
    if (arrivals.size() >= 2) {
        const double wallMs = static_cast<double>(arrivals.back() - arrivals.front()) / 1e6;
        p.ArrivalDriftMs = wallMs - static_cast<double>(arrivals.size() - 1) * 20.0;
        p.TimestampDriftMs = wallMs - static_cast<double>(timestamps.back() - timestamps.front()) / 8.0;
    }
    return p;
}

struct Run {
    Position First;
    Position Last;
    std::uint64_t Missed = 0;
    double CpuUsPerTick = 0;
    int Priority = 0;
};

// Runs `start` .. `stop` for `seconds`, then measures the two watched positions.
template <typename StartFn, typename StopFn>
Run Timed(sonvira::bench::UdpSink& sink, int seconds, StartFn&& start, StopFn&& stop) {
    const std::int64_t cpu = sonvira::bench::ProcessCpuNs() - sink.CpuNs();
    start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    Run run;
    run.Missed = stop();
    const double ticks = seconds * 50.0;
    run.CpuUsPerTick = static_cast<double>(sonvira::bench::ProcessCpuNs() - sink.CpuNs() - cpu) / 1000.0 / ticks;
    run.First = Measure(sink, 0);
    run.Last = Measure(sink, 1);
    return run;
}

Run EngineRun(int seconds) {
    sonvira::bench::PlayingEngine playing(16, false, 10);
    sonvira::RtpEngine& engine = playing.engine;
    playing.sink.Watch({playing.tables->Speaker(0).Stream.Ssrc,
                        playing.tables->Speaker(sonvira::kSpeakerCount - 1).Stream.Ssrc});
    Run run = Timed(
        playing.sink, seconds, [&] { engine.Start(); },
        [&] {
            engine.Stop();
            return engine.MissedTicks();
        });
    run.Priority = static_cast<int>(engine.SendPriority());
    return run;
}

// The reference's send thread: `tick` on a 20 ms grid of a timerfd from one period
// after the start, at the engine's send priority.
class PlainTicker {
public:
    // `tick` is given the grid points that passed since the tick before.
    explicit PlainTicker(std::function<void(std::uint64_t)> tick) : tick_(std::move(tick)) {
        timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        const std::int64_t first = NowNs() + kPeriodNs;
        itimerspec grid{};
        grid.it_value = {static_cast<time_t>(first / 1000000000), static_cast<long>(first % 1000000000)};
        grid.it_interval.tv_nsec = kPeriodNs;
        ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &grid, nullptr);
        thread_ = std::thread([this] { Loop(); });
    }
    ~PlainTicker() { Stop(); }
    PlainTicker(const PlainTicker&) = delete;
    PlainTicker& operator=(const PlainTicker&) = delete;
    // Ends the thread within a tick.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (timer_ >= 0) ::close(timer_);
        timer_ = -1;
    }
    std::uint64_t Missed() const { return missed_; }
    int Priority() const { return priority_; }

private:
    static constexpr long kPeriodNs = 20000000;
    void Loop() {
        priority_ = sonvira::bench::RaiseToSendPriority();
        while (!stop_) {
            std::uint64_t expirations = 0;
            if (::read(timer_, &expirations, sizeof expirations) != sizeof expirations) continue;
            if (stop_) break;
            if (expirations > 1) missed_ += expirations - 1;
            tick_(expirations - 1);
        }
    }
    std::function<void(std::uint64_t)> tick_;
    int timer_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> missed_{0};
    std::atomic<int> priority_{0};
    std::thread thread_;
};

Run ReferenceRun(int seconds) {
    sonvira::bench::UdpSink sink;
    sink.Watch({1, sonvira::kSpeakerCount});
    sonvira::bench::PlainBatch batch(sink.Port());
    std::unique_ptr<PlainTicker> ticker;
    const auto tick = [&](std::uint64_t skipped) {
        batch.Skip(skipped);
        batch.Send();
    };
    Run run = Timed(
        sink, seconds, [&] { ticker = std::make_unique<PlainTicker>(tick); },
        [&] {
            ticker->Stop();
            return ticker->Missed();
        });
    run.Priority = ticker->Priority();
    return run;
}

void Report(benchmark::State& state, const std::string& side, const std::vector<Run>& runs) {
    std::vector<double> first;
    std::vector<double> last;
    std::vector<double> worst;
    std::uint64_t missed = 0;
    double cpu = 0;
    double arrivalDrift = 0;
    double timestampDrift = 0;
    for (const Run& r : runs) {
        first.push_back(r.First.Deviation.P99);
        last.push_back(r.Last.Deviation.P99);
        worst.push_back(std::max(r.First.Deviation.Worst, r.Last.Deviation.Worst));
        missed += r.Missed;
        cpu += r.CpuUsPerTick / static_cast<double>(runs.size());
        arrivalDrift = std::max(arrivalDrift, std::fabs(r.Last.ArrivalDriftMs));
        timestampDrift = std::max(timestampDrift, std::fabs(r.Last.TimestampDriftMs));
        state.counters[side + "_priority"] = r.Priority;
    }
    // Medians over the runs of each run's p99.
    state.counters[side + "_first_p99_us"] = orvanta::bench::Summarise(first).Median;
    state.counters[side + "_last_p99_us"] = orvanta::bench::Summarise(last).Median;
    state.counters[side + "_worst_us"] = orvanta::bench::Summarise(worst).Worst;
    state.counters[side + "_missed_ticks"] = static_cast<double>(missed);
    state.counters[side + "_cpu_us_per_tick"] = cpu;
    state.counters[side + "_max_arrival_drift_ms"] = arrivalDrift;
    state.counters[side + "_max_timestamp_drift_ms"] = timestampDrift;
}

void BM_PacingAgainstReference(benchmark::State& state) {
    const int pairs = sonvira::bench::EnvCount("SONVIRA_PACING_PAIRS", 3);
    const int seconds = sonvira::bench::EnvCount("SONVIRA_PACING_SECONDS", 20);
    std::vector<Run> engine;
    std::vector<Run> reference;
    sonvira::bench::Ratios first;
    sonvira::bench::Ratios last;
    state.counters["load_start"] = sonvira::bench::LoadAverage();
    for (auto _ : state) {
        for (int pair = 0; pair < pairs; ++pair) {
            if (sonvira::bench::ProgramFirst(pair)) {
                engine.push_back(EngineRun(seconds));
                reference.push_back(ReferenceRun(seconds));
            } else {
                reference.push_back(ReferenceRun(seconds));
                engine.push_back(EngineRun(seconds));
            }
            first.Add(engine.back().First.Deviation.P99, reference.back().First.Deviation.P99);
            last.Add(engine.back().Last.Deviation.P99, reference.back().Last.Deviation.P99);
        }
    }
    Report(state, "ref", reference);
    Report(state, "engine", engine);
    first.Report(state, "ratio_first_p99");
    last.Report(state, "ratio_last_p99");
    state.counters["pairs"] = pairs;
    state.counters["load_end"] = sonvira::bench::LoadAverage();
}

BENCHMARK(BM_PacingAgainstReference)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
