/*
 * Splits the text of one SIP URI into its fields by cutting at separators from left to right.
 * DecodeUrl stores the text, works on views into that copy, and takes off brackets, parameters,
 * scheme, user and port in that order, so each search sees only what the earlier cuts left. Named
 * fields are written only when their part occurs; a reused object therefore needs Clear first, or
 * values of the previous URI remain.
 */
#include "orvanta/sip/sip_uri.h"

#include "orvanta/runtime/helpers.h"
#include "orvanta/sip/sip_api.h"
#include "orvanta/sip/sip_errors.h"
#include "orvanta/sip/sip_text.h"

namespace orvanta {

using namespace siptext;

void UniformResourceLocators::DecodeUrl(std::string_view text) {
    Text = text;
    std::string_view s = Trim(Text);  // Text is not written again below, so views into it stay valid
    if (s.starts_with('<')) {
        Bracketed = 1;
        s.remove_prefix(1);
    }
    if (s.ends_with('>')) s.remove_suffix(1);

    std::string blankless;  // keeps A alive when blanks had to be taken out of it
    std::string_view a;
    std::string_view rest;
    // Parameters are split off before any search for ':' or '@', so those characters inside a
    // parameter value cannot be taken for separators. "sip:100@host:5060;ttl=5" leaves
    // "sip:100@host:5060" here and "ttl=5" in rest.
    if (const auto semi = s.find(';'); semi != std::string_view::npos) {
        a = Trim(s.substr(0, semi));
        rest = Trim(s.substr(semi + 1));
    } else if (HasSipBlank(s)) {
        blankless = RemoveSipBlanks(s);
        a = blankless;
    } else {
        a = s;
    }
    // The scheme has to go first: its colon would otherwise be found by the port search below. The
    // example goes on as "100@host:5060", then "host:5060", then Host "host" and Port 5060.
    if (const auto colon = a.find(':'); colon != std::string_view::npos) {
        AssignWithoutBlanks(Scheme, Trim(a.substr(0, colon)));
        a = Trim(a.substr(colon + 1));
    }
    if (const auto at = a.find('@'); at != std::string_view::npos) {
        AssignWithoutBlanks(User, Trim(a.substr(0, at)));
        a = Trim(a.substr(at + 1));
    }
    if (const auto colon = a.find(':'); colon != std::string_view::npos) {
        AssignWithoutBlanks(Host, Trim(a.substr(0, colon)));
        std::string_view digits = Trim(a.substr(colon + 1));
        // Declared outside the inner block because digits may point into it until the conversion;
        // "50 60" is read as 5060.
        std::string blanklessDigits;
        if (HasSipBlank(digits)) {
            blanklessDigits = RemoveSipBlanks(digits);
            digits = blanklessDigits;
        }
        // A port with any other character is ignored; an empty one is an error.
        if (IsAllDigits(digits)) Port = SipStrToInt(digits);
    } else {
        AssignWithoutBlanks(Host, a);
    }

    // The general list is emptied even when no parameters follow, since the walk below appends. An
    // exception from the port conversion above leaves the old list in place.
    Parameters.clear();
    ForEachParam(rest, [this](std::string_view p) {
        const NameValue nv = SplitParam(p);
        if (!nv.HasEquals) {
            Parameters.emplace_back(p);
            return;
        }
        if (EqualsLower(nv.Name, "transport")) Transport = nv.Value;
        else if (EqualsLower(nv.Name, "user")) UserParam = nv.Value;
        else if (EqualsLower(nv.Name, "method")) Method = nv.Value;
        else if (EqualsLower(nv.Name, "ttl")) Ttl = nv.Value;
        else if (EqualsLower(nv.Name, "maddr")) Maddr = nv.Value;
        else if (EqualsLower(nv.Name, "tag")) Tag = nv.Value;
        else if (EqualsLower(nv.Name, "branch")) Branch = nv.Value;
        else if (EqualsLower(nv.Name, "received")) Received = nv.Value;
        else if (EqualsLower(nv.Name, "comp")) Comp = nv.Value;
        else if (EqualsLower(nv.Name, "rport")) SetRport(nv.Value);
        else Parameters.emplace_back(p);
    });
}

void UniformResourceLocators::SetRport(std::string_view value) {
    const std::string_view v = Trim(value);
    // Thrown before the assignment, so Rport keeps its earlier number. During DecodeUrl this also
    // ends the walk, with the parameters before it already stored.
    if (!IsAllDigits(v)) throw SipError("rport value is not a digit for URL.");
    Rport = SipStrToInt(v);
}

void UniformResourceLocators::ClearParameters() {
    Transport.clear();
    UserParam.clear();
    Method.clear();
    Ttl.clear();
    Maddr.clear();
    Tag.clear();
    Branch.clear();
    Received.clear();
    Comp.clear();
    Rport = 0;
    Parameters.clear();
}

// Text is left alone, so GetText still returns the last decoded text until the next DecodeUrl
// replaces it.
void UniformResourceLocators::Clear() {
    Scheme.clear();
    User.clear();
    Host.clear();
    Port = 0;
    Bracketed = 0;
    ClearParameters();
}

}  // namespace orvanta
