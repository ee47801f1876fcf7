// What a seat sends its stations: the INVITE with its SDP offer, CANCEL, the three ACKs,
// BYE, the 200 to a station's BYE and the volume MESSAGE. Each builds the text from the
// leg's dialog record, writes one event line and hands the text to the console's send;
// the callers decide states, CSeq numbers, branches and timers.
#include <exception>

#include "orvanta/media/audio_information.h"
#include "orvanta/runtime/helpers.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/sip_texts.h"

namespace orvanta {

void CallSession::SendToLeg(std::int32_t leg, const std::string& text) {
    SipUaDialogState& dialog = Leg(leg).Dialog;
    const std::string ip = dialog.GetRemoteSipIp();
    SendEventIp(leg, ip, "Send SIP:" + FirstLineOf(text));
    if (Wiring.Host != nullptr) Wiring.Host->SendSip(ip, text, dialog.GetRemoteSipPort());
}

void CallSession::SendInviteToCalled(std::int32_t leg) {
    try {
        SipUaDialogState& dialog = Leg(leg).Dialog;
        const std::string localIp = dialog.GetLocalIp();
        OutgoingSdp.Clear();
        OutgoingSdp.MediaPort = CalledMediaPort(leg);
        OutgoingSdp.OriginAddress = localIp;
        OutgoingSdp.ConnectionAddress = localIp;
        if (Wiring.AudioInfo != nullptr) {
            OutgoingSdp.PCMU = Wiring.AudioInfo->GetPCMU();
            OutgoingSdp.PCMA = Wiring.AudioInfo->GetPCMA();
            OutgoingSdp.G729 = Wiring.AudioInfo->GetG729();
            OutgoingSdp.G723 = Wiring.AudioInfo->GetG723();
            OutgoingSdp.TelephoneEvent = Wiring.AudioInfo->GetTelephoneEvent();
            OutgoingSdp.TelephoneEventPayloadType = Wiring.AudioInfo->GetTelephoneEventPayloadType();
        }
        OutgoingSdp.EncodeSdp();
        const std::string remoteUri = dialog.GetRemoteUri();
        const std::string localUri = dialog.GetLocalUri();
        std::string text;
        text += "INVITE " + RemoveAngleChars(TrimLeft(remoteUri)) + " SIP/2.0\r\n";
        text += "From:" + localUri + ";tag=" + dialog.GetLocalTag() + "\r\n";
        text += "To:" + remoteUri + "\r\n";
        text += "Contact:" + localUri + "\r\n";
        text += "CSeq: " + std::to_string(dialog.GetLocalCSeq()) + " INVITE\r\n";
        text += "Via: SIP/2.0/UDP " + localIp + ":" + std::to_string(dialog.GetLocalPort()) +
                ";branch=" + dialog.GetBranch() + "\r\n";
        text += "Call-ID: " + dialog.GetCallId() + "\r\n";
        text += "Call-Info: <sip:" + localIp + ">;answer-after=0\r\n";
        text += "Max-Forwards: 32\r\n";
        text += "Allow: INVITE, OPTIONS, ACK, BYE, CANCEL, INFO, REFER, NOTIFY, UPDATE\r\n";
        text += "Supported: replaces\r\n";
        text += "Content-Type: application/sdp\r\n";
        text += "Content-Length: " + std::to_string(OutgoingSdp.Body.size()) + "\r\n\r\n";
        text += OutgoingSdp.Body;
        SendToLeg(leg, text);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendInviteToCalled", __LINE__, e.what());
    }
}

void CallSession::SendCancelToCalled(std::int32_t leg) {
    try {
        SipUaDialogState& dialog = Leg(leg).Dialog;
        std::string text;
        text += "CANCEL " + StripAngleBrackets(TrimLeft(dialog.GetRemoteUri())) + " SIP/2.0\r\n";
        text += "From:" + dialog.GetLocalUri() + ";tag=" + dialog.GetLocalTag() + "\r\n";
        text += "To:" + dialog.GetRemoteUri() + "\r\n";
        text += "Call-ID: " + dialog.GetCallId() + "\r\n";
        text += "Max-Forwards: 32\r\n";
        text += "CSeq: " + std::to_string(dialog.GetLocalCSeq()) + " CANCEL\r\n";
        text += LegVia(dialog) + "Content-Length: 0\r\n\r\n";
        SendToLeg(leg, text);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendCancelToCalled", __LINE__, e.what());
    }
}

void CallSession::SendAckFor200ToCalled(std::int32_t leg) {
    try {
        SipUaDialogState& dialog = Leg(leg).Dialog;
        const RoutedRequest route = RouteRequest(dialog);
        std::string text = "ACK " + route.RequestUri + " SIP/2.0\r\n";
        text += route.RouteLines;
        text += "From:" + dialog.GetLocalUri() + ";tag=" + dialog.GetLocalTag() + "\r\n";
        text += "To:" + dialog.GetRemoteUri() + "\r\n";
        text += "Call-ID: " + dialog.GetCallId() + "\r\n";
        text += "CSeq: " + std::to_string(dialog.GetLocalCSeq()) + " ACK\r\n";
        text += LegVia(dialog) + "Max-Forwards: 32\r\nContent-Length: 0\r\n\r\n";
        SendToLeg(leg, text);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendAckFor200ToCalled", __LINE__, e.what());
    }
}

namespace {

// The ACK of a non-2xx final answer: same branch and CSeq number as the INVITE, sent to
// the URI the INVITE named.
std::string NonSuccessAck(const SipUaDialogState& dialog, const std::string& to) {
    std::string text = "ACK " + UriOfRemote(dialog.GetRemoteUri()) + " SIP/2.0\r\n";
    text += "From:" + dialog.GetLocalUri() + ";tag=" + dialog.GetLocalTag() + "\r\n";
    text += "To:" + to + "\r\n";
    text += "CSeq: " + std::to_string(dialog.GetLocalCSeq()) + " ACK\r\n";
    text += LegVia(dialog) + "Max-Forwards: 32\r\n";
    text += "Call-ID: " + dialog.GetCallId() + "\r\nContent-Length: 0\r\n\r\n";
    return text;
}

}  // namespace

void CallSession::SendAckFor487ToCalled(std::int32_t leg) {
    try {
        const SipUaDialogState& dialog = Leg(leg).Dialog;
        SendToLeg(leg, NonSuccessAck(dialog, dialog.GetRemoteUri()));
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendAckFor487ToCalled", __LINE__, e.what());
    }
}

void CallSession::SendAckForErrorToCalled(std::int32_t leg) {
    try {
        const SipUaDialogState& dialog = Leg(leg).Dialog;
        // The ACK carries the To tag of the answer it acknowledges, or the station cannot
        // match it and repeats its answer until its own timer gives up.
        std::string to = dialog.GetRemoteUri();
        const std::string tag = dialog.GetRemoteTag();
        if (!tag.empty() && to.find(";tag=") == std::string::npos) to += ";tag=" + tag;
        SendToLeg(leg, NonSuccessAck(dialog, to));
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendAckForErrorToCalled", __LINE__, e.what());
    }
}

void CallSession::SendByeToCalled(std::int32_t leg) {
    try {
        const SipUaDialogState& dialog = Leg(leg).Dialog;
        const RoutedRequest route = RouteRequest(dialog);
        std::string text = "BYE " + route.RequestUri + " SIP/2.0\r\n";
        text += route.RouteLines;
        text += "From:" + dialog.GetLocalUri() + ";tag=" + dialog.GetLocalTag() + "\r\n";
        text += "To:" + dialog.GetRemoteUri() + "\r\n";
        text += "Call-ID: " + dialog.GetCallId() + "\r\n";
        text += "CSeq: " + std::to_string(dialog.GetLocalCSeq()) + " BYE\r\n";
        text += LegVia(dialog) + "Max-Forwards: 32\r\nContent-Length: 0\r\n\r\n";
        SendToLeg(leg, text);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendByeToCalled", __LINE__, e.what());
    }
}

void CallSession::Send200ForByeToCalled(const std::string& viaText, std::int32_t leg) {
    try {
        const SipUaDialogState& dialog = Leg(leg).Dialog;
        std::string text = "SIP/2.0 200 OK\r\n";
        text += ViaEcho(viaText, dialog.GetRemoteSipIp(), dialog.GetRemoteSipPort());
        text += "From:" + dialog.GetRemoteUri() + "\r\n";
        text += "To:" + dialog.GetLocalUri() + ";tag=" + dialog.GetLocalTag() + "\r\n";
        text += "CSeq: " + std::to_string(dialog.GetRemoteCSeq()) + " BYE\r\n";
        text += "Call-ID: " + dialog.GetCallId() + "\r\nContent-Length: 0\r\n\r\n";
        SendToLeg(leg, text);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::Send200ForByeToCalled", __LINE__, e.what());
    }
}

void CallSession::SetVolumeMessageToCalled(std::int32_t leg, std::int32_t volume) {
    try {
        const SipUaDialogState& dialog = Leg(leg).Dialog;
        const std::string body = "Volume=" + std::to_string(volume);
        const std::string localUri = dialog.GetLocalUri();
        const std::string remoteUri = dialog.GetRemoteUri();
        std::string text = "MESSAGE " + RemoveAngleChars(TrimLeft(remoteUri)) + " SIP/2.0\r\n";
        text += "From:" + localUri + ";tag=" + dialog.GetLocalTag() + "\r\n";
        text += "To:" + remoteUri + "\r\n";
        text += "Contact:" + localUri + "\r\n";
        text += "CSeq: " + std::to_string(dialog.GetLocalCSeq()) + " MESSAGE\r\n";
        text += LegVia(dialog);
        text += "Call-ID: " + dialog.GetCallId() + "\r\n";
        text += "Max-Forwards: 32\r\nContent-Type: text/plain\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        SendToLeg(leg, text);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SetVolumeMessageToCalled", __LINE__, e.what());
    }
}

}  // namespace orvanta
