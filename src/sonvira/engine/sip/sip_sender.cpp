/*
 * Turns queued commands into SIP requests on a thread of its own. Execute takes a message, Handle
 * checks the index and picks the builder, and the builder updates the speaker's call state and
 * writes the request into buffer_ under the table lock. The address and length are copied out, the
 * lock is released, and only then does Send pass the text to the socket and the log. The call
 * fields set here decide how SipAgent::OnResponse treats the speaker's answers.
 */
#include "sonvira/engine/sip/sip_sender.h"

#include "sonvira/engine/base/commands.h"
#include "sonvira/engine/sip/sip_text.h"

namespace sonvira {

SipSender::SipSender(MusicTables& tables, TrafficLogs& logs, DatagramSender& socket, LocalAddressFinder localAddress)
    : tables_(tables), logs_(logs), socket_(socket), localAddress_(std::move(localAddress)) {}

// The thread must be joined before the members go, because it uses queue_ and buffer_ until it
// leaves Execute.
SipSender::~SipSender() { StopSender(); }

void SipSender::Execute() {
    running_ = true;
    while (!stop_.load()) {
        ThreadMessage message;
        // When Take returns without a message, the loop goes back to the stop_ test.
        if (!queue_.Take(message, -1)) continue;
        // Tested again after the wait, so a command taken once the stop has begun is dropped and
        // not sent.
        if (stop_.load()) break;
        Handle(message);
    }
    running_ = false;
}

void SipSender::StopSender() {
    // The flag is set before the first wake-up; the other way round, the thread could take the
    // wake-up, see no stop and wait again. The loop lasts about 21 ms at most.
    stop_ = true;
    for (int i = 0; i < 3 && Running(); ++i) {
        queue_.Post(kSenderWake, 0);
        platform::SleepMs(7);
    }
    // The thread leaves at its next message; one more wake-up makes sure it has one.
    queue_.Post(kSenderWake, 0);
    WaitFor();
}

void SipSender::Handle(const ThreadMessage& message) {
    // This test comes before the command is looked at, so kSendByeAll needs a Param in range too,
    // although it does not use it. Comparing unsigned values also makes the cast to int below
    // harmless.
    if (message.Param >= static_cast<std::uint32_t>(kSpeakerCount)) return;
    const int index = static_cast<int>(message.Param);
    switch (message.Id) {
        case kSendInvite: SendInvite(index); break;
        case kSendByeAll:
            for (int i = 0; i < kSpeakerCount; ++i) SendBye(i);
            break;
        case kSendBye: SendBye(index); break;
        case kSendPlayMessage: SendMessage(index, false); break;
        case kSendAckMessage: SendMessage(index, true); break;
        default: break;
    }
}

void SipSender::Send(const Ipv4Address& to, std::size_t length) {
    // A length of 0 is how the builders report a request that did not fit the buffer.
    if (length == 0 || !to.Usable()) return;
    // buffer_ is read here without the table lock, which works because one thread alone builds and
    // sends.
    const std::string_view text(buffer_.data(), length);
    socket_.SendDatagram(to, text);
    logs_.SipSent(to, text);
}

void SipSender::SendInvite(int index) {
    Ipv4Address to;
    std::size_t length = 0;
    {
        std::lock_guard lock(tables_.Mutex());
        SpeakerRecord& speaker = tables_.Speaker(index);
        // The source is compared with kNoSource first, since List needs a real source index. A
        // list with CallPriority may call a speaker that is not Free.
        const bool priority =
            speaker.MainSource != kNoSource && tables_.List(speaker.MainSource).Player.CallPriority;
        if (!speaker.Used || !speaker.Enable || !speaker.Alive || speaker.Call.Playing || !(speaker.Free || priority)) return;
        // Fresh identifiers are drawn for the first attempt only. A second or third INVITE repeats
        // the same tag, branch, Call-ID and CSeq 1, so the speaker sees a retransmission and not
        // another call.
        if (speaker.Call.InviteAttempts == 0) {
            speaker.LocalTag.Assign(random_hex4(index));
            speaker.ViaBranch.Assign(random_tag(index));
            speaker.CallId.Assign(make_call_id(index));
            speaker.RemoteTag.Clear();
            speaker.Call.CSeq = 1;
            speaker.Call.Cancelled = false;
        }
        ++speaker.Call.InviteAttempts;
        speaker.SdpMediaPort = tables_.Header().RtpPort;
        fill_local_contact(tables_, speaker, localAddress_);
        // The body is made before the headers because Content-Length needs its size.
        const std::string body = sdp_build(tables_, speaker, localAddress_);
        TextWriter out(buffer_.data(), buffer_.size());
        sip_build_request("INVITE", speaker, out);
        out.Append("Content-Type: application/sdp\r\n");
        out.Format("Content-Length: %d\r\n\r\n", static_cast<int>(body.size()));
        out.Append(body);
        to = speaker.SipAddress;
        length = out.Overflowed() ? 0 : out.Size();
    }
    Send(to, length);
}

void SipSender::SendBye(int index) {
    Ipv4Address to;
    std::size_t length = 0;
    {
        std::lock_guard lock(tables_.Mutex());
        SpeakerRecord& speaker = tables_.Speaker(index);
        SpeakerCall& call = speaker.Call;
        TextWriter out(buffer_.data(), buffer_.size());
        fill_local_contact(tables_, speaker, localAddress_);
        // Three cases: a call shown as playing ends with BYE, an unanswered INVITE ends with
        // CANCEL, and with neither there is nothing to send.
        if (call.ShownPlaying) {
            call.InviteAttempts = 0;
            // Copied before Playing is cleared on the next line; afterwards it could only be
            // false.
            call.PlayingChanged = call.Playing;
            call.Playing = false;
            call.FirstRtpReceived = false;
            call.InProgress = false;
            call.ShownPlaying = false;
            call.Cancelled = false;
            tables_.View().SpeakerRowChanged(index);
            tables_.MediaChanged();
            // A new request in the dialog needs a higher number: after an INVITE with CSeq 1 the
            // BYE goes out with 2.
            ++call.CSeq;
            // A BYE is a transaction of its own: a branch of its own. Its dialog is the
            // speaker's current one, also when the speaker placed the call.
            sip_build_request("BYE", speaker, out, random_tag(index));
        } else if (call.InviteAttempts > 0) {
            // The INVITE is unanswered: CANCEL carries its branch, Call-ID and CSeq number.
            call.InviteAttempts = 0;
            call.InProgress = false;
            // With the attempts now at 0, this flag is what lets OnResponse still acknowledge the
            // INVITE's final answer.
            call.Cancelled = true;
            sip_build_request("CANCEL", speaker, out);
        } else {
            return;
        }
        out.Append("Content-Length: 0\r\n\r\n");
        to = speaker.SipAddress;
        length = out.Overflowed() ? 0 : out.Size();
    }
    Send(to, length);
}

void SipSender::SendMessage(int index, bool acknowledgement) {
    Ipv4Address to;
    std::size_t length = 0;
    {
        std::lock_guard lock(tables_.Mutex());
        SpeakerRecord& speaker = tables_.Speaker(index);
        if (!speaker.Used) return;
        // The body is a row of "name=value;" fields, for example "volume=40;play=1;" after the
        // zID. A negative volume is left out.
        std::string body = "[SMUZ]zID=" + speaker.Zid.Str() + ";";
        if (acknowledgement) {
            body += "ack=1;";
        } else {
            if (speaker.Voice && speaker.SpeakerVolumeEnable && speaker.SpeakerVolume >= 0) {
                body += "volume=" + std::to_string(speaker.SpeakerVolume) + ";";
            }
            body += "play=1;";
        }
        fill_local_contact(tables_, speaker, localAddress_);
        const std::string uri = speaker_request_uri(speaker);
        // Runs from 1 to 99 and starts over: 98 gives 99, 99 gives 1. It is kept apart from
        // Call.CSeq, which the ACK and BYE of a running call rely on.
        speaker.Call.MessageCSeq = speaker.Call.MessageCSeq % 99 + 1;
        TextWriter out(buffer_.data(), buffer_.size());
        // Written out here because sip_build_request would use the call's tag, Call-ID and CSeq. A
        // MESSAGE stands outside the call, so it gets new random ones each time and leaves those
        // in the record alone.
        out.Append("MESSAGE sip:").Append(uri).Append(" SIP/2.0\r\n");
        out.Append("Via: SIP/2.0/UDP ").Append(speaker.ViaSentBy.Empty() ? "0.0.0.0:0" : speaker.ViaSentBy.View());
        out.Append(";branch=z9hG4bK-").Append(random_tag(index)).Append(";rport\r\n");
        out.Append("From: <sip:").Append(speaker.LocalContact.View()).Append(">;tag=").Append(random_hex4(index)).Append("\r\n");
        out.Append("To: <sip:").Append(uri).Append(">\r\n");
        out.Append("Call-ID: ").Append(make_call_id(index)).Append("\r\n");
        out.Append("Contact: <sip:").Append(speaker.LocalContact.View()).Append(">\r\n");
        out.Format("CSeq: %d MESSAGE\r\n", speaker.Call.MessageCSeq);
        if (!body.empty()) out.Append("Content-Type: text/plain\r\n");
        out.Format("Content-Length: %d\r\n\r\n", static_cast<int>(body.size()));
        out.Append(body);
        to = speaker.SipAddress;
        length = out.Overflowed() ? 0 : out.Size();
    }
    Send(to, length);
}

}  // namespace sonvira
