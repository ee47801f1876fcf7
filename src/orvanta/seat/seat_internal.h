// Small texts the seat's files share: random hexadecimal digits and the
// "yyyy/mm/dd hh:nn:ss" of now. (Tags and Call-IDs take their date numbers from the
// registration sessions' helpers.)
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace orvanta {

// `bytes` random bytes as upper-case hexadecimal digits.
std::string RandomHexText(std::size_t bytes);
// A fresh GUID's 32 upper-case hexadecimal digits (braces and hyphens removed).
std::string GuidText();
// The local date and time now, "yyyy/mm/dd hh:nn:ss".
std::string NowDateTimeText();

}  // namespace orvanta
