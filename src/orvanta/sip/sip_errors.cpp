/*
 * Converts received decimal text to a 32-bit integer, and words the exception thrown when the text
 * is not one.
 */
#include "orvanta/sip/sip_errors.h"

#include <charconv>

namespace orvanta {

namespace {

std::string ConvertMessage(std::string_view text) {
    std::string message;
    message.reserve(text.size() + 32);
    message.append("'").append(text).append("' is not a valid integer value");
    return message;
}

}  // namespace

ConvertError::ConvertError(std::string_view text) : std::runtime_error(ConvertMessage(text)) {}

std::int32_t SipStrToInt(std::string_view text) {
    std::string_view number = text;
    // from_chars takes a '-' but not a '+'; after a '+' no second sign may follow.
    if (number.starts_with('+')) {
        number.remove_prefix(1);
        if (number.starts_with('-')) throw ConvertError(text);
    }
    std::int32_t value = 0;
    const char* end = number.data() + number.size();
    const auto result = std::from_chars(number.data(), end, value, 10);
    // from_chars stops at the first character it cannot use, so 12a yields 12 with ptr short of
    // the end; an empty text or 2147483648 sets ec.
    if (result.ec != std::errc() || result.ptr != end) throw ConvertError(text);
    return value;
}

}  // namespace orvanta
