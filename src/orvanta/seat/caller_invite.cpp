/*
 * Turns a caller's new INVITE into a dialog record and builds the refusal and the 407 challenge
 * from that record. TakeCallerDialog has to run before either text is made, because both read the
 * address, Call-ID, tag and CSeq it stores. The codec choice and the PBX test stand apart: they
 * only compare their arguments and change nothing.
 */
#include "orvanta/seat/caller_invite.h"

#include "orvanta/media/audio_information.h"
#include "orvanta/media/sdp_packet.h"
#include "orvanta/seat/sip_message_fields.h"
#include "orvanta/seat/sip_texts.h"
#include "orvanta/sip/sip_dialog.h"
#include "orvanta/store/pbx_info.h"

namespace orvanta {

// The seat is the answering side, so the caller's From becomes the remote URI and tag, and its To
// becomes the local URI. The local tag is not in the message and must be supplied.
void TakeCallerDialog(SipUaDialogState& dialog, const SipMessageFields& message, const std::string& localTag,
                      const std::string& remoteIp, std::int32_t remotePort) {
    dialog.SetRemoteTarget(EncodeSipUrl(message.Contact.Url));
    dialog.SetRemoteCSeq(message.CSeq.Number);
    dialog.SetCallId(message.MessageCallId);
    dialog.SetLocalTag(localTag);
    // The seat numbers its own requests separately from the caller's, so this count starts at 0
    // whatever CSeq the INVITE carried.
    dialog.SetLocalCSeq(0);
    dialog.SetRemoteTag(message.FromHeader.GetTag());
    dialog.SetRemoteUri(message.FromHeader.GetHeaderValue());
    dialog.SetLocalUri(message.ToHeader.GetHeaderValue());
    dialog.SetRemoteSipIp(remoteIp);
    dialog.SetRemoteSipPort(static_cast<std::uint16_t>(remotePort));
    // The lines are joined and handed over in one AddRoute call: lines A and B become A, line
    // break, B, line break. With no Record-Route in the INVITE, AddRoute is not called.
    if (!message.RecordRouteLines.empty()) {
        std::string routes;
        for (const std::string& route : message.RecordRouteLines) routes += route + "\r\n";
        dialog.AddRoute(routes);
    }
    // The answers to the INVITE read this text back through GetRecordRouteText to echo the Via, so
    // it must not be replaced by real Record-Route values.
    if (!message.ViaText.empty()) dialog.AddRecordRoute(message.ViaText);
}

// The fixed order decides, not the order of the offer: if PCMA and PCMU are both offered and
// enabled, the result is 8. Since 0 is a valid result, meaning PCMU, callers must compare with -1
// and not test for zero.
std::int32_t ChooseCallerCodec(const SDPPacket& offer, const AudioInformation& audio) {
    if (offer.G723 != 0 && audio.GetG723() != 0) return 4;
    if (offer.G729 != 0 && audio.GetG729() != 0) return 18;
    if (offer.PCMA != 0 && audio.GetPCMA() != 0) return 8;
    if (offer.PCMU != 0 && audio.GetPCMU() != 0) return 0;
    return -1;
}

// With ServerPort 5060 only that source port matches; with 0 or less any port does. An empty
// ServerIP never matches, even against an empty remoteIp.
bool IsPbxSource(const PBX_INFO& pbx, const std::string& remoteIp, std::int32_t remotePort) {
    // The PBX is trusted by its address, as a trunk is: only while its account is in use
    // and only from the port it is reached at.
    return pbx.UseState && !pbx.ServerIP.empty() && remoteIp == pbx.ServerIP &&
           (pbx.ServerPort <= 0 || pbx.ServerPort == remotePort);
}

// Status 486 with reason "Busy Here" starts the text with "SIP/2.0 486 Busy Here". Both are
// inserted unchanged, so the reason must not contain a line break.
std::string InviteRefusalText(const SipUaDialogState& dialog, std::int32_t status, const std::string& reason) {
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
    text += ViaEcho(dialog.GetRecordRouteText(), dialog.GetRemoteSipIp(), dialog.GetRemoteSipPort());
    text += "From:" + dialog.GetRemoteUri() + "\r\n";
    text += "To:" + dialog.GetLocalUri() + ";tag=" + dialog.GetLocalTag() + "\r\n";
    text += "Call-ID: " + dialog.GetCallId() + "\r\n";
    text += "CSeq: " + std::to_string(dialog.GetRemoteCSeq()) + " INVITE\r\n";
    text += "Content-Length: 0\r\n\r\n";
    return text;
}

// Unlike the refusal, this takes complete header lines, so no "From:" or "To:" is put before them.
// The local tag is appended to toLine, which therefore must not already carry one.
std::string ChallengeText(const SipUaDialogState& dialog, const std::string& viaText, const std::string& fromLine,
                          const std::string& toLine, const std::string& realm, const std::string& nonce) {
    std::string text = "SIP/2.0 407 Authorization Required\r\n";
    text += ViaEcho(viaText, dialog.GetRemoteSipIp(), dialog.GetRemoteSipPort());
    text += fromLine + "\r\n";
    text += toLine + ";tag=" + dialog.GetLocalTag() + "\r\n";
    text += "Call-ID: " + dialog.GetCallId() + "\r\n";
    text += "CSeq: " + std::to_string(dialog.GetRemoteCSeq()) + " INVITE\r\n";
    // The caller computes its digest over this realm and nonce, so whoever checks the reply needs
    // the same pair; Send407ForCaller stores it for that.
    text += "Proxy-Authenticate: Digest realm=\"" + realm + "\", nonce=\"" + nonce + "\", algorithm=MD5\r\n";
    text += "Content-Length: 0\r\n\r\n";
    return text;
}

}  // namespace orvanta
