// The caller leg's own work: its resets and the texts it sends the caller that its
// dialog record alone makes.
#include "orvanta/seat/caller_leg.h"

#include "orvanta/media/udp_source.h"
#include "orvanta/seat/sip_texts.h"

namespace orvanta {
namespace {

// The INVITE's Via values, kept in the caller dialog's record-route text.
std::string InviteVia(const SipUaDialogState& dialog) {
    return ViaEcho(dialog.GetRecordRouteText(), dialog.GetRemoteSipIp(), dialog.GetRemoteSipPort());
}

// SIP has a dialog-forming response repeat the Record-Route values in their order, so that the
// caller builds the same route set. With no routes the result is empty and the header is left out.
std::string RecordRouteLines(const SipUaDialogState& dialog) {
    std::string lines;
    for (std::int32_t n = 0; n < dialog.GetRouteCount(); ++n) lines += "Record-Route: <" + dialog.GetRoute(n) + ">\r\n";
    return lines;
}

// The 180, the 487 and the 200s to INVITE and re-INVITE share this line, so the caller sees one
// and the same tag and keeps them in one dialog.
std::string ToWithTag(const SipUaDialogState& dialog) {
    return "To:" + dialog.GetLocalUri() + ";tag=" + dialog.GetLocalTag() + "\r\n";
}

}  // namespace

CallerLeg::CallerLeg() { RtpPacket.Reset(); }

// Defined here and not in the header because MediaSocket is a unique_ptr to UDPSource, which the
// header only declares; destroying it needs the full type included above.
CallerLeg::~CallerLeg() = default;

// Takes InfoLock (through ClearUaInboundInfo) and then RtpLock, one after the other. The calling
// thread must hold neither, since a std::mutex cannot be locked twice by the same thread.
void CallerLeg::ClearRuntimeData() {
    Dialog.Reset();
    RtpSource.Clear();
    ClearUaInboundInfo();
    TimerA.Forget();
    TimerA.ResetRetries();
    Progress.Forget();
    {
        // The media packet is built under this lock, so the reset must not overlap a build. The
        // block releases the lock before State changes.
        std::lock_guard lock(RtpLock);
        RtpPacket.Reset();
    }
    // Other threads read State, so it turns IDLE last, after the rest of the leg has been cleared.
    State = SipUaState::IDLE;
}

// UseInfoLock must have been called before this, because the pointer starts out null and is
// dereferenced without a check.
void CallerLeg::ClearUaInboundInfo() {
    std::lock_guard lock(*InfoLock);
    UaInboundInfo = CalledAddress{};
}

// A 100 only stops the caller from repeating its INVITE and forms no dialog, so it carries no To
// tag, Record-Route or Contact.
std::string CallerLeg::TryingText() const {
    std::string text = "SIP/2.0 100 Trying\r\n" + InviteVia(Dialog);
    text += "From:" + Dialog.GetRemoteUri() + "\r\nTo:" + Dialog.GetLocalUri() + "\r\n";
    text += "Call-ID: " + Dialog.GetCallId() + "\r\n" + CSeqLine(Dialog.GetRemoteCSeq(), "INVITE");
    text += "Content-Length: 0\r\n\r\n";
    return text;
}

// With a To tag, Record-Route and Contact, the 180 sets up an early dialog at the caller; these
// values must agree with those in the later 200.
std::string CallerLeg::RingingText() const {
    std::string text = "SIP/2.0 180 Ringing\r\n" + InviteVia(Dialog) + RecordRouteLines(Dialog);
    text += "From:" + Dialog.GetRemoteUri() + "\r\n" + ToWithTag(Dialog);
    text += "Call-ID: " + Dialog.GetCallId() + "\r\n" + CSeqLine(Dialog.GetRemoteCSeq(), "INVITE");
    text += "Contact: <" + Dialog.GetLocalContact() + ">\r\nContent-Length: 0\r\n\r\n";
    return text;
}

// CANCEL is a transaction of its own, so its Via is passed in and not taken from the stored
// INVITE. The CSeq number can still come from the dialog, because a CANCEL repeats the number of
// the INVITE it cancels.
std::string CallerLeg::OkForCancelText(const std::string& viaText) const {
    std::string text = "SIP/2.0 200 OK\r\n";
    text += ViaEcho(viaText, Dialog.GetRemoteSipIp(), Dialog.GetRemoteSipPort());
    text += "From:" + Dialog.GetRemoteUri() + "\r\nTo:" + Dialog.GetLocalUri() + "\r\n";
    text += "Call-ID: " + Dialog.GetCallId() + "\r\n" + CSeqLine(Dialog.GetRemoteCSeq(), "CANCEL");
    text += "Content-Length: 0\r\n\r\n";
    return text;
}

// This answers the INVITE, not the CANCEL, hence the INVITE's stored Via and method. A cancelled
// call gets both this and the 200 from OkForCancelText.
std::string CallerLeg::RequestTerminatedText() const {
    std::string text = "SIP/2.0 487 Request Terminated\r\n" + InviteVia(Dialog);
    text += "From:" + Dialog.GetRemoteUri() + "\r\n" + ToWithTag(Dialog);
    text += "Call-ID: " + Dialog.GetCallId() + "\r\n" + CSeqLine(Dialog.GetRemoteCSeq(), "INVITE");
    text += "Content-Length: 0\r\n\r\n";
    return text;
}

// Content-Length is the byte count of the body: a body of 120 bytes gives 120. The body must
// follow the blank line unchanged, or the length no longer fits.
std::string CallerLeg::OkForInviteText(const std::string& sdpBody) const {
    std::string text = "SIP/2.0 200 OK\r\n" + InviteVia(Dialog) + RecordRouteLines(Dialog);
    text += "From:" + Dialog.GetRemoteUri() + "\r\n" + ToWithTag(Dialog);
    text += "Call-ID: " + Dialog.GetCallId() + "\r\n" + CSeqLine(Dialog.GetRemoteCSeq(), "INVITE");
    text += "Contact: <" + Dialog.GetLocalContact() + ">\r\n";
    text += "Allow: INVITE, OPTIONS, ACK, BYE, CANCEL, INFO, REFER, NOTIFY, UPDATE\r\nSupported: replaces\r\n";
    text += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdpBody.size()) + "\r\n\r\n" + sdpBody;
    return text;
}

// A re-INVITE brings its own Via, so the stored one would not match it. Record-Route is left out
// because the first INVITE already fixed the route set. The dialog's remote CSeq must already be
// the re-INVITE's number.
std::string CallerLeg::OkForReInviteText(const std::string& viaText, const std::string& sdpBody) const {
    std::string text = "SIP/2.0 200 OK\r\n";
    text += ViaEcho(viaText, Dialog.GetRemoteSipIp(), Dialog.GetRemoteSipPort());
    text += "From:" + Dialog.GetRemoteUri() + "\r\n" + ToWithTag(Dialog);
    text += CSeqLine(Dialog.GetRemoteCSeq(), "INVITE") + "Call-ID: " + Dialog.GetCallId() + "\r\n";
    text += "Contact: <" + Dialog.GetLocalContact() + ">\r\n";
    text += "Allow: INVITE, OPTIONS, ACK, BYE, CANCEL, INFO, REFER, NOTIFY, UPDATE\r\nSupported: replaces\r\n";
    text += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdpBody.size()) + "\r\n\r\n" + sdpBody;
    return text;
}

// The seat is the sender here, so From holds the local URI and tag and To the remote URI, the
// reverse of the responses above. The method is const and uses the local CSeq as it stands, so the
// caller must advance it first. viaLine must end with its own line break.
std::string CallerLeg::ByeText(const std::string& viaLine) const {
    const RoutedRequest route = RouteRequest(Dialog);
    std::string text = "BYE " + route.RequestUri + " SIP/2.0\r\n" + route.RouteLines;
    text += "From:" + Dialog.GetLocalUri() + ";tag=" + Dialog.GetLocalTag() + "\r\n";
    text += "To:" + Dialog.GetRemoteUri() + "\r\n";
    text += "Call-ID: " + Dialog.GetCallId() + "\r\n" + viaLine;
    text += CSeqLine(Dialog.GetLocalCSeq(), "BYE") + "Max-Forwards: 32\r\nContent-Length: 0\r\n\r\n";
    return text;
}

// The request URI is taken from the remote URI, and no Route lines are added, unlike in ByeText.
// Here too viaLine must bring its own line break, as the Content-Length header follows it
// directly.
std::string CallerLeg::CancelText(const std::string& viaLine) const {
    std::string text = "CANCEL " + UriOfRemote(Dialog.GetRemoteUri()) + " SIP/2.0\r\n";
    text += "From:" + Dialog.GetLocalUri() + ";tag=" + Dialog.GetLocalTag() + "\r\n";
    text += "To:" + Dialog.GetRemoteUri() + "\r\n";
    text += "Call-ID: " + Dialog.GetCallId() + "\r\nMax-Forwards: 32\r\n";
    text += CSeqLine(Dialog.GetLocalCSeq(), "CANCEL") + viaLine;
    text += "Content-Length: 0\r\n\r\n";
    return text;
}

}  // namespace orvanta
