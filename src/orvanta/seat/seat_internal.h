// Small texts the seat's files share: random hexadecimal digits and the
// "yyyy/mm/dd hh:nn:ss" of now. (Tags and Call-IDs take their date numbers from the
// registration sessions' helpers.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace orvanta {

// `bytes` random bytes as upper-case hexadecimal digits.
std::string RandomHexText(std::size_t bytes);
// A fresh GUID's 32 upper-case hexadecimal digits (braces and hyphens removed).
std::string GuidText();
// An IPv4 address and port as one word (address << 16 | port) that media threads read
// without a lock; 0 when the text is no address or the port none.
std::uint64_t RtpAddressWord(std::string_view ip, std::int32_t port);
// The local date and time now, "yyyy/mm/dd hh:nn:ss".
std::string NowDateTimeText();

}  // namespace orvanta
