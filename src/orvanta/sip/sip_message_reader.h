// SipMessageReader: one received datagram read over views of its text, for the datagram
// routing, the registrar (and the PBX client) and the seats alike. The start line is cut
// first, so its reader decides whether the headers are read at all; the headers are then
// handed over one by one, in order, whatever the spelling of their names (platform's
// header scanner: any letter case, compact forms, blanks around the colon, continuation
// lines). A header section that breaks a rule gives the fault and where it is: nothing of
// such a datagram is to be used, and whatever its headers filled in is to be dropped.
//
// Views (start line, headers, body) point into the datagram and, for continued headers,
// into the reader: they last while both do, until the next read. One reader per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sip_header_scan.h"

namespace orvanta {

using platform::SipHeader;
using platform::SipHeaderId;

// What reading a datagram came to.
struct SipReadResult {
    enum class Outcome : std::uint8_t { Read, NotSip, Malformed };
    Outcome What = Outcome::Read;
    platform::SipHeaderFault Fault = platform::SipHeaderFault::None;  // when Malformed
    std::size_t Line = 0;  // when Malformed: the line of the fault, the start line being line 1

    bool Ok() const { return What == Outcome::Read; }
    // For the error report: "Malformed SIP message: a header line without a colon (line 3)".
    std::string Text() const;
};

class SipMessageReader {
public:
    // Cuts the start line off `datagram` (its text, cut at its first NUL by the caller).
    std::string_view Begin(std::string_view datagram) {
        body_ = {};
        return startLine_ = platform::SipCutStartLine(datagram, rest_);
    }

    // Calls `visit` (const SipHeader&) with each header after the start line, up to the
    // empty line that ends them; then Body() is what follows that line.
    template <typename Visit>
    SipReadResult ReadHeaders(Visit&& visit) {
        platform::SipHeaderScanner scan(rest_, folded_);
        for (SipHeader header; scan.Next(header);) visit(static_cast<const SipHeader&>(header));
        if (scan.Fault() != platform::SipHeaderFault::None) {
            return {SipReadResult::Outcome::Malformed, scan.Fault(), scan.FaultLine() + 1};
        }
        body_ = scan.Body();
        return {};
    }

    std::string_view StartLine() const { return startLine_; }
    std::string_view Body() const { return body_; }

private:
    std::string_view startLine_;
    std::string_view rest_;
    std::string_view body_;
    std::string folded_;  // continued headers, joined
};

// The Call-ID and the From tag by which a datagram finds its receiver, read from the
// headers after `reader.Begin`; `Problem` is the warning of a datagram that cannot be
// routed ("No Call-ID StartLine:..."), empty when both were found. A header found more
// than once counts with its last value.
struct SipRouteKeys {
    std::string CallId;
    std::string FromTag;
    std::string Problem;
};
SipRouteKeys ReadRouteKeys(SipMessageReader& reader);
// The same into `keys`, whose texts keep their room from one datagram to the next.
void ReadRouteKeys(SipMessageReader& reader, SipRouteKeys& keys);

// The first line of a datagram's text (up to its first CR or LF).
inline std::string_view SipFirstLine(std::string_view datagram) {
    std::string_view rest;
    return platform::SipCutStartLine(datagram, rest);
}

// Whether a datagram is an INVITE without a To tag, read with the least work: the start
// line, then the headers only up to To. A new call unless a seat already holds its
// Call-ID; anything this cannot read (no To, a broken header before it) counts as no.
bool IsInviteWithoutToTag(std::string_view datagram);

// Whether a From or To value carries a tag parameter with a value: one after the '>' of a
// bracketed URI, or after a bare URI (whose parameters are the header's).
bool HasTagParameter(std::string_view value);

// The sent-by part of a Via value: the transport ("SIP/2.0/UDP", 11 characters) dropped
// and the rest trimmed.
std::string_view SipViaSentBy(std::string_view value);

}  // namespace orvanta
