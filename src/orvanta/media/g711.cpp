/*
 * Converts between 16-bit samples and G.711 codes through four tables computed at compile time.
 * The formula functions at the top serve just to fill those tables; at run time a conversion is
 * one lookup. Encoding drops a sample's two low bits to get a 14-bit index, and decoding uses the
 * code byte itself. Encode and Decode check room and frame size before they write any sample.
 */
#include "orvanta/media/g711.h"

#include <array>

namespace orvanta {
namespace {

// The encoders work on v = sample / 4 (truncated toward zero), a 14-bit value; the
// tables are indexed by the 14 low bits of v in two's complement.
constexpr std::uint8_t MuLawOf(int v) {
    int m = v < 0 ? -v : v;
    if (m > 8159) m = 8159;
    // The bias of 33 makes every magnitude at least 33, so the top bit's position gives the
    // segment. The clip above limits the sum to 8192, the one value past the last bound, which
    // takes the top code 0x7F.
    m += 33;
    constexpr int bounds[8] = {63, 127, 255, 511, 1023, 2047, 4095, 8191};
    int segment = 8;
    for (int i = 0; i < 8; ++i) {
        if (bounds[i] >= m) {
            segment = i;
            break;
        }
    }
    // Sample 400 gives v = 100 and m = 133, so segment 2 and step (133 >> 3) & 15 = 0. The code
    // 0x20 is inverted to 0xDF, which MuLawValue turns into 396.
    const int code = segment == 8 ? 0x7F : ((segment << 4) | ((m >> (segment + 1)) & 0x0F));
    return static_cast<std::uint8_t>(code ^ (v >= 0 ? 0xFF : 0x7F));
}

constexpr std::uint8_t ALawOf(int v) {
    const int m = (v < 0 ? -v : v) >> 1;
    constexpr int bounds[8] = {31, 63, 127, 255, 511, 1023, 2047, 4095};
    int segment = 8;
    for (int i = 0; i < 8; ++i) {
        if (bounds[i] >= m) {
            segment = i;
            break;
        }
    }
    int code = 0x7F;
    // Segments 0 and 1 have the same step width, hence the shared shift by 1. Sample 1000 gives m
    // = 125, segment 2 and step 15, so 0x2F, sent as 0xFA; ALawValue turns it into 1008.
    if (segment != 8) code = (segment << 4) | ((segment < 2 ? m >> 1 : m >> segment) & 0x0F);
    return static_cast<std::uint8_t>(code ^ (v >= 0 ? 0xD5 : 0x55));
}

constexpr std::int16_t ALawValue(std::uint8_t a) {
    const int b = a ^ 0x55;
    int t = (b & 0x0F) << 4;
    const int segment = (b & 0x70) >> 4;
    if (segment == 0) {
        t += 8;
    } else if (segment == 1) {
        t += 0x108;
    } else {
        // 0x108 is the leading one that the code leaves out (0x100) plus half a step (8), so the
        // result lies in the middle of its interval.
        t = (t + 0x108) << (segment - 1);
    }
    return static_cast<std::int16_t>((b & 0x80) != 0 ? t : -t);
}

constexpr std::int16_t MuLawValue(std::uint8_t u) {
    const int b = ~u & 0xFF;
    const int t = (((b & 0x0F) << 3) + 0x84) << ((b & 0x70) >> 4);
    // 0x84 is the encoder's bias of 33 at 16-bit scale (33 x 4). The code was inverted first, so a
    // set top bit means negative here.
    return static_cast<std::int16_t>((b & 0x80) != 0 ? 0x84 - t : t - 0x84);
}

template <std::uint8_t (*Law)(int)>
constexpr std::array<std::uint8_t, 16384> MakeEncodeTable() {
    std::array<std::uint8_t, 16384> table{};
    // The mask wraps negative values into the upper half: -1 lands at 16383 and -8192 at 8192.
    // TableIndex must use the same mapping.
    for (int v = -8192; v < 8192; ++v) table[static_cast<unsigned>(v) & 0x3FFF] = Law(v);
    return table;
}

template <std::int16_t (*Law)(std::uint8_t)>
constexpr std::array<std::int16_t, 256> MakeDecodeTable() {
    std::array<std::int16_t, 256> table{};
    for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = Law(static_cast<std::uint8_t>(c));
    return table;
}

constexpr auto kALawEncode = MakeEncodeTable<ALawOf>();
constexpr auto kMuLawEncode = MakeEncodeTable<MuLawOf>();
constexpr auto kALawDecode = MakeDecodeTable<ALawValue>();
constexpr auto kMuLawDecode = MakeDecodeTable<MuLawValue>();

// Division rather than a shift keeps the truncation toward zero: -3 / 4 is 0, but -3 >> 2 would be
// -1.
constexpr unsigned TableIndex(std::int16_t sample) { return static_cast<unsigned>(sample / 4) & 0x3FFF; }

}  // namespace

std::uint8_t G711Codec::EncodeSample(std::int16_t sample, std::int32_t mode) {
    // A mode other than ALaw selects mu-law.
    return mode == ALaw ? kALawEncode[TableIndex(sample)] : kMuLawEncode[TableIndex(sample)];
}

std::int16_t G711Codec::DecodeSample(std::uint8_t code, std::int32_t mode) {
    return mode == ALaw ? kALawDecode[code] : kMuLawDecode[code];
}

std::int32_t G711Codec::Encode(const std::int16_t* samples, std::int32_t inputBytes, std::uint8_t* out,
                               std::int32_t* outLength) const {
    if (*outLength < inputBytes / 2) {
        *outLength = 0;
        return NoRoom;
    }
    if (inputBytes < 0 || inputBytes % 160 != 0) {
        *outLength = 0;
        return NotWholeFrames;
    }
    const auto& table = Mode == ALaw ? kALawEncode : kMuLawEncode;
    const std::int32_t count = inputBytes / 2;
    for (std::int32_t i = 0; i < count; ++i) out[i] = table[TableIndex(samples[i])];
    *outLength = count;
    return Ok;
}

std::int32_t G711Codec::Decode(const std::uint8_t* codes, std::int32_t count, std::int16_t* out,
                               std::int32_t* outLength) const {
    // The product is taken in 64 bits because a large count would overflow 32. Once this test
    // passes, count * 2 is known to fit `outLength`.
    if (static_cast<std::int64_t>(count) * 2 > *outLength) {
        *outLength = 0;
        return NoRoom;
    }
    if (count < 0 || count % 10 != 0) {
        *outLength = 0;
        return NotWholeFrames;
    }
    const auto& table = Mode == ALaw ? kALawDecode : kMuLawDecode;
    for (std::int32_t i = 0; i < count; ++i) out[i] = table[codes[i]];
    *outLength = count * 2;
    return Ok;
}

}  // namespace orvanta
