// The small shared operations of the music server: MD5 text, text and number scanning,
// IPv4 address parsing and look-ups, volume to gain, and the debugger trace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_addresses.h"
#include "sonvira/engine/base/types.h"

namespace sonvira {

// Overwrites a secret's bytes where they lie and empties the string.
void wipe_text(std::string& text);

// 32 lowercase hexadecimal digits of the MD5 digest of the bytes; empty when the digest
// cannot be computed.
std::string md5_hex(std::string_view text);

// '0'..'9' -> 0..9, 'A'..'F' and 'a'..'f' -> 10..15, anything else -> -1.
int hex_digit_value(char c);

// The token's length when `text` begins with the whole token (case-sensitive), else 0
// (also for an empty token).
std::size_t text_find(std::string_view token, std::string_view text);

// The common length when both are equal byte for byte, else 0 (also for two empty texts).
std::size_t text_equal_len(std::string_view a, std::string_view b);

// Copies at most 63 units of `source` into `destination` (when given) and returns the
// number of units kept.
int wide_copy_limited(WideString* destination, WideView source);

// Leading spaces skipped, then at most 8 hexadecimal digits of either case.
std::uint32_t hex_to_u32(std::string_view text);

// Orders two addresses: by the address in host order, then by the port.
int sockaddr_compare(const Ipv4Address& a, const Ipv4Address& b);

// A dotted IPv4 address in network byte order, or 0. The text ends at its first
// character below 33 or at a ':' (which may stand at most at position 15); exactly three
// dots; an empty part counts as 0; a part above 255 or any other character fails.
std::uint32_t ipv4_parse(std::string_view text);

// The PC's own address in the subnet of `peer` (the first address of the first
// interface when no peer is given), as text into `out` and as the result; "0.0.0.0" and
// 0 when none matches. `interfaces` defaults to the PC's interfaces.
std::uint32_t local_ipv4_for_peer(std::string& out, std::optional<std::uint32_t> peer,
                                  const std::vector<platform::Ipv4Interface>* interfaces = nullptr);

// The host of "host[:port]" looked up as an IPv4 address with the port behind the first
// ':' when it is 1..65534, else 3478; nothing when the look-up fails.
std::optional<Ipv4Address> resolve_host(std::string_view hostAndPort);

// Skips white space, takes an optional sign and decimal digits; stores the value only
// when a digit was read. Returns the characters used.
std::size_t parse_int(int& value, std::string_view text);

// The gain of a volume 0..100 between `minDb` (volume 0+) and `maxDb` (volume 100).
void volume_to_gain(int volume, int minDb, int maxDb, GainRecord& gain);

// Formats into a 2048-byte buffer and writes it to the debugger output.
void debug_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf into a caller's buffer of `size` bytes, never beyond it: the result is the
// number of bytes written (a text that does not fit is cut).
std::size_t format_into(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace sonvira
