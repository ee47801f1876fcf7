// RunTimeControl: the broadcast server's run time as the main window owns it, without
// the window. It creates the run time's parts and wires them together: it runs the
// window's creation (settings, reports, checks, the Ready flag), the run-time start
// (timer threads, registration sessions, RegisterClient, the seats, the signalling
// socket, the call detector, the schedule runner, time synchronisation) and the
// shutdown, in their order. The main window is handed the parts once (RunTimeParts) and
// gives each page the ones it uses: the shared records, the seat pool, the operator's
// login, the options, the quick slots, the live broadcasts, the status and the sounds.
//
// Threads: FormCreate, OnRuntimeStart, FormCloseQuery, StopRunTime and the PBX window
// timers run on the window thread; the seats call their SeatHost on their own threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/control/console_host.h"
#include "orvanta/control/console_options.h"
#include "orvanta/control/console_status.h"
#include "orvanta/control/live_broadcasts.h"
#include "orvanta/control/operator_login.h"
#include "orvanta/control/quick_slot_store.h"
#include "orvanta/control/run_time_options.h"
#include "orvanta/control/run_time_parts.h"
#include "orvanta/control/run_time_records.h"
#include "orvanta/control/seat_timers.h"
#include "orvanta/control/sip_routing.h"
#include "orvanta/control/station_sounds.h"
#include "orvanta/registration/registration_pool.h"
#include "orvanta/seat/caller_throttle.h"
#include "orvanta/seat/seat_host.h"
#include "orvanta/schedules/earthquake_trigger.h"
#include "orvanta/seat/seat_pool.h"
#include "orvanta/seat/seat_timer_events.h"
#include "platform/change_notice.h"
#include "platform/clock.h"
#include "platform/folder_watch.h"
#include "platform/process.h"

namespace orvanta {

class AuthFailureGuard;
class DelayedSender;
class GetPlanThread;
class HCallDetector;
class NonceKeyTimerThread;
class RegistrarWorker;
class SeatPlanHandOff;
class ServerTransactionCache;
class StationPasswordCache;
class WaveConvertCache;

// How the window's creation ended.
enum class CreationEnd {
    ChecksFailed,   // sound card, "Config.a" or an upgrade: an empty console, no run time
    Completed,      // the run-time start is posted (by the creation or a countdown)
    CountdownExit,  // Exit in a countdown: the program ends
};

class RunTimeControl final : public SeatHost, public EarthquakeHost {
public:
    static constexpr std::int32_t kSeatPoolSize = SeatPool::kSize;
    static constexpr std::int32_t kRegisterPoolSize = RegistrationPool::kSize;
    static constexpr std::int32_t kMaxCalledLegs = 300;
    static constexpr std::int32_t kSeatCount = 5;
    // How long the stop keeps trying to write the records that wait.
    static constexpr std::int64_t kRecordsAtStopMs = 2000;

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
    // Stops what runs on its own clock: display timers, call detector, the running
    // broadcasts and calls (each ended with its BYE and its record; at most
    // kStopAnswerWaitMs for the answers), signalling socket, the eight timer threads.
    // `pause` keeps the shutdown's pauses.
    void StopRunTime(ConsoleHost& host, bool pause);
    static constexpr std::int32_t kStopAnswerWaitMs = 2000;
    // The screen for new INVITEs; the run-time start makes it before the signalling
    // socket opens (a test of the routing, before it routes an INVITE).
    void StartInviteScreen();

    // Writes why the server cannot run to standard error ("Orvanta cannot run: " and the
    // reason), the system log and the error log (whether or not the reports write files),
    // so a server nobody watches is never silently dead. The window shows its own message.
    void ReportStartFailure(const char* functionName, std::int32_t line, const std::string& reason);

    // The parts, for the main window to hand to its pages (and for the tests).
    RunTimeParts Parts() {
        return {Shared, Seats, RegisterPool, Router, TimerThreads, DueEvents, Login, Choices, Slots, Broadcasts,
                StatusLine, DeviceSounds};
    }

    // --- Window timers (window thread) ---
    void RegisterTimerTimer();
    void SendPbxKeepAlive();
    std::int32_t GetKeepAliveIntervalMs() const { return RunOptions.KeepAliveIntervalMs; }
    // The schedule runner's clock: whether a schedule row falls due is a question of its time.
    const platform::Clock& GetPlanClock() const {
        return RunOptions.PlanClock != nullptr ? *RunOptions.PlanClock : platform::DefaultClock();
    }
    // What the status line and the seat display show has changed since the last call
    // (leg states, Flow, registration sessions, the earthquake flag, the language, the
    // PBX registration state, the last time synchronisation). Window thread; the change
    // itself reaches the window as ConsoleHost::DisplayChanged.
    bool TakeDisplayChanges() { return DisplayNotice.Take(); }
    // A schedule sheet's Stop Task: every seat that broadcasts the row (`kind` its
    // PlanKind) is told to disconnect, and an occurrence of it still waiting for a seat
    // is not started. Window thread.
    void StopPlan(std::int32_t kind, std::int64_t logId);
    // Every seat disconnects and both live pages return to idle (the toolbar's "Cut All
    // broadcasting" and the earthquake warning); any thread.
    void CutAllBroadcasts() override;
    std::int32_t GetLanguageIndex() const override { return Shared.LanguageIndex.load(); }
    bool GetEarthquakeBroadcasting() const override { return Shared.EarthquakeBroadcasting.load(); }
    void SetEarthquakeBroadcasting(bool value) override { Shared.EarthquakeBroadcasting.store(value); }

private:
    // What the seats ask of the console (seat and media threads), reached through SeatHost.
    void SendSip(const std::string& ip, const std::string& text, std::int32_t port) override;
    void SetDeviceSound(const std::string& account, const std::string& value) override;
    void RemoveDeviceSound(const std::string& account) override;
    std::string GetDefaultMicrophoneSource() const override;
    std::string GetMonitorStation() const override;
    // Hands a seat's window message to the window thread.
    void PostConsoleMessage(std::int32_t message) override;
    SoundInputSettings* GetSoundInputSettings() override { return &Choices; }
    std::vector<std::string> GetCaptureDeviceNames() override;
    void CallerConnected() override;
    bool CutSettled() const override { return Seats.CutSettled(); }

    // Creation steps that hold more than a line.
    void ClearTempFolder();
    // The voice prompts and the alarm sound the build makes beside the program, copied
    // into a program folder elsewhere that lacks them (a site's own recordings stay).
    void ProvideShippedSounds();
    void LoadLanguage(const platform::IniFile& history);
    void CreateReports();
    // Hands the started reports to the parts that write to them.
    void WireReports();
    std::string VersionInfo(std::string_view key) const;

    // The stop's steps: the schedule runner and its watches (nothing new is due after
    // it), then every running call ended while the socket still sends.
    void StopPlanRunner();
    void EndRunningCalls();

    // Run-time start steps.
    void RunStartupProgram();
    // Lets the runner rest between due rows where a watch on "Config.a" allows it.
    void StartPlanRest(const platform::Clock& planClock);
    void CreateRegistrationSessions();
    void CreateSeats();
    void CreateRegisterClient();
    void OpenSignallingSocket();
    void StartAutomaticLogin(ConsoleHost& host);

    RunTimeOptions RunOptions;
    ConsoleHost* Host = nullptr;

    // Raised by what the window's displays show; declared before what raises it.
    platform::ChangeNotice DisplayNotice;
    std::atomic<ConsoleHost*> NoticeHost{nullptr};
    // Raised by the seats after each event they handle; wakes the schedule runner, whose
    // earthquake warning waits for the seats a cut ends (declared before the seats).
    platform::ChangeNotice SeatNotice;
    std::mutex SeatNoticeLock;
    GetPlanThread* SeatNoticeRunner = nullptr;  // under SeatNoticeLock; none once it stops

    RunTimeRecords Shared;
    // Callers that failed the voice menu's password, shared by the seats (which it outlives).
    CallerThrottle Throttle;
    orvanta::SeatPool Seats{Shared.MiscInfo};
    RegistrationPool RegisterPool{Seats.Lock()};
    StationSounds DeviceSounds;
    OperatorLogin Login{RunOptions.ProgramFolder, Shared.Database, Shared.Records, Shared.LanguageIndex,
                        RunOptions.NowMs};
    ConsoleOptions Choices{RunOptions, Shared.Database, Shared.LanguageIndex};
    QuickSlotStore Slots{RunOptions.ProgramFolder, Shared.LanguageIndex};
    LiveBroadcasts Broadcasts{Shared.MiscInfo, Seats, Login, Shared.LanguageIndex};
    ConsoleStatus StatusLine{Shared.MiscInfo, Seats, RegisterPool, Shared.PBX_INFO, Shared.LanguageIndex};
    SeatTimerEvents DueEvents{Seats, Shared.MiscInfo, [this] { return RegisterPool.GetRegisterClient(); }};
    SeatTimers TimerThreads{DueEvents};
    SipRouting Router{Shared.MiscInfo, Seats, RegisterPool, DeviceSounds};

    // The run time.
    bool RuntimeStartedFlag = false;
    std::string PendingImportError;
    platform::ChildProcess StartupProcess;
    // The shutdown clears the call detector's callback before it stops it; the bound
    // callback checks this instead of being replaced under the running thread.
    std::atomic<bool> CheckRtpLossOn{true};
    std::unique_ptr<NonceKeyTimerThread> NonceSweeper;
    std::unique_ptr<ServerTransactionCache> RegisterTransactions;
    std::unique_ptr<AuthFailureGuard> AuthGuard;
    std::unique_ptr<StationPasswordCache> StationPasswords;
    std::unique_ptr<DelayedSender> DelayedChallenges;
    std::unique_ptr<RegistrarWorker> RegistrarWorkerThread;  // serves the registration sessions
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
    std::unique_ptr<platform::ClockSetter> OwnClockSetter;
    std::unique_ptr<SNTPthread> SntpThread;
    std::shared_ptr<WaveConvertCache> ConvertCache;
};

}  // namespace orvanta
