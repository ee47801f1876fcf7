// Text helpers: UTF-8 and UTF-16 conversions, UTF-8 values in ini files, URL and Base64
// decoding for the text API, the program's version text and the path handed to sox.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/ini_file.h"
#include "sonvira/engine/base/types.h"

namespace sonvira {

// Malformed UTF-8 becomes U+FFFD; well-formed text converts exactly.
WideString utf8_to_wide(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string wide_to_utf8(WideView text);

// `format` (a language-file text) in UTF-8 with "%1".."%9" replaced by the values in
// their order; a number without a value stays as it is. Never a printf format: a
// translator's text cannot ask for arguments that are not there.
std::string fill_text(WideView format, std::initializer_list<std::string_view> values);

// Whether an ini value counts as not set: missing, empty, or its first byte 32 or lower.
bool ini_value_unset(const std::string* value);

// [section] key of `file` as wide text from at most 8 x capacity - 1 bytes of UTF-8, or
// `defaultValue` when not set. Returns the length in units.
int ini_read_utf8(WideView defaultValue, WideString& result, std::string_view section, std::string_view key,
                  std::size_t capacity, const platform::IniDocument& file);
// The same into a name of at most 63 units, from at most 503 bytes; a longer text is cut.
int ini_read_utf8_fixed(WideString& result, std::string_view section, std::string_view key, WideView defaultValue,
                        const platform::IniDocument& file);
// Writes the UTF-8 form of `value`.
bool ini_write_utf8(std::string_view section, std::string_view key, WideView value, platform::IniDocument& file);

// Decodes a query value: stops at a byte below 32 or '&'; "%XX" with two hexadecimal
// digits becomes that byte, any other '%' stays; quotes and apostrophes are dropped;
// '+' stays. Stops after 3 x max input characters or once more than `max` bytes were
// written. Any input length is decoded up to those limits.
std::string url_decode(std::string_view source, std::size_t max);

// RFC 4648 Base64. Every character must be a letter, a digit, '+' or '/', and '=' only
// in the last two places; otherwise the result is empty. A last group of fewer than
// four characters counts as padded.
std::string base64_decode(std::string_view text);

// "%d." of the major number followed by the minor, build and revision numbers without
// separators: 1.3.0.7 gives "1.307".
std::string version_text(int major, int minor, int build, int revision);
// The program's own version text.
std::string program_version_text();

// The form of a song's path handed to the converter. Linux has no short names and the
// converter gets an argument vector, so the path is used as it is.
WideString short_path_name(WideView path);

}  // namespace sonvira
