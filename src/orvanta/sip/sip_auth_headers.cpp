/*
 * Reads the text of a credentials header or an Expires header into the fields of its object. The
 * credentials decoder drops a matching header name, takes the word before the first blank as the
 * scheme, then walks the rest comma by comma and stores the parameters it knows. The two derived
 * classes supply just the expected name, in lower case, and the error text. Parameters missing
 * from the text leave their fields untouched, so an object is cleared between messages.
 */
#include "orvanta/sip/sip_auth_headers.h"

#include <algorithm>

#include "orvanta/sip/sip_api.h"
#include "orvanta/sip/sip_errors.h"
#include "orvanta/sip/sip_text.h"

namespace orvanta {

using namespace siptext;

namespace {

// Trimmed, then one leading and one trailing double quote removed independently.
std::string_view StoredValue(std::string_view value) {
    std::string_view v = Trim(value);
    // Each end is tested on its own: an unclosed "abc gives abc, and a lone quote gives an empty
    // text, since nothing is left for the second test.
    if (v.starts_with('"')) v.remove_prefix(1);
    if (v.ends_with('"')) v.remove_suffix(1);
    return v;
}

}  // namespace

// A new text field must be listed here too, or Clear leaves it filled and Decode misses a line
// that points into it.
const std::array<std::string SipCredentialsHeader::*, 13> SipCredentialsHeader::kTexts{
    &SipCredentialsHeader::Scheme,   &SipCredentialsHeader::UserName, &SipCredentialsHeader::SpareA,
    &SipCredentialsHeader::Realm,    &SipCredentialsHeader::Nonce,    &SipCredentialsHeader::Uri,
    &SipCredentialsHeader::Response, &SipCredentialsHeader::Algorithm, &SipCredentialsHeader::Cnonce,
    &SipCredentialsHeader::Opaque,   &SipCredentialsHeader::Qop,      &SipCredentialsHeader::Nc,
    &SipCredentialsHeader::SpareB};

void SipCredentialsHeader::Decode(std::string_view line) {
    std::string copy;
    // A line that views one of this object's own texts would change under the parser at the first
    // assignment, so it is copied first.
    if (std::any_of(kTexts.begin(), kTexts.end(),
                    [&](std::string SipCredentialsHeader::*field) { return StartsInside(line, this->*field); })) {
        copy = line;
        line = copy;
    }
    std::string_view s = DropLineEnd(line);
    // A colon alone proves no header name: in Digest uri="sip:a" the part before it is Digest
    // uri="sip, which does not match, so the value stays whole.
    if (Contains(s, ':') && EqualsLower(Trim(Before(s, ':')), headerName_)) s = Trim(After(s, ':'));
    const auto blank = s.find(' ');
    // Thrown before the first assignment, so a failed call leaves the fields as they were.
    if (blank == std::string_view::npos) throw SipError(std::string(noSchemeError_));
    Scheme = Trim(s.substr(0, blank));
    s = Trim(s.substr(blank + 1));
    while (!s.empty()) {
        const auto comma = s.find(',');
        const std::string_view p = Trim(s.substr(0, comma));
        s = comma == std::string_view::npos ? std::string_view{} : s.substr(comma + 1);
        const NameValue nv = SplitParam(p);
        if (!nv.HasEquals) continue;
        std::string* field = nullptr;
        if (EqualsLower(nv.Name, "username")) field = &UserName;
        else if (EqualsLower(nv.Name, "realm")) field = &Realm;
        else if (EqualsLower(nv.Name, "nonce")) field = &Nonce;
        else if (EqualsLower(nv.Name, "uri")) field = &Uri;
        else if (EqualsLower(nv.Name, "response")) field = &Response;
        else if (EqualsLower(nv.Name, "algorithm")) field = &Algorithm;
        else if (EqualsLower(nv.Name, "cnonce")) field = &Cnonce;
        else if (EqualsLower(nv.Name, "opaque")) field = &Opaque;
        else if (EqualsLower(nv.Name, "qop")) field = &Qop;
        else if (EqualsLower(nv.Name, "nc")) field = &Nc;
        // Unknown names are skipped, and when a name comes twice the later value wins.
        if (field != nullptr) field->assign(StoredValue(nv.Value));
    }
}

void SipCredentialsHeader::Clear() {
    for (std::string SipCredentialsHeader::*field : kTexts) (this->*field).clear();
}

SipAuthorizationHeader::SipAuthorizationHeader()
    : SipCredentialsHeader("authorization", "No Authentication Mechanisms for Authorization.") {}

SipProxyAuthorizationHeader::SipProxyAuthorizationHeader()
    : SipCredentialsHeader("proxy-authorization", "No Authentication Mechanisms for Proxy-Authorization.") {}

void SipExpiresHeader::Decode(std::string_view line) {
    std::string_view s = DropLineEnd(line);
    if (Contains(s, ':') && EqualsLower(Trim(Before(s, ':')), "expires")) s = After(s, ':');
    s = Trim(s);
    // A value such as "3 600" is rebuilt as "3600" before conversion; one without blanks is
    // converted directly.
    Value = HasSipBlank(s) ? SipStrToInt(RemoveSipBlanks(s)) : SipStrToInt(s);
}

std::string SipExpiresHeader::GetValueText() const {
    if (Value == -1) return {};
    return std::to_string(Value);
}

}  // namespace orvanta
