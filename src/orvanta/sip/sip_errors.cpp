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
    std::string_view digits = text;
    // from_chars takes a '-' but not a '+'; the digit test below keeps "+-1" out.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+' || (digits.front() == '-' && text.front() == '+')) {
        throw ConvertError(text);
    }
    std::int32_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto result = std::from_chars(digits.data(), end, value, 10);
    if (result.ec != std::errc() || result.ptr != end) throw ConvertError(text);
    return value;
}

}  // namespace orvanta
