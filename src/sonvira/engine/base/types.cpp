/*
 * Makes list identities and turns them and IPv4 addresses into text. UuidText and ParseUuid keep
 * the bytes in the order they are written, so a text survives the round trip apart from letter
 * case and braces.
 */
#include "sonvira/engine/base/types.h"

#include <cstdio>

#include "platform/random.h"

namespace sonvira {

Uuid NewUuid() {
    Uuid id;
    platform::FillRandom(id.Bytes.data(), id.Bytes.size());
    // Sets the version digit, the 15th character of the text, to 4; the next line sets the
    // variant, which makes the 20th character 8, 9, a or b.
    id.Bytes[6] = static_cast<std::uint8_t>((id.Bytes[6] & 0x0F) | 0x40);
    id.Bytes[8] = static_cast<std::uint8_t>((id.Bytes[8] & 0x3F) | 0x80);
    return id;
}

std::string UuidText(const Uuid& id) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < id.Bytes.size(); ++i) {
        // A dash before these bytes lands at text positions 8, 13, 18 and 23, where ParseUuid
        // demands one.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[id.Bytes[i] >> 4];
        text += kHex[id.Bytes[i] & 15];
    }
    return text;
}

Uuid ParseUuid(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    Uuid id;
    if (text.size() != 36) return {};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return {};
            ++i;
            continue;
        }
        int value = 0;
        for (int k = 0; k < 2; ++k) {
            // The groups between dashes have even lengths, so a pair neither straddles a dash
            // position nor runs past the 36 characters. A dash elsewhere fails as a digit.
            const char c = text[i + static_cast<std::size_t>(k)];
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) return {};
            value = value * 16 + d;
        }
        id.Bytes[byte++] = static_cast<std::uint8_t>(value);
        i += 2;
    }
    return id;
}

std::string IpText(std::uint32_t ip) {
    // The address is in network order, so its bytes in memory are the four parts from left to
    // right on any host.
    const auto* b = reinterpret_cast<const std::uint8_t*>(&ip);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

std::string AddressText(const Ipv4Address& address) {
    return IpText(address.Ip) + ":" + std::to_string(address.Port);
}

}  // namespace sonvira
