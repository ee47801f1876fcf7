// G.711 A-law encoding of one 20 ms frame (160 samples), as the players and the
// sound-card capture do for every frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "orvanta/media/g711.h"

namespace {

void BM_ALawEncode160(benchmark::State& state) {
    std::vector<std::int16_t> samples(160);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(12000 * std::sin(static_cast<double>(i) * 0.3));
    }
    std::uint8_t out[160];
    orvanta::G711Codec codec;
    codec.Mode = orvanta::G711Codec::ALaw;
    for (auto _ : state) {
        std::int32_t length = sizeof out;
        benchmark::DoNotOptimize(codec.Encode(samples.data(), 320, out, &length));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 160);
}
BENCHMARK(BM_ALawEncode160);

}  // namespace

BENCHMARK_MAIN();
