// The small value types the music server's tables and protocols share: sizes of the
// fixed tables, wide texts, local file times, list identities and IPv4 addresses.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sonvira {

inline constexpr int kSpeakerCount = 256;
inline constexpr int kGroupCount = 32;
inline constexpr int kListCount = 256;
inline constexpr int kQuickListCount = 16;
inline constexpr int kSongSlotCount = 128;
inline constexpr int kPlaylistTabCount = 8;
// Names, sites and tab names hold at most this many UTF-16 units.
inline constexpr std::size_t kWideNameLimit = 63;

// Texts a person reads or types are UTF-16 in memory and UTF-8 on disk and on the wire.
using WideString = std::u16string;
using WideView = std::u16string_view;

// A local date and time as a count of 100 ns units since 1601-01-01 00:00 (10,000,000
// a second), compared as a plain number.
using LocalFileTime = std::int64_t;
inline constexpr LocalFileTime kFileTimeSecond = 10000000;

// A list's identity, in the order of its text form.
struct Uuid {
    std::array<std::uint8_t, 16> Bytes{};

    bool IsNull() const {
        for (std::uint8_t b : Bytes) {
            if (b != 0) return false;
        }
        return true;
    }
    friend bool operator==(const Uuid&, const Uuid&) = default;
};

// A new random identity (version 4).
Uuid NewUuid();
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case.
std::string UuidText(const Uuid& id);
// The identity of a text in that form (either case, optional braces); the all-zero
// identity when the text does not parse.
Uuid ParseUuid(std::string_view text);

// An IPv4 socket address: the address in network byte order and the port in host order.
struct Ipv4Address {
    std::uint32_t Ip = 0;
    std::uint16_t Port = 0;

    // Both parts set: where a datagram may be sent.
    bool Usable() const { return Ip != 0 && Port != 0; }
    friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

// "%d.%d.%d.%d" of the address.
std::string IpText(std::uint32_t ipNetworkOrder);
// "%d.%d.%d.%d:%d".
std::string AddressText(const Ipv4Address& address);

// Gain of a volume (see volume_to_gain): the volume 0..100, the integer ratio and the
// linear factor.
struct GainRecord {
    int Volume = 0;
    int Numerator = 0;
    int Denominator = 1;
    float Gain = 0.0f;
};

// 20 ms of 8 kHz G.711: header length, samples, payload bytes and packet length.
struct RtpPacketConstants {
    int HeaderLength = 12;
    int SamplesPerPacket = 160;
    int PayloadBytes = 160;
    int PacketLength = 172;
};

}  // namespace sonvira
