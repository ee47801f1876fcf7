#include "orvanta/registration/register_message.h"

#include <exception>

#include "orvanta/runtime/helpers.h"

namespace orvanta {
namespace {

// Whether the line begins with the name. The first letter is compared on its own first:
// every line is tried against most names, and most differ there.
bool StartsWithName(std::string_view line, std::string_view name) {
    return !line.empty() && line.front() == name.front() && line.starts_with(name);
}

// Whether the line begins with one of the two names; `rest` is what follows the name.
bool StartsWithEither(std::string_view line, std::string_view longName, std::string_view compactName,
                      std::string_view& rest) {
    if (StartsWithName(line, longName)) {
        rest = line.substr(longName.size());
        return true;
    }
    if (!compactName.empty() && StartsWithName(line, compactName)) {
        rest = line.substr(compactName.size());
        return true;
    }
    return false;
}

constexpr std::size_t kTransportTokenLength = 11;  // "SIP/2.0/UDP"

}  // namespace

void RegisterMessage::Clear() {
    ClearSipStartLine(StartLine);
    From.Clear();
    To.Clear();
    ClearSipCSeq(CSeq);
    ClearSipContact(Contact);
    Authorization.Clear();
    Expires.Clear();
    ClearSipWWWAuthenticate(Challenge);
    CallId.clear();
    ViaValues.clear();
    HasFrom = HasTo = HasCSeq = HasContact = false;
    ContactValue.clear();
}

bool RegisterMessage::HasTransactionHeaders() const {
    return !ViaValues.empty() && HasFrom && HasTo && !CallId.empty() && HasCSeq;
}

bool RegisterMessage::ContactIsWildcard() const { return HasContact && ContactValue == "*"; }

bool RegisterMessage::Decode(const std::vector<std::string>& lines, const ErrorHandler& onError) {
    const std::vector<std::string_view> views(lines.begin(), lines.end());
    return Decode(std::span<const std::string_view>(views), onError);
}

bool RegisterMessage::Decode(std::span<const std::string_view> lines, const ErrorHandler& onError) {
    Clear();
    if (lines.empty()) return false;
    try {
        DecodeSipStartLine(lines.front(), StartLine);
    } catch (const std::exception& e) {
        onError(e.what());
    }
    if (StartLine.Kind != 1 && StartLine.Kind != 2) return false;

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty()) break;  // the body that may follow is not read
        std::string_view rest;
        try {
            if (StartsWithEither(line, "Via:", "v:", rest)) {
                const std::string_view value = Trim(rest);
                const std::string_view sentBy =
                    Trim(value.size() > kTransportTokenLength ? value.substr(kTransportTokenLength) : "");
                if (!sentBy.empty()) ViaValues.emplace_back(sentBy);
            } else if (StartsWithEither(line, "From:", "f:", rest)) {
                From.Clear();
                HasFrom = false;
                From.Decode(line);
                HasFrom = true;
            } else if (StartsWithEither(line, "To:", "t:", rest)) {
                To.Clear();
                HasTo = false;
                To.Decode(line);
                HasTo = true;
            } else if (StartsWithEither(line, "Call-ID:", "i:", rest)) {
                CallId = Trim(rest);
            } else if (StartsWithName(line, "CSeq:")) {
                ClearSipCSeq(CSeq);
                HasCSeq = false;
                DecodeSipH_CSeq(line, CSeq);
                HasCSeq = CSeq.Number != 0 || CSeq.Method != SipMethodCode::Other;
            } else if (StartsWithEither(line, "Contact:", "m:", rest)) {
                ClearSipContact(Contact);
                HasContact = true;
                ContactValue = Trim(rest);
                if (ContactValue.find('<') == std::string::npos && ContactValue != "*") {
                    // Without angle brackets every parameter after the URI belongs to the
                    // header ("Contact: sip:100@10.0.0.5;expires=0"), not to the URI.
                    const std::size_t semi = ContactValue.find(';');
                    const std::string bracketed =
                        "Contact: <" + ContactValue.substr(0, semi) + ">" +
                        (semi == std::string::npos ? std::string() : ContactValue.substr(semi));
                    DecodeSipH_Contact(bracketed, Contact);
                } else {
                    DecodeSipH_Contact(line, Contact);
                }
            } else if (StartsWithName(line, "Expires:")) {
                Expires.Decode(line);
            } else if (StartsWithName(line, "Authorization:")) {
                Authorization.Clear();
                Authorization.Decode(line);
            } else if (StartsWithName(line, "WWW-Authenticate:")) {
                ClearSipWWWAuthenticate(Challenge);
                DecodeSipH_WWWAuthenticate(line, Challenge);
            }
        } catch (const std::exception& e) {
            onError(e.what());
        }
    }
    return true;
}

}  // namespace orvanta
