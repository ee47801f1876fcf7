// InviteScreen: what a new INVITE must pass before it may take a seat. An INVITE that is
// refused before its caller is known (415 without a body or a codec in common, 404 while
// an earthquake warning runs or for a peer host's number of nothing, 407 for a caller
// without valid credentials) is answered here, on the screen's own thread, with the
// texts a seat would send; a retransmission gets the same answer again from a memory of
// transactions, and its ACK needs nothing. So INVITEs that never go anywhere hold no
// seat, and the schedules and the earthquake warning always find one. An INVITE that
// passes goes to an idle seat, which makes its checks again; a copy of one a seat holds
// goes to that seat.
//
// The receive thread hands each new INVITE over as it came, read no further than its
// start line and To header: the screen decides at once, from its source alone, whether
// it is dropped unread (its address over its limit, the screen over its capacity), so a
// flood of new INVITEs costs the receive thread little and never holds up responses and
// requests of a dialog. The PBX's INVITEs and the peer hosts' are neither limited nor
// queued behind the others. What is refused or dropped is counted, not written one by
// one (invite_limits.h): only the first few refusals of each 10 s reach the traffic log.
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
#include <vector>

#include "orvanta/registration/server_transactions.h"
#include "orvanta/seat/invite_limits.h"
#include "orvanta/sip/sip_message_reader.h"
#include "platform/thread.h"

namespace orvanta {

class AudioInformation;
class ConfigDatabase;
class MiscellaneousInfo;
class NonceKeyCache;
class ReportErrorThread;
class ReportIpMsgThread;
class ReportWarningThread;
class SharedPbxInfo;
struct SipMessageFields;

// One INVITE as it came; the screen reads its Call-ID and From tag when they are empty.
struct ScreenedInvite {
    std::string RemoteIp;
    std::int32_t RemotePort = 0;
    std::string CallId;
    std::string FromTag;
    std::string Text;
    bool Logged = false;  // its traffic line is written already
};

struct InviteScreenWiring {
    ConfigDatabase* Database = nullptr;
    SharedPbxInfo* PbxInfo = nullptr;
    const MiscellaneousInfo* Settings = nullptr;
    const AudioInformation* AudioInfo = nullptr;
    NonceKeyCache* NonceCache = nullptr;
    ReportErrorThread* ErrorReport = nullptr;
    ReportWarningThread* WarningReport = nullptr;  // INVITEs that cannot be routed
    ReportIpMsgThread* IpMsgReport = nullptr;      // the 10 s line of what was refused or dropped
    std::function<bool()> EarthquakeBroadcasting;
    // The screen's answers; the sender writes no traffic line for them.
    std::function<void(const std::string& ip, const std::string& text, std::int32_t port)> SendSip;
    // Sends an answer as SendSip does and writes the traffic lines of the refused INVITE
    // and of the answer: for the first few of a period, so that one caller's refusal can
    // be read; the rest are only counted. SendSip when it is not set.
    std::function<void(const ScreenedInvite& invite, const std::string& answer)> SendWritten;
};

class InviteScreen final : public platform::Thread {
public:
    static constexpr std::size_t kMaxWaiting = 1024;
    static constexpr std::size_t kMaxUrgent = 256;
    // New INVITEs screened in a second at most (20,000 in a flood otherwise keep a core
    // answering strangers); the PBX's and the peer hosts' are not counted.
    static constexpr double kScreenedPerSecond = 2000;
    // How often the PBX's and the peer hosts' addresses are read anew.
    static constexpr std::int64_t kSourcesRefreshMs = 1000;
    static constexpr std::int64_t kReportCheckMs = 250;
    // Refusals written to the traffic log in a period (InviteTally::kPeriodMs) at most.
    static constexpr int kRefusalsWrittenPerPeriod = 10;
    enum class Verdict { Passed, Refused, Repeated, Dropped, ToSeat };
    // Takes an INVITE to a seat; false when there is none to take it.
    using SeatTaker = std::function<bool(const ScreenedInvite&)>;

    // `takeSeat`: an idle seat for an INVITE that passed; `seatOfDialog`: the seat that
    // holds the dialog of a copy of an INVITE it has.
    InviteScreen(InviteScreenWiring wiring, SeatTaker takeSeat, SeatTaker seatOfDialog = {});
    ~InviteScreen() override;

    // A new INVITE as it came (`logged`: its traffic line is written already). False when
    // it is dropped unread: its address is over its limit, or the screen over its capacity.
    bool Post(std::string_view ip, std::int32_t port, std::string_view text, bool logged = false);
    // The checks of one INVITE, and its answer or its hand-over to a seat.
    Verdict Screen(ScreenedInvite invite);
    // Writes the lines due at `nowMs`: each address over its limit, and every 10 s the count
    // of what was refused or dropped. The screen's thread calls it a few times a second.
    void ReportDue(std::int64_t nowMs);
    // Reads the PBX's and the peer hosts' addresses anew.
    void RefreshSources();
    void Stop();
    // Whether every INVITE posted so far has been screened, waiting up to `timeoutMs`.
    bool WaitDone(std::int64_t timeoutMs);
    // Dropped over their address's limit; dropped over the screen's capacity.
    std::uint64_t GetDropped() const { return Limit.GetDropped(); }
    std::uint64_t GetOverCapacity() const;

protected:
    void Execute() override;

private:
    // The addresses whose new INVITEs are neither limited nor queued behind others.
    struct Sources {
        std::uint32_t PbxAddress = 0;
        std::int32_t PbxPort = 0;  // 0: any
        std::vector<std::uint32_t> PeerHosts;  // sorted
    };
    bool IsUrgent(std::uint32_t address, std::int32_t port) const;
    bool ReadRoute(ScreenedInvite& invite);
    Verdict Refuse(const ServerTransactionCache::RequestKey& key, const std::string& text,
                   const ScreenedInvite& invite);
    // Sends a refusal (a first answer or a repeated one), writes it while the period allows
    // and counts it.
    void Answer(const ScreenedInvite& invite, const std::string& text, std::uint32_t address);
    bool IsPeerHost(const std::string& remoteIp);
    bool TargetIsUsable(const std::string& number);
    bool CredentialsHold(const ScreenedInvite& invite, const SipMessageFields& message);
    void ReportError(std::int32_t line, const std::string& message) const;

    InviteScreenWiring Wiring;
    SeatTaker TakeSeat;
    SeatTaker SeatOfDialog;
    ServerTransactionCache Transactions;
    InviteRateLimit Limit;
    InviteTally Tally;
    SipMessageReader Reader;  // the screen's thread only
    mutable std::mutex SourcesLock;
    Sources Urgent;
    mutable std::mutex QueueLock;
    std::condition_variable QueueChanged;
    std::deque<ScreenedInvite> UrgentWaiting;  // the PBX's and the peer hosts'
    std::deque<ScreenedInvite> Waiting;
    double Tokens = kScreenedPerSecond;  // the screen's capacity, under QueueLock
    std::int64_t RefilledMs = 0;
    std::uint64_t OverCapacity = 0;
    bool Busy = false;
    int RefusalsWritten = 0;  // in the period begun at RefusalsWrittenMs (screen's thread)
    std::int64_t RefusalsWrittenMs = 0;
};

}  // namespace orvanta
