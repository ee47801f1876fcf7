// SipAgent: the receiving side of the music server's SIP. It recognises each datagram
// of the SIP socket by fixed prefixes and answers at once from the request's own lines:
// the generic answer, the answer to an INVITE with its SDP, the end of a call on BYE or
// CANCEL, the registrar's digest challenge and acceptance, the speakers' "[PMUZ]" status
// reports and "[MRTP]" datagrams, and the responses to the server's own requests (with
// their ACK). A speaker's dialog lives in its record of the speaker table.
//
// A speaker that has a password is changed only by datagrams from the address of its
// live digest registration, one without a password, while its last report holds, only
// from that report's host; in-dialog requests and responses count only from the
// speaker's SIP address; an INVITE never moves a playing speaker's media elsewhere.
// Strangers make no speakers by calling: an INVITE is taken from a speaker the table
// knows, by its URI or by its account and the address it registered or reported from;
// any other caller is refused (403), and the refusals are logged per address and period.
// The records status reports make are limited per source address ([SIP]
// NewSpeakersPerAddress per 10 minutes) and give way to newer ones until a second report
// confirms them; new speakers while the table is full are logged per period. Digest
// nonces serve one answer, and an account that keeps failing at an address gets its
// answers checked spaced out (sip_guards.h).
//
// Threads: everything runs on the SIP receive thread; Receive takes the table lock for
// the time of one datagram.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sonvira/engine/sip/digest_nonce.h"
#include "sonvira/engine/sip/sip_guards.h"
#include "sonvira/engine/sip/sip_requests.h"
#include "sonvira/engine/sip/sip_socket.h"
#include "sonvira/engine/sip/sip_text.h"
#include "sonvira/engine/sip/traffic_log.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {

// Digest credentials of an Authorization line.
struct DigestCredentials {
    std::string Scheme;
    std::string Username;
    std::string Realm;
    std::string Nonce;
    std::string Uri;
    std::string Response;
    std::string Algorithm;
};
// Parses the text after the header name: the scheme word and the parameters wherever
// they stand; quotes dropped; a value ends at the end, CR, LF, ',' or a blank after a
// kept character; at most 255 characters.
DigestCredentials digest_parse(std::string_view text);

// The status report of a "[PMUZ]" body, read into the request record.
void sip_parse_status_body(RequestRecord& request, std::string_view text);

class SipAgent {
public:
    static constexpr std::size_t kBufferSize = 16384;

    SipAgent(MusicTables& tables, TrafficLogs& logs, DatagramSender& sender, DigestNonces& nonces,
             LocalAddressFinder localAddress);

    // Where datagrams with the STUN magic cookie go (the STUN client).
    void SetStunHandler(std::function<void(std::string_view, const Ipv4Address&)> handler) { stun_ = std::move(handler); }

    // Handles one received datagram and sends its answer, if any, to `source` (or where
    // the answer must go).
    void Receive(std::string_view datagram, const Ipv4Address& source);

    // The answer to one datagram (empty: nothing is sent) and where it goes; the table
    // lock must be held. Receive uses it; tests call it directly.
    std::string_view Dispatch(std::string_view datagram, const Ipv4Address& source, Ipv4Address& replyTo);

private:
    std::size_t BuildResponse(std::string_view datagram, int code);
    std::size_t AnswerInvite(std::string_view datagram);
    void EndCallByRequest();
    std::size_t OnRegister(std::string_view datagram);
    void OnMessage(std::string_view datagram);
    void OnMrtp(std::string_view text);
    // Whether a report from the current source may make a new speaker record.
    bool NewSpeakerAllowed();
    // A new speaker's record for the current source's report (none when the table is
    // full of confirmed speakers); the filling of the table is logged.
    SpeakerRecord* NewSpeakerRecord();
    // The INVITE's caller, when the table knows it (see the class comment).
    SpeakerRecord* KnownCaller(std::string_view fromUri);
    // Writes the lines of counts whose period has passed.
    void ReportDueCounts();
    std::size_t OnResponse(int code, std::string_view text);
    std::size_t AckFinalError(SpeakerRecord& speaker, std::string_view text);
    void SendNow(const Ipv4Address& to, std::string_view text);
    std::string OwnAddressToward(std::uint32_t peerIp) const { return localAddress_(peerIp); }

    MusicTables& tables_;
    TrafficLogs& logs_;
    DatagramSender& sender_;
    DigestNonces& nonces_;
    RegisterFailureGuard failures_;
    NewSpeakerLimit newSpeakers_;
    RefusalReport refusals_;
    TableFillReport filling_;
    LocalAddressFinder localAddress_;
    std::function<void(std::string_view, const Ipv4Address&)> stun_;
    // The headers of the datagram being handled (after its start line), read as a whole
    // once before anything acts on them; continued headers are joined in `folded_`.
    template <typename Fn>
    SipHeaderSection ForEachHeader(std::string_view headers, Fn&& header) {
        return sip_for_each_header(headers, folded_, std::forward<Fn>(header));
    }

    RequestRecord request_;
    Ipv4Address source_;
    std::string folded_;
    std::array<char, kBufferSize> reply_{};
};

// Calls `line` for each line of `text` (a message body) cut at CR LF, with every
// character below 33 skipped after each CR LF (and at the start); the text after the last
// CR LF is a line.
template <typename Fn>
void ForEachBodyLine(std::string_view text, Fn&& line) {
    std::size_t pos = 0;
    for (;;) {
        while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 33) ++pos;
        const std::size_t end = text.find("\r\n", pos);
        line(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos) return;
        pos = end + 2;
    }
}

}  // namespace sonvira
