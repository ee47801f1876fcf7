// Masking of credentials in SIP texts that go to logs or the debugger output: the
// response of an Authorization or Proxy-Authorization header, with the nonce, realm and
// uri beside it, would let anyone who reads the log test passwords offline, and a Basic
// header carries the password itself.
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kMaskedDigestResponse = "********";

// The text with the value of every response parameter of its Authorization,
// Proxy-Authorization and WWW-Authorization lines, and the credentials of such a line of
// the Basic scheme, replaced by kMaskedDigestResponse (quotes kept); every other byte
// unchanged.
std::string MaskDigestResponses(std::string_view text);

}  // namespace platform
