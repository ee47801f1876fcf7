#include "orvanta/seat/seat_internal.h"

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

std::string NowDateTimeText() { return platform::NowText(platform::kDateTimePattern); }

}  // namespace orvanta
