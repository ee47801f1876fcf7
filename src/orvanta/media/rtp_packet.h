// RTPPacket: one RTP packet (fixed header and payload) with its encoder and decoder and
// the running sequence number and timestamp of an outgoing stream. RFC2833Packet: the
// 4-byte telephone-event payload. Both are driven by one thread at a time.
#pragma once

#include <cstdint>
#include <span>

namespace orvanta {

class RTPPacket {
public:
    static constexpr std::uint32_t MaxPayload = 1024;
    static constexpr std::uint32_t MaxPacket = 2048;

    // Starts a new outgoing stream: new SSRC, timestamp and sequence number.
    void Reset();
    void SetPayloadType(std::uint8_t value) { PayloadType = value; }
    void SetMarker(std::uint8_t value) { Marker = value; }
    void SetTimestamp(std::uint32_t value) { Timestamp = value; }
    // Copies 1..1024 bytes; throws std::runtime_error otherwise (nothing changes then).
    void SetPayload(const std::uint8_t* data, std::uint32_t length);
    // Moves the stream on by one packet of the current payload.
    void Advance(bool stepSequence, bool stepTimestamp);
    // Builds Packet; throws std::runtime_error when the payload is empty or too long.
    void EncodeRTPPacket();
    // 0, or -1 .. -8 when the datagram is not a usable RTP packet.
    std::int32_t DecodeRTPPacket(const std::uint8_t* data, std::int32_t length);
    std::int32_t DecodeRTPPacket(std::span<const std::uint8_t> datagram);

    std::uint8_t GetPayloadType() const { return PayloadType; }
    std::uint8_t GetMarker() const { return Marker; }
    std::uint16_t GetSequenceNumber() const { return SequenceNumber; }
    std::uint32_t GetTimestamp() const { return Timestamp; }
    std::uint32_t GetSsrc() const { return Ssrc; }
    std::uint32_t GetPayloadLength() const { return PayloadLength; }
    std::uint32_t GetPacketLength() const { return PacketLength; }
    std::uint32_t GetHeaderLength() const { return HeaderLength; }
    std::int32_t GetPaddingLength() const { return PaddingLength; }
    const std::uint8_t* GetPayload() const { return Payload; }
    const std::uint8_t* GetPacket() const { return Packet; }

private:
    std::uint8_t Extension = 0;
    std::uint8_t CsrcCount = 0;
    std::uint8_t Marker = 0;
    std::uint8_t PayloadType = 0;
    std::uint16_t SequenceNumber = 0;
    std::uint32_t Timestamp = 0;
    std::uint32_t Ssrc = 0;
    std::uint32_t PayloadLength = 0;
    std::uint8_t Payload[MaxPayload]{};
    std::uint8_t Version = 0;
    std::uint32_t HeaderLength = 0;
    std::uint32_t PacketLength = 0;
    std::uint8_t Packet[MaxPacket]{};
    std::int32_t PaddingLength = 0;
};

class RFC2833Packet {
public:
    // Decodes a telephone-event payload; throws std::runtime_error unless it is 4 bytes
    // long (the record then keeps its values).
    void DecodeRTPPacket(const std::uint8_t* payload, std::int32_t length);

    std::uint8_t GetEvent() const { return Event; }
    std::uint8_t GetEnd() const { return End; }
    std::uint8_t GetVolume() const { return Volume; }
    std::uint16_t GetDuration() const { return Duration; }

private:
    std::uint8_t Event = 0;
    std::uint8_t End = 0;
    std::uint8_t Volume = 0;
    std::uint16_t Duration = 0;
};

}  // namespace orvanta
