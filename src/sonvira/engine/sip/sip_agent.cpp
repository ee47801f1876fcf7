// The SIP receive side: recognising datagrams, the generic answer, the INVITE answer
// with its SDP, and the end of a call on BYE or CANCEL.
#include "sonvira/engine/sip/sip_agent.h"

#include "platform/system_log.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/sip/sip_text.h"

namespace sonvira {
namespace {

// The system log's category of what strangers are refused (as the failed logins).
constexpr std::uint16_t kRefusalCategory = 300;

bool StartsWith(std::string_view text, std::string_view prefix) { return text_find(prefix, text) != 0; }

using platform::SipHeader;
using platform::SipHeaderId;

// Writes the first Via of a request as an answer carries it: up to its first parameter,
// then its branch and the address the request came from. The branch, a view into `line`.
std::string_view AppendAnswerVia(TextWriter& out, std::string_view line, const Ipv4Address& source) {
    const std::string_view branch = parameter_copy(line, "branch=");
    out.Append(token_copy(line)).Append(";branch=").Append(branch);
    // The port and address are those of the datagram's source, not those the Via claims, so a
    // client behind a NAT learns how it is seen from outside.
    out.Format(";rport=%d;received=%s\r\n", source.Port, IpText(source.Ip).c_str());
    return branch;
}

// Methods that get a plain 200 with nothing further done for them. Dispatch turns to this table
// only after ACK, BYE, CANCEL, INVITE, MESSAGE and REGISTER have had their own branches.
constexpr std::string_view kRequestPrefixes200[] = {"INFO sip:", "NOTIFY sip:", "OPTIONS sip:", "PUBLISH sip:",
                                                    "REFER sip:", "SUBSCRIBE sip:", "UPDATE sip:", "PRACK sip:"};

}  // namespace

SipAgent::SipAgent(MusicTables& tables, TrafficLogs& logs, DatagramSender& sender, DigestNonces& nonces,
                   LocalAddressFinder localAddress)
    : tables_(tables),
      logs_(logs),
      sender_(sender),
      nonces_(nonces),
      failures_(tables.Clock()),
      newSpeakers_(tables.Clock()),
      refusals_(tables.Clock()),
      filling_(tables.Clock()),
      localAddress_(std::move(localAddress)) {
    // AnswerInvite can use the request record in place of a speaker's record, but it is no row of
    // the speaker table, so it gets an index that no row has.
    request_.Index = -1;
}

// Receive calls this after it has released the table lock, so a slow send does not hold up other
// users of the tables. An unusable address drops the text silently, and it is then not logged as
// sent either.
void SipAgent::SendNow(const Ipv4Address& to, std::string_view text) {
    if (!to.Usable()) return;
    sender_.SendDatagram(to, text);
    logs_.SipSent(to, text);
}

void SipAgent::Receive(std::string_view datagram, const Ipv4Address& source) {
    // Bytes 4 to 7 hold the STUN magic cookie: an answer to the STUN client.
    if (datagram.size() >= 8 && static_cast<unsigned char>(datagram[4]) == 0x21 &&
        static_cast<unsigned char>(datagram[5]) == 0x12 && static_cast<unsigned char>(datagram[6]) == 0xA4 &&
        static_cast<unsigned char>(datagram[7]) == 0x42) {
        // STUN datagrams are binary and may hold zero bytes, so they leave here before the text is
        // cut at its first NUL. They take no table lock and reach no SIP log.
        if (stun_) stun_(datagram, source);
        return;
    }
    // The SIP texts end at their first NUL.
    const std::size_t nul = datagram.find('\0');
    if (nul != std::string_view::npos) datagram = datagram.substr(0, nul);
    std::string answer;
    Ipv4Address replyTo;
    {
        std::lock_guard lock(tables_.Mutex());
        // Dispatch returns a view into reply_. The copy lets the answer be sent after the lock is
        // gone, without depending on that buffer.
        answer = std::string(Dispatch(datagram, source, replyTo));
    }
    if (!answer.empty()) SendNow(replyTo, answer);
}

// Sorts one datagram by its start and leaves the answer in reply_, of which the returned view
// shows the first `length` bytes. The view holds until the next answer is written. A length of 0
// gives an empty view, which Receive takes as nothing to send. The order of the tests matters:
// "[MRTP]" and responses are no requests and must be gone before the request record is reset.
std::string_view SipAgent::Dispatch(std::string_view datagram, const Ipv4Address& source, Ipv4Address& replyTo) {
    source_ = source;
    replyTo = source;
    ReportDueCounts();
    const std::size_t cr = datagram.find('\r');
    const std::string_view startLine = datagram.substr(0, cr);
    // Counts the CR LF along with the line: "BYE sip:a SIP/2.0" has 17 characters, so the headers
    // start at 19. Without a CR the whole datagram is the start line. A datagram that ends right
    // after its CR makes this one more than its size, which is why each later substr limits it
    // with min; substr throws when its start lies past the end.
    request_.StartLineLength = static_cast<int>(startLine.size() + (cr == std::string_view::npos ? 0 : 2));
    if (request_.StartLineLength == 0) return {};
    if (StartsWith(datagram, "[MRTP]")) {
        OnMrtp(datagram.substr(6));
        return {};
    }
    std::size_t length = 0;
    const std::string_view headers = datagram.substr(std::min<std::size_t>(request_.StartLineLength, datagram.size()));
    // Nothing acts on a message whose header section breaks a rule: it is not answered.
    const auto readable = [this, headers] { return ForEachHeader(headers, [](const SipHeader&) {}).Ok(); };
    if (StartsWith(startLine, "SIP/2.0 ")) {
        int code = 0;
        // Code 0 stands until a number is parsed, so OnResponse gets 0 rather than an undefined
        // value when parse_int stores nothing.
        parse_int(code, startLine.substr(8));
        logs_.SipReceived(source, datagram);
        if (!readable()) return {};
        length = OnResponse(code, headers);
        return {reply_.data(), length};
    }
    // Text that is neither a response nor a request line with the SIP version is dropped here,
    // before the request record is reset and before the traffic log sees it.
    if (startLine.find(" SIP/2.0") == std::string_view::npos) return {};

    // Starts the record for this request before any header is read into it, with the server's own
    // address toward this peer and the SIP port as "address:port". StartLineLength was set above
    // and is read again by BuildResponse and AnswerInvite, so it has to outlive this call.
    tables_.DeviceRequestReset(request_, source, OwnAddressToward(source.Ip) + ":" + std::to_string(tables_.Header().SipPort));
    logs_.SipReceived(source, datagram);
    // The datagram is already logged at this point, so an unreadable request leaves a trace
    // although it gets no answer.
    if (!readable()) return {};
    // SIP defines no response to an ACK.
    if (StartsWith(datagram, "ACK sip:")) return {};
    if (StartsWith(datagram, "BYE sip:") || StartsWith(datagram, "CANCEL sip:")) {
        // The answer has to be built first: BuildResponse fills in request_.CallId, by which
        // EndCallByRequest finds the call. The sender gets its 200 whether or not a call is ended.
        length = BuildResponse(datagram, 200);
        EndCallByRequest();
    } else if (StartsWith(datagram, "INVITE sip:")) {
        length = AnswerInvite(datagram);
    } else if (StartsWith(datagram, "MESSAGE sip:")) {
        OnMessage(datagram);
        return {};
    } else if (StartsWith(datagram, "REGISTER sip:")) {
        length = OnRegister(datagram);
    } else {
        bool answered = false;
        for (std::string_view prefix : kRequestPrefixes200) {
            if (!StartsWith(datagram, prefix)) continue;
            length = BuildResponse(datagram, 200);
            answered = true;
            break;
        }
        // A request with a SIP URI but a method from none of the branches gets 501. Without "
        // sip:" the length stays 0 and nothing is sent.
        if (!answered && datagram.find(" sip:") != std::string_view::npos) length = BuildResponse(datagram, 501);
    }
    return {reply_.data(), length};
}

// Answers in one pass over the headers, in the order the request has them, and at the same time
// collects their values in request_ for the code that runs afterwards. A caller that needs those
// values must call this first. Returns the number of bytes in reply_, or 0 when the answer did not
// fit.
std::size_t SipAgent::BuildResponse(std::string_view datagram, int code) {
    const std::string_view startLine = datagram.substr(0, datagram.find('\r'));
    request_.RequestLine = std::string(startLine);
    TextWriter out(reply_.data(), reply_.size());
    out.Format("SIP/2.0 %s\r\n", sip_status_text(code));
    bool firstVia = true;
    const std::string_view rest = datagram.substr(std::min<std::size_t>(request_.StartLineLength, datagram.size()));
    const SipHeaderSection section = ForEachHeader(rest, [&](const SipHeader& h) {
        switch (h.Id) {
            case SipHeaderId::From:
                out.Append(h.Line).Append("\r\n");
                request_.FromValue = std::string(h.Value);
                break;
            case SipHeaderId::Contact:
                request_.ContactValue = std::string(h.Value);
                break;
            case SipHeaderId::CSeq:
                out.Append(h.Line).Append("\r\n");
                break;
            case SipHeaderId::Via:
                // Only the topmost Via gets the source address and gives the branch. Those below
                // belong to earlier hops and go back unchanged and in order, since the answer
                // finds its way back by them.
                if (firstVia) {
                    firstVia = false;
                    request_.Branch = std::string(AppendAnswerVia(out, h.Line, source_));
                } else {
                    out.Append(h.Line).Append("\r\n");
                }
                break;
            case SipHeaderId::Expires: {
                int expires = 0;
                parse_int(expires, h.Value);
                out.Format("Expires: %d\r\n", expires);
                break;
            }
            case SipHeaderId::To:
                request_.ToValue = std::string(h.Value);
                out.Append(h.Line);
                // The server's tag is added only when the request has none. A request inside a
                // dialog already carries it, and a second tag would keep the far end from matching
                // the answer to its dialog.
                if (h.Line.find("tag=") == std::string_view::npos) out.Append(";tag=").Append(tables_.Header().ServerToTag.View());
                out.Append("\r\n");
                break;
            case SipHeaderId::CallId:
                request_.CallId.Assign(h.Value);
                out.Append(h.Line).Append("\r\n");
                break;
            case SipHeaderId::ContentType:
                if (h.Value.find("application/sdp") != std::string_view::npos) request_.SdpFlag = true;
                break;
            case SipHeaderId::ContentLength:
                parse_int(request_.ContentLength, h.Value);
                break;
            case SipHeaderId::UserAgent:
                out.Format("Server: %s\r\n", tables_.Header().ServerName.c_str());
                request_.UserAgent = std::string(h.Value);
                break;
            default:
                break;
        }
    });
    // A declared length of 0 leaves the body unread. Any other value only switches the reading on:
    // the lines are taken from the whole body, not cut to that length.
    if (request_.ContentLength != 0) {
        ForEachBodyLine(section.Body, [&](std::string_view line) {
            // The content type decides how the body is read: with SDP the "o=" and "m=audio" lines
            // count, without it the "[PMUZ]" line, whose 6-character mark is cut off.
            if (!request_.SdpFlag && StartsWith(line, "[PMUZ]")) {
                request_.StatusText = std::string(line.substr(6));
            } else if (request_.SdpFlag && StartsWith(line, "o=")) {
                const std::size_t at = line.find("IN IP4 ");
                if (at != std::string_view::npos) request_.RtpAddress.Ip = ipv4_parse(line.substr(at + 7));
            } else if (request_.SdpFlag && StartsWith(line, "m=audio ")) {
                int port = 0;
                parse_int(port, line.substr(8));
                // A port outside 1 to 65535 becomes 0. A bare cast would wrap it instead and turn
                // 70000 into 4464.
                request_.RtpAddress.Port = static_cast<std::uint16_t>(port > 0 && port <= 65535 ? port : 0);
            }
        });
    }
    out.Append("Content-Length: 0\r\n\r\n");
    // An answer that did not fit is not sent cut.
    return out.Overflowed() ? 0 : out.Size();
}

// Reads the headers twice: first for the caller's URIs, which decide whose record the call belongs
// to, then to write the answer and fill that record. Nothing may be stored before the decision, or
// a refused caller would change a speaker's dialog.
std::size_t SipAgent::AnswerInvite(std::string_view datagram) {
    SpeakerRecord* record = &request_;
    const std::string_view rest = datagram.substr(std::min<std::size_t>(request_.StartLineLength, datagram.size()));
    // The first Contact and From URIs, copied: the views go with the next reading.
    std::optional<std::string> contactUri;
    std::optional<std::string> fromUri;
    ForEachHeader(rest, [&](const SipHeader& h) {
        if (h.Id == SipHeaderId::Contact && !contactUri) contactUri = std::string(sip_header_uri(h.Value));
        if (h.Id == SipHeaderId::From && !fromUri) fromUri = std::string(sip_header_uri(h.Value));
    });
    SpeakerRecord* known = KnownCaller(fromUri.value_or(std::string()));
    // Calling in makes no speaker: a caller that its reports or its registration did not
    // make known is refused, and the table keeps its records for speakers.
    if (known == nullptr) {
        // The line is empty while the refusals of this address are only being counted;
        // ReportDueCounts writes the count later. The caller gets its 403 either way.
        const std::string line = refusals_.Refused(source_, fromUri.value_or(std::string()));
        if (!line.empty()) platform::ReportSystemEvent(platform::EventLogType::Warning, kRefusalCategory, line);
        return BuildResponse(datagram, 403);
    }
    // A speaker is not taken over from another address, and a playing speaker's media is
    // not moved by an INVITE from anywhere but its own SIP address.
    const bool refused = !tables_.DeviceTrustsSource(*known, source_) ||
                         (known->Call.Playing && !(known->SipAddress == source_));
    // Without a usable Contact, or when refused, `record` stays on the request record. The answer
    // is still a 200, but the tags, branch, Call-ID and media address read below then go there and
    // leave the speaker's record as it was.
    if (contactUri && !contactUri->empty() && !refused) {
        tables_.DeviceCopyAddresses(request_, *known);
        // Set after the copy, so that the address the datagram really came from is the one that
        // stays. EndCallByRequest later compares the source of a BYE with it.
        known->SipAddress = source_;
        tables_.View().SpeakerRowChanged(known->Index);
        record = known;
    }
    const bool onSpeaker = record != &request_;
    bool sdp = false;
    bool firstVia = true;
    TextWriter out(reply_.data(), reply_.size());
    out.Append("SIP/2.0 200 OK\r\n");
    const SipHeaderSection section = ForEachHeader(rest, [&](const SipHeader& h) {
        switch (h.Id) {
            case SipHeaderId::From:
                out.Append(h.Line).Append("\r\n");
                // The server is the called side here, so the caller's From tag is the remote tag
                // of the dialog, and the To tag below is the local one.
                record->RemoteTag.Assign(parameter_copy(h.Line, "tag="));
                break;
            case SipHeaderId::CSeq:
                out.Append(h.Line).Append("\r\n");
                break;
            case SipHeaderId::Via:
                if (firstVia) {
                    firstVia = false;
                    record->ViaBranch.Assign(AppendAnswerVia(out, h.Line, source_));
                } else {
                    out.Append(h.Line).Append("\r\n");
                }
                break;
            case SipHeaderId::Expires:
                // A fixed value, whatever period the caller asked for.
                out.Append("Expires: 300\r\n");
                break;
            case SipHeaderId::To: {
                out.Append(h.Line);
                const std::string_view tag = parameter_copy(h.Line, "tag=");
                if (h.Line.find("tag=") == std::string_view::npos) {
                    out.Append(";tag=").Append(tables_.Header().ServerToTag.View());
                    record->LocalTag.Assign(tables_.Header().ServerToTag);
                } else {
                    record->LocalTag.Assign(tag);
                }
                out.Append("\r\n");
                break;
            }
            case SipHeaderId::CallId:
                out.Append(h.Line).Append("\r\n");
                record->CallId.Assign(token_copy(h.Value));
                break;
            case SipHeaderId::ContentType:
                if (h.Value.find("application/sdp") != std::string_view::npos) sdp = true;
                break;
            case SipHeaderId::UserAgent:
                out.Format("Server: %s\r\n", tables_.Header().ServerName.c_str());
                break;
            default:
                break;
        }
    });
    ForEachBodyLine(section.Body, [&](std::string_view line) {
        if (StartsWith(line, "o=") && line.find("IN IP4 ") != std::string_view::npos) {
            // A speaker's media address and port are set through the table's own methods, while
            // the request record, which is no row, is written directly.
            if (onSpeaker) {
                tables_.DeviceSdpAddress(line, *record);
            } else {
                record->RtpAddress.Ip = ipv4_parse(line.substr(line.find("IN IP4 ") + 7));
            }
        } else if (StartsWith(line, "m=audio ")) {
            if (onSpeaker) {
                tables_.DeviceSdpPort(line.substr(8), *record);
            } else {
                int port = 0;
                parse_int(port, line.substr(8));
                record->RtpAddress.Port = static_cast<std::uint16_t>(port > 0 && port <= 65535 ? port : 0);
            }
        }
    });
    // A 2xx to an INVITE names where the server takes in-dialog requests.
    out.Append("Contact: <sip:").Append(request_.LocalContact.View()).Append(">\r\n");
    if (sdp) {
        // Built after the body lines were read, because it works from the record they filled, and
        // before the headers, because Content-Length needs its size.
        const std::string body = sdp_build(tables_, *record, localAddress_);
        out.Append("Content-Type: application/sdp\r\n");
        out.Format("Content-Length: %d\r\n\r\n", static_cast<int>(body.size()));
        out.Append(body);
    } else {
        out.Append("Content-Length: 0\r\n\r\n");
    }
    return out.Overflowed() ? 0 : out.Size();
}

// The URI is tried first, as it names a record directly. Otherwise the text before the '@' is
// taken as the account and looked up together with the current source: "hall7@registrar" gives
// "hall7". A URI without '@' or with nothing before it names no account and finds nobody.
SpeakerRecord* SipAgent::KnownCaller(std::string_view fromUri) {
    if (SpeakerRecord* byUri = tables_.DeviceFindByUri(fromUri)) return byUri;
    // A speaker's From names its account at the registrar's address, not the contact
    // its registration or report left: the account and the source tell who calls.
    const std::size_t at = fromUri.find('@');
    if (at == std::string_view::npos || at == 0) return nullptr;
    return tables_.DeviceFindByAccountAt(fromUri.substr(0, at), source_);
}

// There is no timer behind this. Dispatch calls it for each datagram it gets, so a count whose
// period has passed is written when the next datagram comes in. Both reports end up in the system
// log, the filling of the table in the tables' event log too.
void SipAgent::ReportDueCounts() {
    for (const std::string& line : refusals_.Due()) {
        platform::ReportSystemEvent(platform::EventLogType::Warning, kRefusalCategory, line);
    }
    const std::string filled = filling_.Due(kSpeakerCount);
    if (!filled.empty()) {
        platform::ReportSystemEvent(platform::EventLogType::Warning, kRefusalCategory, filled);
        tables_.EventLogText(filled);
    }
}

void SipAgent::EndCallByRequest() {
    const std::string_view callId = token_copy(request_.CallId.View());
    if (callId.empty()) return;
    // The first four characters of the Call-ID are the speaker's index in hexadecimal: "001F"
    // stands for speaker 31. Four digits reach up to 65535, far enough to point past the table, so
    // the index is checked before it is used.
    const int index = static_cast<int>(hex_to_u32(callId.substr(0, 4)));
    if (index >= kSpeakerCount) return;
    const SpeakerRecord& speaker = tables_.Speaker(index);
    // Only the far end of the dialog ends it.
    if (!(speaker.SipAddress == source_)) return;
    tables_.DeviceCallEnded(request_.CallId.View());
}

}  // namespace sonvira
