// The lines of the SIP-traffic report: one per datagram received and one per datagram
// sent. Digest answers (the response of an Authorization or Proxy-Authorization header)
// are masked in them: with the nonce, realm and uri next to it, a logged response would
// let anyone who reads the log test passwords offline.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orvanta/runtime/digest_mask.h"

namespace orvanta {

// time " Recv From:" ip ":" port " Len:" length "Data:" LF text
std::string ReceivedTrafficLine(std::string_view timeText, std::string_view ip, std::int32_t port,
                                std::int32_t length, std::string_view text);
// time " Send To:" ip ":" port " Len:" length " Data:" LF text
std::string SentTrafficLine(std::string_view timeText, std::string_view ip, std::int32_t port, std::int32_t length,
                            std::string_view text);

}  // namespace orvanta
