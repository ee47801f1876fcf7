// The fields a seat decodes from one received SIP datagram, for its caller leg and its
// called legs alike, read with the SIP message reader (header names in any spelling); the
// body is whatever follows the first empty line (Content-Length is not read). A header
// that does not decode is reported through `onError` and skipped; a malformed header
// section is reported and leaves every field empty.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/sip/sip_api.h"
#include "orvanta/sip/sip_auth_headers.h"
#include "orvanta/sip/sip_from_to.h"
#include "orvanta/sip/sip_message_reader.h"
#include "orvanta/sip/sip_remote_party_id.h"

namespace orvanta {

struct SipMessageFields {
    Sip_Start_URL StartLine;
    // Record-Route entries without angle brackets: in order for an INVITE, reversed for
    // every other datagram (so a response gives the route set of its dialog).
    std::vector<std::string> RecordRouteLines;
    SipFromHeader FromHeader;
    SipToHeader ToHeader;
    Sip_CSeq CSeq;
    Sip_Contact_URL Contact;
    Sip_Proxy_Authenticate ProxyAuthenticate;
    SipRemotePartyIdValue RemotePartyId;
    SipAuthorizationHeader AuthorizationHeader;
    SipProxyAuthorizationHeader ProxyAuthorizationHeader;
    SipExpiresHeader ExpiresHeader;
    std::string UserAgent;  // lower case, not trimmed
    std::string MessageCallId;
    std::string ContentType;
    std::string ReferTo;
    std::string ReferredBy;
    // Every Via value followed by CR LF, the last one of the datagram first.
    std::string ViaText;
    std::vector<std::string> BodyLines;

    // The body lines joined with CR LF (each line followed by CR LF).
    std::string BodyText() const;
    void Clear();
    // Decodes the datagram's text: NotSip (nothing read past the first line) when that is
    // no SIP start line, Malformed when the header section breaks a rule.
    SipReadResult Decode(std::string_view datagram, const std::function<void(const std::string&)>& onError);

private:
    void DecodeHeader(const SipHeader& header);
    void DecodeRecordRoute(std::string_view value);

    SipMessageReader Reader;
};

}  // namespace orvanta
