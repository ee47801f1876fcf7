// The run-time start (WM_RUNTIME_START): every worker in its order, so that whatever a
// worker reaches exists before it runs; and the two PBX window timers.
#include "orvanta/control/run_time_control.h"
#include "orvanta/control/schedule_hand_off.h"
#include "orvanta/control/startup_values.h"
#include "orvanta/schedules/get_plan_thread.h"
#include "orvanta/registration/auth_guard.h"
#include "orvanta/registration/call_register_session.h"
#include "orvanta/registration/nonce_cache.h"
#include "orvanta/registration/pbx_registration.h"
#include "orvanta/registration/register_client.h"
#include "orvanta/registration/registrar_worker.h"
#include "orvanta/registration/server_transactions.h"
#include "orvanta/registration/station_passwords.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/timers.h"
#include "orvanta/runtime/zone_time.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/invite_screen.h"
#include "orvanta/seat/wave_convert.h"
#include "orvanta/sip/sip_timer.h"
#include "orvanta/store/credentials.h"
#include "platform/clock_setter.h"
#include "platform/system_log.h"

namespace orvanta {
// Runs the start in dependency order: the start-up program, the timer threads, the registration
// sessions, the seats, the PBX client, the socket, then the watchers and the schedule runner. Most
// parts receive plain pointers to earlier ones, so moving a step up can hand a part a null pointer
// or a thread that does not run yet.
void RunTimeControl::OnRuntimeStart(ConsoleHost& host) {
    // Two delay parameters post the message twice; the run time starts once.
    if (RuntimeStartedFlag) return;
    // Set before the work, so a start that is under way or was cut short by an exception is not
    // begun a second time.
    RuntimeStartedFlag = true;
    // The host is stored before the first worker starts, so that a worker's call to the window
    // finds it.
    Host = &host;
    Router.SetHost(&host);
    NoticeHost.store(&host);

    // Blocks the start: a 500 ms pause plus at most StartupProgramLimitMs, which is ten minutes
    // with the default of 600000.
    RunStartupProgram();
    // The creation bound the signalling socket; what reached it while nothing ran (a
    // countdown, the start-up program) is stale. What arrives from here on waits for the
    // sessions below and is received once the socket opens.
    Router.DiscardQueued();
    for (const std::string& item : SeatBlockItems(Shared.MiscInfo.GetSeatCount())) host.AddSeatBlockItem(item);
    // Before the seats and the PBX client, because CreateSeats and CreateRegisterClient copy the
    // timers' addresses and would otherwise copy null.
    TimerThreads.Start();
    NonceSweeper = std::make_unique<NonceKeyTimerThread>();
    NonceSweeper->SetCache(Shared.NonceCache.get());
    NonceSweeper->Start();
    CreateRegistrationSessions();
    CreateSeats();
    CreateRegisterClient();
    StartInviteScreen();
    OpenSignallingSocket();
    {
        // The seats already run, and CallerConnected reads this pointer under the same lock.
        // Holding it through Start means a wake finds either no detector or a started one.
        std::lock_guard lock(DetectorLock);
        CallDetector = std::make_unique<HCallDetector>();
        // The flag is read at each tick, so the RTP check can be switched off while the detector
        // keeps running.
        CallDetector->SetOnTick([this] {
            if (CheckRtpLossOn.load()) DueEvents.CheckRtpLoss();
        });
        CallDetector->SetWatchCheck([this] { return Seats.AnyCallerConnected(); });
        CallDetector->SetErrorReport(Shared.ErrorReport.get());
        CallDetector->Start();
    }
    // The hand-off and the history file come first because the trigger and the runner are built on
    // references to them. The language is a function, so a later change is seen without a new
    // hand-off.
    PlanHandOff = std::make_unique<SeatPlanHandOff>(Seats, [this] { return GetLanguageIndex(); });
    EarthquakeHistory = std::make_unique<platform::IniFile>(HistoryFile(RunOptions.ProgramFolder));
    Earthquake = std::make_unique<EarthquakeTrigger>(Shared.EARTHQUAKE_WARNING, *EarthquakeHistory, *PlanHandOff, *this,
                                                     Shared.ErrorReport.get(), Shared.EventReport.get());
    // The callback gives the trigger the runner's own date, time, weekday and pass stamp instead
    // of reading a clock here. It goes through the PlanRunner member, which is set only once
    // make_unique has returned, so it must not run before the runner is started below.
    PlanRunner = std::make_unique<GetPlanThread>(
        Shared.Database, *PlanHandOff, Shared.MiscInfo, Shared.ErrorReport.get(), GetPlanClock(), [this] {
            Earthquake->GetEarthquakeData(PlanRunner->GetCurrentDate(), PlanRunner->GetCurrentTime(),
                                          PlanRunner->GetWeekDay(), PlanRunner->PassStamp());
            // An empty result asks for nothing and leaves the runner's own wait as it is.
            if (const auto look = Earthquake->NextLookInMs()) PlanRunner->PassWithin(*look);
        });
    PlanRunner->SetEventReport(Shared.EventReport.get());
    // A new alarm is looked at when it arrives, not up to a pass interval later; the
    // folder is listed only then (and now and then in case the watch missed one).
    AlarmWatch = std::make_unique<platform::FolderWatch>([this] {
        // The change is noted before the wake, so the pass that the wake brings about already
        // knows of it.
        Earthquake->NoteFolderChanged();
        PlanRunner->Wake();
    });
    AlarmWatch->Start();
    // Tells the trigger whether the folder is covered by the watch at all; Cover::None becomes
    // false.
    Earthquake->SetFollowFolder([this](const std::string& folder) {
        return AlarmWatch->Watch(folder) != platform::FolderWatch::Cover::None;
    });
    Earthquake->SetPassRequest([this](std::int64_t ms) { PlanRunner->PassWithin(ms); });
    Earthquake->SetSeatNotice(&SeatNotice);
    {
        // The seats were given SeatNotice in CreateSeats and run by now, so the runner's address
        // is published under the lock.
        std::lock_guard lock(SeatNoticeLock);
        SeatNoticeRunner = PlanRunner.get();
    }
    // Decided before the runner's thread starts, and after PlanRunner exists, since the listeners
    // set in there call it.
    StartPlanRest(GetPlanClock());
    PlanRunner->Start();

    host.EnableDisplayTimers(true);
    // One copy supplies both the switch and the interval, so the two belong together even if a
    // page changes the record meanwhile.
    const orvanta::PBX_INFO pbx = Shared.PBX_INFO.Get();
    host.SetRegisterTimer(pbx.UseState, PbxRegisterTimerIntervalMs(pbx.IntervalTime));
    RegisterTimerTimer();

    // A setter from the options stays its giver's property. The default one is kept in a member,
    // because the thread holds on to what it is given for longer than this method runs.
    platform::ClockSetter* setter = RunOptions.ClockSetter;
    if (setter == nullptr) {
        OwnClockSetter = std::make_unique<platform::SystemClockSetter>();
        setter = OwnClockSetter.get();
    }
    SntpThread = std::make_unique<SNTPthread>(Shared.SNTP_SETTINGS, *setter);
    SntpThread->SetErrorReport(Shared.ErrorReport.get());
    SntpThread->SetEventReport(Shared.EventReport.get());
    SntpThread->Start();

    // Last, so the login finds the whole run time in place.
    StartAutomaticLogin(host);
}

// Lets the runner rest only if both conditions hold; each early return leaves SetRests uncalled. A
// clock from the options that is not a SystemClock, such as a test's, ends the method at the first
// check.
void RunTimeControl::StartPlanRest(const platform::Clock& planClock) {
    // The runner rests between due rows when every write to "Config.a" is seen (ours and
    // other programs') and its clock is the system's, whose steps end its waits.
    if (dynamic_cast<const platform::SystemClock*>(&planClock) == nullptr) return;
    // Keeps what follows the last slash: "/opt/x/Config.a" gives "Config.a". Without a slash rfind
    // returns npos, npos + 1 wraps to 0 and the whole name stays.
    std::string file = Shared.Database.FileName();
    file = file.substr(file.rfind('/') + 1);
    // The side files count as well: SQLite in write-ahead mode puts a commit into "-wal" first and
    // may leave the main file untouched until a checkpoint.
    DatabaseWatch = std::make_unique<platform::FolderWatch>(
        [this] { PlanRunner->NoteTablesChanged(); }, platform::FolderWatch::Events::Writes,
        std::vector<std::string>{file, file + "-wal", file + "-journal"});
    DatabaseWatch->Start();
    // Without the watch a resting runner would not learn of a row added during its wait, so the
    // watch is dropped and the rest stays off.
    if (!DatabaseWatch->Follow(RunOptions.ProgramFolder)) {
        DatabaseWatch->Stop();
        DatabaseWatch.reset();
        return;
    }
    // A change of the earthquake settings is looked at at once.
    Shared.EARTHQUAKE_WARNING.SetChangeListener([this] { PlanRunner->Wake(); });
    PlanRunner->SetRests(true);
}

// No configured program means no pause and no wait. A failed launch still takes the 500 ms pause
// but is not waited for.
void RunTimeControl::RunStartupProgram() {
    if (Shared.StartupProgram.empty()) return;
    const bool started = StartupProcess.Start(platform::SplitCommandLine(Shared.StartupProgram));
    RunOptions.Pause(500);
    if (!started) return;
    // The program's own wait had no limit; after this one the start goes on and the
    // program is left running.
    if (!StartupProcess.WaitForExit(RunOptions.StartupProgramLimitMs, 1000)) {
        // A timeout is only reported. The default limit reads as 600 s; the division drops a
        // remainder, so 1500 ms would read as 1 s.
        ReportError(Shared.ErrorReport.get(), "TMainForm::OnUserMessage", __LINE__,
                    "The start-up program still runs after " + std::to_string(RunOptions.StartupProgramLimitMs / 1000) +
                        " s; the start goes on.");
    }
}

// Fills the registration pool. The transaction cache, the failure guard and the password cache
// exist once and are shared by pointer, so what one session records is there for the next,
// whichever session a datagram is given to. The delayed sender and the worker are started before a
// session can use them.
void RunTimeControl::CreateRegistrationSessions() {
    RegisterTransactions = std::make_unique<ServerTransactionCache>();
    AuthGuard = std::make_unique<AuthFailureGuard>();
    StationPasswords = std::make_unique<StationPasswordCache>();
    DelayedChallenges = std::make_unique<DelayedSender>();
    DelayedChallenges->Start();
    // The sessions have no threads of their own: one worker serves them all and commits
    // what a burst of REGISTERs stores at once.
    RegistrarWorkerThread = std::make_unique<RegistrarWorker>(&Shared.Database);
    RegistrarWorkerThread->SetOnSendMany(
        [this](std::span<const OutgoingSip> datagrams) { Router.UdpSendMany(datagrams); });
    RegistrarWorkerThread->Start();
    for (std::int32_t i = 0; i < kRegisterPoolSize; ++i) {
        auto session = std::make_unique<CallRegisterSession>();
        session->SetOnSendSip([this](const std::string& ip, const std::string& text, std::int32_t port) {
            Router.UdpSend(ip, text, port);
        });
        // The ids keep the senders apart: seats use their index, these sessions 2000, 2001 and so
        // on, and the PBX client 4000 plus the seat count. The ranges do not meet while this pool
        // holds at most 2000 sessions.
        session->SetSeatId(2000 + i);
        session->SetClock(Shared.Clock.get());
        session->SetSettings(&Shared.MiscInfo);
        session->SetReports(Shared.ErrorReport.get(), Shared.WarningReport.get(), Shared.EventReport.get());
        session->SetNonceCache(Shared.NonceCache.get());
        session->SetDatabase(&Shared.Database);
        session->SetTransactions(RegisterTransactions.get());
        session->SetAuthGuard(AuthGuard.get(), DelayedChallenges.get());
        session->SetStationPasswords(StationPasswords.get());
        session->SetScheduler(RegistrarWorkerThread.get());
        session->SetStateNotice(&DisplayNotice);
        // The pool becomes the owner only when the session is completely set up, so a search
        // cannot hand out one that lacks a pointer.
        RegisterPool.SetRegisterSession(i, std::move(session));
    }
}

// Builds the single client that registers with the PBX. It needs the register timer, so
// TimerThreads.Start has to come first.
void RunTimeControl::CreateRegisterClient() {
    auto owner = std::make_unique<orvanta::RegisterClient>();
    // Stays valid after the move at the end: moving the owner passes on the pointer and leaves the
    // object where it is.
    orvanta::RegisterClient& client = *owner;
    client.SetOnSendSip([this](const std::string& ip, const std::string& text, std::int32_t port) {
        Router.UdpSend(ip, text, port);
    });
    // With 8 seats the id is 4008, which is outside the seats' range of 0 to 7.
    client.SetSeatId(4000 + Shared.MiscInfo.GetSeatCount());
    client.SetClock(Shared.Clock.get());
    client.SetSettings(&Shared.MiscInfo);
    client.SetReports(Shared.ErrorReport.get(), Shared.WarningReport.get(), Shared.EventReport.get());
    client.SetNonceCache(Shared.NonceCache.get());
    client.SetPbxInfo(&Shared.PBX_INFO);
    client.SetSipTimer(TimerThreads.GetRegisterSipTimer());
    client.Start();
    RegisterPool.SetRegisterClient(std::move(owner));
}

// A port that cannot be opened does not stop the start; the schedules, the watches and the time
// synchronisation still come up.
void RunTimeControl::OpenSignallingSocket() {
    if (Router.OpenSocket()) return;
    ReportStartFailure("TMainForm::OnUserMessage", __LINE__,
                       "The SIP port " + std::to_string(Shared.MiscInfo.GetSipPort()) +
                           " could not be opened (in use by another program?): no station can register.");
}

// Called before OpenSignallingSocket, so the screen is in place when the first datagram is
// received. The wiring borrows its pointers from Shared, which has to outlive the screen; the
// earthquake state is a function, so it is read when asked for.
void RunTimeControl::StartInviteScreen() {
    InviteScreenWiring wiring;
    wiring.Database = &Shared.Database;
    wiring.PbxInfo = &Shared.PBX_INFO;
    wiring.Settings = &Shared.MiscInfo;
    wiring.AudioInfo = &Shared.AudioInfo;
    wiring.NonceCache = Shared.NonceCache.get();
    wiring.ErrorReport = Shared.ErrorReport.get();
    wiring.EarthquakeBroadcasting = [this] { return GetEarthquakeBroadcasting(); };
    Router.StartInviteScreen(std::move(wiring));
}

// Fills one wiring and gives it to each seat, so the seats share the records, the timers, the
// convert cache and the throttle. The pointers in it are borrowed, and what they name must outlive
// the seats.
void RunTimeControl::CreateSeats() {
    Seats.SetErrorReport(Shared.ErrorReport.get());
    ConvertCache = std::make_shared<WaveConvertCache>();
    SeatWiring wiring;
    wiring.Host = this;
    wiring.Database = &Shared.Database;
    wiring.Records = &Shared.Records;
    wiring.PbxInfo = &Shared.PBX_INFO;
    wiring.Clock = Shared.Clock.get();
    wiring.Settings = &Shared.MiscInfo;
    wiring.AudioInfo = &Shared.AudioInfo;
    wiring.ErrorReport = Shared.ErrorReport.get();
    wiring.WarningReport = Shared.WarningReport.get();
    wiring.EventReport = Shared.EventReport.get();
    wiring.NonceCache = Shared.NonceCache.get();
    TimerThreads.Wire(wiring);
    wiring.ProgramFolder = RunOptions.ProgramFolder;
    wiring.SoxProgram = RunOptions.SoxProgram;
    wiring.ConvertCache = ConvertCache;
    wiring.Throttle = &Throttle;
    wiring.StateNotice = &DisplayNotice;
    wiring.HandledNotice = &SeatNotice;
    // The setting is brought into the pool's range: -1 gives no seats, and a number above
    // kSeatPoolSize gives kSeatPoolSize.
    const std::int32_t count = std::clamp(Shared.MiscInfo.GetSeatCount(), 0, kSeatPoolSize);
    for (std::int32_t i = 0; i < count; ++i) {
        // The index is also the number by which PostTimerEvent finds the seat, so id and pool
        // place have to agree.
        auto seat = std::make_unique<CallSession>(i, Shared.MiscInfo.GetMaxCalledLegs());
        seat->SetWiring(wiring);
        seat->SetAnyMediaPorts(RunOptions.AnyMediaPorts);
        seat->Start();
        // Put into the pool after Start, so a search does not find a seat whose thread is not up.
        Seats.Set(i, std::move(seat));
    }
}

// Does nothing, without a report, if the automatic login is off or no credential is stored. One
// that is stored but cannot be read is reported, and the window is not asked to log in.
void RunTimeControl::StartAutomaticLogin(ConsoleHost& host) {
    const std::string certificate = Login.GetLoginCertificate();
    if (!Login.GetAutoLoginEnabled() || certificate.empty()) return;
    const UnprotectResult password = UnprotectSecret(certificate);
    if (!password.Ok) {
        ReportError(Shared.ErrorReport.get(), "TMainForm::OnUserMessage", __LINE__,
                    "The automatic login's credential cannot be read: " + password.Error);
        return;
    }
    host.AutoLogin(password.Text);
}

}  // namespace orvanta
