// The decoded start line and headers of one REGISTER (registrar sessions) or of one
// answer to our own REGISTER (the PBX client). Header lines are recognised by their
// exact, case-sensitive beginning, long or compact form; a repeated header replaces the
// earlier one. A header that fails to decode is reported through the callback and
// skipped, so the rest of the message is still read. Owned by one session thread.
//
// The Via values are views into the decoded lines: read them only while those lines live.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/sip/sip_api.h"
#include "orvanta/sip/sip_auth_headers.h"
#include "orvanta/sip/sip_from_to.h"

namespace orvanta {

class RegisterMessage {
public:
    using ErrorHandler = std::function<void(const std::string& message)>;

    void Clear();
    // Decodes `lines` (the first is the start line). False when the first line is
    // neither a request nor a status line; the headers are then not read.
    bool Decode(std::span<const std::string_view> lines, const ErrorHandler& onError);
    bool Decode(const std::vector<std::string>& lines, const ErrorHandler& onError);

    bool IsRequest() const { return StartLine.Kind == 1; }
    bool IsResponse() const { return StartLine.Kind == 2; }
    // Via, From, To, Call-ID and CSeq were all present and readable: without them an
    // answer could not be matched by the sender.
    bool HasTransactionHeaders() const;
    // The Contact header is "*" (every binding of the account).
    bool ContactIsWildcard() const;

    Sip_Start_URL StartLine;
    SipFromHeader From;
    SipToHeader To;
    Sip_CSeq CSeq;
    Sip_Contact_URL Contact;
    SipAuthorizationHeader Authorization;
    SipExpiresHeader Expires;
    Sip_WWW_Authenticate Challenge;
    std::string CallId;
    // The Via values without "SIP/2.0/UDP", in the request's order (topmost first).
    std::vector<std::string_view> ViaValues;

    bool HasFrom = false;
    bool HasTo = false;
    bool HasCSeq = false;
    bool HasContact = false;
    std::string ContactValue;  // the Contact header's value, trimmed
};

}  // namespace orvanta
