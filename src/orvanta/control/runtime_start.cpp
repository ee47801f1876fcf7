// The run-time start (WM_RUNTIME_START): every worker in its order, so that whatever a
// worker reaches exists before it runs; and the two PBX window timers.
#include <type_traits>

#include "orvanta/control/run_time_control.h"
#include "orvanta/control/schedule_hand_off.h"
#include "orvanta/control/startup_values.h"
#include "orvanta/schedules/get_plan_thread.h"
#include "orvanta/media/udp_stack.h"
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
#include "orvanta/sip/sip_timer.h"
#include "orvanta/store/credentials.h"
#include "platform/clock_setter.h"
#include "platform/system_log.h"

namespace orvanta {
namespace {

constexpr std::int32_t kTimerPeriodMs = 100;

template <typename Timer>
std::unique_ptr<Timer> StartTimerThread(TimerEvent callback, ReportErrorThread* errorReport, ZoneTimeData* clock,
                                        bool setPeriod) {
    auto timer = std::make_unique<Timer>();
    timer->SetOnTimer(std::move(callback));
    timer->SetErrorReport(errorReport);
    timer->SetClock(clock);
    if constexpr (!std::is_same_v<Timer, BillingTimer>) {
        if (setPeriod) timer->SetInterval(kTimerPeriodMs);
    }
    timer->Start();
    return timer;
}

}  // namespace

void RunTimeControl::OnRuntimeStart(ConsoleHost& host) {
    // Two delay parameters post the message twice; the run time starts once.
    if (RuntimeStartedFlag) return;
    RuntimeStartedFlag = true;
    Host = &host;
    NoticeHost.store(&host);

    RunStartupProgram();
    for (const std::string& item : SeatBlockItems(MiscInfo.GetSeatCount())) host.AddSeatBlockItem(item);
    CreateTimerThreads();
    NonceSweeper = std::make_unique<NonceKeyTimerThread>();
    NonceSweeper->SetCache(NonceCache.get());
    NonceSweeper->Start();
    CreateRegistrationSessions();
    CreateSeats();
    CreateRegisterClient();
    StartInviteScreen();
    OpenSignallingSocket();
    {
        std::lock_guard lock(DetectorLock);
        CallDetector = std::make_unique<HCallDetector>();
        CallDetector->SetOnTick([this] {
            if (CheckRtpLossOn.load()) CheckRtpLoss();
        });
        CallDetector->SetWatchCheck([this] { return Seats.AnyCallerConnected(); });
        CallDetector->SetErrorReport(ErrorReport.get());
        CallDetector->Start();
    }
    PlanHandOff = std::make_unique<SeatPlanHandOff>(Seats, [this] { return GetLanguageIndex(); });
    EarthquakeHistory = std::make_unique<platform::IniFile>(HistoryFile(Options.ProgramFolder));
    Earthquake = std::make_unique<EarthquakeTrigger>(EARTHQUAKE_WARNING, *EarthquakeHistory, *PlanHandOff, *this,
                                                     ErrorReport.get(), EventReport.get());
    const platform::Clock& planClock = Options.PlanClock != nullptr ? *Options.PlanClock : platform::DefaultClock();
    PlanRunner = std::make_unique<GetPlanThread>(
        Database, *PlanHandOff, MiscInfo, ErrorReport.get(), planClock, [this] {
            Earthquake->GetEarthquakeData(PlanRunner->GetCurrentDate(), PlanRunner->GetCurrentTime(),
                                          PlanRunner->GetWeekDay(), PlanRunner->PassStamp());
            if (const auto look = Earthquake->NextLookInMs()) PlanRunner->PassWithin(*look);
        });
    PlanRunner->SetEventReport(EventReport.get());
    // A new alarm is looked at when it arrives, not up to a pass interval later; the
    // folder is listed only then (and now and then in case the watch missed one).
    AlarmWatch = std::make_unique<platform::FolderWatch>([this] {
        Earthquake->NoteFolderChanged();
        PlanRunner->Wake();
    });
    AlarmWatch->Start();
    Earthquake->SetFollowFolder([this](const std::string& folder) {
        return AlarmWatch->Watch(folder) != platform::FolderWatch::Cover::None;
    });
    Earthquake->SetPassRequest([this](std::int64_t ms) { PlanRunner->PassWithin(ms); });
    StartPlanRest(planClock);
    PlanRunner->Start();

    host.EnableDisplayTimers(true);
    const orvanta::PBX_INFO pbx = PBX_INFO.Get();
    host.SetRegisterTimer(pbx.UseState, PbxRegisterTimerIntervalMs(pbx.IntervalTime));
    RegisterTimerTimer();

    // The media clock's thread starts disarmed: it ticks only while a player holds it.
    if (!MediaClockTimer.Start([this] { MediaClockTick(); })) {
        ReportError(ErrorReport.get(), "TMainForm::OnUserMessage", __LINE__, "The media clock could not be started.");
    }

    platform::ClockSetter* setter = Options.ClockSetter;
    if (setter == nullptr) {
        OwnClockSetter = std::make_unique<platform::SystemClockSetter>();
        setter = OwnClockSetter.get();
    }
    SntpThread = std::make_unique<SNTPthread>(SNTP_SETTINGS, *setter);
    SntpThread->SetErrorReport(ErrorReport.get());
    SntpThread->SetEventReport(EventReport.get());
    SntpThread->Start();

    StartAutomaticLogin(host);
}

void RunTimeControl::StartPlanRest(const platform::Clock& planClock) {
    // The runner rests between due rows when every write to "Config.a" is seen (ours and
    // other programs') and its clock is the system's, whose steps end its waits.
    if (dynamic_cast<const platform::SystemClock*>(&planClock) == nullptr) return;
    std::string file = Database.FileName();
    file = file.substr(file.rfind('/') + 1);
    DatabaseWatch = std::make_unique<platform::FolderWatch>(
        [this] { PlanRunner->NoteTablesChanged(); }, platform::FolderWatch::Events::Writes,
        std::vector<std::string>{file, file + "-wal", file + "-journal"});
    DatabaseWatch->Start();
    if (!DatabaseWatch->Follow(Options.ProgramFolder)) {
        DatabaseWatch->Stop();
        DatabaseWatch.reset();
        return;
    }
    // A change of the earthquake settings is looked at at once.
    EARTHQUAKE_WARNING.SetChangeListener([this] { PlanRunner->Wake(); });
    PlanRunner->SetRests(true);
}

void RunTimeControl::RunStartupProgram() {
    if (StartupProgram.empty()) return;
    const bool started = StartupProcess.Start(platform::SplitCommandLine(StartupProgram));
    Options.Pause(500);
    if (!started) return;
    // The program's own wait had no limit; after this one the start goes on and the
    // program is left running.
    if (!StartupProcess.WaitForExit(Options.StartupProgramLimitMs, 1000)) {
        ReportError(ErrorReport.get(), "TMainForm::OnUserMessage", __LINE__,
                    "The start-up program still runs after " + std::to_string(Options.StartupProgramLimitMs / 1000) +
                        " s; the start goes on.");
    }
}

void RunTimeControl::CreateTimerThreads() {
    ReportErrorThread* report = ErrorReport.get();
    ZoneTimeData* clock = Clock.get();
    BillingTimer = StartTimerThread<orvanta::BillingTimer>(
        [this](std::int32_t id, const std::string& key) { BillingOnTime(id, key); }, report, clock, false);
    SipTimerA = StartTimerThread<SipTimer>(
        [this](std::int32_t id, const std::string& key) { Timer1OnTime(id, key); }, report, clock, true);
    RegisterSipTimer = StartTimerThread<SipTimer>(
        [this](std::int32_t id, const std::string& key) { RegisterTimer1OnTime(id, key); }, report, clock, true);
    CallRetryTimer = StartTimerThread<CommonTimerA>(
        [this](std::int32_t id, const std::string& key) { CallRetryTimerOnTime(id, key); }, report, clock, true);
    DigitTimer = StartTimerThread<CommonTimerA>(
        [this](std::int32_t id, const std::string& key) { ReceivedDigitalTimerOnTime(id, key); }, report, clock, true);
    CallProgressTimer = StartTimerThread<SipTimer>(
        [this](std::int32_t id, const std::string& key) {
            if (CallProgressCallbackOn.load()) CallProgressTimerOnTime(id, key);
        },
        report, clock, true);
    MicrophoneTimer = StartTimerThread<SipTimer>(
        [this](std::int32_t id, const std::string& key) {
            if (MicrophoneCallbackOn.load()) MicrophoneOnTime(id, key);
        },
        report, clock, true);
    SpeakerConnTimer = StartTimerThread<SipTimer>(
        [this](std::int32_t id, const std::string& key) {
            if (SpeakerConnCallbackOn.load()) SpeakerConnOnTime(id, key);
        },
        report, clock, true);
}

void RunTimeControl::CreateRegistrationSessions() {
    RegisterTransactions = std::make_unique<ServerTransactionCache>();
    AuthGuard = std::make_unique<AuthFailureGuard>();
    StationPasswords = std::make_unique<StationPasswordCache>();
    DelayedChallenges = std::make_unique<DelayedSender>();
    DelayedChallenges->Start();
    // The sessions have no threads of their own: one worker serves them all and commits
    // what a burst of REGISTERs stores at once.
    RegistrarWorkerThread = std::make_unique<RegistrarWorker>(&Database);
    RegistrarWorkerThread->SetOnSendMany([this](std::span<const OutgoingSip> datagrams) { UdpSendMany(datagrams); });
    RegistrarWorkerThread->Start();
    for (std::int32_t i = 0; i < kRegisterPoolSize; ++i) {
        auto session = std::make_unique<CallRegisterSession>();
        session->SetOnSendSip([this](const std::string& ip, const std::string& text, std::int32_t port) {
            UdpSend(ip, text, port);
        });
        session->SetSeatId(2000 + i);
        session->SetClock(Clock.get());
        session->SetSettings(&MiscInfo);
        session->SetReports(ErrorReport.get(), WarningReport.get(), EventReport.get());
        session->SetNonceCache(NonceCache.get());
        session->SetDatabase(&Database);
        session->SetTransactions(RegisterTransactions.get());
        session->SetAuthGuard(AuthGuard.get(), DelayedChallenges.get());
        session->SetStationPasswords(StationPasswords.get());
        session->SetScheduler(RegistrarWorkerThread.get());
        session->SetStateNotice(&DisplayNotice);
        SetRegisterSession(i, std::move(session));
    }
}

void RunTimeControl::CreateRegisterClient() {
    auto owner = std::make_unique<orvanta::RegisterClient>();
    orvanta::RegisterClient& client = *owner;
    client.SetOnSendSip([this](const std::string& ip, const std::string& text, std::int32_t port) {
        UdpSend(ip, text, port);
    });
    client.SetSeatId(4000 + MiscInfo.GetSeatCount());
    client.SetClock(Clock.get());
    client.SetSettings(&MiscInfo);
    client.SetReports(ErrorReport.get(), WarningReport.get(), EventReport.get());
    client.SetNonceCache(NonceCache.get());
    client.SetPbxInfo(&PBX_INFO);
    client.SetSipTimer(RegisterSipTimer.get());
    client.Start();
    SetRegisterClient(std::move(owner));
}

void RunTimeControl::OpenSignallingSocket() {
    auto socket = std::make_unique<UdpStack>();
    socket->SetOnReceive([this](std::string_view ip, std::int32_t port, const std::uint8_t* data, std::int32_t length) {
        UdpRecv(ip, port, data, length);
    });
    socket->SetLocalPort(MiscInfo.GetSipPort());
    // The configured address when it is one of this PC's, else every address.
    socket->SetLocalIP(MiscInfo.GetBindIp());
    socket->SetName("SipUdp");
    // Opened under the send lock, so no answer to a first datagram finds it missing. A
    // socket that cannot open has reported why; it stays closed and sends nothing.
    std::lock_guard lock(SendLock);
    SipUdp = std::move(socket);
    if (!SipUdp->Open()) {
        ReportStartFailure("TMainForm::OnUserMessage", __LINE__,
                           "The SIP port " + std::to_string(MiscInfo.GetSipPort()) +
                               " could not be opened (in use by another program?): no station can register.");
        return;
    }
    // Port 0 lets the system choose a free port; it is the port the system announces.
    if (MiscInfo.GetSipPort() == 0) MiscInfo.SetSipPort(SipUdp->GetBoundPort());
    // Whoever runs the server without the window (or a test that let the system choose)
    // learns where the stations must register.
    platform::WriteStandardErrorLine("SIP signalling on UDP port " + std::to_string(SipUdp->GetBoundPort()));
}

void RunTimeControl::StartAutomaticLogin(ConsoleHost& host) {
    const std::string certificate = GetLoginCertificate();
    if (!AutoLogin || certificate.empty()) return;
    const UnprotectResult password = UnprotectSecret(certificate);
    if (!password.Ok) {
        ReportError(ErrorReport.get(), "TMainForm::OnUserMessage", __LINE__,
                    "The automatic login's credential cannot be read: " + password.Error);
        return;
    }
    host.AutoLogin(password.Text);
}

void RunTimeControl::RegisterTimerTimer() { PostRegisterToPbx(PBX_INFO.Get(), RegisterClientObject.load()); }

void RunTimeControl::SendPbxKeepAlive() {
    ::orvanta::SendPbxKeepAlive(PBX_INFO.Get(), [this](const std::string& ip, const std::string& text,
                                                       std::int32_t port) { UdpSend(ip, text, port); });
}

}  // namespace orvanta
