/*
 * Takes INVITEs from the receive thread into two bounded queues and works through them on one
 * thread, which answers, drops or hands over each. Post weighs the source address and the free
 * capacity; Screen then reads the message, looks for an earlier copy, checks body, codec and
 * caller, and ends in a refusal or an offer to a seat. The same thread rereads the favoured
 * addresses and writes the due report lines between INVITEs. QueueLock guards the queues, the
 * capacity tokens and Busy, and is released while an INVITE is screened.
 */
#include "orvanta/seat/invite_screen.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

#include "orvanta/media/audio_information.h"
#include "orvanta/media/sdp_packet.h"
#include "orvanta/registration/digest.h"
#include "orvanta/registration/nonce_cache.h"
#include "orvanta/registration/session_values.h"
#include "orvanta/registration/stored_digest.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/seat/caller_invite.h"
#include "orvanta/seat/seat_internal.h"
#include "orvanta/seat/sip_message_fields.h"
#include "orvanta/sip/sip_dialog.h"
#include "orvanta/store/broadcast_directory.h"
#include "orvanta/store/pbx_info.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/socket_util.h"
#include "platform/system_log.h"

namespace orvanta {
namespace {

constexpr std::uint16_t kAuthCategory = 300;

std::int64_t NowMs() { return platform::DefaultClock().TickCountMs(); }

// The topmost Via value: the last line of a Via text, which lists the values last first.
std::string TopVia(const std::string& viaText) {
    std::string text = viaText;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::size_t end = text.find_last_of('\n');
    return end == std::string::npos ? text : text.substr(end + 1);
}

}  // namespace

InviteScreen::InviteScreen(InviteScreenWiring wiring, SeatTaker takeSeat, SeatTaker seatOfDialog)
    : Wiring(std::move(wiring)), TakeSeat(std::move(takeSeat)), SeatOfDialog(std::move(seatOfDialog)) {
    RefilledMs = NowMs();
    // Set a whole period back, so the first refusal opens a new period with its full allowance of
    // written ones.
    RefusalsWrittenMs = RefilledMs - InviteTally::kPeriodMs;
    // Read here so that Post can tell the PBX and the peer hosts before the thread has run.
    RefreshSources();
}

// The thread uses the members, so it has to be stopped before they are destroyed.
InviteScreen::~InviteScreen() { Stop(); }

void InviteScreen::Stop() {
    {
        std::lock_guard lock(QueueLock);
        // Terminated is set under QueueLock because Execute tests it under that lock before it
        // waits; otherwise the notification could fall between the test and the wait. INVITEs
        // still queued are discarded without an answer, and Post takes no more.
        Terminate();
        UrgentWaiting.clear();
        Waiting.clear();
    }
    QueueChanged.notify_all();
    if (Started()) WaitFor();
}

void InviteScreen::RefreshSources() {
    // Built aside and swapped in at the end, so SourcesLock is not held during the database read
    // and Post does not wait for it.
    Sources sources;
    if (Wiring.PbxInfo != nullptr) {
        const PBX_INFO pbx = Wiring.PbxInfo->Get();
        // The PBX by its address, as IsPbxSource knows it; a host name is left to the
        // screen's own check.
        if (pbx.UseState && !pbx.ServerIP.empty()) {
            // An address that cannot be read becomes 0, which IsUrgent refuses before it compares
            // anything.
            sources.PbxAddress = platform::InetAddr(pbx.ServerIP).value_or(0);
            // A negative port becomes 0, which stands for any port.
            sources.PbxPort = std::max(0, pbx.ServerPort);
        }
    }
    if (Wiring.Database != nullptr) {
        std::string error;
        for (const std::string& host : EnabledPeerHostAddresses(*Wiring.Database, error)) {
            if (const auto address = platform::InetAddr(host)) sources.PeerHosts.push_back(*address);
        }
        if (!error.empty()) orvanta::ReportError(Wiring.ErrorReport, "InviteScreen::RefreshSources", __LINE__, error);
        // IsUrgent searches this list with binary_search, which needs it sorted.
        std::sort(sources.PeerHosts.begin(), sources.PeerHosts.end());
    }
    std::lock_guard lock(SourcesLock);
    Urgent = std::move(sources);
}

bool InviteScreen::IsUrgent(std::uint32_t address, std::int32_t port) const {
    if (address == 0) return false;
    std::lock_guard lock(SourcesLock);
    // The PBX must match by port too, unless its port is 0. Peer hosts match by address alone, so
    // a PBX address on another port can still be found among them.
    if (address == Urgent.PbxAddress && (Urgent.PbxPort == 0 || Urgent.PbxPort == port)) return true;
    return std::binary_search(Urgent.PeerHosts.begin(), Urgent.PeerHosts.end(), address);
}

bool InviteScreen::Post(std::string_view ip, std::int32_t port, std::string_view text, bool logged) {
    const std::int64_t now = NowMs();
    const std::uint32_t address = platform::InetAddr(ip).value_or(0);
    const bool urgent = IsUrgent(address, port);
    // The address's own limit comes before the shared capacity, so a flooding address that is out
    // of tokens uses up none of the capacity of others.
    if (!urgent && !Limit.Take(address, port, now)) {
        Tally.Dropped(address, now);
        return false;
    }
    {
        std::lock_guard lock(QueueLock);
        // Tested under the lock that Stop holds, so nothing is queued after Stop has cleared the
        // queues.
        if (Terminated()) return false;
        bool room = false;
        if (urgent) {
            room = UrgentWaiting.size() < kMaxUrgent;
        } else if (Waiting.size() < kMaxWaiting) {
            Tokens = std::min(kScreenedPerSecond,
                              Tokens + std::max<std::int64_t>(0, now - RefilledMs) * kScreenedPerSecond / 1000);
            RefilledMs = now;
            room = Tokens >= 1;
            if (room) Tokens -= 1;
        }
        if (room) {
            (urgent ? UrgentWaiting : Waiting)
                .push_back(ScreenedInvite{std::string(ip), port, {}, {}, std::string(text), logged});
            QueueChanged.notify_one();
            return true;
        }
        ++OverCapacity;
    }
    // Reached once QueueLock is released, so the tally's lock is not taken inside it.
    Tally.Dropped(address, now);
    return false;
}

std::uint64_t InviteScreen::GetOverCapacity() const {
    std::lock_guard lock(QueueLock);
    return OverCapacity;
}

bool InviteScreen::WaitDone(std::int64_t timeoutMs) {
    std::unique_lock lock(QueueLock);
    // Busy covers the INVITE that has left its queue but is still being screened; empty queues
    // alone would not mean done. False when the time runs out first.
    return QueueChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return UrgentWaiting.empty() && Waiting.empty() && !Busy; });
}

void InviteScreen::ReportDue(std::int64_t nowMs) {
    // The limiter writes its own lines. The tally only returns its text, because that also goes to
    // the traffic log when that is being written.
    Limit.ReportDue(nowMs);
    const std::string line = Tally.DueLine(nowMs);
    if (line.empty()) return;
    platform::ReportSystemEvent(platform::EventLogType::Warning, kAuthCategory, line);
    if (Wiring.IpMsgReport != nullptr && Wiring.IpMsgReport->Writes()) {
        Wiring.IpMsgReport->ReportIpMsgThreadSafe(platform::DefaultDateTimeText() + " " + line);
    }
}

void InviteScreen::Execute() {
    std::int64_t refreshedMs = NowMs();
    std::int64_t reportedMs = refreshedMs;
    // The lock is held through the loop except during reports and screening, so the tests of the
    // queues and of Terminated agree with the wait that follows.
    std::unique_lock lock(QueueLock);
    while (!Terminated()) {
        const std::int64_t now = NowMs();
        if (now - reportedMs >= kReportCheckMs || now - refreshedMs >= kSourcesRefreshMs) {
            lock.unlock();
            try {
                if (now - refreshedMs >= kSourcesRefreshMs) {
                    // Stamped before the read, so a read that throws is tried again after a second
                    // and not at once in a tight loop.
                    refreshedMs = now;
                    RefreshSources();
                }
                reportedMs = now;
                ReportDue(now);
            } catch (const std::exception& e) {
                ReportError(__LINE__, e.what());
            }
            lock.lock();
            // The lock was released, so Terminated and the queues have to be looked at afresh.
            continue;
        }
        if (UrgentWaiting.empty() && Waiting.empty()) {
            // Bounded, so the report lines and the address refresh come round even when no INVITE
            // arrives.
            QueueChanged.wait_for(lock, std::chrono::milliseconds(kReportCheckMs));
            continue;
        }
        // The PBX's and the peer hosts' first, whatever waits.
        std::deque<ScreenedInvite>& queue = UrgentWaiting.empty() ? Waiting : UrgentWaiting;
        ScreenedInvite invite = std::move(queue.front());
        queue.pop_front();
        // Set before the lock is released, so WaitDone cannot see empty queues while this INVITE
        // is still in work.
        Busy = true;
        lock.unlock();
        try {
            Screen(std::move(invite));
        } catch (const std::exception& e) {
            // An exception ends this INVITE alone: Busy is still cleared below and the thread goes
            // on.
            ReportError(__LINE__, e.what());
        }
        lock.lock();
        Busy = false;
        QueueChanged.notify_all();
    }
}

void InviteScreen::ReportError(std::int32_t line, const std::string& message) const {
    orvanta::ReportError(Wiring.ErrorReport, "InviteScreen::Screen", line, message);
}

bool InviteScreen::ReadRoute(ScreenedInvite& invite) {
    // The one Reader is reused for each INVITE, so Screen must not run on two threads at once.
    Reader.Begin(invite.Text);
    SipRouteKeys keys = ReadRouteKeys(Reader);
    if (!keys.Problem.empty()) {
        // As the routing says it of any datagram it cannot route.
        if (Wiring.WarningReport != nullptr) {
            Wiring.WarningReport->ReportWarningThreadSafe(platform::DefaultDateTimeText(), "TMainForm::UdpRecv",
                                                          __LINE__, keys.Problem);
        }
        return false;
    }
    invite.CallId = std::move(keys.CallId);
    invite.FromTag = std::move(keys.FromTag);
    return true;
}

InviteScreen::Verdict InviteScreen::Screen(ScreenedInvite invite) {
    const std::uint32_t address = platform::InetAddr(invite.RemoteIp).value_or(0);
    // An INVITE that brings its Call-ID skips this reading; one that cannot be routed counts as
    // dropped.
    if (invite.CallId.empty() && !ReadRoute(invite)) {
        Tally.Dropped(address, NowMs());
        return Verdict::Dropped;
    }
    // Comes before the full decoding and the transaction lookup: a copy of an INVITE some seat
    // holds belongs to that seat, whatever the checks here would say.
    if (SeatOfDialog && SeatOfDialog(invite)) return Verdict::ToSeat;
    SipMessageFields message;
    const bool read = message.Decode(invite.Text, [this](const std::string& error) {
        orvanta::ReportError(Wiring.ErrorReport, "CallSession::DecodeSipMessageFromCaller", __LINE__, error);
    }).Ok();
    // Anything that does not read whole is dropped unanswered.
    if (!read) {
        Tally.Dropped(address, NowMs());
        return Verdict::Dropped;
    }
    // A retransmission carries the same Call-ID, CSeq, top Via and source, and so finds the
    // earlier entry. A caller who tries again with credentials raises the CSeq number, so that
    // INVITE is screened as a new one.
    const ServerTransactionCache::RequestKey key = ServerTransactionCache::Key(
        message.MessageCallId, message.CSeq.Number, "INVITE", TopVia(message.ViaText), invite.RemoteIp,
        invite.RemotePort);
    const ServerTransactionCache::Lookup known = Transactions.Begin(key);
    if (known.Kind == ServerTransactionCache::State::Answered) {
        // The stored text is sent again without repeating the checks. Each repeat counts as a
        // refusal in the tally.
        Answer(invite, known.Response, address);
        return Verdict::Repeated;
    }
    // A copy of an INVITE already handed to a seat (or being screened).
    if (known.Kind == ServerTransactionCache::State::Pending) return Verdict::Repeated;

    SipUaDialogState dialog;
    const std::int32_t tagIndex = Wiring.Settings != nullptr ? Wiring.Settings->GetSeatCount() : 0;
    TakeCallerDialog(dialog, message, DateTimeNumberText(platform::DefaultClock().LocalNow()) + "." +
                                          std::to_string(tagIndex) + "." + RandomHexText(8),
                     invite.RemoteIp, invite.RemotePort);
    // The seat's own checks, in its order, up to where the caller is known.
    if (message.BodyLines.empty()) {
        return Refuse(key, InviteRefusalText(dialog, 415, "No Message Body for INVITE"), invite);
    }
    bool codec = false;
    try {
        SDPPacket offer;
        // The offer is decoded only when there are codecs to compare with; 0 means it was read,
        // and a negative choice means none in common. A decoder that throws leaves codec false and
        // ends in the same 415.
        codec = Wiring.AudioInfo != nullptr && offer.DecodeSdp(message.BodyText()) == 0 &&
                ChooseCallerCodec(offer, *Wiring.AudioInfo) >= 0;
    } catch (const std::exception& e) {
        orvanta::ReportError(Wiring.ErrorReport, "CallSession::CompareCodecRecv183ForCaller", __LINE__, e.what());
    }
    if (!codec) return Refuse(key, InviteRefusalText(dialog, 415, "Codec unsupported."), invite);
    // Asked before the caller is looked at, so the PBX and the peer hosts are turned away during a
    // warning as well.
    if (Wiring.EarthquakeBroadcasting && Wiring.EarthquakeBroadcasting()) {
        return Refuse(key, InviteRefusalText(dialog, 404, "Not Found"), invite);
    }
    bool passes = false;
    // Three ways to pass: a peer host by its address if the number it calls is usable, the PBX by
    // its source, and others by their digest credentials. A peer host with an unusable number gets
    // 404 and not a challenge, since credentials would not help it.
    if (IsPeerHost(invite.RemoteIp)) {
        if (!TargetIsUsable(message.StartLine.RequestUri.User)) {
            return Refuse(key, InviteRefusalText(dialog, 404, "Not Found"), invite);
        }
        passes = true;
    } else if (Wiring.PbxInfo != nullptr && IsPbxSource(Wiring.PbxInfo->Get(), invite.RemoteIp, invite.RemotePort)) {
        passes = true;
    } else {
        passes = CredentialsHold(invite, message);
    }
    if (!passes) {
        const std::string realm = Wiring.Settings != nullptr ? Wiring.Settings->GetLocalIp() : std::string();
        const std::string nonce = NewDigestNonce();
        const Verdict verdict = Refuse(key,
                                       ChallengeText(dialog, message.ViaText, message.FromHeader.GetHeaderText(),
                                                     message.ToHeader.GetHeaderText(), realm, nonce),
                                       invite);
        // The nonce is kept with the caller's address, and CredentialsHold looks it up by both.
        // The caller's next INVITE is screened on this same thread, after this call has returned,
        // so it finds the nonce stored.
        if (Wiring.NonceCache != nullptr) Wiring.NonceCache->AddPubKey(nonce, invite.RemoteIp, realm);
        return verdict;
    }
    // A caller who is challenged and then passes has spent one token, for the first INVITE. The
    // PBX and the peer hosts spent none in Post, and the cap in Refund keeps their buckets from
    // growing.
    Limit.Refund(address);
    // The transaction stays pending: copies that reach the screen while the seat has the
    // call are dropped, and the seat answers those that reach it. With no seat free a
    // copy may try again.
    if (!TakeSeat || !TakeSeat(invite)) Transactions.Abandon(key);
    // Passed tells of the checks alone: it is returned also when no seat took the INVITE.
    return Verdict::Passed;
}

InviteScreen::Verdict InviteScreen::Refuse(const ServerTransactionCache::RequestKey& key, const std::string& text,
                                           const ScreenedInvite& invite) {
    Answer(invite, text, platform::InetAddr(invite.RemoteIp).value_or(0));
    // Stores the very text that was sent, which moves the transaction from pending to answered, so
    // later copies get the same tag and the same nonce.
    Transactions.Answer(key, text);
    return Verdict::Refused;
}

void InviteScreen::Answer(const ScreenedInvite& invite, const std::string& text, std::uint32_t address) {
    const std::int64_t now = NowMs();
    Tally.Refused(address, now);
    // A period of written refusals starts with the first refusal after the last one has run out.
    // Of 25 refusals within it, 10 go through SendWritten and 15 through SendSip, while the tally
    // counts 25.
    if (now - RefusalsWrittenMs >= InviteTally::kPeriodMs) {
        RefusalsWrittenMs = now;
        RefusalsWritten = 0;
    }
    if (RefusalsWritten < kRefusalsWrittenPerPeriod && Wiring.SendWritten) {
        ++RefusalsWritten;
        Wiring.SendWritten(invite, text);
    } else if (Wiring.SendSip) {
        Wiring.SendSip(invite.RemoteIp, text, invite.RemotePort);
    }
}

bool InviteScreen::IsPeerHost(const std::string& remoteIp) {
    // Asks the database afresh for each INVITE, whereas IsUrgent goes by a list that may be about
    // a second old. Without a database nobody is a peer host.
    if (Wiring.Database == nullptr) return false;
    std::string error;
    const bool found = LookUpPeerHost(*Wiring.Database, remoteIp, error).has_value();
    if (!error.empty()) orvanta::ReportError(Wiring.ErrorReport, "CallSession::GetDMZData", __LINE__, error);
    return found;
}

bool InviteScreen::TargetIsUsable(const std::string& number) {
    if (Wiring.Database == nullptr) return false;
    const std::string now = NowDateTimeText();
    std::string error;
    // The number may name a group or a single station; one online station is enough either way,
    // and the group is tried first.
    if (GroupHasOnlineStation(*Wiring.Database, number, now, error)) return true;
    if (!error.empty()) orvanta::ReportError(Wiring.ErrorReport, "CallSession::GetGroup", __LINE__, error);
    // Cleared so that an error of the group lookup is not reported again as one of the station
    // lookup.
    error.clear();
    const bool usable = StationIsOnline(*Wiring.Database, number, now, error);
    if (!error.empty()) orvanta::ReportError(Wiring.ErrorReport, "CallSession::GetDevice", __LINE__, error);
    return usable;
}

bool InviteScreen::CredentialsHold(const ScreenedInvite& invite, const SipMessageFields& message) {
    const SipProxyAuthorizationHeader& auth = message.ProxyAuthorizationHeader;
    const std::string nonce = auth.GetNonce();
    const std::string response = auth.GetResponse();
    // The nonce is left for the seat, which checks the answer again and uses it up.
    if (nonce.empty() || response.empty() || Wiring.NonceCache == nullptr || Wiring.Database == nullptr ||
        !Wiring.NonceCache->FindPubKey(nonce, invite.RemoteIp)) {
        return false;
    }
    std::string error;
    // The method is part of what a digest covers, so the answer must have been computed for
    // INVITE.
    const std::int32_t result = VerifyAtaUser(*Wiring.Database, auth.GetUserName(), auth.GetRealm(), nonce,
                                              auth.GetUri(), response, auth.GetAlgorithm(), "INVITE", error);
    if (!error.empty()) orvanta::ReportError(Wiring.ErrorReport, "CallSession::VerifyUser", __LINE__, error);
    return result == kAtaDigestMatches;
}

}  // namespace orvanta
