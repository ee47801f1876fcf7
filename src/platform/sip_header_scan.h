// The header section of a received SIP message, read over views of the datagram. Both
// programs recognise headers through this one scanner, so they follow the same rules:
// names in any letter case, the compact forms, blanks before and after the colon, and
// continuation lines (a line that begins with a blank or a tab belongs to the header
// above it). Every read is bounded by the text and by the limits below; a header section
// that breaks a rule ends the scan with the fault, and nothing of such a message is to
// be trusted.
//
// Stateless apart from the scanner object; any thread may scan its own texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The headers the programs read, whatever the spelling of their names.
enum class SipHeaderId : std::uint8_t {
    Other,
    Via,
    From,
    To,
    CallId,
    CSeq,
    Contact,
    Expires,
    ContentLength,
    ContentType,
    ContentEncoding,
    Subject,
    Supported,
    Authorization,
    ProxyAuthorization,
    WwwAuthenticate,
    ProxyAuthenticate,
    RecordRoute,
    ReferTo,
    ReferredBy,
    RemotePartyId,
    UserAgent,
    SessionExpires,
    Event,
    AllowEvents,
};

// The header a name means (long or compact form, any letter case); Other for the rest.
SipHeaderId SipHeaderIdOf(std::string_view name);

enum class SipHeaderFault : std::uint8_t {
    None,
    NoColon,            // a header line without ':'
    BadName,            // nothing before the colon, or characters no header name holds
    TooLong,            // a header longer than kMaxSipHeaderLength
    Unterminated,       // the text ends inside a header line
    StrayContinuation,  // a continuation line with no header before it
    TooManyHeaders,     // more than kMaxSipHeaders
};

// A short English text of the fault ("a header line without a colon").
std::string_view SipHeaderFaultText(SipHeaderFault fault);

inline constexpr std::size_t kMaxSipHeaderLength = 1024;  // a header with its continuations, line ends left out
inline constexpr std::size_t kMaxSipHeaders = 128;

struct SipHeader {
    SipHeaderId Id = SipHeaderId::Other;
    std::string_view Name;   // as written, without the blanks before the colon
    std::string_view Value;  // without the blanks and tabs around it
    // The whole header as received, without its line end. A header continued on further
    // lines is given as one line: each line end with the blanks around it becomes one blank.
    std::string_view Line;
};

// The start line (up to the first CR or LF) and, in `rest`, the text after its line end
// (CR LF, LF or CR).
std::string_view SipCutStartLine(std::string_view message, std::string_view& rest);

// Calls `line` with each line of `text` cut at CR LF, LF or CR (line ends left out); a
// text that ends with a line end has no empty last line.
template <typename Fn>
void ForEachSipLine(std::string_view text, Fn&& line) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t stop = at;
        while (stop < text.size() && text[stop] != '\r' && text[stop] != '\n') ++stop;
        line(text.substr(at, stop - at));
        if (stop == text.size()) return;
        at = stop + ((text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n') ? 2 : 1);
    }
}

// Reads the headers of one message in order:
//
//   platform::SipHeaderScanner scan(rest, scratch);
//   for (platform::SipHeader h; scan.Next(h);) { ... }
//   if (scan.Fault() != platform::SipHeaderFault::None) { ... }  // else scan.Body()
//
// The views point into `headers` and, for continued headers, into `scratch`; both must
// outlive their use. `scratch` is taken over by each scan (it grows at most once to the
// size of the text, so views into it stay valid for the whole scan).
class SipHeaderScanner {
public:
    // `headers` is the text after the start line's line end.
    SipHeaderScanner(std::string_view headers, std::string& scratch);

    // The next header; false at the end of the headers (the first empty line or the end
    // of the text) and at the first fault.
    bool Next(SipHeader& header);
    SipHeaderFault Fault() const { return fault_; }
    // The line of the fault, counted from 1 at the first header line; 0 without one.
    std::size_t FaultLine() const { return fault_ == SipHeaderFault::None ? 0 : line_; }
    // What follows the empty line that ends the headers (empty when there is none).
    std::string_view Body() const { return body_; }

private:
    bool Fail(SipHeaderFault fault);
    // The physical line at `at`: its text and where the next one begins; false when the
    // text ends before a line end.
    bool LineAt(std::size_t at, std::string_view& line, std::size_t& next);
    // The first `c` at or after `from`; `known` keeps the last one found, so that the
    // text is searched once for each of the two line-end characters.
    std::size_t NextOf(char c, std::size_t from, std::size_t& known) const;

    std::string_view text_;
    std::string& scratch_;
    std::size_t cr_;  // the next CR and LF (npos: none further)
    std::size_t lf_;
    std::size_t at_ = 0;
    std::size_t line_ = 0;
    std::size_t count_ = 0;
    bool done_ = false;
    SipHeaderFault fault_ = SipHeaderFault::None;
    std::string_view body_;
};

}  // namespace platform
