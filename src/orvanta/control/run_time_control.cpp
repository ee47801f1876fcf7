#include "orvanta/control/run_time_control.h"

#include <cctype>
#include <chrono>

#include "orvanta/control/console_texts.h"
#include "orvanta/control/schedule_hand_off.h"
#include "orvanta/control/startup_values.h"
#include "orvanta/media/udp_stack.h"
#include "orvanta/media/wave_device.h"
#include "orvanta/registration/auth_guard.h"
#include "orvanta/registration/call_register_session.h"
#include "orvanta/registration/nonce_cache.h"
#include "orvanta/registration/register_client.h"
#include "orvanta/registration/registrar_worker.h"
#include "orvanta/registration/server_transactions.h"
#include "orvanta/registration/station_passwords.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/timers.h"
#include "orvanta/runtime/zone_time.h"
#include "orvanta/schedules/get_plan_thread.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/invite_screen.h"
#include "orvanta/sip/sip_timer.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/system_logs.h"
#include "orvanta/store/users.h"
#include "platform/audio_device.h"
#include "platform/clock_setter.h"
#include "platform/datetime.h"
#include "platform/local_addresses.h"
#include "platform/thread.h"

namespace orvanta {
namespace {

// Opens the default capture device for 8 kHz mono 16-bit and closes it: only the device
// the check needs, not every device of the machine.
bool ProbeDefaultSoundInput() { return platform::ProbeCaptureDevice(8000); }

RunTimeOptions WithDefaults(RunTimeOptions options) {
    if (!options.ProbeSoundCard) options.ProbeSoundCard = ProbeDefaultSoundInput;
    if (!options.LocalAddresses) options.LocalAddresses = platform::LocalIpv4Addresses;
    if (!options.CaptureDevices) {
        options.CaptureDevices = platform::CaptureDeviceNames;
        if (!options.RescanCaptureDevices) options.RescanCaptureDevices = platform::RescanAudioDevices;
    }
    if (!options.RescanCaptureDevices) options.RescanCaptureDevices = [] {};
    if (!options.Pause) options.Pause = platform::SleepMs;
    if (!options.TerminateByName) options.TerminateByName = platform::KillProcessByName;
    if (!options.LocaleIsChinese) options.LocaleIsChinese = DefaultLanguageIsChinese;
    if (!options.NowMs) {
        options.NowMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    return options;
}

// Stops a thread that the shutdown may already have stopped and freed.
template <typename T>
void StopAndFree(std::unique_ptr<T>& thread) {
    if (!thread) return;
    thread->Stop();
    thread.reset();
}

}  // namespace

bool RunTimeControl::IgnoreCaseLess::operator()(const std::string& a, const std::string& b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

RunTimeControl::RunTimeControl(RunTimeOptions options)
    : Options(WithDefaults(std::move(options))), Database(Options.ProgramFolder) {
    for (auto& entry : RegisterPool) entry.store(nullptr);
    DisplayNotice.SetPoster([this] {
        if (ConsoleHost* host = NoticeHost.load()) host->DisplayChanged();
    });
    EarthquakeBroadcasting.SetNotice(&DisplayNotice);
    LanguageIndex.SetNotice(&DisplayNotice);
    PBX_INFO.SetChangeNotice(&DisplayNotice);
    SNTP_SETTINGS.SetLastSyncNotice(&DisplayNotice);
}

RunTimeControl::~RunTimeControl() {
    NoticeHost.store(nullptr);
    // Nothing new arrives once the socket and the clocks are gone; then the sessions,
    // which still hold the timers, end before the timers are freed.
    {
        std::lock_guard lock(DetectorLock);
        StopAndFree(CallDetector);
    }
    // The watch wakes the runner and the runner's trigger follows the watch: no wake
    // after the runner is gone, and the watch outlives the runner's last pass.
    if (AlarmWatch) AlarmWatch->Stop();
    if (DatabaseWatch) DatabaseWatch->Stop();
    EARTHQUAKE_WARNING.SetChangeListener({});
    StopAndFree(PlanRunner);
    AlarmWatch.reset();
    DatabaseWatch.reset();
    {
        std::lock_guard lock(SendLock);
        SipUdp.reset();
    }
    // Nothing posts to the screen now; it hands INVITEs to the seats, so it ends first.
    InviteScreening.reset();
    // Spaced challenges still waiting are dropped; the sender object stays until the
    // sessions that post to it have ended.
    if (DelayedChallenges) DelayedChallenges->Stop();
    for (auto& entry : RegisterPool) entry.store(nullptr);
    RegisterClientObject.store(nullptr);
    // The worker handles the sessions' queues: it ends before they do.
    if (RegistrarWorkerThread) RegistrarWorkerThread->Stop();
    for (auto& session : RegisterSessions) session->Stop();
    if (RegisterClientOwner) RegisterClientOwner->Stop();
    // The timers' callbacks post into the seats: no callback may run while a seat is being
    // freed. The timers themselves stay until the seats, which hold them, are gone.
    const auto eachTimer = [this](const auto& action) {
        action(MicrophoneTimer);
        action(SpeakerConnTimer);
        action(CallProgressTimer);
        action(DigitTimer);
        action(CallRetryTimer);
        action(SipTimerA);
        action(RegisterSipTimer);
        action(BillingTimer);
    };
    eachTimer([](auto& timer) {
        if (timer) timer->Stop();
    });
    Seats.StopAll();
    eachTimer([](auto& timer) { StopAndFree(timer); });
    RegisterSessions.clear();
    DelayedChallenges.reset();
    RegisterClientOwner.reset();
    StopAndFree(NonceSweeper);
    StopAndFree(SntpThread);
    // The report threads end in their destructors.
}

// ---------------------------------------------------------------------------------------
// Login

std::string RunTimeControl::GetLoginUserId() const {
    std::lock_guard lock(LoginLock);
    return LoginUserId;
}

std::string RunTimeControl::GetLoginCertificate() const {
    std::lock_guard lock(LoginLock);
    return LoginCertificate;
}

std::string RunTimeControl::GetDefaultMicrophoneSource() const {
    std::lock_guard lock(LoginLock);
    return DefaultMicrophoneSource;
}

std::string RunTimeControl::LoginPageUserId() const {
    const platform::IniFile history = HistoryFile(Options.ProgramFolder);
    return history.ReadString("LOGIN", "USERID", "admin");
}

void RunTimeControl::WriteSystemLog(std::string_view text) {
    orvanta::WriteSystemLog(Database, GetLoginUserId(), text, ErrorReport.get());
}

LoginOutcome RunTimeControl::Login(const std::string& userId, const std::string& password) {
    const std::int32_t language = GetLanguageIndex();
    LoginOutcome outcome;
    if (userId.empty()) {
        outcome.Message = PickText(texts::kEnterUserId, language);
        return outcome;
    }
    if (password.empty()) {
        outcome.Message = PickText(texts::kEnterPassword, language);
        return outcome;
    }
    if (const std::int64_t wait = LoginWaitSeconds(); wait > 0) {
        // Guessing passwords at the window is slowed down; the stored accounts are not
        // even read until the wait is over.
        outcome.Kind = MessageKind::Information;
        outcome.Message = PickText(texts::kLoginThrottled, language);
        outcome.Message.replace(outcome.Message.find("%1"), 2, std::to_string(wait));
        return outcome;
    }
    platform::IniFile history = HistoryFile(Options.ProgramFolder);
    WriteLoginUserId(history, userId);

    const LoginAccount account = FindLoginAccount(Database, userId, password);
    if (!account.RewriteError.empty()) {
        ReportError(ErrorReport.get(), "TMainForm::spSkinButton4Click", __LINE__,
                    "The password of " + userId + " stays in its older form: " + account.RewriteError);
    }
    outcome.Kind = MessageKind::Information;
    if (account.Result == LoginAccount::Status::Failed) {
        outcome.Message = account.Message;
        return outcome;
    }
    if (account.Result == LoginAccount::Status::NotFound) {
        outcome.Message = PickText(texts::kLoginFailed, language);
        WriteSystemLog(PickText(texts::kLoginFailedLog, language) + userId);
        CountLoginFailure();
        return outcome;
    }

    LoginFailures = 0;
    LoginBlockedUntilMs = 0;
    {
        std::lock_guard lock(LoginLock);
        LoginUserId = userId;
    }
    if (account.UserGroup == 0) {
        UserLevel.store(0);
        try {
            const std::string certificate = ProtectSecret(password);
            {
                std::lock_guard lock(LoginLock);
                LoginCertificate = certificate;
            }
            if (AutoLogin && IsLegacyBase64(history.ReadString("LOGIN", "Certificate", ""))) {
                WriteLoginCertificate(history, certificate);
            }
        } catch (const std::exception& e) {
            // The login stands; only the automatic login cannot be renewed.
            ReportError(ErrorReport.get(), "TMainForm::spSkinButton4Click", __LINE__, e.what());
        }
    } else {
        UserLevel.store(1);
    }
    WriteSystemLog(PickText(texts::kLoginSuccessfulLog, language));
    outcome.LoggedIn = true;
    outcome.Message.clear();
    return outcome;
}

void RunTimeControl::Logout() {
    WriteSystemLog(PickText(texts::kLogoutSuccessfulLog, GetLanguageIndex()));
    {
        std::lock_guard lock(LoginLock);
        LoginUserId.clear();
    }
    UserLevel.store(-1);
}

// ---------------------------------------------------------------------------------------
// Shutdown

bool RunTimeControl::FormCloseQuery(ConsoleHost& host) {
    const std::int32_t language = GetLanguageIndex();
    if (UserLevel.load() == -1) {
        host.ShowMessage(MessageKind::Plain, PickText(texts::kLoginBeforeShutdown, language));
        host.ShowLoginPage();
        return false;
    }
    if (UserLevel.load() != 0) {
        host.ShowMessage(MessageKind::Plain, PickText(texts::kOnlyAdministrators, language));
        return false;
    }
    if (!host.Confirm(PickText(texts::kConfirmUnload, language), texts::kProgramCaption)) return false;
    WriteSystemLog(PickText(texts::kShutdownLog, language));
    StopRunTime(host, true);
    // Ends every copy of this program of this user, this process among them.
    Options.TerminateByName(Options.ExecutableName);
    return true;
}

void RunTimeControl::StopRunTime(ConsoleHost& host, bool pause) {
    host.EnableDisplayTimers(false);
    {
        std::lock_guard lock(DetectorLock);
        if (CallDetector) {
            CheckRtpLossOn.store(false);
            CallDetector->Stop();
            CallDetector.reset();
        }
    }
    bool hadSocket = false;
    {
        std::lock_guard lock(SendLock);
        hadSocket = SipUdp != nullptr;
        SipUdp.reset();
    }
    if (hadSocket && pause) Options.Pause(1000);

    CallProgressCallbackOn.store(false);
    MicrophoneCallbackOn.store(false);
    SpeakerConnCallbackOn.store(false);
    // The thread objects stay: the sessions may still queue entries, which never fall due.
    for (TimerQueueThread* timer : {static_cast<TimerQueueThread*>(MicrophoneTimer.get()),
                                    static_cast<TimerQueueThread*>(SpeakerConnTimer.get()),
                                    static_cast<TimerQueueThread*>(CallProgressTimer.get()),
                                    static_cast<TimerQueueThread*>(DigitTimer.get()),
                                    static_cast<TimerQueueThread*>(CallRetryTimer.get()),
                                    static_cast<TimerQueueThread*>(SipTimerA.get()),
                                    static_cast<TimerQueueThread*>(RegisterSipTimer.get()),
                                    static_cast<TimerQueueThread*>(BillingTimer.get())}) {
        if (timer != nullptr) timer->Stop();
    }
    if (pause) Options.Pause(1000);
}

// ---------------------------------------------------------------------------------------
// Station sound reports

void RunTimeControl::SetDeviceSound(const std::string& account, const std::string& value) {
    std::lock_guard lock(DeviceSoundLock);
    DeviceSoundList[account] = value;
}

void RunTimeControl::RemoveDeviceSound(const std::string& account) {
    std::lock_guard lock(DeviceSoundLock);
    DeviceSoundList.erase(account);
}

std::string RunTimeControl::GetDeviceSound(const std::string& account) const {
    std::lock_guard lock(DeviceSoundLock);
    const auto it = DeviceSoundList.find(account);
    return it == DeviceSoundList.end() ? std::string() : it->second;
}

// ---------------------------------------------------------------------------------------
// Pools and shared records

void RunTimeControl::SetSeat(std::int32_t index, std::unique_ptr<CallSession> seat) {
    if (seat) Seats.Set(index, std::move(seat));
}

void RunTimeControl::SetRegisterSession(std::int32_t index, std::unique_ptr<CallRegisterSession> session) {
    if (index < 0 || index >= kRegisterPoolSize || !session) return;
    CallRegisterSession* raw = session.get();
    RegisterSessions.push_back(std::move(session));
    RegisterPool[static_cast<std::size_t>(index)].store(raw);
}

void RunTimeControl::SetRegisterClient(std::unique_ptr<orvanta::RegisterClient> client) {
    if (!client || RegisterClientOwner) return;
    RegisterClientOwner = std::move(client);
    RegisterClientObject.store(RegisterClientOwner.get());
}

CallSession* RunTimeControl::GetSeat(std::int32_t index) const { return Seats.Get(index); }

CallRegisterSession* RunTimeControl::GetRegisterSession(std::int32_t index) const {
    if (index < 0 || index >= kRegisterPoolSize) return nullptr;
    return RegisterPool[static_cast<std::size_t>(index)].load();
}

std::uint16_t RunTimeControl::GetSipUdpPort() const {
    std::shared_lock lock(SendLock);
    return SipUdp ? SipUdp->GetBoundPort() : 0;
}

std::string RunTimeControl::PbxRegisterStateText() const {
    const orvanta::PBX_INFO pbx = PBX_INFO.Get();
    const std::int32_t language = GetLanguageIndex();
    switch (pbx.RegisterState) {
        case 0:
            return PickText(texts::kPbxUnregistered, language);
        case 1:
            return PickText(texts::kPbxRegistering, language);
        case 2:
            return PickText(texts::kPbxRegistered, language) + pbx.RegisterTime + ")";
        case 3:
            return PickText(texts::kPbxRegistrationFailed, language) + pbx.RegisterTime + ")";
        default:
            return {};
    }
}

void RunTimeControl::ReportPbxStateChange() {
    const orvanta::PBX_INFO pbx = PBX_INFO.Get();
    if (pbx.RegisterState == LastPbxState && pbx.RegisterTime == LastPbxTime) return;
    LastPbxState = pbx.RegisterState;
    LastPbxTime = pbx.RegisterTime;
    if (EventReport) {
        EventReport->ReportEventThreadSafe(platform::NowText(platform::kEventTimePattern),
                                           "PBX:" + PbxRegisterStateText());
    }
}

SeatStatusCounts RunTimeControl::CountSeatStates() const {
    SeatStatusCounts counts;
    const std::int32_t seats = std::clamp(MiscInfo.GetSeatCount(), 0, kSeatPoolSize);
    for (std::int32_t s = 0; s < seats; ++s) {
        const CallSession* seat = GetSeat(s);
        if (seat == nullptr) continue;
        const std::int32_t legs = std::min(MiscInfo.GetMaxCalledLegs(), seat->GetCalledLegCount());
        bool allIdle = true;
        bool anyConnected = false;
        for (std::int32_t leg = 0; leg < legs; ++leg) {
            const SipUaState state = seat->GetCalledState(leg);
            allIdle = allIdle && state == SipUaState::IDLE;
            anyConnected = anyConnected || state == SipUaState::CONNECTED;
        }
        const SipUaState caller = seat->GetCallerState();
        if (caller == SipUaState::IDLE && allIdle) {
            ++counts.Idle;
        } else if (caller == SipUaState::CONNECTED && anyConnected) {
            ++counts.Conn;
        } else {
            ++counts.Progress;
        }
        const std::int32_t flow = seat->GetFlow();
        counts.DialIn = counts.DialIn || (flow >= 101 && flow <= 304);
        counts.Schedule = counts.Schedule || (flow >= 1200 && flow <= 1203);
    }
    for (std::int32_t i = 0; i < kRegisterPoolSize; ++i) {
        const CallRegisterSession* session = GetRegisterSession(i);
        if (session != nullptr && session->GetUaState() == SipUaState::REGISTING) ++counts.Login;
    }
    return counts;
}

}  // namespace orvanta
