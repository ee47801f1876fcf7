// What a seat sends its stations: the INVITE with its SDP offer, CANCEL, the three ACKs,
// BYE, the 200 to a station's BYE and the volume MESSAGE. The leg builds each text from
// its dialog record; here it gets its event line and goes to the console's send; the
// callers decide states, CSeq numbers, branches and timers.
#include <exception>

#include "orvanta/media/audio_information.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/sip_texts.h"

namespace orvanta {

// Last step of the senders below. Address and port are read from the leg's dialog at the moment of
// sending, so the dialog must be filled by then. The event line comes first and does not depend on
// the host: with no host wired the event is still recorded, but nothing is sent.
void CallSession::SendToLeg(std::int32_t leg, const std::string& text) {
    SipUaDialogState& dialog = Leg(leg).Dialog;
    const std::string ip = dialog.GetRemoteSipIp();
    SendEventIp(leg, ip, "Send SIP:" + FirstLineOf(text));
    if (Wiring.Host != nullptr) Wiring.Host->SendSip(ip, text, dialog.GetRemoteSipPort());
}

// Failures in building or sending are reported and stop here, as in the other senders of this
// file, so a normal return does not prove that the INVITE went out.
void CallSession::SendInviteToCalled(std::int32_t leg) {
    try {
        const std::string localIp = Leg(leg).Dialog.GetLocalIp();
        // OutgoingSdp belongs to the whole seat and CallerSdpAnswer fills it too. Without Clear, a
        // codec flag set for an earlier answer could show up in this offer.
        OutgoingSdp.Clear();
        OutgoingSdp.MediaPort = CalledMediaPort(leg);
        OutgoingSdp.OriginAddress = localIp;
        OutgoingSdp.ConnectionAddress = localIp;
        // The offer lists what the audio settings enable, not one chosen codec. Without audio
        // settings the codec and telephone-event fields stay as Clear left them.
        if (Wiring.AudioInfo != nullptr) {
            OutgoingSdp.PCMU = Wiring.AudioInfo->GetPCMU();
            OutgoingSdp.PCMA = Wiring.AudioInfo->GetPCMA();
            OutgoingSdp.G729 = Wiring.AudioInfo->GetG729();
            OutgoingSdp.G723 = Wiring.AudioInfo->GetG723();
            OutgoingSdp.TelephoneEvent = Wiring.AudioInfo->GetTelephoneEvent();
            OutgoingSdp.TelephoneEventPayloadType = Wiring.AudioInfo->GetTelephoneEventPayloadType();
        }
        // Encoding has to follow the last field assignment, because the INVITE takes the encoded
        // Body and not the fields.
        OutgoingSdp.EncodeSdp();
        SendToLeg(leg, Leg(leg).InviteText(OutgoingSdp.Body));
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendInviteToCalled", __LINE__, e.what());
    }
}

void CallSession::SendCancelToCalled(std::int32_t leg) {
    try {
        SendToLeg(leg, Leg(leg).CancelText());
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendCancelToCalled", __LINE__, e.what());
    }
}

// In SIP the ACK to a 200 is a transaction of its own, while the ACK to a failure belongs to the
// INVITE's transaction. That is why the 200 has a separate text from the 487 and error ACKs below.
void CallSession::SendAckFor200ToCalled(std::int32_t leg) {
    try {
        SendToLeg(leg, Leg(leg).AckFor200Text());
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendAckFor200ToCalled", __LINE__, e.what());
    }
}

void CallSession::SendAckFor487ToCalled(std::int32_t leg) {
    try {
        SendToLeg(leg, Leg(leg).AckFor487Text());
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendAckFor487ToCalled", __LINE__, e.what());
    }
}

void CallSession::SendAckForErrorToCalled(std::int32_t leg) {
    try {
        SendToLeg(leg, Leg(leg).AckForErrorText());
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendAckForErrorToCalled", __LINE__, e.what());
    }
}

void CallSession::SendByeToCalled(std::int32_t leg) {
    try {
        SendToLeg(leg, Leg(leg).ByeText());
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendByeToCalled", __LINE__, e.what());
    }
}

// viaText has to come from the BYE being answered, since the station matches the response to its
// request by the Via.
void CallSession::Send200ForByeToCalled(const std::string& viaText, std::int32_t leg) {
    try {
        SendToLeg(leg, Leg(leg).OkForByeText(viaText));
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::Send200ForByeToCalled", __LINE__, e.what());
    }
}

// The volume is handed to the leg's text as given; no range is applied here.
void CallSession::SetVolumeMessageToCalled(std::int32_t leg, std::int32_t volume) {
    try {
        SendToLeg(leg, Leg(leg).VolumeMessageText(volume));
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SetVolumeMessageToCalled", __LINE__, e.what());
    }
}

}  // namespace orvanta
