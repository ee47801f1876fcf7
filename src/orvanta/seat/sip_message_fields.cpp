#include "orvanta/seat/sip_message_fields.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "orvanta/runtime/helpers.h"

namespace orvanta {
namespace {

// True when `line` starts with `name` (exactly); `rest` is the text after it.
bool Starts(std::string_view line, std::string_view name, std::string_view& rest) {
    if (line.substr(0, name.size()) != name) return false;
    rest = line.substr(name.size());
    return true;
}

bool StartsEither(std::string_view line, std::string_view name, std::string_view compact, std::string_view& rest) {
    return Starts(line, name, rest) || Starts(line, compact, rest);
}

}  // namespace

std::string SipMessageFields::BodyText() const {
    std::string text;
    for (const std::string& line : BodyLines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

void SipMessageFields::Clear() {
    UserAgent.clear();
    MessageCallId.clear();
    ContentType.clear();
    ReferTo.clear();
    ReferredBy.clear();
    ViaText.clear();
    ClearSipStartLine(StartLine);
    RecordRouteLines.clear();
    FromHeader.Clear();
    ToHeader.Clear();
    AuthorizationHeader.Clear();
    ProxyAuthorizationHeader.Clear();
    ExpiresHeader.Clear();
    RemotePartyId.Clear();
    ClearSipCSeq(CSeq);
    ClearSipContact(Contact);
    ClearSipProxyAuthenticate(ProxyAuthenticate);
    BodyLines.clear();
}

void SipMessageFields::Decode(std::vector<std::string>& lines,
                              const std::function<void(const std::string&)>& onError) {
    Clear();
    if (lines.empty()) return;
    try {
        DecodeSipStartLine(lines.front(), StartLine);
    } catch (const std::exception& e) {
        onError(e.what());
    }
    if (StartLine.Kind == 0) {
        lines.clear();
        return;
    }
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        if (line.empty()) {
            BodyLines.assign(lines.begin() + static_cast<std::ptrdiff_t>(n) + 1, lines.end());
            break;
        }
        try {
            std::string_view rest;
            if (StartsEither(line, "Via:", "v:", rest)) {
                std::string_view value = Trim(rest);
                value = Trim(value.substr(std::min<std::size_t>(11, value.size())));
                ViaText = std::string(value) + "\r\n" + ViaText;
            } else if (Starts(line, "Record-Route:", rest)) {
                std::string_view routes = Trim(rest);
                while (!routes.empty()) {
                    const std::size_t comma = routes.find(',');
                    std::string_view entry = Trim(routes.substr(0, comma));
                    routes = comma == std::string_view::npos ? std::string_view() : routes.substr(comma + 1);
                    if (!entry.empty() && entry.front() == '<') entry.remove_prefix(1);
                    if (!entry.empty() && entry.back() == '>') entry.remove_suffix(1);
                    if (StartLine.MethodCode == SipMethodCode::Invite && StartLine.Kind == 1) {
                        RecordRouteLines.emplace_back(entry);
                    } else {
                        RecordRouteLines.insert(RecordRouteLines.begin(), std::string(entry));
                    }
                }
            } else if (StartsEither(line, "From:", "f:", rest)) {
                FromHeader.Decode(line);
            } else if (StartsEither(line, "To:", "t:", rest)) {
                ToHeader.Decode(line);
            } else if (StartsEither(line, "Call-ID:", "i:", rest)) {
                MessageCallId = Trim(rest);
            } else if (StartsEither(line, "Refer-To:", "r:", rest)) {
                ReferTo = Trim(rest);
            } else if (StartsEither(line, "Referred-By:", "b:", rest)) {
                ReferredBy = Trim(rest);
            } else if (Starts(line, "CSeq:", rest)) {
                DecodeSipH_CSeq(line, CSeq);
            } else if (StartsEither(line, "Contact:", "m:", rest)) {
                DecodeSipH_Contact(line, Contact);
            } else if (Starts(line, "Proxy-Authenticate:", rest)) {
                DecodeSipH_ProxyAuthenticate(line, ProxyAuthenticate);
            } else if (Starts(line, "Remote-Party-ID:", rest)) {
                if (line.find("party=calling") != std::string_view::npos) RemotePartyId.Decode(line);
            } else if (Starts(line, "User-Agent:", rest)) {
                UserAgent.assign(rest);
                std::transform(UserAgent.begin(), UserAgent.end(), UserAgent.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            } else if (Starts(line, "Expires:", rest)) {
                ExpiresHeader.Decode(line);
            } else if (Starts(line, "Content-Type:", rest)) {
                ContentType = Trim(rest);
            } else if (Starts(line, "Authorization:", rest)) {
                AuthorizationHeader.Decode(line);
            } else if (Starts(line, "Proxy-Authorization:", rest)) {
                ProxyAuthorizationHeader.Decode(line);
            }
        } catch (const std::exception& e) {
            onError(e.what());
        }
    }
    lines.clear();
}

}  // namespace orvanta
