/*
 * Builds outgoing RTP packets and takes incoming ones apart; numbers on the wire are big-endian. A
 * stream starts with Reset, then each packet needs its payload set before EncodeRTPPacket, and
 * Advance works out the next timestamp from the payload still held. Decoding clears the whole
 * object first, so an object used for sending loses its stream state if it decodes. RTPPacket
 * reports a bad datagram by a negative code, while the setters, the encoder and the
 * telephone-event decoder throw.
 */
#include "orvanta/media/rtp_packet.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/clock.h"

namespace orvanta {
namespace {

// The run-time library's generator: per thread, seeded with the tick count at each
// Reset, values 0..32767.
struct StreamRandom {
    std::uint32_t state = 1;
    void Seed(std::uint32_t seed) { state = seed; }
    // The state wraps modulo 2^32 by design, and the result comes from bits 16 to 30 because the
    // low bits of such a generator repeat quickly. A seed of 1 gives 16838 first.
    std::uint32_t Next() {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    }
};
// One generator per thread, so Reset needs no lock around it.
thread_local StreamRandom t_random;

void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void PutU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t GetU32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// The two texts are joined as they are, which is why each message starts with a space.
[[noreturn]] void Fail(const char* function, const char* text) { throw std::runtime_error(std::string(function) + text); }

}  // namespace

// Payload type, marker and payload are cleared as well, so they have to be set again after this
// call.
void RTPPacket::Reset() {
    *this = RTPPacket{};
    t_random.Seed(static_cast<std::uint32_t>(platform::DefaultClock().TickCountMs()));
    Ssrc = t_random.Next();
    Timestamp = t_random.Next();
    SequenceNumber = static_cast<std::uint16_t>(t_random.Next());
    Version = 2;
    HeaderLength = 12;
}

// Bytes of a longer earlier payload stay behind the new one; only PayloadLength marks where the
// valid part ends.
void RTPPacket::SetPayload(const std::uint8_t* data, std::uint32_t length) {
    if (length > MaxPayload) Fail("RTPPacket::SetPayload", " Buffer length is greater than 1024.");
    if (length == 0) Fail("RTPPacket::SetPayload", " Buffer length is less than 0.");
    std::memcpy(Payload, data, length);
    PayloadLength = length;
}

// The step is the duration of the payload now held, so this belongs before SetPayload brings in
// one of another size. The sequence number goes from 65535 to 0.
void RTPPacket::Advance(bool stepSequence, bool stepTimestamp) {
    if (stepSequence) SequenceNumber = static_cast<std::uint16_t>(SequenceNumber + 1);
    std::uint32_t ms = 0;
    switch (PayloadType) {
        case 0:
        case 8:
            // One byte per sample at 8 kHz: 160 bytes are 20 ms, which moves the timestamp by 160.
            ms = PayloadLength / 8;
            break;
        case 18:
            // Frames of 10 bytes last 10 ms each; the integer division ignores a remainder, so 22
            // bytes count as 20 ms.
            ms = (PayloadLength / 10) * 10;
            break;
        case 4:
            // Frames of 20 or 24 bytes last 30 ms each: 48 bytes are two frames, 60 ms, a step of
            // 480.
            ms = PayloadLength % 20 == 0 ? (PayloadLength / 20) * 30 : (PayloadLength / 24) * 30;
            break;
        default:
            // No sender uses another type; the 8 kHz rate of G.711 is the likeliest clock.
            ms = PayloadLength / 8;
            break;
    }
    if (stepTimestamp) Timestamp += 8 * ms;
}

void RTPPacket::EncodeRTPPacket() {
    // Version 2 with no padding, extension or CSRC entries, so the header is always 12 bytes.
    Packet[0] = 0x80;
    Packet[1] = static_cast<std::uint8_t>((PayloadType & 0x7F) | (Marker != 0 ? 0x80 : 0));
    PutU16(Packet + 2, SequenceNumber);
    PutU32(Packet + 4, Timestamp);
    PutU32(Packet + 8, Ssrc);
    // The header fields and PacketLength are already written when a check below throws; the
    // payload is copied only after all of them pass.
    PacketLength = PayloadLength + 12;
    if (PacketLength > MaxPacket) Fail("RTPPacket::EncodeRTPPacket", " Buffer length is greater than 2048.");
    if (PayloadLength == 0) Fail("RTPPacket::EncodeRTPPacket", " Buffer length is less than 0.");
    if (PayloadLength > MaxPayload) Fail("RTPPacket::EncodeRTPPacket", " Buffer length is greater than 1024.");
    std::memcpy(Packet + 12, Payload, PayloadLength);
}

std::int32_t RTPPacket::DecodeRTPPacket(std::span<const std::uint8_t> datagram) {
    // Tested before the size is narrowed to 32 bits, so a huge span cannot turn into a small or
    // negative length.
    if (datagram.size() > MaxPacket) {
        *this = RTPPacket{};
        return -2;
    }
    return DecodeRTPPacket(datagram.data(), static_cast<std::int32_t>(datagram.size()));
}

// The data must not lie inside this object, because its buffers are zeroed before the copy. After
// an error code, fields not yet reached stay 0.
std::int32_t RTPPacket::DecodeRTPPacket(const std::uint8_t* data, std::int32_t length) {
    *this = RTPPacket{};
    if (length < 12) return -1;
    if (length > static_cast<std::int32_t>(MaxPacket)) return -2;
    std::memcpy(Packet, data, static_cast<std::size_t>(length));
    PacketLength = static_cast<std::uint32_t>(length);
    const bool padding = (Packet[0] & 0x20) != 0;
    // The last byte of a padded packet counts the padding, itself included: 172 bytes ending in 4
    // leave 172 - 12 - 4 = 156 of payload.
    PaddingLength = padding ? Packet[length - 1] : 0;
    Extension = (Packet[0] & 0x10) != 0 ? 1 : 0;
    if (Extension != 0) return -3;
    CsrcCount = Packet[0] & 0x0F;
    Marker = (Packet[1] & 0x80) != 0 ? 1 : 0;
    PayloadType = Packet[1] & 0x7F;
    SequenceNumber = GetU16(Packet + 2);
    Timestamp = GetU32(Packet + 4);
    Ssrc = GetU32(Packet + 8);
    Version = static_cast<std::uint8_t>(Packet[0] >> 6);
    if (Version != 2) return -4;
    // Each CSRC entry takes 4 bytes, so the header ranges from 12 to 72 bytes.
    HeaderLength = 12 + 4u * CsrcCount;
    if (HeaderLength > PacketLength) return -5;
    // Keeps the unsigned subtraction below from wrapping when the padding count is larger than
    // what follows the header.
    if (PacketLength < HeaderLength + static_cast<std::uint32_t>(PaddingLength)) return -6;
    const std::uint32_t payload = PacketLength - HeaderLength - static_cast<std::uint32_t>(PaddingLength);
    PayloadLength = payload;
    if (payload == 0) return -7;
    // On this code PayloadLength holds the oversized length while Payload is still all zeros.
    if (payload > MaxPayload) return -8;
    std::memcpy(Payload, Packet + HeaderLength, payload);
    return 0;
}

void RFC2833Packet::DecodeRTPPacket(const std::uint8_t* payload, std::int32_t length) {
    if (length != 4) Fail("RFC2833Packet::DecodeRTPPacket", " Buffer length is incorrect.");
    Event = payload[0];
    // The top bit is the end mark and the low seven are the volume: bytes 05 8A 03 20 give event
    // 5, end 1, volume 10, duration 800.
    End = (payload[1] & 0x80) != 0 ? 1 : 0;
    Volume = payload[1] & 0x7F;
    Duration = GetU16(payload + 2);
}

}  // namespace orvanta
