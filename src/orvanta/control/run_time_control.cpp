#include "orvanta/control/run_time_control.h"

#include <chrono>
#include <thread>

#include "orvanta/control/console_texts.h"
#include "orvanta/control/schedule_hand_off.h"
#include "orvanta/control/startup_values.h"
#include "orvanta/media/wave_device.h"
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
#include "orvanta/schedules/get_plan_thread.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/invite_screen.h"
#include "orvanta/seat/wave_convert.h"
#include "platform/audio_device.h"
#include "platform/clock.h"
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

RunTimeControl::RunTimeControl(RunTimeOptions options)
    : RunOptions(WithDefaults(std::move(options))), Shared(RunOptions.ProgramFolder) {
    DisplayNotice.SetPoster([this] {
        if (ConsoleHost* host = NoticeHost.load()) host->DisplayChanged();
    });
    SeatNotice.SetPoster([this] {
        std::lock_guard lock(SeatNoticeLock);
        if (SeatNoticeRunner != nullptr) SeatNoticeRunner->Wake();
    });
    Shared.EarthquakeBroadcasting.SetNotice(&DisplayNotice);
    Shared.LanguageIndex.SetNotice(&DisplayNotice);
    Shared.PBX_INFO.SetChangeNotice(&DisplayNotice);
    Shared.SNTP_SETTINGS.SetLastSyncNotice(&DisplayNotice);
}

RunTimeControl::~RunTimeControl() {
    NoticeHost.store(nullptr);
    // Nothing new arrives once the socket and the clocks are gone; then the sessions,
    // which still hold the timers, end before the timers are freed.
    {
        std::lock_guard lock(DetectorLock);
        StopAndFree(CallDetector);
    }
    StopPlanRunner();
    Router.CloseSocket();
    // Nothing posts to the screen now; it hands INVITEs to the seats, so it ends first.
    Router.StopInviteScreen();
    // Spaced challenges still waiting are dropped; the sender object stays until the
    // sessions that post to it have ended.
    if (DelayedChallenges) DelayedChallenges->Stop();
    RegisterPool.Forget();
    // The worker handles the sessions' queues: it ends before they do.
    if (RegistrarWorkerThread) RegistrarWorkerThread->Stop();
    RegisterPool.StopAll();
    // The timers' callbacks post into the seats: no callback may run while a seat is being
    // freed. The timers themselves stay until the seats, which hold them, are gone.
    TimerThreads.Stop();
    Seats.StopAll();
    // The rows of broadcasts the seats ended last.
    Shared.Records.Close(0);
    TimerThreads.Free();
    RegisterPool.Free();
    DelayedChallenges.reset();
    StopAndFree(NonceSweeper);
    StopAndFree(SntpThread);
    // The report threads end in their destructors.
}

void RunTimeControl::StopPlanRunner() {
    // The watch wakes the runner and the runner's trigger follows the watch: no wake
    // after the runner is gone, and the watch outlives the runner's last pass.
    if (AlarmWatch) AlarmWatch->Stop();
    if (DatabaseWatch) DatabaseWatch->Stop();
    Shared.EARTHQUAKE_WARNING.SetChangeListener({});
    {
        std::lock_guard lock(SeatNoticeLock);
        SeatNoticeRunner = nullptr;
    }
    StopAndFree(PlanRunner);
    AlarmWatch.reset();
    DatabaseWatch.reset();
}

// ---------------------------------------------------------------------------------------
// Shutdown

bool RunTimeControl::FormCloseQuery(ConsoleHost& host) {
    const std::int32_t language = GetLanguageIndex();
    if (Login.GetUserLevel() == -1) {
        host.ShowMessage(MessageKind::Plain, PickText(texts::kLoginBeforeShutdown, language));
        host.ShowLoginPage();
        return false;
    }
    if (Login.GetUserLevel() != 0) {
        host.ShowMessage(MessageKind::Plain, PickText(texts::kOnlyAdministrators, language));
        return false;
    }
    if (!host.Confirm(PickText(texts::kConfirmUnload, language), texts::kProgramCaption)) return false;
    Login.WriteSystemLog(PickText(texts::kShutdownLog, language));
    StopRunTime(host, true);
    // Ends every copy of this program of this user, this process among them.
    RunOptions.TerminateByName(RunOptions.ExecutableName);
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
    EndRunningCalls();
    if (Router.CloseSocket() && pause) RunOptions.Pause(1000);
    TimerThreads.Stop();
    if (pause) RunOptions.Pause(1000);
    // What still waits is written now, or kept for the next start.
    Shared.Records.Close(kRecordsAtStopMs);
}

void RunTimeControl::EndRunningCalls() {
    // No schedule, earthquake warning, call or live page starts from here on.
    StopPlanRunner();
    Seats.Close();
    // Each running broadcast ends on its seat's normal end path (its record written, BYE
    // to every connected station and caller, CANCEL to those still ringing) while the
    // socket and the retransmission timers still work.
    if (Seats.DisconnectBusy() == 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopAnswerWaitMs);
    while (!Seats.AllIdle() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// ---------------------------------------------------------------------------------------
// What the seats ask of the console

void RunTimeControl::SendSip(const std::string& ip, const std::string& text, std::int32_t port) {
    Router.UdpSend(ip, text, port);
}

void RunTimeControl::SetDeviceSound(const std::string& account, const std::string& value) {
    DeviceSounds.SetDeviceSound(account, value);
}

void RunTimeControl::RemoveDeviceSound(const std::string& account) { DeviceSounds.RemoveDeviceSound(account); }

std::string RunTimeControl::GetDefaultMicrophoneSource() const { return Choices.GetDefaultMicrophoneSource(); }

std::string RunTimeControl::GetMonitorStation() const { return Broadcasts.GetMonitorStation(); }

void RunTimeControl::PostConsoleMessage(std::int32_t message) {
    if (Host != nullptr) Host->PostWindowMessage(message);
}

std::vector<std::string> RunTimeControl::GetCaptureDeviceNames() { return Choices.GetCaptureDeviceNames(); }

void RunTimeControl::CallerConnected() {
    std::lock_guard lock(DetectorLock);
    if (CallDetector) CallDetector->Wake();
}

// ---------------------------------------------------------------------------------------
// Broadcasts, schedules and the PBX

void RunTimeControl::CutAllBroadcasts() {
    Seats.CutAll();
    // The live pages show these flags; the pages' own controls follow on the window thread.
    Broadcasts.ResetFlags();
    if (Shared.EventReport) {
        Shared.EventReport->ReportEventThreadSafe(platform::NowText(platform::kEventTimePattern),
                                                  "Cut all broadcasting.");
    }
    if (Host != nullptr) Host->ResetLivePages();
}

void RunTimeControl::StopPlan(std::int32_t kind, std::int64_t logId) {
    Seats.DisconnectPlan(kind, logId);
    if (PlanRunner && kind >= 0 && kind <= static_cast<std::int32_t>(PlanTable::PlanNow) && logId >= 0 &&
        logId <= INT32_MAX) {
        PlanRunner->CancelWaiting(static_cast<PlanTable>(kind), static_cast<std::int32_t>(logId));
    }
}

void RunTimeControl::RegisterTimerTimer() {
    PostRegisterToPbx(Shared.PBX_INFO.Get(), RegisterPool.GetRegisterClient());
}

void RunTimeControl::SendPbxKeepAlive() {
    ::orvanta::SendPbxKeepAlive(Shared.PBX_INFO.Get(), [this](const std::string& ip, const std::string& text,
                                                              std::int32_t port) { Router.UdpSend(ip, text, port); });
}

}  // namespace orvanta
