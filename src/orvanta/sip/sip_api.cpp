/*
 * Turns single SIP lines and header values into records, and writes URL and Contact records back
 * as text. The start line and Contact decoders hand their URI to DecodeSipUrl; parameter lists are
 * walked piece by piece, known names filling their own field and the rest gathering in
 * OtherParams, which the encoders write out again. Decoders return no result, and fields a line
 * does not mention keep their old content, so a record must go through its Clear function before
 * it serves another message. Several decoders accept text that lies inside the record they fill
 * and copy it first.
 */
#include "orvanta/sip/sip_api.h"

#include <algorithm>
#include <array>

#include "orvanta/runtime/helpers.h"
#include "orvanta/sip/sip_errors.h"
#include "orvanta/sip/sip_text.h"
#include "platform/sip_header_scan.h"
#include "platform/system_log.h"

namespace orvanta {

using namespace siptext;

namespace {

// The suffix and the prefix carry their blank, so the version counts only as a word of its own.
constexpr std::string_view kSipVersion = "SIP/2.0";
constexpr std::string_view kRequestSuffix = " SIP/2.0";
constexpr std::string_view kResponsePrefix = "SIP/2.0 ";

// The table is searched from the front, so its order affects only the cost of a lookup, not its
// result.
struct MethodName {
    std::string_view Name;
    std::uint8_t Code;
};

// REGISTER first: the registrar reads it twice in every exchange.
constexpr std::array<MethodName, 14> kMethods{{
    {"REGISTER", SipMethodCode::Register},
    {"INVITE", SipMethodCode::Invite},
    {"INFO", SipMethodCode::Info},
    {"MESSAGE", SipMethodCode::Message},
    {"NOTIFY", SipMethodCode::Notify},
    {"ACK", SipMethodCode::Ack},
    {"OPTIONS", SipMethodCode::Options},
    {"PRACK", SipMethodCode::Prack},
    {"PUBLISH", SipMethodCode::Publish},
    {"BYE", SipMethodCode::Bye},
    {"CANCEL", SipMethodCode::Cancel},
    {"REFER", SipMethodCode::Refer},
    {"SUBSCRIBE", SipMethodCode::Subscribe},
    {"UPDATE", SipMethodCode::Update},
}};

// The parameter walk of the text functions: a leading ';' is dropped, then each piece
// up to the next ';' is one parameter and the rest is trimmed again; empty names are
// skipped by the visitor.
template <typename Visit>
void ForEachUrlParam(std::string_view params, Visit&& visit) {
    // For ";user=phone;lr" the visitor gets "user" with "phone", then "lr" with an empty value.
    // The views point into the caller's text, so a visitor that keeps them must copy.
    if (params.starts_with(';')) params = Trim(params.substr(1));
    while (!params.empty()) {
        const auto semi = params.find(';');
        const std::string_view p = Trim(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view{} : Trim(params.substr(semi + 1));
        const NameValue nv = SplitParam(p);
        visit(nv.Name, nv.Value);
    }
}

// Stores a named value when it is not empty; otherwise the name joins `other`.
void SetOrJoin(std::string& field, std::string& other, std::string_view name, std::string_view value) {
    // A known name without a value would be lost if its field were merely set to empty; in
    // OtherParams it survives until the record is encoded. When a name with a value comes twice,
    // the later one wins.
    if (!value.empty()) {
        field = value;
    } else if (!name.empty()) {
        JoinParam(other, name, value);
    }
}

// The parameters with a field of their own are the ones EncodeSipUrl writes by name; a name added
// here needs a line there too, or it vanishes from the encoded URL.
void DecodeUrlParams(std::string_view params, Sip_URL& url) {
    ForEachUrlParam(params, [&](std::string_view name, std::string_view value) {
        if (name == "transport") {
            SetOrJoin(url.Transport, url.OtherParams, name, value);
        } else if (name == "user") {
            SetOrJoin(url.UserParam, url.OtherParams, name, value);
        } else if (name == "method") {
            SetOrJoin(url.Method, url.OtherParams, name, value);
        } else if (name == "ttl") {
            SetOrJoin(url.Ttl, url.OtherParams, name, value);
        } else if (name == "maddr") {
            SetOrJoin(url.Maddr, url.OtherParams, name, value);
        } else if (!name.empty()) {
            JoinParam(url.OtherParams, name, value);
        }
    });
}

// A value that both begins and ends with a double quote loses both.
std::string Unquoted(std::string_view value) {
    // A lone quote is both first and last character and gives empty text. A value quoted on one
    // side only is kept as it is, and escapes inside the quotes are not resolved.
    if (!value.empty() && value.front() == '"' && value.back() == '"') {
        return value.size() < 2 ? std::string{} : std::string(value.substr(1, value.size() - 2));
    }
    return std::string(value);
}

// The value decoder writes Scheme before it reads the parameters, so without the copy a line
// stored in the record could change while it is being read.
void DecodeChallenge(std::string_view line, std::string_view prefix, Sip_Challenge& challenge) {
    if (!line.starts_with(prefix)) return;
    const std::string copy(line);  // the line may be a field of the record itself
    DecodeSipChallengeValue(std::string_view(copy).substr(prefix.size()), challenge);
}

// Field by field, so each string keeps its room for the next message.
void ClearChallenge(Sip_Challenge& challenge) {
    challenge.Scheme.clear();
    challenge.Realm.clear();
    challenge.Domain.clear();
    challenge.Nonce.clear();
    challenge.Opaque.clear();
    challenge.Stale.clear();
    challenge.Algorithm.clear();
    challenge.Qop.clear();
    challenge.OtherParams.clear();
}

// Every text of a URL: emptied together, and looked at together when a decoder's input
// may be one of them.
constexpr std::array<std::string Sip_URL::*, 8> kUrlTexts{
    &Sip_URL::User, &Sip_URL::Host, &Sip_URL::Transport, &Sip_URL::UserParam,
    &Sip_URL::Method, &Sip_URL::Ttl, &Sip_URL::Maddr, &Sip_URL::OtherParams};

// What matters is where the text lies in memory, not whether it equals a field. A string added to
// Sip_URL must also join kUrlTexts, or it is neither noticed here nor emptied by ClearSipUrl.
bool StartsInsideUrl(std::string_view text, const Sip_URL& url) {
    return std::any_of(kUrlTexts.begin(), kUrlTexts.end(),
                       [&](std::string Sip_URL::*field) { return StartsInside(text, url.*field); });
}

// These belong to the Contact header and stay apart from the URI's own parameters in contact.Url.
// Values such as expires are kept as text, with no check that they are numbers.
void DecodeContactParams(std::string_view headerParams, Sip_Contact_URL& contact) {
    ForEachUrlParam(headerParams, [&](std::string_view name, std::string_view value) {
        if (name == "q") {
            SetOrJoin(contact.Q, contact.OtherParams, name, value);
        } else if (name == "action") {
            SetOrJoin(contact.Action, contact.OtherParams, name, value);
        } else if (name == "expires") {
            SetOrJoin(contact.Expires, contact.OtherParams, name, value);
        } else if (!name.empty()) {
            JoinParam(contact.OtherParams, name, value);
        }
    });
}

// A Contact value with "<" and ">": display name, the URI between them, header parameters.
void DecodeBracketedContact(std::string_view s, Sip_Contact_URL& contact) {
    const auto open = s.find('<');
    contact.DisplayName = TrimRight(s.substr(0, open));
    const std::string_view headerParams = Trim(s.substr(s.find('>') + 1));
    // Callers check that both brackets are present but not their order. The search therefore
    // starts at the "<", and when no ">" follows it the URL is left alone.
    const auto close = s.find('>', open);
    if (close != std::string_view::npos) DecodeSipUrl(Trim(s.substr(open + 1, close - open - 1)), contact.Url);
    if (!headerParams.empty()) DecodeContactParams(headerParams, contact);
}

}  // namespace

// The comparison is exact, so "invite" in small letters gives Other, as does an unknown method.
std::uint8_t SipMethodCodeOf(std::string_view method) {
    for (const auto& m : kMethods) {
        if (m.Name == method) return m.Code;
    }
    return SipMethodCode::Other;
}

void DecodeSipUrl(std::string_view text, Sip_URL& url) {
    if (!text.starts_with("sip:")) return;
    std::string copy;  // taken only when the text is a field of the record itself
    // Assigning User or Host would otherwise overwrite the characters that the views below still
    // point to.
    if (StartsInsideUrl(text, url)) {
        copy = text;
        text = copy;
    }
    std::string_view s = DropCrLf(TrimLeft(text.substr(4)));
    // The user part is cut off first, so a ":" or ";" inside it is not mistaken for the start of a
    // port or of the parameters.
    if (const auto at = s.find('@'); at != std::string_view::npos) {
        url.User = s.substr(0, at);
        s = s.substr(at + 1);
    }
    std::string_view hostPart = s;
    std::string_view params;
    if (const auto semi = s.find(';'); semi != std::string_view::npos) {
        params = Trim(s.substr(semi + 1));
        hostPart = s.substr(0, semi);
    }
    // The parameters are already gone from hostPart, so a colon inside one of their values cannot
    // be read as a port.
    if (const auto colon = hostPart.find(':'); colon != std::string_view::npos) {
        url.Host = hostPart.substr(0, colon);
        url.Port = SipStrToInt(hostPart.substr(colon + 1));
    } else {
        url.Host = hostPart;
    }
    if (!params.empty()) DecodeUrlParams(params, url);
}

// Port 0 stands for no port and is left out. Parameters come out in this fixed order, with
// OtherParams last, so the text may differ in order from the one that was decoded.
std::string EncodeSipUrl(const Sip_URL& url) {
    std::string text = "sip:";
    if (!url.User.empty()) text.append(url.User).append("@");
    text.append(url.Host);
    if (url.Port != 0) text.append(":").append(std::to_string(url.Port));
    if (!url.Transport.empty()) text.append(";transport=").append(url.Transport);
    if (!url.UserParam.empty()) text.append(";user=").append(url.UserParam);
    if (!url.Method.empty()) text.append(";method=").append(url.Method);
    if (!url.Ttl.empty()) text.append(";ttl=").append(url.Ttl);
    if (!url.Maddr.empty()) text.append(";maddr=").append(url.Maddr);
    if (!url.OtherParams.empty()) text.append(";").append(url.OtherParams);
    return text;
}

// The end of the line is tested first: a request ends with the version, a response begins with it.
// Kind becomes 1 for a request and 2 for a response, and a line that is neither leaves the record
// alone.
void DecodeSipStartLine(std::string_view line, Sip_Start_URL& startLine) {
    std::string copy;  // taken only when the line is a field of the record itself
    if (StartsInside(line, startLine.Version) || StartsInsideUrl(line, startLine.RequestUri)) {
        copy = line;
        line = copy;
    }
    const std::string_view w = DropCrLf(line);
    if (w.ends_with(kRequestSuffix)) {
        const std::string_view request = w.substr(0, w.size() - kRequestSuffix.size());
        const auto blank = request.find(' ');
        if (blank == std::string_view::npos) return;
        startLine.Version = kSipVersion;
        startLine.Kind = 1;
        const std::uint8_t code = SipMethodCodeOf(request.substr(0, blank));
        // A request with an unknown method is still marked as a request, but its URI is not
        // decoded and MethodCode is not written.
        if (code == SipMethodCode::Other) return;
        startLine.MethodCode = code;
        DecodeSipUrl(request.substr(blank + 1), startLine.RequestUri);
        return;
    }
    if (!w.starts_with(kResponsePrefix)) return;
    startLine.Version = kSipVersion;
    const std::string_view rest = w.substr(kResponsePrefix.size());
    const auto blank = rest.find(' ');
    // The blank after the code is required: "SIP/2.0 200 OK" gives 200, while "SIP/2.0 200" stops
    // here with Kind unset. Kind is written last, so 2 means that a status code was taken from the
    // line.
    if (blank == std::string_view::npos) return;
    startLine.StatusCode = SipStrToInt(Trim(rest.substr(0, blank)));
    startLine.Kind = 2;
}

// Accepts the full header name and its short form "m:", both in exactly this spelling; other lines
// leave the record untouched.
void DecodeSipH_Contact(std::string_view text, Sip_Contact_URL& contact) {
    const std::string copy(text);  // the line may be a field of the record itself
    const std::string_view line(copy);
    std::string_view s;
    if (line.starts_with("Contact:")) {
        s = line.substr(8);
    } else if (line.starts_with("m:")) {
        s = line.substr(2);
    } else {
        return;
    }
    s = DropCrLf(TrimLeft(s));
    if (Contains(s, '<') && Contains(s, '>')) {
        DecodeBracketedContact(s, contact);
        return;
    }
    const auto scheme = s.find("sip:");
    contact.DisplayName = scheme == std::string_view::npos ? std::string_view{} : TrimRight(s.substr(0, scheme));
    DecodeSipUrl(s, contact.Url);
}

// Takes the value without its header name. Unlike DecodeSipH_Contact it makes no copy, so the
// value must not lie inside the contact record itself.
void DecodeSipContactValue(std::string_view value, Sip_Contact_URL& contact) {
    const std::string_view s = Trim(value);
    if (Contains(s, '<') && Contains(s, '>')) {
        DecodeBracketedContact(s, contact);
        return;
    }
    // Without angle brackets every parameter after the URI belongs to the header
    // ("sip:100@10.0.0.5;expires=0"), not to the URI.
    const auto semi = s.find(';');
    // A "sip:" found after the first ";" is part of a parameter, so the text before it is no
    // display name. Without a ";" semi is npos, the largest value, and the comparison never rules
    // the name out.
    const auto scheme = s.find("sip:");
    contact.DisplayName = scheme == std::string_view::npos || scheme > semi ? std::string_view{}
                                                                             : TrimRight(s.substr(0, scheme));
    DecodeSipUrl(Trim(s.substr(0, semi)), contact.Url);
    if (semi != std::string_view::npos) DecodeContactParams(Trim(s.substr(semi)), contact);
}

// The URI is put in angle brackets even without a display name, which keeps its own parameters
// apart from the header parameters when the line is decoded again. The line ends with CR LF, ready
// to be appended to a message.
std::string EncodeSipH_Contact(const Sip_Contact_URL& contact) {
    std::string line = "Contact: ";
    if (!contact.DisplayName.empty()) {
        line.append(contact.DisplayName).append(" <");
    } else {
        line.append("<");
    }
    line.append(EncodeSipUrl(contact.Url)).append(">");
    if (!contact.Q.empty()) line.append(";q=").append(contact.Q);
    if (!contact.Action.empty()) line.append(";action=").append(contact.Action);
    if (!contact.Expires.empty()) line.append(";expires=").append(contact.Expires);
    if (!contact.OtherParams.empty()) line.append(";").append(contact.OtherParams);
    line.append("\r\n");
    return line;
}

void DecodeSipH_CSeq(std::string_view line, Sip_CSeq& cseq) {
    constexpr std::string_view kPrefix = "CSeq:";
    if (!line.starts_with(kPrefix)) return;
    DecodeSipCSeqValue(line.substr(kPrefix.size()), cseq);
}

// "314 INVITE" gives Number 314 and the code of INVITE. A value without a blank is only logged,
// and the record keeps its former number and method.
void DecodeSipCSeqValue(std::string_view value, Sip_CSeq& cseq) {
    const std::string_view s = DropCrLf(TrimLeft(value));
    const auto blank = s.find(' ');
    if (blank == std::string_view::npos) {
        platform::OutputDebugText("DecodeSipH_CSeq a Bad format");
        return;
    }
    cseq.Number = SipStrToInt(Trim(s.substr(0, blank)));
    const std::uint8_t code = SipMethodCodeOf(Trim(s.substr(blank + 1)));
    // PUBLISH is reported as Other here although the start line decoder gives it its own code, so
    // comparing the two codes does not match for that method.
    cseq.Method = code == SipMethodCode::Publish ? SipMethodCode::Other : code;
}

// For Basic only the scheme is taken and its parameters are not read. Digest parameters are split
// at commas, and a scheme other than these two leaves the record as it was.
void DecodeSipChallengeValue(std::string_view value, Sip_Challenge& challenge) {
    std::string_view s = DropCrLf(TrimLeft(value));
    if (StartsWithUpper(s, "BASIC ")) {
        challenge.Scheme = "Basic";
        return;
    }
    if (!StartsWithUpper(s, "DIGEST ")) return;
    challenge.Scheme = "Digest";
    // Commas inside quoted values are not protected: a quoted list is cut at its comma.
    s = Trim(s.substr(7));
    while (!s.empty()) {
        const auto comma = s.find(',');
        const std::string_view p = Trim(s.substr(0, comma));
        s = comma == std::string_view::npos ? std::string_view{} : Trim(s.substr(comma + 1));
        const NameValue nv = SplitParam(p);
        // The name only selects the field, so the unquoting and the fallback below are written
        // once for all of them.
        std::string* field = nullptr;
        if (nv.Name == "realm") field = &challenge.Realm;
        else if (nv.Name == "domain") field = &challenge.Domain;
        else if (nv.Name == "nonce") field = &challenge.Nonce;
        else if (nv.Name == "opaque") field = &challenge.Opaque;
        else if (nv.Name == "stale") field = &challenge.Stale;
        else if (nv.Name == "algorithm") field = &challenge.Algorithm;
        else if (nv.Name == "qop") field = &challenge.Qop;
        // A known name with nothing after it joins OtherParams, whereas a quoted empty value such
        // as realm="" still counts as a value and empties the field. Values that go to OtherParams
        // keep their quotes.
        if (field != nullptr && !nv.Value.empty()) {
            *field = Unquoted(nv.Value);
        } else if (!nv.Name.empty()) {
            JoinParam(challenge.OtherParams, nv.Name, nv.Value);
        }
    }
}

// This and DecodeSipH_WWWAuthenticate differ only in the header name they accept; a line with the
// other name is ignored.
void DecodeSipH_ProxyAuthenticate(std::string_view line, Sip_Proxy_Authenticate& challenge) {
    DecodeChallenge(line, "Proxy-Authenticate:", challenge);
}

void DecodeSipH_WWWAuthenticate(std::string_view line, Sip_WWW_Authenticate& challenge) {
    DecodeChallenge(line, "WWW-Authenticate:", challenge);
}

// The Clear functions empty strings in place so that their room serves the next message.
void ClearSipUrl(Sip_URL& url) {
    for (std::string Sip_URL::*field : kUrlTexts) (url.*field).clear();
    // The port is a number and so not part of kUrlTexts; left over, it would be written into the
    // next URL that names no port.
    url.Port = 0;
}

// Kind 0 means that no start line has been recognised. Clearing matters because the decoder may
// give up and leave the values of the previous message standing.
void ClearSipStartLine(Sip_Start_URL& startLine) {
    startLine.Kind = 0;
    startLine.MethodCode = SipMethodCode::Other;
    startLine.Version.clear();
    ClearSipUrl(startLine.RequestUri);
    startLine.StatusCode = 0;
}

void ClearSipContact(Sip_Contact_URL& contact) {
    contact.DisplayName.clear();
    ClearSipUrl(contact.Url);
    contact.Q.clear();
    contact.Action.clear();
    contact.Expires.clear();
    contact.OtherParams.clear();
}
void ClearSipCSeq(Sip_CSeq& cseq) { cseq = Sip_CSeq{}; }
void ClearSipProxyAuthenticate(Sip_Proxy_Authenticate& challenge) { ClearChallenge(challenge); }
void ClearSipWWWAuthenticate(Sip_WWW_Authenticate& challenge) { ClearChallenge(challenge); }

// Blanks and tabs go wherever they stand, between words too, while CR and LF stay.
std::string RemoveSipBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && c != '\t') out += c;
    }
    return out;
}

bool IsDigitString(std::string_view text) { return IsAllDigits(text); }

// The size test refuses a bare suffix with nothing before it. A line end must already be removed,
// since the version has to be the very last text.
bool IsSipRequestLine(std::string_view text) {
    return text.size() > kRequestSuffix.size() && text.ends_with(kRequestSuffix);
}

// Returns the method as it was sent, so an unknown one can still be named where SipMethodCodeOf
// says only Other. Empty means the text is no request line or has no blank after the method.
std::string GetSipRequestMethod(std::string_view text) {
    const std::string_view line = DropCrLf(text);
    if (!IsSipRequestLine(line)) return {};
    const std::string_view request = line.substr(0, line.size() - kRequestSuffix.size());
    const auto blank = request.find(' ');
    if (blank == std::string_view::npos) return {};
    return std::string(request.substr(0, blank));
}

// Returns -1 when the text does not begin as a response or no blank follows the code; "SIP/2.0 180
// Ringing" gives 180.
std::int32_t GetSipStatusCode(std::string_view text) {
    if (!text.starts_with(kResponsePrefix)) return -1;
    const std::string_view rest = text.substr(kResponsePrefix.size());
    const auto blank = rest.find(' ');
    if (blank == std::string_view::npos) return -1;
    return SipStrToInt(Trim(rest.substr(0, blank)));
}

// The views point into the text, so the datagram's buffer must outlive them unchanged. The vector
// is emptied first, and a caller that reuses it also reuses its room.
void SplitSipLineViews(std::string_view text, std::vector<std::string_view>& lines) {
    lines.clear();
    platform::ForEachSipLine(text, [&lines](std::string_view line) { lines.push_back(line); });
}

std::vector<std::string> SplitSipLines(std::string_view text) {
    // One list per thread keeps its room between calls. Its views go stale once the caller's text
    // is gone, which does no harm because each call empties the list before filling it; the
    // returned strings are copies.
    thread_local std::vector<std::string_view> views;
    SplitSipLineViews(text, views);
    return std::vector<std::string>(views.begin(), views.end());
}

}  // namespace orvanta
