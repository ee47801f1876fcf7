/*
 * Synthesizes two equal sine bursts with silence between and after them, and serves the result in
 * two encodings. One generator fills a 16-bit buffer; one accessor splits it into bytes, the other
 * encodes its head as A-law. Each accessor builds its own vector on its first call and then
 * returns a reference to that same read-only data.
 */
#include "orvanta/seat/double_beep.h"

#include <cmath>
#include <numbers>

#include "orvanta/media/g711.h"

namespace orvanta {
namespace {

constexpr int kSamples = 3216;
constexpr int kBeepSamples = 800;   // 100 ms
// The second beep covers samples 1640 to 2439 and so must fit in kSamples: MakeSamples writes by
// index without a check.
constexpr int kSecondStart = 1640;  // 205 ms
constexpr double kFrequency = 840.0;
constexpr double kPeak = 6000.0;
constexpr int kRamp = 40;  // 5 ms in and out, so the beeps do not click

std::vector<std::int16_t> MakeSamples() {
    std::vector<std::int16_t> samples(kSamples, 0);
    for (int start : {0, kSecondStart}) {
        for (int n = 0; n < kBeepSamples; ++n) {
            double gain = 1.0;
            if (n < kRamp) gain = static_cast<double>(n) / kRamp;
            // Mirrors the rise: n = 760 has gain 39/40 and the last sample, n = 799, has gain 0.
            if (n >= kBeepSamples - kRamp) gain = static_cast<double>(kBeepSamples - 1 - n) / kRamp;
            const double value = kPeak * gain * std::sin(2.0 * std::numbers::pi * kFrequency * n / 8000.0);
            samples[static_cast<std::size_t>(start + n)] = static_cast<std::int16_t>(std::lround(value));
        }
    }
    return samples;
}

}  // namespace

const std::vector<std::uint8_t>& DoubleBeepPcm() {
    static const std::vector<std::uint8_t> bytes = [] {
        const std::vector<std::int16_t> samples = MakeSamples();
        std::vector<std::uint8_t> out;
        out.reserve(samples.size() * 2);
        for (std::int16_t s : samples) {
            // Unsigned first, so a negative sample splits by its bit pattern: -2 becomes 0xFFFE,
            // stored as FE, then FF.
            const auto u = static_cast<std::uint16_t>(s);
            out.push_back(static_cast<std::uint8_t>(u & 0xFF));
            out.push_back(static_cast<std::uint8_t>(u >> 8));
        }
        return out;
    }();
    return bytes;
}

const std::vector<std::uint8_t>& DoubleBeepALaw() {
    static const std::vector<std::uint8_t> bytes = [] {
        const std::vector<std::int16_t> samples = MakeSamples();
        // The 16 samples left out are silence after the second beep.
        std::vector<std::uint8_t> out(3200);
        for (std::size_t n = 0; n < out.size(); ++n) out[n] = G711Codec::EncodeSample(samples[n], G711Codec::ALaw);
        return out;
    }();
    return bytes;
}

}  // namespace orvanta
