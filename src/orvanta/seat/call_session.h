// CallSession: one seat, a worker thread that runs one broadcast at a time. It owns a
// caller leg (CallerLeg) and K called legs (CalledLeg, one per station), each with its
// SIP dialog record and media socket, the voice menu (VoiceMenu), two paced wave-file
// players (to the stations, to the caller), and the CustomerInfo block of the running
// broadcast. The seat keeps the dispatch of events and the broadcast procedures; what
// only one leg's own fields need is the leg's. Work reaches it only as
// CallSessionEventData records in its queue; the seat's thread takes them out in order
// and runs what the event, the leg states and Flow select.
//
// Threads:
// - the seat's thread: Execute (set-up, then the event loop) and every handler;
// - any thread: DispatchNewMem, GetQueueCount, the getters of leg states, Flow and the
//   dialog records, CustomerInfoSnapshot;
// - the console's searches (under the seat-pool lock) write the request marks of an idle
//   seat (MarkFor*) and the requester fills the request (EditRequest) before it posts;
// - media threads run the four media callbacks (RTP from the legs, frames to send).
// The seat counts as busy while it handles an event, so a search never marks a seat in
// the middle of a handler. CustomerInfo is written by the seat under InfoLock and read by
// other threads only through copies taken under it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/media/datagram_fan_out.h"
#include "orvanta/media/g711.h"
#include "orvanta/media/rtp_packet.h"
#include "orvanta/media/sdp_packet.h"
#include "orvanta/runtime/event_queue.h"
#include "orvanta/runtime/session_event.h"
#include "orvanta/seat/called_leg.h"
#include "orvanta/seat/caller_leg.h"
#include "orvanta/seat/customer_info.h"
#include "orvanta/seat/leg_timer.h"
#include "orvanta/seat/seat_host.h"
#include "orvanta/seat/seat_internal.h"
#include "orvanta/seat/sip_message_fields.h"
#include "orvanta/seat/voice_menu.h"
#include "orvanta/sip/sip_dialog.h"
#include "platform/change_notice.h"
#include "platform/thread.h"

namespace orvanta {

class MediaSocketPoller;
class UDPSource;
class WaveDeviceReader;
class WaveDeviceWriter;
class WaveFileReader;
struct LogRecord;
struct StationTarget;

// Flow: the seat's procedure step, printed "Flow:%04d".
namespace SeatFlow {
inline constexpr std::int32_t Idle = 0;
inline constexpr std::int32_t MenuPassword = 101;
inline constexpr std::int32_t MenuTarget = 102;
inline constexpr std::int32_t DialInCalling = 202;
inline constexpr std::int32_t DialInPrompt = 203;
inline constexpr std::int32_t DialInRelay = 204;
inline constexpr std::int32_t DialInEnd = 205;
inline constexpr std::int32_t PeerCalling = 301;
inline constexpr std::int32_t PeerPrompt = 302;
inline constexpr std::int32_t PeerRelay = 303;
inline constexpr std::int32_t PeerEnd = 304;
inline constexpr std::int32_t LiveRequested = 1100;
inline constexpr std::int32_t LivePrompt = 1101;
inline constexpr std::int32_t LiveInput = 1102;
inline constexpr std::int32_t LiveEnd = 1103;
inline constexpr std::int32_t PlanRequested = 1200;
inline constexpr std::int32_t PlanPrompt = 1201;
inline constexpr std::int32_t PlanProgramme = 1202;
inline constexpr std::int32_t PlanEnd = 1203;
}  // namespace SeatFlow

class CallSession : public platform::Thread {
public:
    static constexpr std::int32_t kDefaultCalledLegs = 300;
    // The legs' media port numbers always step by this many legs per seat.
    static constexpr std::int32_t kPortLegsPerSeat = 300;

    explicit CallSession(std::int32_t seatIndex, std::int32_t calledLegs = kDefaultCalledLegs);
    // Ends the thread (when it runs), its players and sockets.
    ~CallSession() override;
    CallSession(const CallSession&) = delete;
    CallSession& operator=(const CallSession&) = delete;

    // --- Owner, before Start ---
    void SetWiring(const SeatWiring& wiring);
    // Media sockets bound to ports the kernel chooses instead of the base ports (tests).
    void SetAnyMediaPorts(bool value) { AnyMediaPorts = value; }
    // A thread for each media socket instead of the seat's one poller thread (tests that
    // compare the two).
    void SetSocketThreads(bool value) { SocketThreads = value; }
    // Asks the thread to end without waiting for it (its players take a while to stop):
    // the pool asks every seat first, so the seats end side by side.
    void AskToStop();
    // Ends the thread and waits for it; queued records are freed.
    void Stop();

    std::int32_t GetSeatIndex() const { return SeatIndex; }
    std::int32_t GetCalledLegCount() const { return CalledLegCount; }

    // --- Any thread ---
    SipUaState GetCallerState() const { return Caller.State.load(); }
    void SetCallerState(SipUaState state);
    // Leg index outside 0..GetCalledLegCount()-1: IDLE, and a set does nothing.
    SipUaState GetCalledState(std::int32_t leg) const;
    void SetCalledState(std::int32_t leg, SipUaState state);
    std::int32_t GetFlow() const { return Flow.load(); }
    void SetFlow(std::int32_t value) { Flow.store(value); }

    std::int32_t GetBroadcastTargetType() const;
    void SetBroadcastTargetType(std::int32_t value);
    std::string GetDirectTargetIDs() const;
    void SetDirectTargetIDs(const std::string& value);
    std::string GetPlanTargetIDs() const;
    void SetPlanTargetIDs(const std::string& value);
    std::int32_t GetPlanKind() const;
    std::int32_t GetPlanLogID() const;
    CallSessionCustomerInfo CustomerInfoSnapshot() const;
    CalledAddress CalledAddressSnapshot(std::int32_t leg) const;
    // A requester fills the rest of its request into a seat its search has just marked,
    // before it posts BroadcastRequestEvent.
    template <typename Fill>
    void EditRequest(Fill fill) {
        std::lock_guard lock(InfoLock);
        fill(Info);
    }

    SipUaDialogState& CallerUaDialog() { return Caller.Dialog; }
    const SipUaDialogState& CallerUaDialog() const { return Caller.Dialog; }
    SipUaDialogState& CalledUaDialog(std::int32_t leg) { return Leg(leg).Dialog; }
    const SipUaDialogState& CalledUaDialog(std::int32_t leg) const { return Leg(leg).Dialog; }
    // RTP datagrams of the caller relayed to a leg.
    std::uint32_t GetRelayedPackets(std::int32_t leg) const;
    // RTP datagrams the seat's legs dropped because they came from elsewhere than the
    // source their peer's SDP named (or the translator's source the leg moved to).
    std::uint64_t GetStrayRtpPackets() const { return StrayRtpPackets.load(); }

    // Idle: not handling an event, caller leg IDLE, nothing queued, Flow 0 and the first
    // `legs` called legs IDLE.
    bool IsIdle(std::int32_t legs) const;

    // Any thread: the seat owns the record from now on (a stopping seat frees it).
    void DispatchNewMem(std::unique_ptr<CallSessionEventData> event);
    // Any thread: every CallDisconnectEvent posted so far has been handled, so each of its
    // called legs has had its CANCEL or BYE (or was idle).
    bool DisconnectsHandled() const;
    std::int32_t GetQueueCount() const;
    // The seat thread (or a test while the seat does not run): the oldest record.
    std::unique_ptr<CallSessionEventData> TakeEvent();
    // The seat thread (or a test while the seat does not run): handles every queued
    // record, and records posted meanwhile, in order.
    void ProcessQueue();
    // Set-up of the legs, sockets and players, as the thread does first (tests call it
    // for a seat they drive by hand).
    void SetUpSeat();
    // The set-up has ended: the seat's legs are no longer reset under whoever reads them.
    bool IsSetUp() const { return SetUpFinished.load(std::memory_order_acquire); }

    WaveFileReader* GetCalledPlayer() const { return CalledPlayer.get(); }
    WaveFileReader* GetCallerPlayer() const { return CallerPlayer.get(); }
    UDPSource* GetCalledMediaSocket(std::int32_t leg) const;
    UDPSource* GetCallerMediaSocket() const { return Caller.MediaSocket.get(); }

    // --- Media callbacks (media threads) ---
    void UdpReadDataFromCalled(std::int32_t id, std::string_view ip, std::int32_t port, const std::uint8_t* data,
                               std::int32_t length);
    void UdpReadDataFromCaller(std::string_view ip, std::int32_t port, const std::uint8_t* data,
                               std::int32_t length);
    void SendWaveDataToCalled(const std::uint8_t* data, std::int32_t length);
    void SendWaveDataToCaller(const std::uint8_t* data, std::int32_t length);

    // --- Digits and names the voice menu and the logs share ---
    static std::string Convert2833ToneTochar(std::int32_t code);
    static std::string ConvertDtmfRelayToneTochar(std::string_view text);

protected:
    void Execute() override;

private:
    // ---- Event loop and dispatch (seat thread) ----
    void HandleEvent(const CallSessionEventData& event);
    void DispatchSipEvent(const CallSessionEventData& event, bool request);
    void ProcessCallClear(bool rtpLost);
    void ProcessCallDisconnect();
    void ProcessDirectCallFree();
    void ProcessSpeakerConnTimerDone(const std::string& key);
    void ProcessMicrophoneTimerDone(const std::string& key);
    void ProcessMonitorVoice(const std::string& stationId, bool on);
    void LogPlayerStatistics(const char* side, const WaveFileReader* player);
    void ReportMediaSocketFailures();
    // Media threads: whether a leg (-1: the caller's) takes an RTP datagram from ip:port;
    // a move to a translator's source points the leg's dialog and `target` at it, a
    // datagram not taken is dropped.
    bool TakeRtpSource(std::int32_t leg, RtpSourceLatch& latch, std::atomic<std::uint64_t>& target,
                       SipUaDialogState& dialog, std::string_view ip, std::int32_t port);
    // Counts an RTP datagram from a source the leg does not accept (leg -1: the caller's)
    // and reports the first of each call of the leg.
    void DropStrayRtp(std::int32_t leg, std::string_view ip, std::int32_t port);

    // ---- Resets and predicates ----
    void ClearRuntimeDataForCalled(std::int32_t leg);
    void ClearRuntimeDataForCaller();
    void ClearCustomerInfo();
    void ClearCallerProfile();
    bool IsAnyCalledLegCalling() const;
    bool IsAnyCalledLegActive() const;
    bool IsAnyCalledLegConnected() const;
    std::int32_t ActiveLegCount() const;
    // Flow back to idle after a request that called nobody.
    void ReturnToIdle();

    // ---- Report lines ----
    void SendEvent(std::string_view text) const;
    void SendEvent(std::int32_t leg, std::string_view text) const;
    void SendEventIp(std::string_view remoteIp, std::string_view text) const;
    void SendEventIp(std::int32_t leg, std::string_view remoteIp, std::string_view text) const;
    void ReportErrorText(const char* functionName, std::int32_t line, std::string_view message) const;

    // ---- Called legs: SIP (seat thread) ----
    void DecodeSipMessageFromCalled(std::int32_t leg);
    void ProcessCalledRS_100(std::int32_t leg);
    void ProcessCalledRS_180(std::int32_t leg);
    void ProcessCalledRS_183(std::int32_t leg);
    void ProcessCalledRS_200(std::int32_t leg);
    void ProcessCalledRS_487(std::int32_t leg);
    void ProcessCalledRS_Other(std::int32_t leg);
    void ProcessCalledBye(std::int32_t leg);
    void ConnectCalledLeg(std::int32_t leg);
    void EndAfterLastStationBye();
    void StartOrUpdateCalledProgress(std::int32_t leg);
    void StopCalledTimerA(std::int32_t leg);
    void StopCalledProgressTimer(std::int32_t leg);
    void StartCalledTimerA(std::int32_t leg, std::int64_t delayMs);
    void AddFailedStation(std::int32_t leg);
    void SendInviteToCalled(std::int32_t leg);
    void SendCancelToCalled(std::int32_t leg);
    void SendAckFor200ToCalled(std::int32_t leg);
    void SendAckFor487ToCalled(std::int32_t leg);
    void SendAckForErrorToCalled(std::int32_t leg);
    void SendByeToCalled(std::int32_t leg);
    void Send200ForByeToCalled(const std::string& viaText, std::int32_t leg);
    void SetVolumeMessageToCalled(std::int32_t leg, std::int32_t volume);
    void SendToLeg(std::int32_t leg, const std::string& text);
    // CANCEL to a calling leg, BYE to a connected one: the end of a broadcast.
    void ReleaseCalledLeg(std::int32_t leg);
    void ReleaseCalledLegs();
    void RemoveLegSound(std::int32_t leg);

    // ---- Caller leg (seat thread) ----
    void DecodeSipMessageFromCaller(const std::string& remoteIp, std::int32_t remotePort);
    // The request's From tag and Call-ID are the caller dialog's, and it came from the
    // caller's address and port (a mismatch of the source is logged).
    bool CallerDialogMatches(const std::string& remoteIp, std::int32_t remotePort) const;
    bool CallerSourceMatches(const std::string& remoteIp, std::int32_t remotePort) const;
    void ProcessCallerInvite(const std::string& remoteIp, std::int32_t remotePort);
    void ProcessOtherCaller(const std::string& remoteIp);
    bool ChooseCallerTarget(const std::string& number, std::int32_t groupType);
    void ChallengeCaller();
    void RefuseCaller(std::int32_t status, const std::string& reason);
    std::string CallerThrottleKey(const std::string& remoteIp) const;
    void StartCallerMedia();
    void ProcessCallerAck();
    void StartCallerAnsweredSteps();
    void ProcessCallerAckMissing();
    void ProcessCallerCancel();
    void ProcessCallerInfo();
    void ProcessCallerBye();
    bool CompareCodecRecv183ForCaller(const std::string& sdpText);
    void StartCallerTimerA(std::int64_t delayMs);
    void StopCallerTimerA();
    void HangUpCaller();
    // A new BYE to the caller, repeated by Timer A until its 200 comes or it is given up
    // (4 s); the caller leg DISCONNECTING meanwhile.
    void ByeCaller();
    void SendToCaller(const std::string& text);
    void Send407ForCaller(const std::string& viaText);
    void Send100ForCaller();
    void Send180ToCaller();
    std::string CallerSdpAnswer(bool reInvite, const std::string& offer);
    void Send200ForInviteToCaller();
    void Send200ForReInviteToCaller(const std::string& viaText);
    void Send200ForCancelToCaller(const std::string& viaText);
    void Send200ForInfoToCaller(const std::string& viaText);
    void Send200ForByeToCaller(const std::string& viaText);
    void SendErrorForInviteToCaller(std::int32_t status, const std::string& reason);
    void SendByeToCaller();
    void SendCancelToCaller();
    void Send487ForInviteToCaller();

    // ---- The end of a prompt to the caller (seat thread) ----
    void ProcessCallerWavePlayDone();
    void GoLiveDialIn();

    // ---- Broadcast procedures (seat thread) ----
    void ProcessDirectBroadcast(const std::string& targetIds, const std::string& promptMusic, std::int32_t volume);
    void ProcessPlanBroadcast();
    void EndPlanWithoutCalling();
    // Prepares and invites leg `leg` for the station; false when the row cannot be used.
    enum class CallKind { Live, Plan, DialIn, Peer };
    void CallStation(std::int32_t leg, const StationTarget& station, CallKind kind, std::int32_t volume);
    bool InspectMicrophoneSource();
    void StartSpeakerConnTimer();
    void StopSpeakerConnTimer();
    void StartMicrophoneTimer();
    void StopMicrophoneTimer();
    std::string ConvertWaveFile(const std::string& first, const std::string& second, const std::string& third,
                                std::int32_t preSilence, std::int32_t repeat);
    void DeleteFiles(std::initializer_list<std::string> names);

    // ---- Playback (seat thread) ----
    void StartCalledVoicePlayer(const std::string& file, bool loop, bool restarted);
    void StopCalledVoicePlayer(bool freeAudio);
    void StartCallerVoicePlayer(const std::string& file, bool loop, bool restarted);
    void StopCallerVoicePlayer(bool freeAudio);
    void ProcessCalledWavePlayDone();
    void StartPrompt(std::int32_t nextFlow, const std::string& file);
    void MarkConnectedLegsRestarted();
    // The frames each leg had when a scheduled programme began, and at its end the
    // connected stations sent none of it, listed as failed.
    void MarkProgrammeStart();
    void NoteStationsWithoutProgramme(const CallSessionCustomerInfo& c);
    void StartMicrophone(std::int32_t deviceIndex);
    // Opened without delivery (the live prompt's wait), then delivered to the legs.
    void OpenMicrophone(std::int32_t deviceIndex);
    void StartMicrophoneDelivery();
    void StopSpeaker();
    void StopMicrophone();
    void StopCallerRtpPort();
    void StopCalledRtpPort(std::int32_t leg);
    void SetCallerReceiveRtp(bool on);
    void SetCallerSendRtp(bool on);
    void PlayBeepToSpeaker();
    void PlayBeepToCaller();

    // ---- Leg timers (seat thread) ----
    void ProcessCallerSipTimerADone();
    void ProcessCalledSipTimerADone(std::int32_t leg);
    void ProcessCallProgressTimerDone(const std::string& key);
    void GiveUpCallingLeg(std::int32_t leg);
    // How the last station was lost: its INVITE went unanswered, its call progress timed
    // out, or it refused the call.
    enum class LostVariant { TimerA, Progress, Refused };
    void EndBroadcastWithoutStations(LostVariant variant);

    // ---- Directory and broadcast log (seat thread) ----
    bool GetGroup(const std::string& number);
    bool GetDevice(const std::string& number);
    bool GetDMZData(const std::string& address, std::int32_t port);
    std::int32_t VerifyUser(const std::string& user, const std::string& realm, const std::string& nonce,
                            const std::string& uri, const std::string& response, const std::string& algorithm,
                            const std::string& method, const std::string& sourceIp);
    bool GetCallerDataByUsername(const std::string& account);
    // The dial-in, peer and extension broadcasts: the target's stations called.
    bool CallTargetStations(const char* functionName, CallKind kind, const std::string& number, bool group,
                            const std::string& promptMusic, const std::string& endMusic, bool ownVolume,
                            std::int32_t fixedVolume);
    bool GetIvrBroadcastData();
    bool GetDmzBroadcastData();
    bool GetUserBroadcastData();
    // The prompt and end music of a peer or extension broadcast: the converted copy, or
    // the profile's file when no copy was made.
    std::string PeerPromptFile() const;
    std::string PeerEndFile() const;
    // Hands the broadcast's row over (it is written now or kept until it can be) and
    // forgets its journal entry.
    void WriteBroadcastLog();
    // The row of the broadcast as it stands: its four texts by BroadcastTargetType.
    LogRecord BroadcastLogRecord() const;
    // Once the stations are called: the journal entry from which the next start records
    // the broadcast as interrupted should the program end before it does.
    void NoteBroadcastRunning();
    void ForgetRunningBroadcast();

    // ---- Helpers ----
    CalledLeg& Leg(std::int32_t leg) { return Legs[static_cast<std::size_t>(leg)]; }
    const CalledLeg& Leg(std::int32_t leg) const { return Legs[static_cast<std::size_t>(leg)]; }
    std::string NewTimerKey(std::string_view suffix) const;
    std::string NewLocalTag() const;
    std::string NewCallId(std::int32_t leg, const std::string& localIp) const;
    std::int64_t ClockSeconds() const;
    std::uint32_t TickCount() const;
    std::int32_t MaxLegs() const;
    std::uint16_t CalledMediaPort(std::int32_t leg) const;
    std::uint16_t CallerMediaPort() const;
    // The seat's writes of CustomerInfo: `Edit()->Field = value;` holds InfoLock for the
    // statement (or the object's life), so other threads copy whole values.
    struct LockedInfo {
        std::lock_guard<std::mutex> Lock;
        CallSessionCustomerInfo& Value;
        CallSessionCustomerInfo* operator->() { return &Value; }
    };
    LockedInfo Edit() { return LockedInfo{std::lock_guard<std::mutex>(InfoLock), Info}; }

    // ---- Identity and wiring ----
    const std::int32_t SeatIndex;
    const std::int32_t CalledLegCount;
    SeatWiring Wiring;
    // The seat has a journal entry (seat thread).
    bool RunningBroadcastNoted = false;
    bool AnyMediaPorts = false;
    bool SocketThreads = false;
    bool SetUpDone = false;
    std::atomic<bool> SetUpFinished{false};

    // ---- Queue ----
    SessionEventQueue Queue;
    std::atomic<bool> Handling{false};
    // CallDisconnectEvents posted and handled.
    std::atomic<std::uint64_t> DisconnectsPosted{0};
    std::atomic<std::uint64_t> DisconnectsDone{0};

    // ---- Flow (any thread reads; a change raises the wiring's StateNotice, as a leg's
    // state does) ----
    platform::NoticedValue<std::int32_t> Flow{0};

    // ---- The broadcast (seat writes under InfoLock, others copy under it) ----
    mutable std::mutex InfoLock;
    CallSessionCustomerInfo Info;
    CallerProfileRecord CallerProfile;

    // ---- Per-message decode fields (seat thread) ----
    std::string MessageText;  // the datagram being handled
    std::string MessageFirstLine;
    SipMessageFields Message;

    // ---- Timers (seat thread) ----
    LegTimer MicrophoneTimer;
    LegTimer SpeakerConnTimer;
    // The voice menu, with its digit timer (voice_menu.h); it works on the seat's own
    // parts.
    friend class VoiceMenu;
    VoiceMenu Menu{*this};

    // ---- Media ----
    // One thread serves every media socket of the seat; declared before the sockets, so
    // it outlives them.
    std::unique_ptr<MediaSocketPoller> Poller;
    // The called legs (CalledLegCount of them, see called_leg.h), declared after the
    // poller so that their sockets close before it stops.
    std::unique_ptr<CalledLeg[]> Legs;
    // The caller leg (caller_leg.h), its socket too closed before the poller stops.
    CallerLeg Caller;
    std::atomic<std::uint64_t> StrayRtpPackets{0};
    std::mutex CalledRtpLock;
    RTPPacket CalledRtpPacket;
    // The sends of one frame (under CalledRtpLock).
    DatagramFanOut CalledFanOut{static_cast<std::size_t>(kDefaultCalledLegs)};
    // The sends of one relayed caller datagram (the caller socket's receiving thread).
    DatagramFanOut RelayFanOut{static_cast<std::size_t>(kDefaultCalledLegs)};
    // Serialises the choice of how each leg's socket is received (CalledLeg::UpdateReceiveMode).
    std::mutex ReceiveModeLock;
    SDPPacket IncomingSdp;
    SDPPacket OutgoingSdp;
    std::mutex MonitorLock;
    std::unique_ptr<WaveDeviceWriter> MonitorOutput;
    std::unique_ptr<WaveFileReader> CalledPlayer;
    std::unique_ptr<WaveFileReader> CallerPlayer;
    // Each start of a player gets a new number; a play-done event of an earlier start
    // (stopped meanwhile) is stale.
    std::atomic<std::uint32_t> CalledPlayGeneration{0};
    std::atomic<std::uint32_t> CallerPlayGeneration{0};
    std::unique_ptr<WaveDeviceWriter> m_speaker;
    std::unique_ptr<WaveDeviceReader> m_microphone;
};

}  // namespace orvanta
