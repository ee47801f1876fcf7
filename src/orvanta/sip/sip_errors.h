// Errors of the SIP decoders. A decoder of received text throws; the session that called
// it reports e.what() to the error report and drops the datagram, so the messages are
// the system's own English texts and must stay byte for byte.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvanta {

// A malformed header value ("Unavailable From Value." ...).
class SipError : public std::runtime_error {
public:
    explicit SipError(const std::string& message) : std::runtime_error(message) {}
};

// A text that is not a signed decimal 32-bit integer:
// "'<text>' is not a valid integer value".
class ConvertError : public std::runtime_error {
public:
    explicit ConvertError(std::string_view text);
};

// Optional '+' or '-', then one or more decimal digits, within the 32-bit signed range;
// nothing else (no blanks, no hexadecimal). Throws ConvertError otherwise.
std::int32_t SipStrToInt(std::string_view text);

}  // namespace orvanta
