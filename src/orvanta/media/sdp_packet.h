// SDPPacket: the lines of one audio session description, its decoder (from a received
// SIP body) and its encoder (the body of an offer or answer). One audio stream over
// RTP/AVP with an IPv4 connection address. A record belongs to one seat and is used
// only on that seat's thread. The seats read and write the fields directly.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// A number in the body that does not convert; raised out of DecodeSdp.
class SdpConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SDPPacket {
public:
    // A soft phone with its usual codecs offers 800 bytes and more; the datagram (2048
    // bytes) is the bound.
    static constexpr std::size_t MaxBodyLength = 2048;

    SDPPacket() = default;

    // Every field but Lines back to empty and 0.
    void Clear();
    // 0, or the negative code of the first missing or malformed line; throws
    // SdpConversionError for a number that does not convert. Bodies over MaxBodyLength
    // or empty give -10 and leave the record as it was.
    std::int32_t DecodeSdp(std::string_view body);
    // Builds Body: 0, -10 without OriginAddress, -20 without ConnectionAddress, -30
    // without MediaPort (Body is empty then).
    std::int32_t EncodeSdp();

    std::string Version;
    std::string OriginUserName;
    std::string OriginSessionId;
    std::string OriginSessionVersion;
    std::string OriginNetType;
    std::string OriginAddrType;
    std::string OriginAddress;
    std::string SessionName;
    std::string SessionInfo;
    std::string Uri;
    std::string Email;
    std::string Phone;
    std::string ConnectionNetType;
    std::string ConnectionAddrType;
    std::string ConnectionAddress;
    std::string StartTime;
    std::string StopTime;
    std::uint16_t MediaPort = 0;
    std::uint8_t Direction = 0;  // 0 none, 1 sendonly, 2 recvonly, 3 sendrecv
    std::uint8_t PCMU = 0;
    std::uint8_t GSM = 0;
    std::uint8_t G723 = 0;
    std::uint8_t PCMA = 0;
    std::uint8_t G722 = 0;
    std::uint8_t CN = 0;
    std::uint8_t MPA = 0;
    std::uint8_t G728 = 0;
    std::uint8_t G729 = 0;
    std::uint8_t G726_16 = 0;
    std::uint32_t G726_16PayloadType = 0;
    std::uint8_t G726_24 = 0;
    std::uint32_t G726_24PayloadType = 0;
    std::uint8_t G726_40 = 0;
    std::uint32_t G726_40PayloadType = 0;
    std::uint8_t ILBC = 0;
    std::uint32_t ILBCPayloadType = 0;
    std::uint8_t RED = 0;
    std::uint32_t REDPayloadType = 0;
    std::uint8_t SPEEX = 0;
    std::uint32_t SPEEXPayloadType = 0;
    std::uint8_t NSE = 0;
    std::uint32_t NSEPayloadType = 0;
    std::uint8_t TelephoneEvent = 0;
    std::uint32_t TelephoneEventPayloadType = 0;
    std::string TelephoneEventFmtp;
    std::string Body;
    std::vector<std::string> Lines;
    std::int32_t CurrentPayload = 0;

private:
    void ResetFields();
    std::string ValueOf(char letter) const;
};

}  // namespace orvanta
