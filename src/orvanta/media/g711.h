// G711Codec: 16-bit linear PCM to and from G.711 A-law or mu-law by table lookup, in
// whole 10 ms frames (80 samples).
#pragma once

#include <cstdint>

namespace orvanta {

class G711Codec {
public:
    static constexpr std::int32_t MuLaw = 0;
    static constexpr std::int32_t ALaw = 1;
    // Results.
    static constexpr std::int32_t Ok = 0;
    static constexpr std::int32_t NoRoom = -10;
    static constexpr std::int32_t NotWholeFrames = -20;

    G711Codec() = default;
    virtual ~G711Codec() = default;

    // samples: `inputBytes` bytes of int16 samples, a multiple of 160 (10 ms). outLength:
    // in the room at `out` in bytes, out the bytes written (0 on failure).
    std::int32_t Encode(const std::int16_t* samples, std::int32_t inputBytes, std::uint8_t* out,
                        std::int32_t* outLength) const;
    // codes: `count` G.711 bytes, a multiple of 10. outLength: in the room at `out` in
    // bytes, out the bytes written (2 x count; 0 on failure).
    std::int32_t Decode(const std::uint8_t* codes, std::int32_t count, std::int16_t* out,
                        std::int32_t* outLength) const;

    // One value, for callers that convert single samples.
    static std::uint8_t EncodeSample(std::int16_t sample, std::int32_t mode);
    static std::int16_t DecodeSample(std::uint8_t code, std::int32_t mode);

    std::int32_t Mode = MuLaw;
};

}  // namespace orvanta
