// Classic STUN messages (RFC 3489, with RFC 5389's XOR-MAPPED-ADDRESS): the decoded form,
// the decoder and the encoder. The decoder reads nothing beyond the datagram: the header
// length must equal the datagram's size and every attribute must fit in what remains.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonvira {

inline constexpr std::uint16_t kStunBindingRequest = 0x0001;
inline constexpr std::uint16_t kStunBindingResponse = 0x0101;
inline constexpr std::uint16_t kStunBindingErrorResponse = 0x0111;
inline constexpr std::uint16_t kStunSharedSecretRequest = 0x0002;
inline constexpr std::uint16_t kStunSharedSecretErrorResponse = 0x0112;
inline constexpr std::uint32_t kStunMagicCookie = 0x2112A442;
inline constexpr std::size_t kStunHeaderSize = 20;

// Attribute types; 0x0020 is XOR-MAPPED-ADDRESS under the number of an early draft, still
// sent by some servers.
enum StunAttribute : std::uint16_t {
    kStunMappedAddress = 0x0001,
    kStunResponseAddress = 0x0002,
    kStunChangeRequest = 0x0003,
    kStunSourceAddress = 0x0004,
    kStunChangedAddress = 0x0005,
    kStunUsername = 0x0006,
    kStunPassword = 0x0007,
    kStunMessageIntegrity = 0x0008,
    kStunErrorCode = 0x0009,
    kStunUnknownAttributes = 0x000A,
    kStunReflectedFrom = 0x000B,
    kStunXorMappedAddressOld = 0x0020,
    kStunXorOnly = 0x0021,
    kStunXorMappedAddress = 0x8020,
    kStunServerName = 0x8022,
    kStunSecondaryAddress = 0x8050,
};

// Big-endian fields of a message.
inline std::uint16_t stun_read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t stun_read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

inline constexpr std::uint32_t kStunChangeIp = 0x4;
inline constexpr std::uint32_t kStunChangePort = 0x2;

// An address value in host byte order.
struct StunAddress {
    bool Present = false;
    std::uint8_t Family = 1;
    std::uint16_t Port = 0;
    std::uint32_t Ip = 0;
};

struct StunText {
    bool Present = false;
    std::string Value;
};

struct StunMessage {
    std::uint16_t Type = 0;
    std::uint16_t Length = 0;
    std::array<std::uint8_t, 16> TransactionId{};

    StunAddress MappedAddress;
    StunAddress ResponseAddress;
    bool HasChangeRequest = false;
    std::uint32_t ChangeRequest = 0;
    StunAddress SourceAddress;
    StunAddress ChangedAddress;
    StunText Username;
    StunText Password;
    bool HasMessageIntegrity = false;
    std::array<std::uint8_t, 20> MessageIntegrity{};
    bool HasErrorCode = false;
    std::uint8_t ErrorClass = 0;
    std::uint8_t ErrorNumber = 0;
    std::string ErrorReason;
    bool HasUnknownAttributes = false;
    std::vector<std::uint16_t> UnknownAttributes;
    StunAddress ReflectedFrom;
    StunAddress XorMappedAddress;
    bool XorOnly = false;
    StunText ServerName;
    StunAddress SecondaryAddress;
};

// Where the decoder's lines go (the server writes them to the event log).
using StunLog = std::function<void(std::string_view line)>;

bool stun_parse_message(std::span<const std::uint8_t> bytes, StunMessage& message, const StunLog& log = {});

// Encodes into `out`; MESSAGE-INTEGRITY, when asked for, carries the bytes of
// "hmac-not-implemented". The encoded length, or 0 when it does not fit.
std::size_t stun_encode_message(const StunMessage& message, std::span<std::uint8_t> out, bool integrity);

// 40 lowercase hexadecimal digits.
std::string stun_hex20(const std::array<std::uint8_t, 20>& bytes);

}  // namespace sonvira
