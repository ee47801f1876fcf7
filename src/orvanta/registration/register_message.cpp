/*
 * Turns one SIP datagram into the fields of a reusable message object. Decode wipes the previous
 * result, reads the start line, and goes on to the headers only for a request or a status line.
 * Each header is dispatched by its id, and the Has flags record what arrived, which
 * HasTransactionHeaders and ContactIsWildcard then query. Errors go to the caller's handler.
 */
#include "orvanta/registration/register_message.h"

#include <exception>

#include "orvanta/runtime/helpers.h"

namespace orvanta {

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

// Call-ID has no flag of its own: its value is stored trimmed, so a blank one counts as missing.
bool RegisterMessage::HasTransactionHeaders() const {
    return !ViaValues.empty() && HasFrom && HasTo && !CallId.empty() && HasCSeq;
}

bool RegisterMessage::ContactIsWildcard() const { return HasContact && ContactValue == "*"; }

SipReadResult RegisterMessage::Decode(std::string_view datagram, const ErrorHandler& onError) {
    // Must come first: ViaValues may still hold views into the previous datagram.
    Clear();
    try {
        DecodeSipStartLine(Reader.Begin(datagram), StartLine);
    } catch (const std::exception& e) {
        onError(e.what());
    }
    if (StartLine.Kind != 1 && StartLine.Kind != 2) return {SipReadResult::Outcome::NotSip};

    const SipReadResult read = Reader.ReadHeaders([this, &onError](const SipHeader& header) {
        try {
            switch (header.Id) {
                case SipHeaderId::Via:
                    // A Via that yields no sent-by text is dropped, so a message with only such
                    // Vias fails HasTransactionHeaders.
                    if (const std::string_view sentBy = SipViaSentBy(header.Value); !sentBy.empty()) {
                        ViaValues.push_back(sentBy);
                    }
                    break;
                case SipHeaderId::From:
                    From.Clear();
                    // Lowered before decoding, so a repeated From that throws leaves the flag
                    // false instead of keeping the earlier header's true.
                    HasFrom = false;
                    From.Decode(header.Line);
                    HasFrom = true;
                    break;
                case SipHeaderId::To:
                    To.Clear();
                    HasTo = false;
                    To.Decode(header.Line);
                    HasTo = true;
                    break;
                case SipHeaderId::CallId:
                    CallId = Trim(header.Value);
                    break;
                case SipHeaderId::CSeq:
                    ClearSipCSeq(CSeq);
                    HasCSeq = false;
                    DecodeSipCSeqValue(header.Value, CSeq);
                    // Number 0 with a recognised method still counts as present; only 0 together
                    // with Other is taken as unreadable.
                    HasCSeq = CSeq.Number != 0 || CSeq.Method != SipMethodCode::Other;
                    break;
                case SipHeaderId::Contact:
                    ClearSipContact(Contact);
                    // Raised before decoding, unlike From and To: a Contact that fails to decode
                    // still counts as present.
                    HasContact = true;
                    ContactValue = Trim(header.Value);
                    if (ContactValue != "*") DecodeSipContactValue(header.Value, Contact);
                    break;
                case SipHeaderId::Expires:
                    Expires.Decode(header.Line);
                    break;
                case SipHeaderId::Authorization:
                    Authorization.Clear();
                    Authorization.Decode(header.Line);
                    break;
                case SipHeaderId::WwwAuthenticate:
                    ClearSipWWWAuthenticate(Challenge);
                    DecodeSipChallengeValue(header.Value, Challenge);
                    break;
                default:
                    break;
            }
        } catch (const std::exception& e) {
            // Caught inside the callback, so the exception never unwinds through ReadHeaders and
            // the following headers are still read.
            onError(e.what());
        }
    });
    if (!read.Ok()) {
        // Nothing of a message that cannot be read whole is used.
        onError(read.Text());
        Clear();
    }
    return read;
}

}  // namespace orvanta
