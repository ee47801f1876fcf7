// What a seat sends its caller: the 407 challenge, 100, 180, the final error, the 200 with
// the SDP answer (and for a re-INVITE), the 200s to CANCEL, INFO and BYE, 487, and the
// seat's own BYE and CANCEL; the leg builds those it can from its dialog record alone.
// Every message goes to the address the caller's datagrams came from, whatever its Via
// or Contact says.
#include <exception>

#include "orvanta/media/sdp_packet.h"
#include "orvanta/registration/digest.h"
#include "orvanta/registration/nonce_cache.h"
#include "orvanta/runtime/helpers.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/caller_invite.h"
#include "orvanta/seat/sip_texts.h"

namespace orvanta {
namespace {

// The host of a SIP URI "sip:user@host:port".
std::string UriHost(const std::string& uri) {
    std::string host = uri;
    if (const std::size_t at = host.find('@'); at != std::string::npos) host = host.substr(at + 1);
    if (host.rfind("sip:", 0) == 0) host = host.substr(4);
    if (const std::size_t colon = host.find(':'); colon != std::string::npos) host = host.substr(0, colon);
    if (const std::size_t semi = host.find(';'); semi != std::string::npos) host = host.substr(0, semi);
    return host;
}

}  // namespace

// The senders below end here, so this one place fixes the destination to the dialog's remote
// address and port. With no host wired the event line is still written, but nothing is sent.
void CallSession::SendToCaller(const std::string& text) {
    const std::string ip = Caller.Dialog.GetRemoteSipIp();
    SendEventIp(ip, "Send SIP:" + FirstLineOf(text));
    if (Wiring.Host != nullptr) Wiring.Host->SendSip(ip, text, Caller.Dialog.GetRemoteSipPort());
}

// The From and To lines come from Message, not from the dialog, so Message must still hold the
// INVITE that is being challenged.
void CallSession::Send407ForCaller(const std::string& viaText) {
    try {
        // The local address serves as the realm and is empty without settings. The same value goes
        // into the challenge and the cache, so the two cannot differ.
        const std::string realm = Wiring.Settings != nullptr ? Wiring.Settings->GetLocalIp() : std::string();
        const std::string nonce = NewDigestNonce();
        SendToCaller(ChallengeText(Caller.Dialog, viaText, Message.FromHeader.GetHeaderText(),
                                   Message.ToHeader.GetHeaderText(), realm, nonce));
        // The nonce is stored together with the address it was sent to. This comes after the send,
        // so a challenge that throws while being built or sent leaves no entry behind.
        if (Wiring.NonceCache != nullptr) Wiring.NonceCache->AddPubKey(nonce, Caller.Dialog.GetRemoteSipIp(), realm);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::Send407ForCaller", __LINE__, e.what());
    }
}

// An exception is reported and not passed on, here and in the other senders of this file, so a
// caller that changes state afterwards does so whether or not the message went out.
void CallSession::Send100ForCaller() {
    try {
        SendToCaller(Caller.TryingText());
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::Send100ForCaller", __LINE__, e.what());
    }
}

void CallSession::Send180ToCaller() {
    try {
        SendToCaller(Caller.RingingText());
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::Send180ToCaller", __LINE__, e.what());
    }
}

// The text is built from the dialog alone, so TakeCallerDialog must have filled it before a call
// can be refused.
void CallSession::SendErrorForInviteToCaller(std::int32_t status, const std::string& reason) {
    try {
        SendToCaller(InviteRefusalText(Caller.Dialog, status, reason));
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendErrorForInviteToCaller", __LINE__, e.what());
    }
}

void CallSession::Send200ForCancelToCaller(const std::string& viaText) {
    try {
        SendToCaller(Caller.OkForCancelText(viaText));
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::Send200ForCancelToCaller", __LINE__, e.what());
    }
}

void CallSession::Send487ForInviteToCaller() {
    try {
        SendToCaller(Caller.RequestTerminatedText());
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::Send487ForInviteToCaller", __LINE__, e.what());
    }
}

// Fills the seat's shared OutgoingSdp, which SendInviteToCalled also uses, so it starts with
// Clear. The body is returned as a copy and stays valid when the packet is filled again.
std::string CallSession::CallerSdpAnswer(bool reInvite, const std::string& offer) {
    SDPPacket& sdp = OutgoingSdp;
    sdp.Clear();
    sdp.MediaPort = CallerMediaPort();
    const std::string localIp = Wiring.Settings != nullptr ? Wiring.Settings->GetLocalIp() : std::string();
    if (reInvite) {
        // Hold is recognised by plain text search in the undecoded offer: either the null
        // connection address or "a=sendonly" is enough. The match is exact, including case and
        // spaces.
        const bool hold = offer.find("c=IN IP4 0.0.0.0") != std::string::npos ||
                          offer.find("a=sendonly") != std::string::npos;
        sdp.OriginAddress = localIp;
        sdp.ConnectionAddress = hold ? "0.0.0.0" : localIp;
        sdp.Direction = hold ? 2 : 3;
    } else {
        // The first answer takes its address from the local contact, which OkForInviteText also
        // sends as Contact, so both name the same host. The offer is not looked at on this path,
        // and Direction stays as Clear left it.
        sdp.OriginAddress = UriHost(Caller.Dialog.GetLocalContact());
        sdp.ConnectionAddress = sdp.OriginAddress;
    }
    // The codec is a payload type, numbered as in ChooseCallerCodec, and the answer names just
    // that one: 18 sets only G729. Another value, such as -1, sets no codec flag.
    switch (Caller.Dialog.GetCodec()) {
    case 0:
        sdp.PCMU = 1;
        break;
    case 8:
        sdp.PCMA = 1;
        break;
    case 18:
        sdp.G729 = 1;
        break;
    case 4:
        sdp.G723 = 1;
        break;
    default:
        break;
    }
    sdp.TelephoneEvent = Caller.Dialog.GetTelephoneEvent() ? 1 : 0;
    sdp.TelephoneEventPayloadType = Caller.Dialog.GetTelephoneEventPayloadType();
    // Body is produced from the fields here, so a field set after this call would not reach the
    // caller.
    sdp.EncodeSdp();
    return sdp.Body;
}

// The empty offer is enough because CallerSdpAnswer reads it only for a re-INVITE.
void CallSession::Send200ForInviteToCaller() {
    try {
        SendToCaller(Caller.OkForInviteText(CallerSdpAnswer(false, {})));
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::Send200ForInviteToCaller", __LINE__, e.what());
    }
}

// Message must still hold the re-INVITE, since its body decides between hold and resume in the
// answer.
void CallSession::Send200ForReInviteToCaller(const std::string& viaText) {
    try {
        SendToCaller(Caller.OkForReInviteText(viaText, CallerSdpAnswer(true, Message.BodyText())));
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::Send200ForReInviteToCaller", __LINE__, e.what());
    }
}

// From and Call-ID come from the dialog but To comes from Message, so Message must be the INFO
// being answered. The CSeq is the dialog's remote number and must already have been moved on to
// this INFO.
void CallSession::Send200ForInfoToCaller(const std::string& viaText) {
    try {
        // This changes the decoded message itself, and it must come before Encode so that the To
        // line goes out with the seat's tag.
        Message.ToHeader.SetTag(Caller.Dialog.GetLocalTag());
        std::string text = "SIP/2.0 200 OK\r\n";
        text += ViaEcho(viaText, Caller.Dialog.GetRemoteSipIp(), Caller.Dialog.GetRemoteSipPort());
        text += "From:" + Caller.Dialog.GetRemoteUri() + "\r\n" + Message.ToHeader.Encode() + "\r\n";
        text += CSeqLine(Caller.Dialog.GetRemoteCSeq(), "INFO") + "Call-ID: " + Caller.Dialog.GetCallId() + "\r\n";
        text += "Content-Length: 0\r\n\r\n";
        SendToCaller(text);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::Send200ForInfoToCaller", __LINE__, e.what());
    }
}

// Here From is the BYE's own header line, sent back as received, where the INFO reply builds it
// from the dialog. The dialog's remote CSeq must already be that of the BYE.
void CallSession::Send200ForByeToCaller(const std::string& viaText) {
    try {
        Message.ToHeader.SetTag(Caller.Dialog.GetLocalTag());
        std::string text = "SIP/2.0 200 OK\r\n";
        text += ViaEcho(viaText, Caller.Dialog.GetRemoteSipIp(), Caller.Dialog.GetRemoteSipPort());
        text += Message.FromHeader.GetHeaderText() + "\r\n" + Message.ToHeader.Encode() + "\r\n";
        text += CSeqLine(Caller.Dialog.GetRemoteCSeq(), "BYE") + "Call-ID: " + Caller.Dialog.GetCallId() + "\r\n";
        text += "Content-Length: 0\r\n\r\n";
        SendToCaller(text);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::Send200ForByeToCaller", __LINE__, e.what());
    }
}

namespace {

// Builds the seat's own Via for requests it starts. Responses are matched by the branch, which is
// read from the dialog and so must be set there beforehand. The closing line break is part of the
// result, because ByeText and CancelText add none. Without settings the address is empty and the
// port 0.
std::string CallerVia(const SipUaDialogState& dialog, const MiscellaneousInfo* settings) {
    const std::string ip = settings != nullptr ? settings->GetLocalIp() : std::string();
    const std::int32_t port = settings != nullptr ? settings->GetSipPort() : 0;
    return "Via: SIP/2.0/UDP " + ip + ":" + std::to_string(port) + ";branch=" + dialog.GetBranch() + "\r\n";
}

}  // namespace

// Neither the branch nor the local CSeq is advanced here or in the leg; both go out as the dialog
// holds them, so the caller sets them first.
void CallSession::SendByeToCaller() {
    try {
        SendToCaller(Caller.ByeText(CallerVia(Caller.Dialog, Wiring.Settings)));
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendByeToCaller", __LINE__, e.what());
    }
}

// Uses the same Via builder as the BYE, so the CANCEL carries whatever branch the dialog holds at
// this moment.
void CallSession::SendCancelToCaller() {
    try {
        SendToCaller(Caller.CancelText(CallerVia(Caller.Dialog, Wiring.Settings)));
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendCancelToCaller", __LINE__, e.what());
    }
}

}  // namespace orvanta
