/*
 * Fills one set of fields from a received SIP datagram and can be used again for the next one.
 * Decode clears the old values, reads the start line and stops there if it is not SIP; otherwise
 * it passes each header to DecodeHeader and then copies the body lines. The start line has to come
 * first because DecodeRecordRoute picks its order by it. One header that fails costs only that
 * header, whereas a broken header section empties everything, so callers must look at the returned
 * outcome before they use the fields.
 */
#include "orvanta/seat/sip_message_fields.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "orvanta/runtime/helpers.h"

namespace orvanta {

// The last line gets its CR LF too, so the text can be longer than the received body if that ended
// without one. No lines give an empty text.
std::string SipMessageFields::BodyText() const {
    std::string text;
    for (const std::string& line : BodyLines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// Via and Record-Route values accumulate across headers, so without this reset a datagram would
// inherit those of the one before. A field added to the struct has to be reset here as well.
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

// A header may hold several routes separated by commas, and the header itself may be repeated.
// Routes a, b in one header and c in the next are stored as a, b, c for an INVITE; otherwise each
// is put in front of the earlier ones, which gives c, b, a.
void SipMessageFields::DecodeRecordRoute(std::string_view value) {
    std::string_view routes = Trim(value);
    const bool invite = StartLine.MethodCode == SipMethodCode::Invite && StartLine.Kind == 1;
    while (!routes.empty()) {
        const std::size_t comma = routes.find(',');
        std::string_view entry = Trim(routes.substr(0, comma));
        routes = comma == std::string_view::npos ? std::string_view() : routes.substr(comma + 1);
        // The brackets come off because RouteRequest writes its own around each entry.
        if (!entry.empty() && entry.front() == '<') entry.remove_prefix(1);
        if (!entry.empty() && entry.back() == '>') entry.remove_suffix(1);
        if (invite) {
            RecordRouteLines.emplace_back(entry);
        } else {
            RecordRouteLines.insert(RecordRouteLines.begin(), std::string(entry));
        }
    }
}

void SipMessageFields::DecodeHeader(const SipHeader& header) {
    switch (header.Id) {
        case SipHeaderId::Via:
            // Each new value goes in front: Via A followed by Via B gives B, then A. ViaEcho walks
            // the lines backwards to restore the order of the datagram.
            ViaText = std::string(SipViaSentBy(header.Value)) + "\r\n" + ViaText;
            break;
        case SipHeaderId::RecordRoute:
            DecodeRecordRoute(header.Value);
            break;
        case SipHeaderId::From:
            FromHeader.Decode(header.Line);
            break;
        case SipHeaderId::To:
            ToHeader.Decode(header.Line);
            break;
        case SipHeaderId::CallId:
            // Plain assignment, here and for the other text fields: a repeated header replaces the
            // earlier value.
            MessageCallId = Trim(header.Value);
            break;
        case SipHeaderId::ReferTo:
            ReferTo = Trim(header.Value);
            break;
        case SipHeaderId::ReferredBy:
            ReferredBy = Trim(header.Value);
            break;
        case SipHeaderId::CSeq:
            DecodeSipCSeqValue(header.Value, CSeq);
            break;
        case SipHeaderId::Contact:
            DecodeSipContactValue(header.Value, Contact);
            break;
        case SipHeaderId::ProxyAuthenticate:
            DecodeSipChallengeValue(header.Value, ProxyAuthenticate);
            break;
        case SipHeaderId::RemotePartyId:
            // The header can describe other parties too; skipping those keeps them from replacing
            // the caller's identity.
            if (header.Value.find("party=calling") != std::string_view::npos) RemotePartyId.Decode(header.Line);
            break;
        case SipHeaderId::UserAgent: {
            // Everything after the colon, blanks included.
            const std::string_view rest = header.Line.substr(header.Line.find(':') + 1);
            UserAgent.assign(rest);
            // Lower case lets later comparisons ignore the sender's spelling; "User-Agent: Foo" is
            // kept as " foo". The unsigned char parameter matters, since std::tolower is undefined
            // for negative char values.
            std::transform(UserAgent.begin(), UserAgent.end(), UserAgent.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            break;
        }
        case SipHeaderId::Expires:
            ExpiresHeader.Decode(header.Line);
            break;
        case SipHeaderId::ContentType:
            ContentType = Trim(header.Value);
            break;
        case SipHeaderId::Authorization:
            AuthorizationHeader.Decode(header.Line);
            break;
        case SipHeaderId::ProxyAuthorization:
            ProxyAuthorizationHeader.Decode(header.Line);
            break;
        default:
            break;
    }
}

SipReadResult SipMessageFields::Decode(std::string_view datagram,
                                       const std::function<void(const std::string&)>& onError) {
    Clear();
    try {
        DecodeSipStartLine(Reader.Begin(datagram), StartLine);
    } catch (const std::exception& e) {
        onError(e.what());
    }
    // Tested after the catch, so a start line that threw and left Kind at 0 also ends as NotSip.
    if (StartLine.Kind == 0) return {SipReadResult::Outcome::NotSip};
    const SipReadResult read = Reader.ReadHeaders([this, &onError](const SipHeader& header) {
        // Catching inside the callback lets the reader go on with the next header after one that
        // fails to decode.
        try {
            DecodeHeader(header);
        } catch (const std::exception& e) {
            onError(e.what());
        }
    });
    if (!read.Ok()) {
        // Nothing of a message that cannot be read whole is acted on.
        onError(read.Text());
        // Headers in front of the broken one have been stored by now, along with the start line;
        // this drops them too.
        Clear();
        return read;
    }
    // The lines are copied into strings, so they stay valid after the datagram's buffer is reused.
    platform::ForEachSipLine(Reader.Body(), [this](std::string_view line) { BodyLines.emplace_back(line); });
    return read;
}

}  // namespace orvanta
