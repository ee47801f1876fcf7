/*
 * Low-level helpers for parsing numbers and addresses, comparing texts, finding hosts and
 * interfaces, and working out volume gains. The parsers work on bounded views and need no
 * terminator. Many results use 0 or empty for failure, so a caller must know where 0 is also a
 * regular value. IPv4 addresses stay in network byte order throughout and are swapped only for
 * ordering.
 */
#include "sonvira/engine/base/utility.h"

#include <arpa/inet.h>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <netdb.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/system_log.h"

namespace sonvira {

void wipe_text(std::string& text) {
    // clear() alone leaves the characters in memory, and a plain memset before it may be optimised
    // away; OPENSSL_cleanse is not.
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

std::string md5_hex(std::string_view text) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        // Empty means that hashing failed; even an empty text has a digest of 32 digits.
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Matches only at the start of the text and returns the length to skip: "GET " against "GET /x"
// gives 4. An empty token counts as no match.
std::size_t text_find(std::string_view token, std::string_view text) {
    if (token.empty() || text.substr(0, token.size()) != token) return 0;
    return token.size();
}

// Two empty texts give 0 as well, the same as two different ones.
std::size_t text_equal_len(std::string_view a, std::string_view b) { return a == b ? a.size() : 0; }

int wide_copy_limited(WideString* destination, WideView source) {
    const WideView kept = source.substr(0, kWideNameLimit);
    // Without a destination the call only measures how many units would be kept.
    if (destination != nullptr) destination->assign(kept);
    return static_cast<int>(kept.size());
}

std::uint32_t hex_to_u32(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    std::uint32_t value = 0;
    // Eight digits fill 32 bits exactly, so the value cannot overflow. "1F4z" stops at the z and
    // gives 500; a text without a leading digit gives 0.
    for (int digits = 0; digits < 8 && i < text.size(); ++digits, ++i) {
        const int d = hex_digit_value(text[i]);
        if (d < 0) break;
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return value;
}

int sockaddr_compare(const Ipv4Address& a, const Ipv4Address& b) {
    const std::uint32_t ha = ntohl(a.Ip);
    const std::uint32_t hb = ntohl(b.Ip);
    if (ha != hb) return ha < hb ? -1 : 1;
    return static_cast<int>(a.Port) - static_cast<int>(b.Port);
}

std::uint32_t ipv4_parse(std::string_view text) {
    std::uint32_t parts[4] = {};
    int dots = 0;
    std::uint32_t part = 0;
    for (std::size_t i = 0;; ++i) {
        const bool end = i >= text.size() || static_cast<unsigned char>(text[i]) < 33;
        if (end || text[i] == ':') {
            if (!end && i > 15) return 0;
            break;
        }
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            part = part * 10 + static_cast<std::uint32_t>(c - '0');
            // Checked at every digit, so a long run of digits is refused before the number can
            // overflow.
            if (part > 255) return 0;
        } else if (c == '.') {
            if (dots >= 3) return 0;
            parts[dots++] = part;
            part = 0;
        } else {
            return 0;
        }
    }
    if (dots != 3) return 0;
    parts[3] = part;
    std::uint32_t ip = 0;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&ip);
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<std::uint8_t>(parts[k]);
    return ip;
}

std::uint32_t local_ipv4_for_peer(std::string& out, std::optional<std::uint32_t> peer,
                                  const std::vector<platform::Ipv4Interface>* interfaces) {
    std::vector<platform::Ipv4Interface> own;
    if (interfaces == nullptr) {
        own = platform::LocalIpv4Interfaces();
        interfaces = &own;
    }
    out = "0.0.0.0";
    for (const platform::Ipv4Interface& entry : *interfaces) {
        if (!peer || (entry.Address & entry.Netmask) == (*peer & entry.Netmask)) {
            out = IpText(entry.Address);
            return entry.Address;
        }
    }
    return 0;
}

std::optional<Ipv4Address> resolve_host(std::string_view hostAndPort) {
    std::string host(hostAndPort);
    int port = 3478;
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
        int value = 0;
        // parse_int also counts leading blanks as used, so its result alone does not prove a
        // number; value starts at 0 and then fails the range test. A port outside the range leaves
        // the default in place.
        if (parse_int(value, std::string_view(host).substr(colon + 1)) > 0 && value >= 1 && value <= 65534) port = value;
        host.resize(colon);
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // The lookup may wait for a name server and blocks the calling thread meanwhile. Asking for
    // AF_INET only is what permits the cast to sockaddr_in below.
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
    Ipv4Address address;
    address.Ip = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    address.Port = static_cast<std::uint16_t>(port);
    ::freeaddrinfo(found);
    return address;
}

// Returns how many characters were used, not the number: " -12ab" gives -12 and returns 4. Without
// digits, value keeps what the caller put there, so it should be set beforehand.
std::size_t parse_int(int& value, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    const std::size_t firstDigit = i;
    std::int64_t number = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Beyond 32 bits the value stays at the limit; the digits are still used.
        if (number < 2147483648LL) number = number * 10 + (text[i] - '0');
        ++i;
    }
    if (i == firstDigit) return i;
    // The negative limit lies one further out because int reaches -2147483648; "99999999999" gives
    // 2147483647.
    if (number > 2147483647LL) number = negative ? 2147483648LL : 2147483647LL;
    value = static_cast<int>(negative ? -number : number);
    return i;
}

void volume_to_gain(int volume, int minDb, int maxDb, GainRecord& gain) {
    constexpr int kBase = 16834;
    const int v = volume < 0 ? 0 : (volume > 100 ? 100 : volume);
    gain.Volume = v;
    // Volume 0 is silence, not minDb.
    if (v == 0) {
        gain.Numerator = 0;
        gain.Denominator = 1;
        gain.Gain = 0.0f;
        return;
    }
    // The volume moves linearly in decibels between the two ends, and 20 dB is a factor of ten.
    // With -40 to 0 dB, volume 50 gives -20 dB, a gain of 0.1 and the ratio 1683 / 16834.
    const double db = static_cast<double>((maxDb - minDb) * v) / 100.0 + minDb;
    gain.Gain = static_cast<float>(std::pow(10.0, db / 20.0));
    if (gain.Gain < 0.9999f) {
        gain.Numerator = static_cast<int>(gain.Gain * kBase);
        gain.Denominator = kBase;
    } else if (gain.Gain > 1.0001f) {
        // For amplification the numerator stays at kBase and the denominator shrinks, so neither
        // part exceeds kBase.
        gain.Numerator = kBase;
        gain.Denominator = static_cast<int>(kBase / gain.Gain);
    } else {
        gain.Numerator = 1;
        gain.Denominator = 1;
        return;
    }
    if (gain.Numerator <= 0 || gain.Numerator > kBase || gain.Denominator <= 0 || gain.Denominator > kBase) {
        gain.Numerator = 1;
        gain.Denominator = 1;
    }
}

void debug_trace(const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    // A longer message is cut to 2047 characters and still terminated.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    platform::OutputDebugText(buffer);
}

std::size_t format_into(char* buffer, std::size_t size, const char* format, ...) {
    if (size == 0) return 0;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf reports the length the full text would need. The result is limited to what was
    // stored, so a caller can advance by it: ten characters into a buffer of 8 return 7.
    return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}

}  // namespace sonvira
