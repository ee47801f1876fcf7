/*
 * Checks the A-law and mu-law conversions sample by sample through EncodeSample and DecodeSample,
 * and the frame calls Encode and Decode for their size checks. Small tables pin exact values, and
 * loops over the 256 codes and the whole 16-bit sample range cover the rest. In the frame calls
 * the length goes in as the room in the output, in bytes, and comes back as the bytes written, or
 * 0 when the call is refused.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "orvanta/media/g711.h"

namespace orvanta {
namespace {

std::uint8_t EncodeOne(std::int16_t sample, std::int32_t mode) {
    // Through the frame interface: one 10 ms frame whose first sample is the value.
    std::int16_t frame[80] = {};
    frame[0] = sample;
    std::uint8_t out[80];
    std::int32_t length = 80;
    G711Codec codec;
    codec.Mode = mode;
    // 80 samples are 160 bytes of input and give 80 codes, so the room passed is exactly enough.
    EXPECT_EQ(codec.Encode(frame, 160, out, &length), 0);
    return out[0];
}

TEST(G711, EncodesTheReferenceValues) {
    struct Case {
        std::int32_t mode;
        std::int16_t sample;
        std::uint8_t code;
    };
    // The values next to zero pin where the sign begins to count: A-law -3 still gives 0xD5, the
    // code of 0, and mu-law goes from 0xFF at -3 to 0x7E at -4.
    const Case cases[] = {
        {G711Codec::ALaw, 0, 0xD5},      {G711Codec::ALaw, -1, 0xD5},      {G711Codec::ALaw, -2, 0xD5},
        {G711Codec::ALaw, -3, 0xD5},     {G711Codec::ALaw, 16, 0xD4},      {G711Codec::ALaw, -16, 0x54},
        {G711Codec::ALaw, 32767, 0xAA},  {G711Codec::ALaw, -32768, 0x2A}, {G711Codec::MuLaw, 0, 0xFF},
        {G711Codec::MuLaw, -3, 0xFF},    {G711Codec::MuLaw, -4, 0x7E},     {G711Codec::MuLaw, 32767, 0x80},
        {G711Codec::MuLaw, -32768, 0x00},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeOne(c.sample, c.mode), c.code) << "mode " << c.mode << " sample " << c.sample;
        EXPECT_EQ(G711Codec::EncodeSample(c.sample, c.mode), c.code);
    }
}

TEST(G711, DecodesToTheReconstructionValues) {
    // A-law has no code for 0: 0xD5 covers 0 to 15 and decodes to the middle, 8, as 0xD4 covers 16
    // to 31 and gives 24.
    EXPECT_EQ(G711Codec::DecodeSample(0xD5, G711Codec::ALaw), 8);
    EXPECT_EQ(G711Codec::DecodeSample(0x55, G711Codec::ALaw), -8);
    EXPECT_EQ(G711Codec::DecodeSample(0xAA, G711Codec::ALaw), 32256);
    EXPECT_EQ(G711Codec::DecodeSample(0x2A, G711Codec::ALaw), -32256);
    EXPECT_EQ(G711Codec::DecodeSample(0xD4, G711Codec::ALaw), 24);
    EXPECT_EQ(G711Codec::DecodeSample(0xFF, G711Codec::MuLaw), 0);
    EXPECT_EQ(G711Codec::DecodeSample(0x00, G711Codec::MuLaw), -32124);
    EXPECT_EQ(G711Codec::DecodeSample(0x80, G711Codec::MuLaw), 32124);
    EXPECT_EQ(G711Codec::DecodeSample(0xFE, G711Codec::MuLaw), 8);
}

TEST(G711, EveryCodeSurvivesDecodeAndEncode) {
    for (int c = 0; c < 256; ++c) {
        const auto code = static_cast<std::uint8_t>(c);
        // Stands before the mu-law skip, so A-law is checked for all 256 codes.
        EXPECT_EQ(G711Codec::EncodeSample(G711Codec::DecodeSample(code, G711Codec::ALaw), G711Codec::ALaw), code)
            << "A-law " << c;
        if (code == 0x7F) continue;  // mu-law's negative zero decodes to 0, which is 0xFF
        EXPECT_EQ(G711Codec::EncodeSample(G711Codec::DecodeSample(code, G711Codec::MuLaw), G711Codec::MuLaw), code)
            << "mu-law " << c;
    }
}

TEST(G711, QuantisesMonotonicallyWithinHalfAStep) {
    for (std::int32_t mode : {G711Codec::ALaw, G711Codec::MuLaw}) {
        int previous = -40000;
        // The counter is an int because a 16-bit one could not pass 32767 to end the loop.
        for (int s = -32768; s <= 32767; ++s) {
            const int back = G711Codec::DecodeSample(G711Codec::EncodeSample(static_cast<std::int16_t>(s), mode), mode);
            ASSERT_GE(back, previous) << "mode " << mode << " sample " << s;
            previous = back;
            // Steps double per segment: the error stays within half a step (about 1/30
            // of the value, a little more at segment starts) plus what truncation loses,
            // and the clipped top of mu-law.
            const int limit = std::max(16, std::abs(s) / 28 + 8) + (std::abs(s) > 32124 ? 700 : 0);
            // For s = 100 the limit is 3 + 8 = 11, raised to 16. For s = 32767 it is 1170 + 8 +
            // 700 = 1878, while mu-law, which stops at 32124, is off by 643.
            ASSERT_LE(std::abs(back - s), limit) << "mode " << mode << " sample " << s;
        }
    }
}

TEST(G711, ALawNegativeValuesMirrorTheirPositiveTwin) {
    // Starts at 4 because -1 to -3 share the code of 0 and so have no mirror image.
    for (int s = 4; s <= 32764; s += 4) {
        ASSERT_EQ(G711Codec::EncodeSample(static_cast<std::int16_t>(-s), G711Codec::ALaw),
                  G711Codec::EncodeSample(static_cast<std::int16_t>(s), G711Codec::ALaw) ^ 0x80)
            << s;
    }
}

TEST(G711, EncodeChecksRoomAndWholeFrames) {
    G711Codec codec;
    codec.Mode = G711Codec::ALaw;
    std::vector<std::int16_t> samples(160, 1000);
    std::vector<std::uint8_t> out(400);

    std::int32_t length = 160;
    EXPECT_EQ(codec.Encode(samples.data(), 320, out.data(), &length), 0);
    EXPECT_EQ(length, 160);

    length = 159;
    EXPECT_EQ(codec.Encode(samples.data(), 320, out.data(), &length), -10);
    EXPECT_EQ(length, 0);

    // Room is ample here, so the refusal comes from the input: 100 bytes are 50 samples, short of
    // an 80-sample frame.
    length = 400;
    EXPECT_EQ(codec.Encode(samples.data(), 100, out.data(), &length), -20);
    EXPECT_EQ(length, 0);
}

TEST(G711, DecodeChecksRoomAndWholeFrames) {
    G711Codec codec;
    std::vector<std::uint8_t> codes(160, 0xFF);
    std::vector<std::int16_t> out(200);

    // Each code becomes a two-byte sample, so 160 codes need 320 bytes, and 319 below is one too
    // few.
    std::int32_t length = 320;
    EXPECT_EQ(codec.Decode(codes.data(), 160, out.data(), &length), 0);
    EXPECT_EQ(length, 320);

    length = 319;
    EXPECT_EQ(codec.Decode(codes.data(), 160, out.data(), &length), -10);
    EXPECT_EQ(length, 0);

    length = 400;
    EXPECT_EQ(codec.Decode(codes.data(), 15, out.data(), &length), -20);
    EXPECT_EQ(length, 0);
}

}  // namespace
}  // namespace orvanta
