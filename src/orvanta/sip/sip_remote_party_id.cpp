/*
 * Turns one Remote-Party-ID line into a display name, a URI and parameter strings. Decode copies
 * the line, slices that copy, lets DecodeNameAddr take the name and URI, and sorts the parameters
 * it hands back into four named fields or the general list. That last step only adds or
 * overwrites, so Clear must run before an object is used again.
 */
#include "orvanta/sip/sip_remote_party_id.h"

#include "orvanta/sip/sip_errors.h"
#include "orvanta/sip/sip_name_addr.h"
#include "orvanta/sip/sip_text.h"

namespace orvanta {

using namespace siptext;

namespace {

constexpr std::string_view kValueError = "Unavailable Remote-Party-ID Value.";
constexpr std::string_view kUriError = "Unavailable Remote-Party-ID uri.";

}  // namespace

void SipRemotePartyIdValue::Decode(std::string_view line) {
    HeaderText = line;
    // Views below point into HeaderText, which is not written again.
    std::string_view s = Trim(HeaderText);
    // Only the header name itself is cut off: "sip:100@host" also has a colon, but "sip" does not
    // match, so the scheme stays.
    if (Contains(s, ':') && EqualsLower(Trim(Before(s, ':')), "remote-party-id")) s = Trim(After(s, ':'));
    if (!Contains(s, ':')) {
        if (s != "*") throw SipError(std::string(kValueError));
        DisplayName.clear();
        QuotedDisplayName = 0;
        ClearNamedParameters();
        Uri.DecodeUrl("*");
        Parameters.clear();
        return;
    }
    const auto params = DecodeNameAddr(s, DisplayName, QuotedDisplayName, Uri, {kValueError, kUriError});
    if (!params) {
        // A bare URI owns every parameter after it, the four named ones too.
        ClearNamedParameters();
        Parameters.clear();
        return;
    }
    ForEachParam(*params, [this](std::string_view p) {
        const NameValue nv = SplitParam(p);
        // Pieces without '=' are dropped here, including the empty one that ";;" produces.
        if (!nv.HasEquals) return;
        if (EqualsLower(nv.Name, "screen")) Screen = nv.Value;
        else if (EqualsLower(nv.Name, "party")) Party = nv.Value;
        else if (EqualsLower(nv.Name, "id-type")) IdType = nv.Value;
        else if (EqualsLower(nv.Name, "privacy")) Privacy = nv.Value;
        else Parameters.emplace_back(p);
    });
}

void SipRemotePartyIdValue::ClearNamedParameters() {
    Screen.clear();
    Party.clear();
    IdType.clear();
    Privacy.clear();
}

void SipRemotePartyIdValue::Clear() {
    DisplayName.clear();
    QuotedDisplayName = 0;
    Uri.Clear();
    ClearNamedParameters();
    Parameters.clear();
    HeaderText.clear();
}

}  // namespace orvanta
