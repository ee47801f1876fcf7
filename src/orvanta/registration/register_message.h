// The decoded start line and headers of one REGISTER (registrar sessions) or of one
// answer to our own REGISTER (the PBX client), read with the SIP message reader (header
// names in any spelling); a repeated header replaces the earlier one. A header that fails
// to decode is reported through the callback and skipped, so the rest of the message is
// still read; a malformed header section is reported and leaves nothing decoded. Owned by
// one session thread.
//
// The Via values are views into the datagram (or this object): read them only while the
// datagram lives, until the next Decode.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/sip/sip_api.h"
#include "orvanta/sip/sip_auth_headers.h"
#include "orvanta/sip/sip_from_to.h"
#include "orvanta/sip/sip_message_reader.h"

namespace orvanta {

class RegisterMessage {
public:
    using ErrorHandler = std::function<void(const std::string& message)>;

    void Clear();
    // Decodes the datagram's text. NotSip when the first line is neither a request nor a
    // status line (the headers are then not read); Malformed, reported, when the header
    // section breaks a rule.
    SipReadResult Decode(std::string_view datagram, const ErrorHandler& onError);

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

private:
    SipMessageReader Reader;
};

}  // namespace orvanta
