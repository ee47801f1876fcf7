// A called leg's own work: its resets, its receive mode and RTP target, what it takes
// from a station's answer, the monitor's decoding, and the texts it sends the station.
#include "orvanta/seat/called_leg.h"

#include "orvanta/media/udp_source.h"
#include "orvanta/runtime/helpers.h"
#include "orvanta/seat/sip_texts.h"
#include "orvanta/sip/sip_api.h"

namespace orvanta {

// Defined here and not in the header because MediaSocket is a unique_ptr to UDPSource, which the
// header only forward-declares; creating or destroying that member needs the full type, and this
// file includes it.
CalledLeg::CalledLeg() = default;

CalledLeg::~CalledLeg() = default;

// RtpLatched is cleared before UpdateReceiveMode, which reads it; the other way round, a leg that
// had been latched and unmonitored would leave its socket swept into the next call. State is
// written last, so its change notice is raised once the rest of the leg has been reset.
void CalledLeg::ClearRuntimeData() {
    Dialog.Reset();
    ClearUaOutboundInfo();
    RelayedPackets = 0;
    SendCount = 0;
    ProgrammeStartCount = 0;
    RtpTarget = 0;
    RtpLatched = false;
    UpdateReceiveMode();
    Sources.Clear();
    TimerA.Forget();
    TimerA.ResetRetries();
    Progress.Forget();
    // The seat-wide microphone timer stays armed: one leg ending must not stop a timed
    // sound-card programme from ever ending.
    State = SipUaState::IDLE;
}

void CalledLeg::ClearUaOutboundInfo() {
    std::lock_guard lock(*InfoLock);
    UaOutboundInfo = CalledAddress{};
}

CalledAddress CalledLeg::UaOutboundSnapshot() const {
    std::lock_guard lock(*InfoLock);
    return UaOutboundInfo;
}

// The lock covers both reading the two flags and applying the result. Without it, one thread could
// work out a mode, be overtaken by another with newer flags, and then apply the stale one. Latched
// and unmonitored gives swept; setting Monitored turns that back to normal receiving. A leg
// without a socket is left alone.
void CalledLeg::UpdateReceiveMode() {
    std::lock_guard lock(*ReceiveModeLock);
    if (UDPSource* socket = MediaSocket.get()) socket->SetSweptReceive(RtpLatched.load() && !Dialog.GetMonitored());
}

// RtpTarget is a derived copy, so it does not follow later changes to the dialog's remote RTP
// address by itself.
void CalledLeg::UpdateRtpTarget() { RtpTarget = RtpAddressWord(Dialog.GetRemoteRtpIp(), Dialog.GetRemoteRtpPort()); }

void CalledLeg::TakeDialogData(const SipMessageFields& message) {
    Dialog.SetRemoteTag(message.ToHeader.GetTag());
    // Lines are joined in the order received, each closed by CRLF. An answer without Record-Route
    // leaves the dialog's routes as they are.
    if (!message.RecordRouteLines.empty()) {
        std::string routes;
        for (const std::string& route : message.RecordRouteLines) routes += route + "\r\n";
        Dialog.AddRoute(routes);
    }
    // An answer without a usable Contact encodes to an empty string and keeps the earlier remote
    // target.
    const std::string target = EncodeSipUrl(message.Contact.Url);
    if (!target.empty()) Dialog.SetRemoteTarget(target);
}

// Appends without looking for an existing tag, so it may run only once per call: "<sip:101@host>"
// with tag a1 becomes "<sip:101@host>;tag=a1", and a second run would add the tag again. The
// callers' state checks ensure this.
void CalledLeg::AddTagToRemoteUri() {
    const std::string tag = Dialog.GetRemoteTag();
    if (!tag.empty()) Dialog.SetRemoteUri(Dialog.GetRemoteUri() + ";tag=" + tag);
}

// G.711 holds one sample per byte, so pcm needs room for as many 16-bit samples as there are
// payload bytes: 160 bytes give 160 samples, or 320 bytes of PCM. Payload types 0 and 8 are the
// static RTP numbers for mu-law and A-law; others, such as telephone events, are refused before
// the codec is touched.
bool CalledLeg::DecodeForMonitor(const std::uint8_t* data, std::int32_t length, std::int16_t* pcm,
                                 std::int32_t* pcmBytes) {
    if (RecvPacket.DecodeRTPPacket(data, length) != 0 || RecvPacket.GetPayloadLength() == 0) return false;
    if (RecvPacket.GetPayloadType() == 0) {
        Codec.Mode = G711Codec::MuLaw;
    } else if (RecvPacket.GetPayloadType() == 8) {
        Codec.Mode = G711Codec::ALaw;
    } else {
        return false;
    }
    return Codec.Decode(RecvPacket.GetPayload(), static_cast<std::int32_t>(RecvPacket.GetPayloadLength()), pcm,
                        pcmBytes) == 0;
}

std::string CalledLeg::InviteText(const std::string& sdpBody) const {
    const std::string localIp = Dialog.GetLocalIp();
    const std::string remoteUri = Dialog.GetRemoteUri();
    const std::string localUri = Dialog.GetLocalUri();
    std::string text;
    // The request line must carry a bare URI, whereas To below keeps the stored text.
    text += "INVITE " + RemoveAngleChars(TrimLeft(remoteUri)) + " SIP/2.0\r\n";
    text += "From:" + localUri + ";tag=" + Dialog.GetLocalTag() + "\r\n";
    text += "To:" + remoteUri + "\r\n";
    text += "Contact:" + localUri + "\r\n";
    text += "CSeq: " + std::to_string(Dialog.GetLocalCSeq()) + " INVITE\r\n";
    text += "Via: SIP/2.0/UDP " + localIp + ":" + std::to_string(Dialog.GetLocalPort()) +
            ";branch=" + Dialog.GetBranch() + "\r\n";
    text += "Call-ID: " + Dialog.GetCallId() + "\r\n";
    text += "Call-Info: <sip:" + localIp + ">;answer-after=0\r\n";
    text += "Max-Forwards: 32\r\n";
    text += "Allow: INVITE, OPTIONS, ACK, BYE, CANCEL, INFO, REFER, NOTIFY, UPDATE\r\n";
    text += "Supported: replaces\r\n";
    text += "Content-Type: application/sdp\r\n";
    // The length counts the bytes of the body alone, and the empty line after it ends the headers.
    text += "Content-Length: " + std::to_string(sdpBody.size()) + "\r\n\r\n";
    text += sdpBody;
    return text;
}

// A station matches a CANCEL to its INVITE by branch, Call-ID and CSeq number, so neither the
// dialog's branch nor its local CSeq may move between the two.
std::string CalledLeg::CancelText() const {
    std::string text;
    text += "CANCEL " + StripAngleBrackets(TrimLeft(Dialog.GetRemoteUri())) + " SIP/2.0\r\n";
    text += "From:" + Dialog.GetLocalUri() + ";tag=" + Dialog.GetLocalTag() + "\r\n";
    text += "To:" + Dialog.GetRemoteUri() + "\r\n";
    text += "Call-ID: " + Dialog.GetCallId() + "\r\n";
    text += "Max-Forwards: 32\r\n";
    text += "CSeq: " + std::to_string(Dialog.GetLocalCSeq()) + " CANCEL\r\n";
    text += LegVia(Dialog) + "Content-Length: 0\r\n\r\n";
    return text;
}

// The ACK of a 2xx is a transaction of its own: it repeats the INVITE's CSeq number but needs a
// fresh branch, which the callers set with NewBranch beforehand.
std::string CalledLeg::AckFor200Text() const {
    const RoutedRequest route = RouteRequest(Dialog);
    std::string text = "ACK " + route.RequestUri + " SIP/2.0\r\n";
    text += route.RouteLines;
    text += "From:" + Dialog.GetLocalUri() + ";tag=" + Dialog.GetLocalTag() + "\r\n";
    text += "To:" + Dialog.GetRemoteUri() + "\r\n";
    text += "Call-ID: " + Dialog.GetCallId() + "\r\n";
    text += "CSeq: " + std::to_string(Dialog.GetLocalCSeq()) + " ACK\r\n";
    text += LegVia(Dialog) + "Max-Forwards: 32\r\nContent-Length: 0\r\n\r\n";
    return text;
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

// Relies on AddTagToRemoteUri having run, as ProcessCalledRS_487 does first, so the remote URI
// already ends in the answer's tag.
std::string CalledLeg::AckFor487Text() const { return NonSuccessAck(Dialog, Dialog.GetRemoteUri()); }

std::string CalledLeg::AckForErrorText() const {
    // The ACK carries the To tag of the answer it acknowledges, or the station cannot
    // match it and repeats its answer until its own timer gives up.
    std::string to = Dialog.GetRemoteUri();
    const std::string tag = Dialog.GetRemoteTag();
    // The search keeps a URI that already went through AddTagToRemoteUri from getting a second
    // tag.
    if (!tag.empty() && to.find(";tag=") == std::string::npos) to += ";tag=" + tag;
    return NonSuccessAck(Dialog, to);
}

// CSeq and branch are used as the dialog holds them; advancing them for this new request is left
// to the calling code.
std::string CalledLeg::ByeText() const {
    const RoutedRequest route = RouteRequest(Dialog);
    std::string text = "BYE " + route.RequestUri + " SIP/2.0\r\n";
    text += route.RouteLines;
    text += "From:" + Dialog.GetLocalUri() + ";tag=" + Dialog.GetLocalTag() + "\r\n";
    text += "To:" + Dialog.GetRemoteUri() + "\r\n";
    text += "Call-ID: " + Dialog.GetCallId() + "\r\n";
    text += "CSeq: " + std::to_string(Dialog.GetLocalCSeq()) + " BYE\r\n";
    text += LegVia(Dialog) + "Max-Forwards: 32\r\nContent-Length: 0\r\n\r\n";
    return text;
}

// The station sent the BYE, so From is the remote side and To is ours, the reverse of our own
// requests. The number comes from the remote CSeq, which must be stored from the BYE before this
// is built.
std::string CalledLeg::OkForByeText(const std::string& viaText) const {
    std::string text = "SIP/2.0 200 OK\r\n";
    text += ViaEcho(viaText, Dialog.GetRemoteSipIp(), Dialog.GetRemoteSipPort());
    text += "From:" + Dialog.GetRemoteUri() + "\r\n";
    text += "To:" + Dialog.GetLocalUri() + ";tag=" + Dialog.GetLocalTag() + "\r\n";
    text += "CSeq: " + std::to_string(Dialog.GetRemoteCSeq()) + " BYE\r\n";
    text += "Call-ID: " + Dialog.GetCallId() + "\r\nContent-Length: 0\r\n\r\n";
    return text;
}

std::string CalledLeg::VolumeMessageText(std::int32_t volume) const {
    // Built first because the Content-Length header needs its size: volume 5 gives "Volume=5", 8
    // bytes.
    const std::string body = "Volume=" + std::to_string(volume);
    const std::string localUri = Dialog.GetLocalUri();
    const std::string remoteUri = Dialog.GetRemoteUri();
    std::string text = "MESSAGE " + RemoveAngleChars(TrimLeft(remoteUri)) + " SIP/2.0\r\n";
    text += "From:" + localUri + ";tag=" + Dialog.GetLocalTag() + "\r\n";
    text += "To:" + remoteUri + "\r\n";
    text += "Contact:" + localUri + "\r\n";
    text += "CSeq: " + std::to_string(Dialog.GetLocalCSeq()) + " MESSAGE\r\n";
    text += LegVia(Dialog);
    text += "Call-ID: " + Dialog.GetCallId() + "\r\n";
    text += "Max-Forwards: 32\r\nContent-Type: text/plain\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

}  // namespace orvanta
