// G.711 A-law encoding of one 20 ms frame (160 samples), as the players and the
// sound-card capture do for every frame, against a reference written with nothing of the
// program: a table of its own of all 65,536 sample values, filled at start with the
// textbook A-law rule (segment search, 4-bit step, even bits inverted), read once per
// sample. The same samples, the same output buffer, the same thread; the blocks alternate
// (compare.h: BENCH_PAIRS pairs of BENCH_BLOCK_MS each) and the ratio's median and range
// is printed with the time and CPU per frame of both. The reference is stronger in having
// no checks of the lengths and weaker in a table four times the program's (256 KB of
// cache lines where the frame touches only a few of them).
//
// Run: flock /tmp/orvanta-bench.lock build/bench/bench_g711
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "compare.h"
#include "orvanta/media/g711.h"

namespace {

// A-law of a 16-bit sample: 13 significant bits, a 3-bit segment and a 4-bit step.
std::uint8_t ALaw(std::int16_t sample) {
    int value = sample >> 3;
    std::uint8_t mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        value = -value - 1;
    }
    int segment = 0;
    while (segment < 8 && value > (0x20 << segment) - 1) ++segment;
    if (segment >= 8) return static_cast<std::uint8_t>(0x7F ^ mask);
    const int step = segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
    return static_cast<std::uint8_t>(((segment << 4) | step) ^ mask);
}

const std::array<std::uint8_t, 65536>& PlainTable() {
    static const std::array<std::uint8_t, 65536> table = [] {
        std::array<std::uint8_t, 65536> t{};
        for (int v = -32768; v < 32768; ++v) t[static_cast<std::uint16_t>(v)] = ALaw(static_cast<std::int16_t>(v));
        return t;
    }();
    return table;
}

void BM_ALawEncode160(benchmark::State& state) {
    std::vector<std::int16_t> samples(160);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(12000 * std::sin(static_cast<double>(i) * 0.3));
    }
    std::uint8_t out[160];
    orvanta::G711Codec codec;
    codec.Mode = orvanta::G711Codec::ALaw;
    const auto& table = PlainTable();
    orvanta::bench::Alternate(
        state,
        [&](orvanta::bench::BlockTimer& block) {
            orvanta::bench::RepeatForBlock(block, [&] {
                std::int32_t length = sizeof out;
                benchmark::DoNotOptimize(codec.Encode(samples.data(), 320, out, &length));
                benchmark::ClobberMemory();
            });
        },
        [&](orvanta::bench::BlockTimer& block) {
            orvanta::bench::RepeatForBlock(block, [&] {
                for (std::size_t i = 0; i < samples.size(); ++i) out[i] = table[static_cast<std::uint16_t>(samples[i])];
                benchmark::DoNotOptimize(out);
                benchmark::ClobberMemory();
            });
        });
    // The two agree on the frame (the program's table rounds a sample to 4 steps).
    std::uint8_t program[160];
    std::int32_t length = sizeof program;
    codec.Encode(samples.data(), 320, program, &length);
    int differ = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) differ += program[i] != table[static_cast<std::uint16_t>(samples[i])];
    state.counters["codes_differing"] = differ;
}
BENCHMARK(BM_ALawEncode160)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
