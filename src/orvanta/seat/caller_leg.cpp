// The caller leg: calls into the system (dial-in through the PBX, peer hosts, ATA
// extensions). Until the caller side is built, a seat that is handed an INVITE refuses
// it with 480 and frees itself, so no call holds a seat.
#include <exception>

#include "orvanta/seat/call_session.h"
#include "orvanta/seat/sip_texts.h"

namespace orvanta {

void CallSession::DecodeSipMessageFromCaller(const std::string& remoteIp, std::int32_t remotePort) {
    Message.Decode(MessageLines, [this](const std::string& error) {
        ReportErrorText("CallSession::DecodeSipMessageFromCaller", __LINE__, error);
    });
    if (Message.StartLine.Kind == 1 && Message.StartLine.MethodCode == SipMethodCode::Invite &&
        GetCallerState() == SipUaState::INCOMING) {
        std::string text = "SIP/2.0 480 Temporarily Unavailable\r\n";
        text += ViaEcho(Message.ViaText, remoteIp, remotePort);
        text += Message.FromHeader.GetHeaderText() + "\r\n";
        text += Message.ToHeader.GetHeaderText() + ";tag=" + CallerDialog.GetLocalTag() + "\r\n";
        text += "Call-ID: " + Message.MessageCallId + "\r\n";
        text += "CSeq: " + std::to_string(Message.CSeq.Number) + " INVITE\r\nContent-Length: 0\r\n\r\n";
        SendEventIp(remoteIp, "Send SIP:" + FirstLineOf(text));
        if (Wiring.Host != nullptr) Wiring.Host->SendSip(remoteIp, text, remotePort);
    }
    if (GetCallerState() == SipUaState::INCOMING) ClearRuntimeDataForCaller();
}

void CallSession::Send180ToCaller() {}
void CallSession::Send200ForInviteToCaller() {}
void CallSession::SendErrorForInviteToCaller(std::int32_t, const std::string&) {}
void CallSession::SendByeToCaller() {}
void CallSession::SendCancelToCaller() {}
void CallSession::Send487ForInviteToCaller() {}
void CallSession::ProcessCallerWavePlayDone() {}
void CallSession::ProcessCallerReceivedToneEvent(const std::string&) {}
void CallSession::ProcessReceivedDigitalTimerDone(const std::string&) {}
void CallSession::ProcessCallerAckMissing() {}

}  // namespace orvanta
