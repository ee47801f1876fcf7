// InviteScreen: what a new INVITE must pass before it may take a seat. An INVITE that is
// refused before its caller is known (415 without a body or a codec in common, 404 while
// an earthquake warning runs or for a peer host's number of nothing, 407 for a caller
// without valid credentials) is answered here, on the screen's own thread, with the
// texts a seat would send; a retransmission gets the same answer again from a memory of
// transactions, and its ACK needs nothing. So INVITEs that never go anywhere hold no
// seat, and the schedules and the earthquake warning always find one. An INVITE that
// passes goes to an idle seat, which makes its checks again.
//
// InviteRateLimit bounds what one source address makes the screen do: every new INVITE
// that does not pass (from any address but the PBX's) spends a token; an address out of
// tokens has its new INVITEs dropped unanswered, and one system-log line per address and
// period says so in a form that tools such as fail2ban match:
//
//   Refused INVITEs over the limit from <address> port <port>: <n> dropped
//
// Threads: Post on the signalling receive thread; Screen on the screen's thread (or a
// test's); Stop and the getters on any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orvanta/registration/server_transactions.h"
#include "platform/thread.h"

namespace orvanta {

class AudioInformation;
class ConfigDatabase;
class MiscellaneousInfo;
class NonceKeyCache;
class ReportErrorThread;
class SharedPbxInfo;
struct SipMessageFields;

class InviteRateLimit {
public:
    static constexpr double kPerSecond = 10;
    static constexpr double kBurst = 20;
    static constexpr std::int64_t kReportPeriodMs = 10000;
    static constexpr std::size_t kMaxAddresses = 4096;

    static std::string FloodLine(std::string_view remoteIp, std::int32_t remotePort, std::uint64_t dropped);

    // Spends a token of the address; false (the INVITE is to be dropped, and counted) when
    // it has none. Writes the system-log line when one is due.
    bool Take(const std::string& remoteIp, std::int32_t remotePort, std::int64_t nowMs);
    // Gives back the token of an INVITE that passed.
    void Refund(const std::string& remoteIp);
    std::uint64_t GetDropped() const;

private:
    struct Address {
        double Tokens = kBurst;
        std::int64_t RefilledMs = 0;
        std::uint64_t Unreported = 0;
        std::int64_t ReportedMs = 0;
        bool Reported = false;
    };
    mutable std::mutex Lock;
    std::unordered_map<std::string, Address> Addresses;
    std::uint64_t Dropped = 0;
};

struct InviteScreenWiring {
    ConfigDatabase* Database = nullptr;
    SharedPbxInfo* PbxInfo = nullptr;
    const MiscellaneousInfo* Settings = nullptr;
    const AudioInformation* AudioInfo = nullptr;
    NonceKeyCache* NonceCache = nullptr;
    ReportErrorThread* ErrorReport = nullptr;
    std::function<bool()> EarthquakeBroadcasting;
    std::function<void(const std::string& ip, const std::string& text, std::int32_t port)> SendSip;
};

// One INVITE as the routing found it.
struct ScreenedInvite {
    std::string RemoteIp;
    std::int32_t RemotePort = 0;
    std::string CallId;
    std::string FromTag;
    std::string Text;
};

class InviteScreen final : public platform::Thread {
public:
    static constexpr std::size_t kMaxWaiting = 1024;
    enum class Verdict { Passed, Refused, Repeated, Dropped };
    // An INVITE that passed, for an idle seat; false when no seat is idle.
    using SeatTaker = std::function<bool(const ScreenedInvite&)>;

    InviteScreen(InviteScreenWiring wiring, SeatTaker takeSeat);
    ~InviteScreen() override;

    // A new INVITE (no seat holds its dialog). False when it is dropped: its address is
    // over the limit, or too many wait.
    bool Post(ScreenedInvite invite);
    // The checks of one INVITE, and its answer or its hand-over to a seat.
    Verdict Screen(const ScreenedInvite& invite);
    void Stop();
    // Whether every INVITE posted so far has been screened, waiting up to `timeoutMs`.
    bool WaitDone(std::int64_t timeoutMs);
    std::uint64_t GetDropped() const { return Limit.GetDropped(); }

protected:
    void Execute() override;

private:
    Verdict Refuse(const ServerTransactionCache::RequestKey& key, const std::string& text,
                   const ScreenedInvite& invite);
    bool IsPeerHost(const std::string& remoteIp);
    bool TargetIsUsable(const std::string& number);
    bool CredentialsHold(const ScreenedInvite& invite, const SipMessageFields& message);
    void ReportError(std::int32_t line, const std::string& message) const;

    InviteScreenWiring Wiring;
    SeatTaker TakeSeat;
    ServerTransactionCache Transactions;
    InviteRateLimit Limit;
    mutable std::mutex QueueLock;
    std::condition_variable QueueChanged;
    std::deque<ScreenedInvite> Waiting;
    bool Busy = false;
    std::int64_t LastOverflowReportMs = -1000000;
};

}  // namespace orvanta
