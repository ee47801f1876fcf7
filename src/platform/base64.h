// Base64 in the standard alphabet with padding (RFC 4648, section 4): the outer form of
// protected secrets and the older stored form of credentials.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string Base64Encode(std::string_view bytes);

// The value 0..63 of a character of the alphabet, -1 for any other character.
int Base64DigitValue(char c);

// The decoded bytes; nothing when the text is not canonical Base64 (a length that is
// not a multiple of 4, a character outside the alphabet, misplaced padding or padding
// bits that are not zero).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace platform
