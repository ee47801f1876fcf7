// Responses to the server's own requests, and the ACK they need.
#include "sonvira/engine/base/commands.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/sip/sip_agent.h"
#include "sonvira/engine/sip/sip_text.h"

namespace sonvira {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text_find(prefix, text) != 0; }

using platform::SipHeader;
using platform::SipHeaderId;

// The method of the first CSeq header.
std::string_view CSeqMethod(std::string_view headers, std::string& scratch) {
    // For "7 INVITE" this yields "INVITE": the text after the first space, further blanks skipped.
    // The seen flag lets the first CSeq header decide even when it has no space, in which case the
    // result stays empty.
    std::string_view method;
    bool seen = false;
    sip_for_each_header(headers, scratch, [&](const SipHeader& h) {
        if (seen || h.Id != SipHeaderId::CSeq) return;
        seen = true;
        const std::size_t space = h.Value.find(' ');
        if (space == std::string_view::npos) return;
        std::string_view after = h.Value.substr(space + 1);
        while (!after.empty() && after.front() == ' ') after.remove_prefix(1);
        method = token_copy(after);
    });
    return method;
}

}  // namespace

// The result is the length of the ACK built in reply_, or 0 when there is nothing to send.
// Provisional answers are handled first, then failed INVITEs, and last a 200 that carries SDP.
std::size_t SipAgent::OnResponse(int code, std::string_view text) {
    SpeakerRecord* speaker = tables_.DeviceFindByCallId(text);
    // Responses count only from the address the request went to.
    if (speaker == nullptr || !(speaker->SipAddress == source_)) return 0;
    SpeakerCall& call = speaker->Call;
    // A provisional answer only records that the speaker is working on the INVITE; it is not
    // acknowledged.
    if (code == 100 || code == 180 || code == 183) {
        call.InProgress = true;
        return 0;
    }
    // Only an INVITE takes an ACK, so the CSeq method keeps a refused BYE or MESSAGE out.
    // Cancelled is tested as well because SendBye sets InviteAttempts to 0 when it sends CANCEL,
    // and the 487 that ends the INVITE still needs its ACK.
    if (code >= 300 && code <= 699 && (call.InviteAttempts > 0 || call.Cancelled) && CSeqMethod(text, folded_) == "INVITE") {
        return AckFinalError(*speaker, text);
    }
    if (code != 200 || text.find("application/sdp") == std::string_view::npos) return 0;

    fill_local_contact(tables_, *speaker, localAddress_);
    TextWriter out(reply_.data(), reply_.size());
    // The ACK to a 200 goes to the record's Uri when it has one, otherwise to the plain SIP
    // address.
    out.Append("ACK sip:").Append(speaker->Uri.Empty() ? AddressText(speaker->SipAddress) : speaker->Uri.Str());
    out.Append(" SIP/2.0\r\n");
    // The ACK's headers follow the order of the response. From, To and Call-ID are echoed as
    // received so that they match the dialog, while Via, Contact and the CSeq number come from the
    // record.
    const SipHeaderSection section = ForEachHeader(text, [&](const SipHeader& h) {
        switch (h.Id) {
            case SipHeaderId::Via:
                out.Append("Via: SIP/2.0/UDP ").Append(speaker->ViaSentBy.View()).Append(";branch=z9hG4bK-");
                out.Append(speaker->ViaBranch.View()).Append(";rport\r\n");
                break;
            case SipHeaderId::From:
            case SipHeaderId::CallId:
                out.Append(h.Line).Append("\r\n");
                break;
            case SipHeaderId::To:
                // Keeps the speaker's tag, since a later BYE must carry it in its To header to
                // name the same dialog.
                speaker->RemoteTag.Assign(parameter_copy(h.Line, "tag="));
                out.Append(h.Line).Append("\r\n");
                break;
            case SipHeaderId::CSeq:
                out.Format("CSeq: %d ACK\r\n", call.CSeq);
                break;
            case SipHeaderId::ContentLength:
                out.Append("Content-Length: 0\r\n");
                break;
            case SipHeaderId::Contact:
                out.Append("Contact: <sip:").Append(speaker->LocalContact.View()).Append(">\r\n");
                break;
            default:
                break;
        }
    });
    // The body tells where the speaker wants its audio: the "o=" line goes to the address reader,
    // and "m=audio 5004 RTP/AVP 8" is passed on as "5004 RTP/AVP 8", without its first 8
    // characters.
    ForEachBodyLine(section.Body, [&](std::string_view line) {
        if (StartsWith(line, "o=")) {
            tables_.DeviceSdpAddress(line, *speaker);
        } else if (StartsWith(line, "m=audio ")) {
            tables_.DeviceSdpPort(line.substr(8), *speaker);
        }
    });
    out.Append("\r\n");
    if (call.Cancelled) {
        // The call was stopped while its INVITE was on the way: end it at once.
        call.Cancelled = false;
        tables_.PostToSender(kSendBye, speaker->Index);
    }
    // An ACK cut short by the buffer counts as none.
    return out.Overflowed() ? 0 : out.Size();
}

std::size_t SipAgent::AckFinalError(SpeakerRecord& speaker, std::string_view text) {
    // The INVITE failed: acknowledge it (or the speaker repeats its answer), and let the
    // next attempt start a new dialog rather than repeat this one.
    SpeakerCall& call = speaker.Call;
    // At 0 attempts the next SendInvite draws a new tag, branch and Call-ID. The ACK below still
    // uses the old branch, which stays in the record until then.
    call.InviteAttempts = 0;
    call.InProgress = false;
    call.Cancelled = false;
    fill_local_contact(tables_, speaker, localAddress_);
    TextWriter out(reply_.data(), reply_.size());
    // The ACK of a failed INVITE belongs to the INVITE's own transaction, so it repeats that
    // request's URI and not the record's Uri as the ACK to a 200 does.
    out.Append("ACK sip:").Append(speaker_request_uri(speaker)).Append(" SIP/2.0\r\n");
    // One Via with the INVITE's branch is written even if the response lists several; the speaker
    // matches the ACK to its INVITE by that branch.
    bool firstVia = true;
    ForEachHeader(text, [&](const SipHeader& h) {
        if (h.Id == SipHeaderId::Via && firstVia) {
            firstVia = false;
            out.Append("Via: SIP/2.0/UDP ").Append(speaker.ViaSentBy.View()).Append(";branch=z9hG4bK-");
            out.Append(speaker.ViaBranch.View()).Append(";rport\r\n");
        } else if (h.Id == SipHeaderId::From || h.Id == SipHeaderId::To || h.Id == SipHeaderId::CallId) {
            // The To line is echoed with the tag the speaker put in it, but that tag is not
            // stored, as no dialog comes out of a failed INVITE.
            out.Append(h.Line).Append("\r\n");
        } else if (h.Id == SipHeaderId::CSeq) {
            out.Format("CSeq: %d ACK\r\n", call.CSeq);
        }
    });
    out.Append("Content-Length: 0\r\n\r\n");
    return out.Overflowed() ? 0 : out.Size();
}

}  // namespace sonvira
