// SIP text functions of the music server: status texts, the random dialog identifiers,
// the small copies of URIs, tokens and parameters, the Call-ID finder, and a bounded
// writer for the answers and requests it builds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

// Up to the first ';', '>' or character below 32 (the URI after "<sip:").
std::string_view uri_copy(std::string_view text);
// Up to the first ';' or character below 32.
std::string_view token_copy(std::string_view text);
// The value of `name` (such as "branch=") anywhere in the text, blanks after it
// skipped, up to ';' or a character below 32; empty when absent.
std::string_view parameter_copy(std::string_view text, std::string_view name);
// The value of the "\nCall-ID:" line, blanks skipped, up to the next CR, at most 127
// characters; nothing when there is no such line or no CR behind it.
std::optional<std::string> find_call_id(std::string_view datagram);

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
