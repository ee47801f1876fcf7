// The program (A) against a reference doing the same work (B), in the same process and
// thread: after one untimed block of each, blocks alternate A B, B A, A B, ... and each
// pair gives one ratio A/B; the report is their median and range, with the time and the
// thread's CPU per operation of both sides and the machine's load before and after.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace orvanta::bench {

inline std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// CPU time of the calling thread.
inline std::int64_t ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The one-minute load average of the machine (/proc/loadavg), reported at the start and
// the end of each comparison: other work on the machine moves both sides' figures.
inline double LoadAverage() {
    std::ifstream file("/proc/loadavg");
    double load = 0;
    file >> load;
    return load;
}

// One ratio A/B per pair of alternations.
struct Ratios {
    std::vector<double> Values;
    void Add(double program, double reference) {
        if (reference > 0) Values.push_back(program / reference);
    }
    void Report(benchmark::State& state, const std::string& name) const {
        if (Values.empty()) return;
        std::vector<double> sorted = Values;
        std::sort(sorted.begin(), sorted.end());
        state.counters[name + "_median"] = sorted[sorted.size() / 2];
        state.counters[name + "_min"] = sorted.front();
        state.counters[name + "_max"] = sorted.back();
    }
};

// Whether pair `pair` runs the program first (A B), else the reference first (B A).
inline bool ProgramFirst(int pair) { return pair % 2 == 0; }

// A count from the environment, or `fallback` when unset or not positive.
inline int EnvCount(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// The timed parts of one block (between Resume and Pause): wall and thread CPU time, and
// the operations they made.
class BlockTimer {
public:
    void Resume() {
        wallFrom_ = NowNs();
        cpuFrom_ = ThreadCpuNs();
    }
    void Pause() {
        CpuNs += ThreadCpuNs() - cpuFrom_;
        WallNs += NowNs() - wallFrom_;
    }
    double NsPerOp() const { return Ops > 0 ? static_cast<double>(WallNs) / static_cast<double>(Ops) : 0; }
    double CpuNsPerOp() const { return Ops > 0 ? static_cast<double>(CpuNs) / static_cast<double>(Ops) : 0; }
    void Add(const BlockTimer& block) {
        WallNs += block.WallNs;
        CpuNs += block.CpuNs;
        Ops += block.Ops;
    }

    std::int64_t WallNs = 0;
    std::int64_t CpuNs = 0;
    std::int64_t Ops = 0;

private:
    std::int64_t wallFrom_ = 0;
    std::int64_t cpuFrom_ = 0;
};

// The length of a block (BENCH_BLOCK_MS, default 300 ms) and the pairs (BENCH_PAIRS,
// default 4).
inline std::int64_t BlockNs() { return std::int64_t{EnvCount("BENCH_BLOCK_MS", 300)} * 1000000; }
inline int Pairs() { return EnvCount("BENCH_PAIRS", 4); }

// One block of an operation that needs no preparation: `operation` over and over for
// BlockNs(), timed as a whole.
template <typename Operation>
void RepeatForBlock(BlockTimer& block, Operation&& operation) {
    const std::int64_t length = BlockNs();
    block.Resume();
    const std::int64_t from = NowNs();
    do {
        for (int i = 0; i < 16; ++i) operation();
        block.Ops += 16;
    } while (NowNs() - from < length);
    block.Pause();
}

// One block of an operation that needs an untimed preparation each time: prepare, then
// the timed operation, until the timed parts reach BlockNs() (or the whole block five
// times that).
template <typename Prepare, typename Operation>
void PrepareAndRepeatForBlock(BlockTimer& block, Prepare&& prepare, Operation&& operation) {
    const std::int64_t length = BlockNs();
    const std::int64_t from = NowNs();
    do {
        prepare();
        block.Resume();
        operation();
        block.Pause();
        ++block.Ops;
    } while (block.WallNs < length && NowNs() - from < 5 * length);
}

// Runs the comparison: `program` and `reference` each run one block into the BlockTimer
// they are given.
template <typename Program, typename Reference>
void Alternate(benchmark::State& state, Program&& program, Reference&& reference) {
    state.counters["load_start"] = LoadAverage();
    {
        BlockTimer warm;
        program(warm);
        reference(warm);
    }
    const int pairs = Pairs();
    BlockTimer programTotal;
    BlockTimer referenceTotal;
    Ratios time;
    Ratios cpu;
    for (auto _ : state) {
        for (int pair = 0; pair < pairs; ++pair) {
            BlockTimer a;
            BlockTimer b;
            if (ProgramFirst(pair)) {
                program(a);
                reference(b);
            } else {
                reference(b);
                program(a);
            }
            time.Add(a.NsPerOp(), b.NsPerOp());
            cpu.Add(a.CpuNsPerOp(), b.CpuNsPerOp());
            programTotal.Add(a);
            referenceTotal.Add(b);
        }
    }
    state.counters["ns_per_op"] = programTotal.NsPerOp();
    state.counters["ref_ns_per_op"] = referenceTotal.NsPerOp();
    state.counters["cpu_ns_per_op"] = programTotal.CpuNsPerOp();
    state.counters["ref_cpu_ns_per_op"] = referenceTotal.CpuNsPerOp();
    time.Report(state, "ratio");
    cpu.Report(state, "cpu_ratio");
    state.counters["pairs"] = pairs;
    state.counters["load_end"] = LoadAverage();
}

}  // namespace orvanta::bench
