#include "orvanta/seat/seat_internal.h"

#include <arpa/inet.h>

#include "platform/datetime.h"
#include "platform/random.h"

namespace orvanta {

std::string RandomHexText(std::size_t bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string raw(bytes, '\0');
    platform::FillRandom(raw.data(), raw.size());
    std::string text;
    text.reserve(bytes * 2);
    for (unsigned char c : raw) {
        text += kDigits[c >> 4];
        text += kDigits[c & 0x0F];
    }
    return text;
}

std::string GuidText() { return platform::RandomGuidText(); }

std::uint64_t RtpAddressWord(std::string_view ip, std::int32_t port) {
    in_addr address{};
    const std::string text(ip);
    if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, text.c_str(), &address) != 1) return 0;
    return (static_cast<std::uint64_t>(address.s_addr) << 16) | static_cast<std::uint16_t>(port);
}

std::string NowDateTimeText() { return platform::NowText(platform::kDateTimePattern); }

}  // namespace orvanta
