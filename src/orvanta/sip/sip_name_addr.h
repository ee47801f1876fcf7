// The display-name and URI reading shared by the From, To and Remote-Party-ID decoders
// (private to this folder).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvanta/sip/sip_uri.h"

namespace orvanta::siptext {

struct NameAddrErrors {
    std::string_view Value;  // "Unavailable From Value." ...
    std::string_view Uri;    // "Unavailable From uri." ...
};

// Reads a name-addr value `s` (trimmed, holding a ':'): a quoted display name, a
// one-word display name before a bare URI, a display name before "<", or none. The
// fields are set as soon as each is known, so they keep what was read when a later step
// throws. Returns the parameter text after '>' (a leading ';' dropped) for a bracketed
// URI; for a bare URI, which takes every parameter itself, returns nothing.
std::optional<std::string_view> DecodeNameAddr(std::string_view s, std::string& displayName,
                                               std::uint8_t& quotedDisplayName, UniformResourceLocators& uri,
                                               const NameAddrErrors& errors);

}  // namespace orvanta::siptext
