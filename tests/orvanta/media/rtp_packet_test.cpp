/*
 * Checks RTP header parsing and writing, the four-byte telephone-event payload and the codec offer
 * flags against fixed bytes and numbers. Datagram() builds the incoming packets. The stream tests
 * go the other way: Reset draws the starting values, SetPayloadType and SetPayload describe the
 * frame, Advance moves the sequence number and timestamp, and EncodeRTPPacket writes the bytes.
 * Reset draws from the tick count, so the round-trip test puts a manual clock in place first.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "orvanta/media/audio_information.h"
#include "orvanta/media/rtp_packet.h"
#include "platform/clock.h"

namespace orvanta {
namespace {

// A datagram with the given first two header octets and total length; the rest of the
// header is a fixed sequence number, timestamp and SSRC, the payload bytes count up.
std::vector<std::uint8_t> Datagram(std::uint8_t octet0, std::uint8_t octet1, std::size_t length) {
    std::vector<std::uint8_t> d(length);
    // Each byte holds its own offset (modulo 256), so the first payload byte tells where the
    // payload was found: 20 after the 12-byte header and two 4-byte CSRC entries.
    for (std::size_t i = 0; i < length; ++i) d[i] = static_cast<std::uint8_t>(i);
    if (length > 0) d[0] = octet0;
    if (length > 1) d[1] = octet1;
    if (length >= 12) {
        // Offsets 2 to 11 in network byte order: sequence number 0x1234, timestamp 0xDEADBEEF,
        // SSRC 0x01020304. The bytes within each field differ, so a swapped order would show.
        const std::uint8_t header[10] = {0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
        std::copy(header, header + 10, d.begin() + 2);
    }
    return d;
}

TEST(RtpDecode, ResultCodes) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> datagram;
        std::int32_t result;
        std::uint32_t payloadLength;
    };
    // The last byte of a padded packet holds the padding count. It counts only with the padding
    // bit set, which is why the callers pass 0xA0 (version 2 plus 0x20) instead of 0x80.
    auto padded = [](std::size_t length, std::uint8_t padding, std::uint8_t octet0) {
        auto d = Datagram(octet0, 8, length);
        d.back() = padding;
        return d;
    };
    // Some rows break two rules at once to pin the order of the checks: size before version,
    // extension before version. The lengths follow from the header: 15 CSRC entries make it 12 +
    // 60 = 72 bytes, too long for 60 but leaving 128 of 200, and 172 - 12 - 10 of padding leaves
    // 150. An oversized payload is refused with -8, yet its length, 1025, can still be read.
    const Case cases[] = {
        {"under 12 bytes", Datagram(0x80, 8, 11), -1, 0},
        {"header only", Datagram(0x80, 8, 12), -7, 0},
        {"one payload byte", Datagram(0x80, 8, 13), 0, 1},
        {"2049 bytes, looked at before the header", Datagram(0x00, 8, 2049), -2, 0},
        {"extension bit, even with version 1", Datagram(0x50, 8, 100), -3, 0},
        {"version 1", Datagram(0x40, 8, 100), -4, 0},
        {"15 CSRC in 60 bytes", Datagram(0x8F, 8, 60), -5, 0},
        {"15 CSRC in 200 bytes", Datagram(0x8F, 8, 200), 0, 128},
        {"padding 200 in 100 bytes", padded(100, 200, 0xA0), -6, 0},
        {"padding 10 in 172 bytes", padded(172, 10, 0xA0), 0, 150},
        {"1025-byte payload", Datagram(0x80, 8, 1037), -8, 1025},
        {"1024-byte payload", Datagram(0x80, 8, 1036), 0, 1024},
    };
    for (const auto& c : cases) {
        // A new packet for each row, so an expected length of 0 cannot be upset by the row before.
        RTPPacket packet;
        EXPECT_EQ(packet.DecodeRTPPacket(c.datagram.data(), static_cast<std::int32_t>(c.datagram.size())), c.result)
            << c.what;
        EXPECT_EQ(packet.GetPayloadLength(), c.payloadLength) << c.what;
    }
}

TEST(RtpDecode, ReadsHeaderFieldsAndSkipsTheCsrcList) {
    auto d = Datagram(0x82, 0x80 | 101, 12 + 8 + 4);  // two CSRC, marker, PT 101
    RTPPacket packet;
    ASSERT_EQ(packet.DecodeRTPPacket(d), 0);
    EXPECT_EQ(packet.GetPayloadType(), 101);
    EXPECT_EQ(packet.GetMarker(), 1);
    EXPECT_EQ(packet.GetSequenceNumber(), 0x1234);
    EXPECT_EQ(packet.GetTimestamp(), 0xDEADBEEFu);
    EXPECT_EQ(packet.GetSsrc(), 0x01020304u);
    EXPECT_EQ(packet.GetHeaderLength(), 20u);
    ASSERT_EQ(packet.GetPayloadLength(), 4u);
    EXPECT_EQ(packet.GetPayload()[0], 20);  // the first byte after the CSRC list
    EXPECT_EQ(packet.GetPacketLength(), 24u);
}

TEST(RtpDecode, SpanOverTheLimitIsRefused) {
    // The first octet, 0x80, is a valid version 2 header, so the size alone must bring the -2.
    std::vector<std::uint8_t> big(70000, 0x80);
    RTPPacket packet;
    EXPECT_EQ(packet.DecodeRTPPacket(big), -2);
}

TEST(RtpEncode, StreamAdvancesAndRoundTrips) {
    platform::ManualClock clock;
    // Declared after the clock, so it is destroyed first and the override never outlasts the clock
    // it uses.
    platform::ScopedClockOverride useClock(clock);
    RTPPacket packet;
    packet.Reset();
    const auto seq0 = packet.GetSequenceNumber();
    const auto ts0 = packet.GetTimestamp();
    // The starting values stay within 0 to 32767, so neither seq0 + 1 nor ts0 + 160 can wrap in
    // the checks below.
    EXPECT_LE(packet.GetSsrc(), 32767u);
    EXPECT_LE(ts0, 32767u);
    EXPECT_LE(seq0, 32767u);

    std::vector<std::uint8_t> frame(160, 0xD5);
    packet.SetPayloadType(8);
    packet.SetPayload(frame.data(), 160);
    packet.SetMarker(1);
    // Must follow SetPayloadType and SetPayload, since the timestamp step depends on both, and
    // precede EncodeRTPPacket, so that the header carries the new values.
    packet.Advance(true, true);
    packet.EncodeRTPPacket();
    EXPECT_EQ(packet.GetSequenceNumber(), static_cast<std::uint16_t>(seq0 + 1));
    EXPECT_EQ(packet.GetTimestamp(), ts0 + 160);
    ASSERT_EQ(packet.GetPacketLength(), 172u);
    const std::uint8_t* bytes = packet.GetPacket();
    EXPECT_EQ(bytes[0], 0x80);
    // The marker is the top bit and the payload type the low seven: 0x80 | 8 = 0x88.
    EXPECT_EQ(bytes[1], 0x88);

    RTPPacket received;
    ASSERT_EQ(received.DecodeRTPPacket(bytes, static_cast<std::int32_t>(packet.GetPacketLength())), 0);
    EXPECT_EQ(received.GetPayloadType(), 8);
    EXPECT_EQ(received.GetMarker(), 1);
    EXPECT_EQ(received.GetSequenceNumber(), packet.GetSequenceNumber());
    EXPECT_EQ(received.GetTimestamp(), packet.GetTimestamp());
    EXPECT_EQ(received.GetSsrc(), packet.GetSsrc());
    EXPECT_EQ(std::vector<std::uint8_t>(received.GetPayload(), received.GetPayload() + 160), frame);

    // The same tick seeds the same stream: a new stream is drawn from the tick count.
    RTPPacket twin;
    twin.Reset();
    EXPECT_EQ(twin.GetSsrc(), packet.GetSsrc());
    clock.AdvanceMs(1);
    twin.Reset();
    EXPECT_NE(twin.GetSsrc(), packet.GetSsrc());
}

TEST(RtpEncode, TimestampStepPerCodec) {
    struct Case {
        std::uint8_t payloadType;
        std::uint32_t length;
        std::uint32_t step;
    };
    // Types 8 and 0 carry one byte a sample, so the step equals the length. Type 18 steps 160 for
    // 20 bytes and also for 25, so the odd five add nothing. Type 4 steps 240 for one frame of 20
    // or 24 bytes and 480 for two.
    const Case cases[] = {{8, 160, 160}, {0, 80, 80}, {18, 20, 160}, {18, 25, 160},
                          {4, 20, 240},  {4, 24, 240}, {4, 48, 480}, {4, 40, 480}};
    std::vector<std::uint8_t> bytes(200, 1);
    for (const auto& c : cases) {
        RTPPacket packet;
        packet.Reset();
        packet.SetPayloadType(c.payloadType);
        packet.SetPayload(bytes.data(), c.length);
        const auto ts = packet.GetTimestamp();
        const auto seq = packet.GetSequenceNumber();
        // The first flag moves the sequence number and the second the timestamp, each without the
        // other.
        packet.Advance(false, true);
        EXPECT_EQ(packet.GetTimestamp() - ts, c.step) << int(c.payloadType) << "/" << c.length;
        EXPECT_EQ(packet.GetSequenceNumber(), seq);
    }
}

TEST(RtpEncode, SequenceNumberWraps) {
    auto d = Datagram(0x80, 8, 172);
    // Reset starts no higher than 32767, so decoding a packet numbered 0xFFFF is the short way to
    // the wrap.
    d[2] = 0xFF;
    d[3] = 0xFF;
    RTPPacket packet;
    ASSERT_EQ(packet.DecodeRTPPacket(d), 0);
    packet.Advance(true, false);
    EXPECT_EQ(packet.GetSequenceNumber(), 0);
}

TEST(RtpEncode, RefusesEmptyAndOversizedPayloads) {
    RTPPacket packet;
    packet.Reset();
    std::vector<std::uint8_t> bytes(1100, 7);
    // A valid payload goes in first, so the last check on this packet can show that both refused
    // calls left its 10 bytes in place.
    packet.SetPayload(bytes.data(), 10);
    try {
        packet.SetPayload(bytes.data(), 1025);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "RTPPacket::SetPayload Buffer length is greater than 1024.");
    }
    try {
        packet.SetPayload(bytes.data(), 0);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "RTPPacket::SetPayload Buffer length is less than 0.");
    }
    EXPECT_EQ(packet.GetPayloadLength(), 10u);

    // A new object is needed, because the packet above still has a payload and would encode.
    RTPPacket empty;
    empty.Reset();
    try {
        empty.EncodeRTPPacket();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "RTPPacket::EncodeRTPPacket Buffer length is less than 0.");
    }
    EXPECT_EQ(empty.GetPacket()[0], 0x80);  // the header was written before the check
}

TEST(Rfc2833, DecodesTheTelephoneEvent) {
    // In the second byte 0x80 is the end flag and the rest the volume, so 0x8A reads as ended at
    // volume 10. The last two bytes are the duration, high byte first: 0x0320 = 800.
    const std::uint8_t payload[4] = {0x05, 0x8A, 0x03, 0x20};
    RFC2833Packet event;
    event.DecodeRTPPacket(payload, 4);
    EXPECT_EQ(event.GetEvent(), 5);
    EXPECT_EQ(event.GetEnd(), 1);
    EXPECT_EQ(event.GetVolume(), 10);
    EXPECT_EQ(event.GetDuration(), 800);

    const std::uint8_t other[4] = {0x10, 0x4A, 0x00, 0xA0};  // code 16, R bit set, not ended
    event.DecodeRTPPacket(other, 4);
    EXPECT_EQ(event.GetEvent(), 16);
    EXPECT_EQ(event.GetEnd(), 0);
    // Only the end flag is masked off, so the R bit stays in the volume: 0x4A, not 0x0A.
    EXPECT_EQ(event.GetVolume(), 0x4A);
    EXPECT_EQ(event.GetDuration(), 160);
}

TEST(Rfc2833, WrongLengthRaisesAndKeepsTheRecord) {
    const std::uint8_t payload[5] = {0x05, 0x8A, 0x03, 0x20, 0x00};
    RFC2833Packet event;
    event.DecodeRTPPacket(payload, 4);
    for (std::int32_t length : {0, 3, 5}) {
        try {
            // Starts one byte further on, at 0x8A, so a refused call that stored its input would
            // change the event from 5 to 138.
            event.DecodeRTPPacket(payload + 1, length);
            FAIL() << "no error for " << length;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "RFC2833Packet::DecodeRTPPacket Buffer length is incorrect.");
        }
        EXPECT_EQ(event.GetEvent(), 5);
    }
}

TEST(AudioInformationTest, ConstructionAndStartupOffer) {
    AudioInformation info;
    EXPECT_EQ(info.GetPCMA(), 0);
    EXPECT_EQ(info.GetTelephoneEvent(), 0);
    EXPECT_EQ(info.GetTelephoneEventPayloadType(), 101);
    // Turns on PCMA and the telephone event; payload type 101 is there from construction, even
    // while the event flag is 0.
    info.SetStartupValues();
    EXPECT_EQ(info.GetPCMA(), 1);
    EXPECT_EQ(info.GetPCMU(), 0);
    EXPECT_EQ(info.GetG729(), 0);
    EXPECT_EQ(info.GetG723(), 0);
    EXPECT_EQ(info.GetTelephoneEvent(), 1);
    EXPECT_EQ(info.GetTelephoneEventPayloadType(), 101);
}

}  // namespace
}  // namespace orvanta
