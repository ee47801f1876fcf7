// SIP text functions of the music server: status texts, the random dialog identifiers,
// the reading of a received message's headers, the small copies of URIs, tokens and
// parameters, the Call-ID finder, and a bounded writer for the answers and requests it
// builds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sip_header_scan.h"

namespace sonvira {

// "200 OK" and the other texts the server sends; any other code "400 Bad Request".
const char* sip_status_text(int code);

// Dialog identifiers beginning with the speaker index, so that a response or a BYE
// leads back to the speaker; the hex digits come from the kernel's random source.
// "%04x" of n and 6 random digits.
std::string random_hex4(int n);
// "%04x-" of n and 16 random digits.
std::string random_tag(int n);
// "%04x-" of n and 24 random digits.
std::string make_call_id(int n);

// The header section of a received message: each header is read by its name in any
// spelling (any letter case, compact forms, blanks around the colon, continuation lines
// joined), and the first rule it breaks ends the reading.
struct SipHeaderSection {
    platform::SipHeaderFault Fault = platform::SipHeaderFault::None;
    std::string_view Body;  // what follows the empty line after the headers
    bool Ok() const { return Fault == platform::SipHeaderFault::None; }
};

// Calls `header` (const platform::SipHeader&) with each header of `text`, the message
// after its start line, in order. The views point into `text` and `scratch` (continued
// headers), until the next reading with `scratch`.
template <typename Fn>
SipHeaderSection sip_for_each_header(std::string_view text, std::string& scratch, Fn&& header) {
    platform::SipHeaderScanner scan(text, scratch);
    for (platform::SipHeader h; scan.Next(h);) header(static_cast<const platform::SipHeader&>(h));
    return {scan.Fault(), scan.Body()};
}

// Up to the first ';', '>' or character below 32 (the URI after "<sip:").
std::string_view uri_copy(std::string_view text);
// Up to the first ';' or character below 32.
std::string_view token_copy(std::string_view text);
// The value of `name` (such as "branch=") anywhere in the text, blanks after it
// skipped, up to ';' or a character below 32; empty when absent.
std::string_view parameter_copy(std::string_view text, std::string_view name);
// The URI of a name-address value (a From, To or Contact value): after the "<sip:" of a
// bracketed one or the "sip:" a bare one begins with, as uri_copy cuts it; empty when
// there is none.
std::string_view sip_header_uri(std::string_view value);
// The value of the first Call-ID header of `headers` (a message after its start line), at
// most 127 characters; nothing when there is none or the header section is malformed.
std::optional<std::string> find_call_id(std::string_view headers);

// Writes into a fixed buffer and never beyond it: a text that does not fit is cut and
// the writer remembers it.
class TextWriter {
public:
    TextWriter(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {
        if (capacity_ > 0) buffer_[0] = '\0';
    }

    TextWriter& Append(std::string_view text);
    TextWriter& Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::size_t Size() const { return size_; }
    bool Overflowed() const { return overflowed_; }
    std::string_view View() const { return {buffer_, size_}; }

private:
    char* buffer_;
    std::size_t capacity_;  // with room for the terminator
    std::size_t size_ = 0;
    bool overflowed_ = false;
};

}  // namespace sonvira
