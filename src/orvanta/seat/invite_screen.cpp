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

// ---------------------------------------------------------------------------------------
// InviteRateLimit

std::string InviteRateLimit::FloodLine(std::string_view remoteIp, std::int32_t remotePort, std::uint64_t dropped) {
    return "Refused INVITEs over the limit from " + std::string(remoteIp) + " port " + std::to_string(remotePort) +
           ": " + std::to_string(dropped) + " dropped";
}

bool InviteRateLimit::Take(const std::string& remoteIp, std::int32_t remotePort, std::int64_t nowMs) {
    std::string line;
    {
        std::lock_guard lock(Lock);
        auto found = Addresses.find(remoteIp);
        if (found == Addresses.end()) {
            if (Addresses.size() >= kMaxAddresses) {
                // Forget the addresses whose tokens have come back and that owe no report.
                std::erase_if(Addresses, [&](const auto& entry) {
                    const Address& a = entry.second;
                    return a.Unreported == 0 && a.Tokens + (nowMs - a.RefilledMs) * kPerSecond / 1000 >= kBurst;
                });
                // Every place taken by an address still flooding: a new one is not held back.
                if (Addresses.size() >= kMaxAddresses) return true;
            }
            found = Addresses.emplace(remoteIp, Address{}).first;
            found->second.RefilledMs = nowMs;
        }
        Address& address = found->second;
        address.Tokens = std::min(kBurst, address.Tokens + std::max<std::int64_t>(0, nowMs - address.RefilledMs) *
                                                                kPerSecond / 1000);
        address.RefilledMs = nowMs;
        if (address.Tokens >= 1) {
            address.Tokens -= 1;
            return true;
        }
        ++Dropped;
        ++address.Unreported;
        if (!address.Reported || nowMs - address.ReportedMs >= kReportPeriodMs) {
            line = FloodLine(remoteIp, remotePort, address.Unreported);
            address.Unreported = 0;
            address.ReportedMs = nowMs;
            address.Reported = true;
        }
    }
    if (!line.empty()) platform::ReportSystemEvent(platform::EventLogType::Warning, kAuthCategory, line);
    return false;
}

void InviteRateLimit::Refund(const std::string& remoteIp) {
    std::lock_guard lock(Lock);
    const auto found = Addresses.find(remoteIp);
    if (found != Addresses.end()) found->second.Tokens = std::min(kBurst, found->second.Tokens + 1);
}

std::uint64_t InviteRateLimit::GetDropped() const {
    std::lock_guard lock(Lock);
    return Dropped;
}

// ---------------------------------------------------------------------------------------
// InviteScreen

InviteScreen::InviteScreen(InviteScreenWiring wiring, SeatTaker takeSeat)
    : Wiring(std::move(wiring)), TakeSeat(std::move(takeSeat)) {}

InviteScreen::~InviteScreen() { Stop(); }

void InviteScreen::Stop() {
    {
        std::lock_guard lock(QueueLock);
        Terminate();
        Waiting.clear();
    }
    QueueChanged.notify_all();
    if (Started()) WaitFor();
}

bool InviteScreen::Post(ScreenedInvite invite) {
    const std::int64_t now = NowMs();
    const bool fromPbx =
        Wiring.PbxInfo != nullptr && IsPbxSource(Wiring.PbxInfo->Get(), invite.RemoteIp, invite.RemotePort);
    if (!fromPbx && !Limit.Take(invite.RemoteIp, invite.RemotePort, now)) return false;
    {
        std::lock_guard lock(QueueLock);
        if (!Terminated() && Waiting.size() < kMaxWaiting) {
            Waiting.push_back(std::move(invite));
            QueueChanged.notify_one();
            return true;
        }
        if (now - LastOverflowReportMs < 1000) return false;
        LastOverflowReportMs = now;
    }
    ReportError(__LINE__, "INVITE screen overload: " + std::to_string(kMaxWaiting) +
                              " INVITEs wait already; a new one is dropped.");
    return false;
}

bool InviteScreen::WaitDone(std::int64_t timeoutMs) {
    std::unique_lock lock(QueueLock);
    return QueueChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return Waiting.empty() && !Busy; });
}

void InviteScreen::Execute() {
    std::unique_lock lock(QueueLock);
    while (!Terminated()) {
        if (Waiting.empty()) {
            QueueChanged.wait(lock);
            continue;
        }
        ScreenedInvite invite = std::move(Waiting.front());
        Waiting.pop_front();
        Busy = true;
        lock.unlock();
        try {
            Screen(invite);
        } catch (const std::exception& e) {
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

InviteScreen::Verdict InviteScreen::Screen(const ScreenedInvite& invite) {
    SipMessageFields message;
    const bool read = message.Decode(invite.Text, [this](const std::string& error) {
        orvanta::ReportError(Wiring.ErrorReport, "CallSession::DecodeSipMessageFromCaller", __LINE__, error);
    }).Ok();
    // The routing passed only what reads whole; anything else is dropped unanswered.
    if (!read) return Verdict::Dropped;
    const ServerTransactionCache::RequestKey key = ServerTransactionCache::Key(
        message.MessageCallId, message.CSeq.Number, "INVITE", TopVia(message.ViaText), invite.RemoteIp,
        invite.RemotePort);
    const ServerTransactionCache::Lookup known = Transactions.Begin(key);
    if (known.Kind == ServerTransactionCache::State::Answered) {
        if (Wiring.SendSip) Wiring.SendSip(invite.RemoteIp, known.Response, invite.RemotePort);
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
        codec = Wiring.AudioInfo != nullptr && offer.DecodeSdp(message.BodyText()) == 0 &&
                ChooseCallerCodec(offer, *Wiring.AudioInfo) >= 0;
    } catch (const std::exception& e) {
        orvanta::ReportError(Wiring.ErrorReport, "CallSession::CompareCodecRecv183ForCaller", __LINE__, e.what());
    }
    if (!codec) return Refuse(key, InviteRefusalText(dialog, 415, "Codec unsupported."), invite);
    if (Wiring.EarthquakeBroadcasting && Wiring.EarthquakeBroadcasting()) {
        return Refuse(key, InviteRefusalText(dialog, 404, "Not Found"), invite);
    }
    bool passes = false;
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
        if (Wiring.NonceCache != nullptr) Wiring.NonceCache->AddPubKey(nonce, invite.RemoteIp, realm);
        return verdict;
    }
    Limit.Refund(invite.RemoteIp);
    // The transaction stays pending: copies that reach the screen while the seat has the
    // call are dropped, and the seat answers those that reach it. With no seat free a
    // copy may try again.
    if (!TakeSeat || !TakeSeat(invite)) Transactions.Abandon(key);
    return Verdict::Passed;
}

InviteScreen::Verdict InviteScreen::Refuse(const ServerTransactionCache::RequestKey& key, const std::string& text,
                                           const ScreenedInvite& invite) {
    if (Wiring.SendSip) Wiring.SendSip(invite.RemoteIp, text, invite.RemotePort);
    Transactions.Answer(key, text);
    return Verdict::Refused;
}

bool InviteScreen::IsPeerHost(const std::string& remoteIp) {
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
    if (GroupHasOnlineStation(*Wiring.Database, number, now, error)) return true;
    if (!error.empty()) orvanta::ReportError(Wiring.ErrorReport, "CallSession::GetGroup", __LINE__, error);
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
    const std::int32_t result = VerifyAtaUser(*Wiring.Database, auth.GetUserName(), auth.GetRealm(), nonce,
                                              auth.GetUri(), response, auth.GetAlgorithm(), "INVITE", error);
    if (!error.empty()) orvanta::ReportError(Wiring.ErrorReport, "CallSession::VerifyUser", __LINE__, error);
    return result == kAtaDigestMatches;
}

}  // namespace orvanta
