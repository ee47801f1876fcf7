/*
 * Builds the text of requests to a speaker from that speaker's table record, together with the SDP
 * body that goes with an INVITE. The request text takes its local address, tags, branch, Call-ID
 * and CSeq from the record as they stand, so fill_local_contact has to run first and the caller
 * sets the identifiers and the CSeq number beforehand. Nothing is sent from here.
 */
#include "sonvira/engine/sip/sip_requests.h"

#include "sonvira/engine/base/utility.h"

namespace sonvira {

LocalAddressFinder SystemLocalAddressFinder() {
    return [](std::uint32_t peerIp) {
        std::string text;
        local_ipv4_for_peer(text, peerIp);
        return text;
    };
}

std::string speaker_request_uri(const SpeakerRecord& speaker) {
    std::string uri = speaker.User.Empty() ? std::string() : speaker.User.Str() + "@";
    return uri + AddressText(speaker.SipAddress);
}

void fill_local_contact(const MusicTables& tables, SpeakerRecord& speaker, const LocalAddressFinder& localAddress) {
    // The contact comes first because the Via text below is copied from it. Values already present
    // stay untouched.
    if (speaker.LocalContact.Empty()) {
        speaker.LocalContact.Assign(localAddress(speaker.SipAddress.Ip) + ":" + std::to_string(tables.Header().SipPort));
    }
    if (speaker.ViaSentBy.Empty()) speaker.ViaSentBy.Assign(speaker.LocalContact);
}

void sip_build_request(std::string_view method, const SpeakerRecord& speaker, TextWriter& out, std::string_view branch) {
    const std::string uri = speaker_request_uri(speaker);
    out.Append(method).Append(" sip:").Append(uri).Append(" SIP/2.0\r\n");
    out.Append("Via: SIP/2.0/UDP ").Append(speaker.ViaSentBy.View()).Append(";branch=z9hG4bK-");
    out.Append(branch.empty() ? speaker.ViaBranch.View() : branch).Append(";rport\r\n");
    out.Append("From: <sip:").Append(speaker.LocalContact.View()).Append(">;tag=").Append(speaker.LocalTag.View()).Append("\r\n");
    out.Append("To: <sip:").Append(uri).Append(">");
    // A first INVITE has no remote tag yet, so its To ends after the URI; a BYE inside a dialog
    // carries the tag learned from the speaker.
    if (!speaker.RemoteTag.Empty()) out.Append(";tag=").Append(speaker.RemoteTag.View());
    out.Append("\r\n");
    out.Append("Call-ID: ").Append(speaker.CallId.View()).Append("\r\n");
    out.Append("Contact: <sip:").Append(speaker.LocalContact.View()).Append(">\r\n");
    out.Format("CSeq: %d ", speaker.Call.CSeq).Append(method).Append("\r\n");
}

std::string sdp_build(const MusicTables& tables, const SpeakerRecord& record, const LocalAddressFinder& localAddress) {
    std::string_view address = record.ViaSentBy.View();
    const std::size_t at = address.find('@');
    if (at != std::string_view::npos) address = address.substr(at + 1);
    address = address.substr(0, address.find(':'));
    const std::string own = address.empty() ? localAddress(record.SipAddress.Ip) : std::string(address);
    const int payloadType = 8;
    char body[512];
    const std::size_t n =
        format_into(body, sizeof body,
                    "v=0\r\no=- 0 0 IN IP4 %s\r\ns=%s\r\nc=IN IP4 %s\r\nt=0 0\r\nm=audio %d RTP/AVP %u\r\n"
                    "a=rtpmap:%d %s/%d\r\na=%s\r\n",
                    own.c_str(), tables.Header().ServerName.c_str(), own.c_str(), tables.Header().RtpPort,
                    static_cast<unsigned>(payloadType), payloadType, "PCMA", 8000, "sendrecv");
    return std::string(body, n);
}

}  // namespace sonvira
