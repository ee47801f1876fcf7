// RunTimeControl: the broadcast server's run time as the main window owns it, without
// the window. It runs the window's creation (settings, reports, checks, the Ready flag),
// the run-time start (timer threads, registration sessions, RegisterClient, the
// signalling socket, the call detector, the media clock, time synchronisation) and the
// shutdown, in their order; it routes every received SIP datagram and sends every SIP
// datagram; it hands out seats and registration sessions and turns timer entries into
// session events. The Qt main window owns one and answers its ConsoleHost questions.
//
// Threads: FormCreate, OnRuntimeStart, FormCloseQuery, StopRunTime, Login, Logout and
// the timer handlers run on the window thread. UdpRecv (and what it calls) runs on the
// signalling socket's receive thread; UdpSend on any thread; the searches on the
// receive thread, the INVITE screen's thread, the window thread and the schedule runner;
// the timer callbacks on the timer threads; CheckRtpLoss on the call detector;
// MediaClockTick on the media clock.
// The pools are fixed arrays of atomic pointers, filled before the socket opens: a
// reader finds a session or null, never a half-made one.
//
// Error reports keep the names the console's methods have always had in the logs
// ("TMainForm::UdpRecv", ...), so log readers and tools keep working.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/control/console_host.h"
#include "orvanta/media/audio_information.h"
#include "orvanta/media/media_clock.h"
#include "orvanta/runtime/session_event.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/runtime/sntp.h"
#include "orvanta/media/sound_input_settings.h"
#include "orvanta/registration/session_values.h"
#include "orvanta/seat/caller_throttle.h"
#include "orvanta/seat/seat_host.h"
#include "orvanta/schedules/earthquake_trigger.h"
#include "orvanta/seat/seat_pool.h"
#include "orvanta/store/database.h"
#include "orvanta/store/earthquake_settings.h"
#include "orvanta/store/history_settings.h"
#include "orvanta/store/microphone_settings.h"
#include "orvanta/store/pbx_info.h"
#include "orvanta/store/users.h"
#include "platform/change_notice.h"
#include "platform/folder_watch.h"
#include "platform/process.h"

namespace platform {
class Clock;
class ClockSetter;
}  // namespace platform

namespace orvanta {

class AuthFailureGuard;
class BillingTimer;
class CallRegisterSession;
class CallSession;
class CommonTimerA;
class DelayedSender;
class GetPlanThread;
class RegistrarWorker;
class SeatPlanHandOff;
class HCallDetector;
class InviteScreen;
class NonceKeyCache;
class NonceKeyTimerThread;
class RegisterClient;
class ReportErrorInfo;
class ReportErrorThread;
class ReportEventInfo;
class ReportEventThread;
class ReportIpMsgInfo;
class ReportIpMsgThread;
class ReportWarningInfo;
class ReportWarningThread;
class ServerTransactionCache;
class StationPasswordCache;
class SipTimer;
class UdpStack;
class WaveConvertCache;
class ZoneTimeData;

// What differs between the program and a test of it.
struct RunTimeOptions {
    std::string ProgramFolder;  // ends with '/'
    // Opens and closes a sound-card input; default: the sound-card reader on the default input.
    std::function<bool()> ProbeSoundCard;
    // The PC's own IPv4 addresses; default: the network interfaces.
    std::function<std::vector<std::string>()> LocalAddresses;
    // Capture-device names; default: the sound system's list.
    std::function<std::vector<std::string>()> CaptureDevices;
    // Has the sound system look for devices again; default: a rescan where CaptureDevices
    // is the sound system's list, nothing otherwise.
    std::function<void()> RescanCaptureDevices;
    // The shutdown's pauses and the start-up program's; default: sleeping.
    std::function<void(std::int64_t ms)> Pause;
    // The shutdown's last step; default: platform::KillProcessByName.
    std::function<void(const std::string& exeName)> TerminateByName;
    std::string ExecutableName = "orvanta";
    // How long the run-time start waits for the start-up program before it goes on.
    std::int64_t StartupProgramLimitMs = 600000;
    // Sets the PC clock for the time synchronisation; default: the system clock.
    platform::ClockSetter* ClockSetter = nullptr;
    // The locale's choice for [SYSTEM] Language 0; default: DefaultLanguageIsChinese().
    std::function<bool()> LocaleIsChinese;
    // The sound converter the seats run: a path, or a name searched in PATH.
    std::string SoxProgram = "sox";
    // Media sockets on ports the kernel chooses (tests that run beside other programs).
    bool AnyMediaPorts = false;
    // The first media port: the callers' ports from here, the stations' from here + 50.
    std::int32_t RtpBasePort = 13000;
    // How long the start-up waits for a "Config.a" another process holds locked.
    std::int32_t DatabaseWaitMs = 10000;
    // The PBX keep-alive's period (the window's 60 s timer).
    std::int32_t KeepAliveIntervalMs = 60000;
    // A monotonic clock in milliseconds (the login throttle); default: steady_clock.
    std::function<std::int64_t()> NowMs;
    // The clock the schedule runner reads; default: the process clock. It must outlive
    // the run time.
    const platform::Clock* PlanClock = nullptr;
};

// How the window's creation ended.
enum class CreationEnd {
    ChecksFailed,   // sound card, "Config.a" or an upgrade: an empty console, no run time
    Completed,      // the run-time start is posted (by the creation or a countdown)
    CountdownExit,  // Exit in a countdown: the program ends
};

struct LoginOutcome {
    bool LoggedIn = false;
    MessageKind Kind = MessageKind::Plain;
    std::string Message;  // for the operator; empty after a successful login
};

// The counts of the status line.
struct SeatStatusCounts {
    std::int32_t Idle = 0;
    std::int32_t Login = 0;
    std::int32_t Conn = 0;
    std::int32_t Progress = 0;
    bool DialIn = false;
    bool Schedule = false;
};

class RunTimeControl final : public SeatHost, public SoundInputSettings, public EarthquakeHost {
public:
    static constexpr std::int32_t kSeatPoolSize = SeatPool::kSize;
    static constexpr std::int32_t kRegisterPoolSize = 100;
    static constexpr std::int32_t kSipBufferSize = 2048;
    static constexpr std::int32_t kMaxCalledLegs = 300;
    static constexpr std::int32_t kSeatCount = 5;
    // REGISTERs that wait behind a busy registration session, at most, when none is idle.
    static constexpr std::int32_t kMaxQueuedPerRegisterSession = 64;

    explicit RunTimeControl(RunTimeOptions options);
    // Stops every thread the control started, in an order that leaves no thread using a
    // freed object.
    ~RunTimeControl();
    RunTimeControl(const RunTimeControl&) = delete;
    RunTimeControl& operator=(const RunTimeControl&) = delete;

    // --- The window's life (window thread) ---
    // The creation's steps in order; `parameters` is the command line without the
    // program. An error of a step (a delay that is not a whole number) is thrown.
    CreationEnd FormCreate(ConsoleHost& host, const std::vector<std::string>& parameters);
    // WM_RUNTIME_START. Runs once: a second message changes nothing.
    void OnRuntimeStart(ConsoleHost& host);
    bool RuntimeStarted() const { return RuntimeStartedFlag; }
    // Closing the window: true when it may close (the process normally ends inside).
    bool FormCloseQuery(ConsoleHost& host);
    // Stops what runs on its own clock: media clock, display timers, call detector,
    // signalling socket, the eight timer threads. `pause` keeps the shutdown's pauses.
    void StopRunTime(ConsoleHost& host, bool pause);

    // --- Login (window thread) ---
    LoginOutcome Login(const std::string& userId, const std::string& password);
    void Logout();
    std::int32_t GetUserLevel() const { return UserLevel.load(); }
    std::string GetLoginUserId() const;
    // The login page's user field when shown: [LOGIN] USERID, "admin" when missing.
    std::string LoginPageUserId() const;
    void WriteSystemLog(std::string_view text);
    // Seconds until the next login may be tried after repeated failures; 0: now.
    std::int64_t LoginWaitSeconds() const;

    // --- Options (window thread) ---
    // [SYSTEM] Language (0 automatic, 1 Chinese, 2 English) and LanguageIndex by it.
    void SelectLanguage(std::int32_t stored);
    void SetDefaultMicrophoneSource(const std::string& deviceName);
    // Button 1 to 10 of [Toolbar].
    void SetToolbarButtonShown(int button, bool shown);
    void SetLogSwitch(bool on);
    // The Auto Login command: switches it and stores it with the credential; the new state.
    bool ToggleAutoLogin();
    // The quick-slot names stored in "history.ini", the language's defaults for the rest.
    std::array<std::string, kQuickSlotCount> LoadShortCutNames() const;
    bool GetAutoLoginEnabled() const { return AutoLogin; }
    // The change-password dialog: the logged-in account's password, and the automatic
    // login's credential with it.
    PasswordChange ChangePassword(const std::string& newPassword);
    // The text the operator is shown afterwards.
    std::string ExportConfiguration(const std::string& folder);
    std::string ImportConfiguration(const std::string& folder);

    // --- Seat monitor (window thread) ---
    // The first seat (index) whose caller or called account (called: the last station,
    // then the local user) equals `text`; -1 when none.
    std::int32_t FindSeatByCustomer(const std::string& text, bool called) const;
    // Hands seat `number` (from 1) its clear event; false when there is no such seat.
    bool ResetSeat(std::int32_t number);

    // --- SIP datagrams ---
    void UdpRecv(std::string_view ip, std::int32_t port, const std::uint8_t* data, std::int32_t length);
    void UdpSend(const std::string& ip, const std::string& text, std::int32_t port);
    // The same for several datagrams, in as few system calls as the socket takes.
    void UdpSendMany(std::span<const OutgoingSip> datagrams);
    bool IsReceiveEnabled(std::string_view ip) const;
    std::int32_t FindIndexByCallIDForRegister(const std::string& callId, const std::string& tag);
    void DeocdeMESSAGE(const std::string& text);
    // The screen that answers new INVITEs refused before their caller is known and hands
    // the others to a seat; the run-time start makes it before the signalling socket
    // opens (a test of the routing, before it routes an INVITE).
    void StartInviteScreen();
    InviteScreen* GetInviteScreen() const { return InviteScreening.get(); }

    // --- Seat and registration-session searches ---
    std::int32_t FindIdleHandleForInvite(const std::string& callId, const std::string& fromTag);
    std::int32_t FindIdleHandleForDirectBroadcast(const std::string& targetIds, std::int32_t targetType);
    std::int32_t FindIdleHandleForPlanBroadcast(const std::string& targetIds);
    std::int32_t FindIdleHandleForRegister();
    std::int32_t FindIndexByCallID(const std::string& callId, const std::string& tag);
    bool IsRegisterClientDialog(const std::string& callId, const std::string& tag) const;
    // The first existing seat whose BroadcastTargetType is `targetType`; -1 when none.
    std::int32_t FindDirectBroadcast(std::int32_t targetType);

    // --- Timer callbacks (timer threads) ---
    void BillingOnTime(std::int32_t id, const std::string& key);
    void Timer1OnTime(std::int32_t id, const std::string& key);
    void RegisterTimer1OnTime(std::int32_t id, const std::string& key);
    void CallRetryTimerOnTime(std::int32_t id, const std::string& key);
    void ReceivedDigitalTimerOnTime(std::int32_t id, const std::string& key);
    void CallProgressTimerOnTime(std::int32_t id, const std::string& key);
    void MicrophoneOnTime(std::int32_t id, const std::string& key);
    void SpeakerConnOnTime(std::int32_t id, const std::string& key);
    void CheckRtpLoss();
    void MediaClockTick();

    // --- Window timers (window thread) ---
    void RegisterTimerTimer();
    void SendPbxKeepAlive();
    SeatStatusCounts CountSeatStates() const;
    // What the status line and the seat display show has changed since the last call
    // (leg states, Flow, registration sessions, the earthquake flag, the language, the
    // PBX registration state, the last time synchronisation). Window thread; the change
    // itself reaches the window as ConsoleHost::DisplayChanged.
    bool TakeDisplayChanges() { return DisplayNotice.Take(); }
    // The PBX registration state as the console shows it.
    std::string PbxRegisterStateText() const;
    // Writes an event line when the PBX registration state changed since the last call.
    void ReportPbxStateChange();

    // --- What the seats ask of the console (seat and media threads) ---
    void SendSip(const std::string& ip, const std::string& text, std::int32_t port) override { UdpSend(ip, text, port); }
    std::string GetMonitorStation() const override;
    void CallerConnected() override;
    void SetMonitorStation(const std::string& account);
    // Hands a seat's window message to the window thread.
    void PostConsoleMessage(std::int32_t message) override;
    SoundInputSettings* GetSoundInputSettings() override { return this; }
    std::vector<std::string> GetCaptureDeviceNames() override;
    // The names after the sound system looked for devices again (slow: for a page that
    // shows the list, never for a broadcast).
    std::vector<std::string> RescanCaptureDeviceNames();
    std::int32_t GetMicrophoneVolume(const std::string& deviceName) override;
    std::int32_t FindCaptureDeviceIndex(const std::string& deviceName) override;
    SeatPool& GetSeatPool() { return Seats; }
    GetPlanThread* GetPlanRunner() const { return PlanRunner.get(); }
    // A schedule sheet's Stop Task: every seat that broadcasts the row (`kind` its
    // PlanKind) is told to disconnect, and an occurrence of it still waiting for a seat
    // is not started. Window thread.
    void StopPlan(std::int32_t kind, std::int64_t logId);

    // --- Live broadcasts (window thread): what the group and station pages do ---
    struct LiveBroadcastRequest {
        std::int32_t TargetType = 1;  // 1 groups, 2 stations
        std::string TargetIds;        // comma-joined group ids or station accounts
        std::string PromptMusic;
        std::string EndMusic;
        bool BeepTone = true;
        std::int32_t Volume = -1;     // -1: each station's own volume
    };
    enum class LiveStart { NotReady, NoSeat, Started };
    // Takes an idle seat, hands it the request and marks the page broadcasting.
    LiveStart StartLiveBroadcast(const LiveBroadcastRequest& request);
    // The page's stop: the end music to the running broadcast of that type.
    void StopLiveBroadcast(std::int32_t targetType, const std::string& targetIds);
    // The stop in its two halves, for a page that waits between them without blocking:
    // the seat that runs the broadcast of that type gets its DirectCallFreeEvent (none
    // when no seat carries the type; a seat still calling its stations ends the request)...
    void PostDirectCallFree(std::int32_t targetType, const std::string& targetIds);
    // ...and after the wait, the system-log line and the page's flag.
    void EndLiveStop(std::int32_t targetType);
    // The station monitor's listening: the monitored station, and each connected leg of
    // it told to switch its monitor output on (off). Window thread.
    void ListenToStation(const std::string& account, bool on);
    // The quick slots (window thread; slot 1 to 12): the name, the memorised targets
    // (kind 0 stations, 1 groups) and their clearing, each stored at once.
    void RenameQuickSlot(int slot, const std::string& name);
    void MemoriseQuickSlot(int slot, std::int32_t kind, const std::string& target);
    void ClearQuickSlot(int slot);
    bool GetGroupBroadcasting() const { return GroupBroadcasting.load(); }
    bool GetStationBroadcasting() const { return StationBroadcasting.load(); }
    // Every seat disconnects and both live pages return to idle (the toolbar's "Cut All
    // broadcasting" and the earthquake warning); any thread.
    void CutAllBroadcasts() override;
    EarthquakeTrigger* GetEarthquakeTrigger() const { return Earthquake.get(); }
    // WM_USER+3..+8 (window thread): a seat reports its live broadcast failed, over or on
    // line; the page's flag follows and an event line says so.
    void OnSeatMessage(std::int32_t message);

    // --- Station sound reports ---
    // The seats' side: a station's entry is created ("-2") when its leg connects and
    // removed when it ends.
    void SetDeviceSound(const std::string& account, const std::string& value) override;
    void RemoveDeviceSound(const std::string& account) override;
    // Empty when the station has no entry.
    std::string GetDeviceSound(const std::string& account) const;

    // --- Pools: filled by the run-time start (the seats by the seat start-up), and by
    // tests. Each object is handed over complete (and started, when it is to run).
    void SetSeat(std::int32_t index, std::unique_ptr<CallSession> seat);
    void SetRegisterSession(std::int32_t index, std::unique_ptr<CallRegisterSession> session);
    void SetRegisterClient(std::unique_ptr<orvanta::RegisterClient> client);
    CallSession* GetSeat(std::int32_t index) const;
    CallRegisterSession* GetRegisterSession(std::int32_t index) const;
    RegisterClient* GetRegisterClient() const { return RegisterClientObject.load(); }

    // --- Shared records ---
    MiscellaneousInfo& GetSettings() { return MiscInfo; }
    const MiscellaneousInfo& GetSettings() const { return MiscInfo; }
    ConfigDatabase& GetDatabase() { return Database; }
    SharedPbxInfo& GetPbxInfo() { return PBX_INFO; }
    SharedEarthquakeWarning& GetEarthquakeWarning() { return EARTHQUAKE_WARNING; }
    SharedSntpSettings& GetSntpSettings() { return SNTP_SETTINGS; }
    const AudioInformation& GetAudioInformation() const { return AudioInfo; }
    std::int32_t GetLanguageIndex() const override { return LanguageIndex.load(); }
    void SetLanguageIndex(std::int32_t value) { LanguageIndex.store(value); }
    bool GetEarthquakeBroadcasting() const override { return EarthquakeBroadcasting.load(); }
    void SetEarthquakeBroadcasting(bool value) override { EarthquakeBroadcasting.store(value); }
    bool CutStillEnding() const override { return Seats.AnyLegInCall(); }
    const std::string& GetVersionText() const { return VersionText; }
    std::int32_t GetStationCount() const { return StationCount; }
    const std::string& GetStartupProgram() const { return StartupProgram; }
    const std::array<SHORT_DATA, kQuickSlotCount>& GetQuickSlots() const { return QuickSlots; }
    MicrophoneInfoTable& GetMicrophoneVolumes() { return MicrophoneVolumes; }
    CaptureDeviceList& GetCaptureDevices() { return CaptureDevices; }
    std::string GetDefaultMicrophoneSource() const override;
    const std::vector<std::string>& GetLocalAddresses() const { return LocalAddresses; }
    bool GetAutoLogin() const { return AutoLogin; }
    std::string GetLoginCertificate() const;
    ZoneTimeData* GetClock() const { return Clock.get(); }
    NonceKeyCache* GetNonceCache() const { return NonceCache.get(); }
    ReportErrorThread* GetErrorReport() const { return ErrorReport.get(); }
    ReportEventThread* GetEventReport() const { return EventReport.get(); }
    ReportWarningThread* GetWarningReport() const { return WarningReport.get(); }
    ReportIpMsgThread* GetIpMsgReport() const { return IpMsgReport.get(); }
    // The signalling socket's bound port; 0 while there is none.
    std::uint16_t GetSipUdpPort() const;
    std::uint64_t GetMediaClockTicks() const { return MediaClockTicks.load(); }
    // The 2 ms media clock: a wave-file player handed it (WaveFileReader::SetMediaClock)
    // holds it while it plays; it ticks MediaClockTick only then. The seats' players do
    // not take it: each sleeps until its own next frame.
    GatedMediaClock& GetMediaClock() { return MediaClockTimer; }
    std::int32_t GetKeepAliveIntervalMs() const { return Options.KeepAliveIntervalMs; }
    // REGISTERs dropped because every registration session's queue was full.
    std::uint64_t GetDroppedRegisters() const { return DroppedRegisters.load(); }
    // Writes why the server cannot run to standard error, the system log and the error
    // log (whether or not the reports write files), so a server nobody watches is never
    // silently dead. The window shows its own message.
    void ReportStartFailure(const char* functionName, std::int32_t line, const std::string& reason);

    // The timer threads, null before the run-time start and after the shutdown.
    orvanta::BillingTimer* GetBillingTimer() const { return BillingTimer.get(); }
    SipTimer* GetSipTimerA() const { return SipTimerA.get(); }
    SipTimer* GetRegisterSipTimer() const { return RegisterSipTimer.get(); }
    CommonTimerA* GetCallRetryTimer() const { return CallRetryTimer.get(); }
    CommonTimerA* GetDigitTimer() const { return DigitTimer.get(); }
    SipTimer* GetCallProgressTimer() const { return CallProgressTimer.get(); }
    SipTimer* GetMicrophoneTimer() const { return MicrophoneTimer.get(); }
    SipTimer* GetSpeakerConnTimer() const { return SpeakerConnTimer.get(); }

private:
    // Creation steps that hold more than a line.
    void ClearTempFolder();
    void LoadLanguage(const platform::IniFile& history);
    void CreateReports();
    std::string VersionInfo(std::string_view key) const;

    // Run-time start steps.
    void RunStartupProgram();
    // Lets the runner rest between due rows where a watch on "Config.a" allows it.
    void StartPlanRest(const platform::Clock& planClock);
    void CreateTimerThreads();
    void CreateRegistrationSessions();
    void CreateSeats();
    void CreateRegisterClient();
    void OpenSignallingSocket();
    void StartAutomaticLogin(ConsoleHost& host);

    // Routing.
    void RouteDatagram(std::string_view ip, std::int32_t port, const std::string& text);
    // The registration session a new REGISTER waits at when none is idle: the one with
    // the shortest queue, -1 when every queue is full.
    std::int32_t FindQueueForRegister();
    void ReportDroppedRegister();
    void DispatchToRegisterSession(std::int32_t index, std::unique_ptr<CallSessionEventData> event);
    void DispatchToSeat(std::int32_t index, std::unique_ptr<CallSessionEventData> event);
    void Warn(std::int32_t line, const std::string& message);
    void ReportOversizedSend(std::string_view ip, std::int32_t port, std::size_t size);

    void PostTimerEvent(const char* functionName, std::int32_t eventType, std::int32_t id, const std::string& key);

    RunTimeOptions Options;
    ConsoleHost* Host = nullptr;

    // Raised by what the window's displays show; declared before what raises it.
    platform::ChangeNotice DisplayNotice;
    std::atomic<ConsoleHost*> NoticeHost{nullptr};

    // Records of the creation.
    MiscellaneousInfo MiscInfo;
    MainDataBaseInfo MainDataBase;
    AudioInformation AudioInfo;
    ConfigDatabase Database;
    SharedPbxInfo PBX_INFO;
    SharedEarthquakeWarning EARTHQUAKE_WARNING;
    SharedSntpSettings SNTP_SETTINGS;
    platform::NoticedValue<bool> EarthquakeBroadcasting{false};
    platform::NoticedValue<std::int32_t> LanguageIndex{0};
    std::array<SHORT_DATA, kQuickSlotCount> QuickSlots{};
    MicrophoneInfoTable MicrophoneVolumes;
    CaptureDeviceList CaptureDevices;
    std::vector<std::string> LocalAddresses;
    std::string VersionText;
    std::int32_t StationCount = 0;
    std::string StartupProgram;
    bool LogSwitch = false;
    bool AutoLogin = false;
    std::atomic<std::int32_t> UserLevel{-1};
    mutable std::mutex LoginLock;  // LoginUserId, LoginCertificate, DefaultMicrophoneSource
    std::string LoginUserId;
    std::string LoginCertificate;
    std::string DefaultMicrophoneSource;
    std::string PendingImportError;
    // Failed logins in a row, and until when the next one waits (window thread).
    static constexpr std::int32_t kFreeLoginTries = 3;
    static constexpr std::int64_t kFirstLoginWaitMs = 5000;
    static constexpr std::int64_t kLongestLoginWaitMs = 300000;
    std::int32_t LoginFailures = 0;
    std::int64_t LoginBlockedUntilMs = 0;
    void CountLoginFailure();

    // The window's clock and the media clock's count.
    std::int64_t StartCount = 0;
    std::atomic<std::int64_t> ElapsedMs{0};
    std::atomic<std::int64_t> MediaClockLastMs{-1};
    std::atomic<std::uint64_t> MediaClockTicks{0};

    std::unique_ptr<ZoneTimeData> Clock;
    std::unique_ptr<ReportErrorInfo> ErrorInfo;
    std::unique_ptr<ReportWarningInfo> WarningInfo;
    std::unique_ptr<ReportEventInfo> EventInfo;
    std::unique_ptr<ReportIpMsgInfo> IpMsgInfo;
    std::unique_ptr<ReportErrorThread> ErrorReport;
    std::unique_ptr<ReportWarningThread> WarningReport;
    std::unique_ptr<ReportEventThread> EventReport;
    std::unique_ptr<ReportIpMsgThread> IpMsgReport;
    std::unique_ptr<NonceKeyCache> NonceCache;
    // Callers that failed the voice menu's password, shared by the seats (which it outlives).
    CallerThrottle Throttle;

    // The run time.
    bool RuntimeStartedFlag = false;
    platform::ChildProcess StartupProcess;
    // Shared by the senders; held alone while the signalling socket is opened or freed.
    mutable std::shared_mutex SendLock;
    std::int32_t RegisterCursor = 0;
    std::unique_ptr<orvanta::BillingTimer> BillingTimer;
    std::unique_ptr<SipTimer> SipTimerA;
    std::unique_ptr<SipTimer> RegisterSipTimer;
    std::unique_ptr<CommonTimerA> CallRetryTimer;
    std::unique_ptr<CommonTimerA> DigitTimer;
    std::unique_ptr<SipTimer> CallProgressTimer;
    std::unique_ptr<SipTimer> MicrophoneTimer;
    std::unique_ptr<SipTimer> SpeakerConnTimer;
    // The shutdown clears the callbacks of the call detector and of three timers before it
    // stops them; the bound callbacks check these instead of being replaced under the
    // running thread.
    std::atomic<bool> CheckRtpLossOn{true};
    std::atomic<bool> CallProgressCallbackOn{true};
    std::atomic<bool> MicrophoneCallbackOn{true};
    std::atomic<bool> SpeakerConnCallbackOn{true};
    std::unique_ptr<NonceKeyTimerThread> NonceSweeper;
    std::unique_ptr<ServerTransactionCache> RegisterTransactions;
    std::unique_ptr<AuthFailureGuard> AuthGuard;
    std::unique_ptr<StationPasswordCache> StationPasswords;
    std::unique_ptr<DelayedSender> DelayedChallenges;
    std::unique_ptr<RegistrarWorker> RegistrarWorkerThread;  // serves the registration sessions
    std::atomic<std::uint64_t> DroppedRegisters{0};
    std::uint64_t ReportedDrops = 0;         // receive thread only
    std::int64_t LastDropReportMs = -1000000;  // receive thread only
    std::array<std::atomic<CallRegisterSession*>, kRegisterPoolSize> RegisterPool{};
    std::vector<std::unique_ptr<CallRegisterSession>> RegisterSessions;
    orvanta::SeatPool Seats{MiscInfo};
    std::atomic<orvanta::RegisterClient*> RegisterClientObject{nullptr};
    std::unique_ptr<orvanta::RegisterClient> RegisterClientOwner;
    std::unique_ptr<UdpStack> SipUdp;  // replaced only under SendLock
    std::unique_ptr<InviteScreen> InviteScreening;  // made before the socket, stopped after it
    std::unique_ptr<HCallDetector> CallDetector;
    // Guards CallDetector against the seats' wake (CallerConnected) while it is replaced.
    mutable std::mutex DetectorLock;
    std::unique_ptr<SeatPlanHandOff> PlanHandOff;
    std::unique_ptr<platform::IniFile> EarthquakeHistory;
    std::unique_ptr<EarthquakeTrigger> Earthquake;
    std::unique_ptr<GetPlanThread> PlanRunner;  // after the trigger its passes call
    // Wakes the runner when a file arrives in the alarm folder; stopped before the runner.
    std::unique_ptr<platform::FolderWatch> AlarmWatch;
    // Tells the resting runner of every write to "Config.a"; stopped before the runner.
    std::unique_ptr<platform::FolderWatch> DatabaseWatch;
    GatedMediaClock MediaClockTimer;
    std::unique_ptr<platform::ClockSetter> OwnClockSetter;
    std::unique_ptr<SNTPthread> SntpThread;
    std::int32_t LastPbxState = 0;
    std::string LastPbxTime;

    // The receive thread's buffer and lines.
    char ReceiveBuffer[kSipBufferSize + 1] = {};
    std::vector<std::string> ReceiveLines;
    std::vector<std::string_view> ReceiveLineViews;  // of the datagram being routed

    // Station account -> the last sound value it reported (letter case of the account
    // ignored, as the list always did).
    struct IgnoreCaseLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::shared_ptr<WaveConvertCache> ConvertCache;
    mutable std::mutex MonitorLock;
    std::string MonitorStation;
    std::atomic<bool> GroupBroadcasting{false};
    std::atomic<bool> StationBroadcasting{false};
    mutable std::mutex DeviceSoundLock;
    std::map<std::string, std::string, IgnoreCaseLess> DeviceSoundList;
};

}  // namespace orvanta
