/*
 * Provides the text tools the SIP code reads and writes messages with. Identifiers are made from a
 * number and random digits, the copy functions cut views out of a received text without
 * allocating, and TextWriter assembles outgoing messages in a caller's buffer. The cut views are
 * valid only as long as the text they came from.
 */
#include "sonvira/engine/sip/sip_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/random.h"

namespace sonvira {
namespace {

// Each random byte gives one hex digit from its low 4 bits, so 0xa7 adds '7'. digits may be at
// most 32, the size of the random array. For n = 10 with a dash and 16 digits the result is
// "000a-" and 16 digits, 21 characters.
std::string PrefixedRandom(int n, bool dash, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, dash ? "%04x-" : "%04x", static_cast<unsigned>(n));
    std::string out = prefix;
    unsigned char random[32];
    platform::FillRandom(random, static_cast<std::size_t>(digits));
    for (int i = 0; i < digits; ++i) out += kHex[random[i] & 15];
    return out;
}

// The cast matters where char is signed: bytes from 128 up, as in UTF-8 text, would be negative
// and count as control characters.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 32; }

}  // namespace

const char* sip_status_text(int code) {
    switch (code) {
        case 100: return "100 Trying";
        case 200: return "200 OK";
        case 401: return "401 Unauthorized";
        case 403: return "403 Forbidden";
        case 408: return "408 Request Timeout";
        case 480: return "480 Temporarily Unavailable";
        case 486: return "486 Busy Here";
        case 500: return "500 Server Internal Error";
        case 501: return "501 Not Implemented";
        case 503: return "503 Service Unavailable";
        case 513: return "513 Message Too Large";
        case 600: return "600 Busy Everywhere";
        default: return "400 Bad Request";
    }
}

std::string random_hex4(int n) { return PrefixedRandom(n, false, 6); }
std::string random_tag(int n) { return PrefixedRandom(n, true, 16); }
std::string make_call_id(int n) { return PrefixedRandom(n, true, 24); }

std::string_view uri_copy(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] != ';' && text[i] != '>' && !IsControl(text[i])) ++i;
    return text.substr(0, i);
}

std::string_view token_copy(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] != ';' && !IsControl(text[i])) ++i;
    return text.substr(0, i);
}

std::string_view parameter_copy(std::string_view text, std::string_view name) {
    const std::size_t at = text.find(name);
    if (at == std::string_view::npos) return {};
    std::size_t i = at + name.size();
    while (i < text.size() && text[i] == ' ') ++i;
    return token_copy(text.substr(i));
}

std::string_view sip_header_uri(std::string_view value) {
    // The bracketed form is looked for anywhere, because a display name may stand before it; the
    // bare form must begin the value. In both cases the URI is returned without "sip:".
    const std::size_t open = value.find("<sip:");
    if (open != std::string_view::npos) return uri_copy(value.substr(open + 5));
    if (value.starts_with("sip:")) return uri_copy(value.substr(4));
    return {};
}

std::optional<std::string> find_call_id(std::string_view headers) {
    std::string scratch;
    std::optional<std::string> callId;
    const SipHeaderSection read = sip_for_each_header(headers, scratch, [&callId](const platform::SipHeader& h) {
        // Copied into a string because the view may point into scratch, which ends with this
        // function.
        if (!callId && h.Id == platform::SipHeaderId::CallId) callId = std::string(h.Value.substr(0, 127));
    });
    // Judged after the whole section has been read, so a Call-ID found ahead of a malformed header
    // is discarded too.
    if (!read.Ok()) return std::nullopt;
    return callId;
}

TextWriter& TextWriter::Append(std::string_view text) {
    // Without this case capacity_ - 1 would wrap around to a huge room.
    if (capacity_ == 0) {
        overflowed_ = overflowed_ || !text.empty();
        return *this;
    }
    // One byte is kept for the terminator. With capacity 8 and 5 characters written the room is 2,
    // so appending "abc" writes "ab" and sets the overflow flag. The flag is never cleared, so
    // callers can append freely and test it once at the end.
    const std::size_t room = capacity_ - 1 - size_;
    const std::size_t n = text.size() < room ? text.size() : room;
    if (n < text.size()) overflowed_ = true;
    if (n > 0) std::memcpy(buffer_ + size_, text.data(), n);
    size_ += n;
    buffer_[size_] = '\0';
    return *this;
}

TextWriter& TextWriter::Format(const char* format, ...) {
    char piece[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n < 0) return *this;
    // vsnprintf returns the length the full text would have had. From 1024 up, piece holds only
    // the first 1023 characters, and those are what gets appended.
    if (static_cast<std::size_t>(n) >= sizeof piece) overflowed_ = true;
    return Append(std::string_view(piece, static_cast<std::size_t>(n) < sizeof piece ? static_cast<std::size_t>(n) : sizeof piece - 1));
}

}  // namespace sonvira
