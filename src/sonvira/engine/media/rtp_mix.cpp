/*
 * Carries audio from 16-bit PCM to an A-law RTP packet in stateless steps that work on
 * caller-owned buffers of kFrameSamples samples. Samples become floats scaled by a gain, frames
 * are summed and mixed around a main one, and the result is encoded to one byte per sample; the
 * header is written separately. Sums may exceed the 16-bit range on the way, since limiting
 * happens only in the encoder. The SSE2 and scalar encoders follow the same code rule, one by
 * arithmetic and the other through a constant table.
 */
#include "sonvira/engine/media/rtp_mix.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sonvira {
namespace {

// G.711 A-law of a non-negative 16-bit value: segment and mantissa of its 12-bit
// magnitude, even bits inverted.
constexpr std::uint8_t AlawOfMagnitude(int magnitude) {
    // For magnitude 1000, m is 62, the loop stops at segment 2 and the mantissa is 15, so 0x2F ^
    // 0xD5 gives 0xFA.
    const int m = magnitude >> 4;  // 11 bits carry every bit A-law keeps
    int segment = 0;
    while (segment < 7 && m >= (32 << segment) >> 1) ++segment;
    const int mantissa = segment == 0 ? (m & 0x0F) : ((m >> (segment - 1)) & 0x0F);
    // 0xD5 also sets the top bit, which marks a non-negative sample; encoders clear it for
    // negative ones.
    return static_cast<std::uint8_t>(((segment << 4) | mantissa) ^ 0xD5);
}

constexpr std::array<std::uint8_t, 2048> MakeTable() {
    std::array<std::uint8_t, 2048> table{};
    for (int i = 0; i < 2048; ++i) table[static_cast<std::size_t>(i)] = AlawOfMagnitude(i << 4);
    return table;
}

constexpr std::array<std::uint8_t, 2048> kAlaw = MakeTable();

}  // namespace

const std::array<std::uint8_t, 2048>& alaw_table() { return kAlaw; }

#if defined(__SSE2__)

namespace {

// The codes of four samples, one in each 32-bit lane: the table's codes, computed.
inline __m128i AlawCodes4(__m128 samples) {
    // Clamping to 32767 on both sides keeps m at 2047 or less, the table's last index.
    samples = _mm_min_ps(_mm_max_ps(samples, _mm_set1_ps(-32767.0f)), _mm_set1_ps(32767.0f));
    const __m128i v = _mm_cvttps_epi32(samples);
    const __m128i negative = _mm_srai_epi32(v, 31);
    // Xor and subtract with the all-ones sign mask negate only the negative lanes, giving the
    // magnitude without a branch.
    const __m128i m = _mm_srai_epi32(_mm_sub_epi32(_mm_xor_si128(v, negative), negative), 4);
    // From 16 on, the exponent of m as a float and the top four bits of its fraction are
    // the segment and the mantissa; below 32 the code is m itself.
    const __m128i segmented =
        _mm_sub_epi32(_mm_srai_epi32(_mm_castps_si128(_mm_cvtepi32_ps(m)), 19), _mm_set1_epi32((127 + 3) << 4));
    const __m128i small = _mm_cmplt_epi32(m, _mm_set1_epi32(32));
    const __m128i code = _mm_xor_si128(_mm_or_si128(_mm_and_si128(small, m), _mm_andnot_si128(small, segmented)),
                                       _mm_set1_epi32(0xD5));
    return _mm_and_si128(code, _mm_or_si128(_mm_set1_epi32(0x7F), _mm_andnot_si128(negative, _mm_set1_epi32(0x80))));
}

}  // namespace

// Every playing speaker's packet is encoded at every tick: four samples at a time.
void rtp_alaw_encode(const float* samples, std::uint8_t* codes) {
    static_assert(kFrameSamples % 16 == 0);
    for (int i = 0; i < kFrameSamples; i += 16) {
        // Codes fit in 0 to 255, so neither saturating pack alters them, and both keep sample
        // order.
        const __m128i low = _mm_packs_epi32(AlawCodes4(_mm_loadu_ps(samples + i)), AlawCodes4(_mm_loadu_ps(samples + i + 4)));
        const __m128i high =
            _mm_packs_epi32(AlawCodes4(_mm_loadu_ps(samples + i + 8)), AlawCodes4(_mm_loadu_ps(samples + i + 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + i), _mm_packus_epi16(low, high));
    }
}

#else

void rtp_alaw_encode(const float* samples, std::uint8_t* codes) {
    for (int i = 0; i < kFrameSamples; ++i) {
        const int v = static_cast<int>(std::clamp(samples[i], -32767.0f, 32767.0f));
        const std::uint8_t code = kAlaw[static_cast<std::size_t>((v < 0 ? -v : v) >> 4)];
        codes[i] = v < 0 ? static_cast<std::uint8_t>(code & 0x7F) : code;
    }
}

#endif

// Needs a count of at least 1, because the first frame is copied without a check.
void rtp_sum_frames(const float* const* frames, int count, float* sum) {
    std::copy_n(frames[0], kFrameSamples, sum);
    for (int k = 1; k < count; ++k) {
        const float* frame = frames[k];
        for (int i = 0; i < kFrameSamples; ++i) sum[i] += frame[i];
    }
}

// With `withMain`, `sum` already contains `main`, which is taken out first so one sum can serve
// different mains. Main 1000, sum 1500 and factor 0.2 give 1100 with `subMix`, 1500 without.
void rtp_mix_with_sum(const float* main, const float* sum, bool withMain, bool subMix, float subFactor, float* mix) {
    for (int i = 0; i < kFrameSamples; ++i) {
        const float others = withMain ? sum[i] - main[i] : sum[i];
        mix[i] = subMix ? others * subFactor + main[i] : main[i] + others;
    }
}

// `others` must leave out `main`, or it would be counted twice.
void rtp_mix_sources(const float* main, const float* const* others, int count, bool subMix, float subFactor,
                     float* mix) {
    if (count <= 0) {
        std::copy_n(main, kFrameSamples, mix);
        return;
    }
    Frame sum;
    rtp_sum_frames(others, count, sum.data());
    rtp_mix_with_sum(main, sum.data(), false, subMix, subFactor, mix);
}

void frame_from_pcm(const std::uint8_t* pcm, float gain, float* frame) {
    for (int i = 0; i < kFrameSamples; ++i) {
        // The cast restores the sign of the little-endian pair: bytes 00 80 become -32768.
        const auto sample = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
        frame[i] = static_cast<float>(sample) * gain;
    }
}

// Fills the first 12 bytes of the packet, multi-byte fields high byte first.
void rtp_write_header(std::uint8_t* packet, bool marker, std::uint16_t sequence, std::uint32_t timestamp,
                      std::uint32_t ssrc) {
    packet[0] = 0x80;
    packet[1] = static_cast<std::uint8_t>(kPayloadAlaw | (marker ? 0x80 : 0));
    packet[2] = static_cast<std::uint8_t>(sequence >> 8);
    packet[3] = static_cast<std::uint8_t>(sequence);
    for (int i = 0; i < 4; ++i) {
        packet[4 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
        packet[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
    }
}

}  // namespace sonvira
