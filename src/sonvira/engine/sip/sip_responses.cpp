// Responses to the server's own requests, and the ACK they need.
#include "sonvira/engine/base/commands.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/sip/sip_agent.h"
#include "sonvira/engine/sip/sip_text.h"

namespace sonvira {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text_find(prefix, text) != 0; }

// The method of the "CSeq: " line.
std::string_view CSeqMethod(std::string_view text) {
    std::string_view method;
    ForEachHeaderLine(text, [&](std::string_view line) {
        if (!method.empty() || !StartsWith(line, "CSeq: ")) return;
        const std::size_t space = line.find(' ', 6);
        if (space != std::string_view::npos) method = token_copy(line.substr(space + 1));
    });
    return method;
}

}  // namespace

std::size_t SipAgent::OnResponse(int code, std::string_view text) {
    SpeakerRecord* speaker = tables_.DeviceFindByCallId(text);
    // Responses count only from the address the request went to.
    if (speaker == nullptr || !(speaker->SipAddress == source_)) return 0;
    SpeakerCall& call = speaker->Call;
    if (code == 100 || code == 180 || code == 183) {
        call.InProgress = true;
        return 0;
    }
    if (code >= 300 && code <= 699 && (call.InviteAttempts > 0 || call.Cancelled) && CSeqMethod(text) == "INVITE") {
        return AckFinalError(*speaker, text);
    }
    if (code != 200 || text.find("application/sdp") == std::string_view::npos) return 0;

    fill_local_contact(tables_, *speaker, localAddress_);
    TextWriter out(reply_.data(), reply_.size());
    out.Append("ACK sip:").Append(speaker->Uri.Empty() ? AddressText(speaker->SipAddress) : speaker->Uri.Str());
    out.Append(" SIP/2.0\r\n");
    ForEachHeaderLine(text, [&](std::string_view line) {
        if (StartsWith(line, "Via: ")) {
            out.Append("Via: SIP/2.0/UDP ").Append(speaker->ViaSentBy.View()).Append(";branch=z9hG4bK-");
            out.Append(speaker->ViaBranch.View()).Append(";rport\r\n");
        } else if (StartsWith(line, "From: ") || StartsWith(line, "Call-ID: ")) {
            out.Append(line).Append("\r\n");
        } else if (StartsWith(line, "To: ")) {
            speaker->RemoteTag.Assign(parameter_copy(line, "tag="));
            out.Append(line).Append("\r\n");
        } else if (StartsWith(line, "CSeq: ")) {
            out.Format("CSeq: %d ACK\r\n", call.CSeq);
        } else if (StartsWith(line, "Content-Length: ")) {
            out.Append("Content-Length: 0\r\n");
        } else if (StartsWith(line, "Contact: ")) {
            out.Append("Contact: <sip:").Append(speaker->LocalContact.View()).Append(">\r\n");
        } else if (StartsWith(line, "o=")) {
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
    return out.Overflowed() ? 0 : out.Size();
}

std::size_t SipAgent::AckFinalError(SpeakerRecord& speaker, std::string_view text) {
    // The INVITE failed: acknowledge it (or the speaker repeats its answer), and let the
    // next attempt start a new dialog rather than repeat this one.
    SpeakerCall& call = speaker.Call;
    call.InviteAttempts = 0;
    call.InProgress = false;
    call.Cancelled = false;
    fill_local_contact(tables_, speaker, localAddress_);
    TextWriter out(reply_.data(), reply_.size());
    out.Append("ACK sip:").Append(speaker_request_uri(speaker)).Append(" SIP/2.0\r\n");
    bool firstVia = true;
    ForEachHeaderLine(text, [&](std::string_view line) {
        if (StartsWith(line, "Via: ") && firstVia) {
            firstVia = false;
            out.Append("Via: SIP/2.0/UDP ").Append(speaker.ViaSentBy.View()).Append(";branch=z9hG4bK-");
            out.Append(speaker.ViaBranch.View()).Append(";rport\r\n");
        } else if (StartsWith(line, "From: ") || StartsWith(line, "To: ") || StartsWith(line, "Call-ID: ")) {
            out.Append(line).Append("\r\n");
        } else if (StartsWith(line, "CSeq: ")) {
            out.Format("CSeq: %d ACK\r\n", call.CSeq);
        }
    });
    out.Append("Content-Length: 0\r\n\r\n");
    return out.Overflowed() ? 0 : out.Size();
}

}  // namespace sonvira
