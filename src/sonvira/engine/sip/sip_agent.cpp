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

std::string_view AfterPrefix(std::string_view line, std::string_view prefix) { return line.substr(prefix.size()); }

// The line of `text` that starts at `from`, up to its CR or LF.
std::string_view LineAt(std::string_view text, std::size_t from) {
    const std::size_t end = text.find_first_of("\r\n", from);
    return text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

// The URI after "<sip:" in the line that follows `header` ("\nContact: "), or empty.
std::string_view HeaderUri(std::string_view datagram, std::string_view header) {
    const std::size_t at = datagram.find(header);
    if (at == std::string_view::npos) return {};
    const std::string_view line = LineAt(datagram, at + 1);
    const std::size_t sip = line.find("<sip:");
    return sip == std::string_view::npos ? std::string_view() : uri_copy(line.substr(sip + 5));
}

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
    request_.Index = -1;
}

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
        answer = std::string(Dispatch(datagram, source, replyTo));
    }
    if (!answer.empty()) SendNow(replyTo, answer);
}

std::string_view SipAgent::Dispatch(std::string_view datagram, const Ipv4Address& source, Ipv4Address& replyTo) {
    source_ = source;
    replyTo = source;
    ReportDueCounts();
    const std::size_t cr = datagram.find('\r');
    const std::string_view startLine = datagram.substr(0, cr);
    request_.StartLineLength = static_cast<int>(startLine.size() + (cr == std::string_view::npos ? 0 : 2));
    if (request_.StartLineLength == 0) return {};
    if (StartsWith(datagram, "[MRTP]")) {
        OnMrtp(datagram.substr(6));
        return {};
    }
    std::size_t length = 0;
    if (StartsWith(startLine, "SIP/2.0 ")) {
        int code = 0;
        parse_int(code, startLine.substr(8));
        logs_.SipReceived(source, datagram);
        length = OnResponse(code, datagram.substr(std::min<std::size_t>(request_.StartLineLength, datagram.size())));
        return {reply_.data(), length};
    }
    if (startLine.find(" SIP/2.0") == std::string_view::npos) return {};

    tables_.DeviceRequestReset(request_, source, OwnAddressToward(source.Ip) + ":" + std::to_string(tables_.Header().SipPort));
    logs_.SipReceived(source, datagram);
    if (StartsWith(datagram, "ACK sip:")) return {};
    if (StartsWith(datagram, "BYE sip:") || StartsWith(datagram, "CANCEL sip:")) {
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
        if (!answered && datagram.find(" sip:") != std::string_view::npos) length = BuildResponse(datagram, 501);
    }
    return {reply_.data(), length};
}

std::size_t SipAgent::BuildResponse(std::string_view datagram, int code) {
    const std::string_view startLine = datagram.substr(0, datagram.find('\r'));
    request_.RequestLine = std::string(startLine);
    TextWriter out(reply_.data(), reply_.size());
    out.Format("SIP/2.0 %s\r\n", sip_status_text(code));
    bool firstVia = true;
    const std::string_view rest = datagram.substr(std::min<std::size_t>(request_.StartLineLength, datagram.size()));
    ForEachHeaderLine(rest, [&](std::string_view line) {
        if (StartsWith(line, "From: ")) {
            out.Append(line).Append("\r\n");
            request_.FromValue = std::string(AfterPrefix(line, "From: "));
        } else if (StartsWith(line, "Contact: ")) {
            request_.ContactValue = std::string(AfterPrefix(line, "Contact: "));
        } else if (StartsWith(line, "CSeq: ")) {
            out.Append(line).Append("\r\n");
        } else if (StartsWith(line, "Via: ")) {
            if (firstVia) {
                firstVia = false;
                request_.Branch = std::string(parameter_copy(line, "branch="));
                out.Append(token_copy(line)).Append(";branch=").Append(request_.Branch);
                out.Format(";rport=%d;received=%s\r\n", source_.Port, IpText(source_.Ip).c_str());
            } else {
                out.Append(line).Append("\r\n");
            }
        } else if (StartsWith(line, "Expires: ")) {
            int expires = 0;
            parse_int(expires, AfterPrefix(line, "Expires: "));
            out.Format("Expires: %d\r\n", expires);
        } else if (StartsWith(line, "To: ")) {
            request_.ToValue = std::string(AfterPrefix(line, "To: "));
            out.Append(line);
            if (line.find("tag=") == std::string_view::npos) out.Append(";tag=").Append(tables_.Header().ServerToTag.View());
            out.Append("\r\n");
        } else if (StartsWith(line, "Call-ID: ")) {
            request_.CallId.Assign(AfterPrefix(line, "Call-ID: "));
            out.Append(line).Append("\r\n");
        } else if (StartsWith(line, "Content-Type: ")) {
            if (line.find("application/sdp") != std::string_view::npos) request_.SdpFlag = true;
        } else if (StartsWith(line, "Content-Length: ")) {
            parse_int(request_.ContentLength, AfterPrefix(line, "Content-Length: "));
        } else if (StartsWith(line, "User-Agent: ")) {
            out.Format("Server: %s\r\n", tables_.Header().ServerName.c_str());
            request_.UserAgent = std::string(AfterPrefix(line, "User-Agent: "));
        }
        if (request_.ContentLength == 0) return;
        if (!request_.SdpFlag && StartsWith(line, "[PMUZ]")) {
            request_.StatusText = std::string(line.substr(6));
        } else if (request_.SdpFlag && StartsWith(line, "o=")) {
            const std::size_t at = line.find("IN IP4 ");
            if (at != std::string_view::npos) request_.RtpAddress.Ip = ipv4_parse(line.substr(at + 7));
        } else if (request_.SdpFlag && StartsWith(line, "m=audio ")) {
            int port = 0;
            parse_int(port, line.substr(8));
            request_.RtpAddress.Port = static_cast<std::uint16_t>(port > 0 && port <= 65535 ? port : 0);
        }
    });
    out.Append("Content-Length: 0\r\n\r\n");
    // An answer that did not fit is not sent cut.
    return out.Overflowed() ? 0 : out.Size();
}

std::size_t SipAgent::AnswerInvite(std::string_view datagram) {
    SpeakerRecord* record = &request_;
    const std::string_view contactUri = HeaderUri(datagram, "\nContact: ");
    const std::string_view fromUri = HeaderUri(datagram, "\nFrom: ");
    SpeakerRecord* known = KnownCaller(fromUri);
    // Calling in makes no speaker: a caller that its reports or its registration did not
    // make known is refused, and the table keeps its records for speakers.
    if (known == nullptr) {
        const std::string line = refusals_.Refused(source_, fromUri);
        if (!line.empty()) platform::ReportSystemEvent(platform::EventLogType::Warning, kRefusalCategory, line);
        return BuildResponse(datagram, 403);
    }
    // A speaker is not taken over from another address, and a playing speaker's media is
    // not moved by an INVITE from anywhere but its own SIP address.
    const bool refused = !tables_.DeviceTrustsSource(*known, source_) ||
                         (known->Call.Playing && !(known->SipAddress == source_));
    if (!contactUri.empty() && !refused) {
        tables_.DeviceCopyAddresses(request_, *known);
        known->SipAddress = source_;
        tables_.View().SpeakerRowChanged(known->Index);
        record = known;
    }
    const bool onSpeaker = record != &request_;
    bool sdp = false;
    bool firstVia = true;
    TextWriter out(reply_.data(), reply_.size());
    out.Append("SIP/2.0 200 OK\r\n");
    std::size_t pos = std::min<std::size_t>(request_.StartLineLength, datagram.size());
    while (pos < datagram.size()) {
        const std::size_t cr = datagram.find('\r', pos);
        const std::string_view line = datagram.substr(pos, cr == std::string_view::npos ? std::string_view::npos : cr - pos);
        pos = cr == std::string_view::npos ? datagram.size() : cr + 2;
        if (line.empty()) continue;
        if (StartsWith(line, "From: ")) {
            out.Append(line).Append("\r\n");
            record->RemoteTag.Assign(parameter_copy(line, "tag="));
        } else if (StartsWith(line, "CSeq: ")) {
            out.Append(line).Append("\r\n");
        } else if (StartsWith(line, "Via: ")) {
            if (firstVia) {
                firstVia = false;
                record->ViaBranch.Assign(parameter_copy(line, "branch="));
                out.Append(token_copy(line)).Append(";branch=").Append(record->ViaBranch.View());
                out.Format(";rport=%d;received=%s\r\n", source_.Port, IpText(source_.Ip).c_str());
            } else {
                out.Append(line).Append("\r\n");
            }
        } else if (StartsWith(line, "Expires: ")) {
            out.Append("Expires: 300\r\n");
        } else if (StartsWith(line, "To: ")) {
            out.Append(line);
            const std::string_view tag = parameter_copy(line, "tag=");
            if (line.find("tag=") == std::string_view::npos) {
                out.Append(";tag=").Append(tables_.Header().ServerToTag.View());
                record->LocalTag.Assign(tables_.Header().ServerToTag);
            } else {
                record->LocalTag.Assign(tag);
            }
            out.Append("\r\n");
        } else if (StartsWith(line, "Call-ID: ")) {
            out.Append(line).Append("\r\n");
            record->CallId.Assign(token_copy(AfterPrefix(line, "Call-ID: ")));
        } else if (StartsWith(line, "Content-Type: ")) {
            if (line.find("application/sdp") != std::string_view::npos) sdp = true;
        } else if (StartsWith(line, "User-Agent: ")) {
            out.Format("Server: %s\r\n", tables_.Header().ServerName.c_str());
        }
        if (StartsWith(line, "o=") && line.find("IN IP4 ") != std::string_view::npos) {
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
    }
    // A 2xx to an INVITE names where the server takes in-dialog requests.
    out.Append("Contact: <sip:").Append(request_.LocalContact.View()).Append(">\r\n");
    if (sdp) {
        const std::string body = sdp_build(tables_, *record, localAddress_);
        out.Append("Content-Type: application/sdp\r\n");
        out.Format("Content-Length: %d\r\n\r\n", static_cast<int>(body.size()));
        out.Append(body);
    } else {
        out.Append("Content-Length: 0\r\n\r\n");
    }
    return out.Overflowed() ? 0 : out.Size();
}

SpeakerRecord* SipAgent::KnownCaller(std::string_view fromUri) {
    if (SpeakerRecord* byUri = tables_.DeviceFindByUri(fromUri)) return byUri;
    // A speaker's From names its account at the registrar's address, not the contact
    // its registration or report left: the account and the source tell who calls.
    const std::size_t at = fromUri.find('@');
    if (at == std::string_view::npos || at == 0) return nullptr;
    return tables_.DeviceFindByAccountAt(fromUri.substr(0, at), source_);
}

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
    const int index = static_cast<int>(hex_to_u32(callId.substr(0, 4)));
    if (index >= kSpeakerCount) return;
    const SpeakerRecord& speaker = tables_.Speaker(index);
    // Only the far end of the dialog ends it.
    if (!(speaker.SipAddress == source_)) return;
    tables_.DeviceCallEnded(request_.CallId.View());
}

}  // namespace sonvira
