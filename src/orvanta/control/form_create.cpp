// The main window's creation, without the window: every step in its order, the window's
// own steps asked of the host.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>

#include "orvanta/control/console_texts.h"
#include "orvanta/control/run_time_control.h"
#include "platform/system_log.h"
#include "orvanta/control/startup_values.h"
#include "orvanta/registration/nonce_cache.h"
#include "orvanta/runtime/helpers.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/zone_time.h"
#include "orvanta/store/accounts.h"
#include "orvanta/store/database_check.h"
#include "orvanta/store/import_restore.h"
#include "orvanta/store/schema_upgrades.h"
#include "orvanta/store/sys_parameter.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/system_log.h"

namespace orvanta {
namespace {

template <typename Report>
std::unique_ptr<Report> StartReport(const ReportInfo* info) {
    auto report = std::make_unique<Report>();
    report->SetInfo(info);
    report->Start();
    return report;
}

}  // namespace

void RunTimeControl::ClearTempFolder() {
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::directory_iterator it(RunOptions.ProgramFolder + "temp", error), end; !error && it != end;
         it.increment(error)) {
        std::error_code fileError;
        if (it->is_directory(fileError)) continue;
        fs::remove(it->path(), fileError);  // a file that cannot be deleted is skipped
    }
}

void RunTimeControl::ProvideShippedSounds() {
    namespace fs = std::filesystem;
    const fs::path shipped =
        RunOptions.ShippedSoundFolder.empty() ? platform::ExecutableFolder() + "Music" : RunOptions.ShippedSoundFolder;
    const fs::path own = RunOptions.ProgramFolder + "Music";
    std::error_code error;
    if (!fs::is_directory(shipped, error) || fs::equivalent(shipped, own, error)) return;
    if (!platform::ForceDirectories(own.string())) return;
    for (fs::directory_iterator it(shipped, error), end; !error && it != end; it.increment(error)) {
        std::error_code fileError;
        const fs::path target = own / it->path().filename();
        if (!it->is_regular_file(fileError) || fs::exists(target, fileError)) continue;
        std::string copyError;
        platform::CopyFileReplacing(it->path().string(), target.string(), copyError);  // a sound missing stays missing
    }
}

void RunTimeControl::LoadLanguage(const platform::IniFile& history) {
    const std::int32_t language = history.Exists() ? history.ReadInteger("SYSTEM", "Language", 0) : 0;
    Shared.LanguageIndex.store(LanguageIndexFromSetting(language, RunOptions.LocaleIsChinese()));
}

std::string RunTimeControl::VersionInfo(std::string_view key) const {
    return key == "FileVersion" ? ProgramFileVersion() : std::string();
}

void RunTimeControl::ReportStartFailure(const char* functionName, std::int32_t line, const std::string& reason) {
    constexpr std::uint16_t kStartFailureCategory = 800;
    const std::string time = platform::DefaultDateTimeText();
    platform::WriteStandardErrorLine("Orvanta cannot run: " + reason);
    platform::ReportSystemEvent(platform::EventLogType::Error, kStartFailureCategory,
                                ErrorLineText(time, functionName, line, reason));
    // The error log, also when the reports do not write files (or do not exist yet).
    ReportErrorInfo info;
    info.SetFolder(RunOptions.ProgramFolder + "Logs/");
    info.SetWriteFile(true);
    ReportErrorThread report;
    report.SetInfo(&info);
    report.ReportErrorThreadSafe(time, functionName, line, reason);
}

void RunTimeControl::CreateReports() {
    Shared.ErrorInfo = std::make_unique<ReportErrorInfo>();
    Shared.WarningInfo = std::make_unique<ReportWarningInfo>();
    Shared.EventInfo = std::make_unique<ReportEventInfo>();
    Shared.IpMsgInfo = std::make_unique<ReportIpMsgInfo>();
    for (ReportInfo* info :
         {static_cast<ReportInfo*>(Shared.ErrorInfo.get()), static_cast<ReportInfo*>(Shared.WarningInfo.get()),
          static_cast<ReportInfo*>(Shared.EventInfo.get()), static_cast<ReportInfo*>(Shared.IpMsgInfo.get())}) {
        info->SetFolder(RunOptions.ProgramFolder + "Logs/");
        // The warning report never writes files.
        info->SetWriteFile(info != Shared.WarningInfo.get() && Choices.GetLogSwitch());
        info->SetEventLog(false);
        info->SetDebugOutput(false);
        info->SetSendRemote(false);
        info->SetRemoteHost("");
        info->SetRemotePort(12);
        info->SetLocalPort(0);
        info->SetHourlyFiles(false);
    }
}

void RunTimeControl::WireReports() {
    ReportErrorThread* errorReport = Shared.ErrorReport.get();
    Login.SetErrorReport(errorReport);
    Shared.Records.SetErrorReport(errorReport);
    // The reports that follow the log switch (the warnings never go to files).
    Choices.SetReports({Shared.ErrorInfo.get(), Shared.EventInfo.get(), Shared.IpMsgInfo.get()}, errorReport);
    RegisterPool.SetErrorReport(errorReport);
    Router.SetReports(errorReport, Shared.WarningReport.get(), Shared.IpMsgReport.get());
    TimerThreads.SetReports(errorReport, Shared.Clock.get());
    DueEvents.SetReports(errorReport, Shared.Clock.get());
    Broadcasts.SetEventReport(Shared.EventReport.get());
    StatusLine.SetEventReport(Shared.EventReport.get());
}

CreationEnd RunTimeControl::FormCreate(ConsoleHost& host, const std::vector<std::string>& parameters) {
    Host = &host;
    Router.SetHost(&host);
    // 1-4. Date texts use fixed patterns.
    Choices.Reset();
    // 6-8.
    Login.Reset();
    ClearTempFolder();
    ProvideShippedSounds();
    platform::IniFile history = HistoryFile(RunOptions.ProgramFolder);
    LoadLanguage(history);
    // 10.
    host.ApplyLanguage();
    const std::int32_t language = GetLanguageIndex();
    // A "Config.a" another process holds locked is waited for once, here, outside the
    // database lock: the whole start waits at most DatabaseWaitMs for it (the check below
    // gets what is left), and every access of the start finds it free or fails at once.
    const auto databaseWaitStart = std::chrono::steady_clock::now();
    WaitWhileLocked(Shared.Database, RunOptions.DatabaseWaitMs);
    // The rows the last run could not write, and the broadcasts it never ended, go before
    // anything this run writes.
    Shared.Records.Restore();
    // 11-12. The locks exist with the control; nobody is logged in and no report exists yet.
    // A file still locked keeps the row waiting.
    Login.WriteSystemLog(PickText(texts::kStartupLog, language));
    // 13.
    PendingImportError = RestorePendingImport(Shared.Database).Error;
    // 14. Listing the capture devices opens every one of them (a tenth of a second or
    // more): it runs beside the next steps and the list is in place when the creation
    // ends, whichever way it ends.
    struct CaptureDeviceListing {
        CaptureDeviceList& List;
        std::future<std::vector<std::string>> Names;
        ~CaptureDeviceListing() {
            try {
                List.Set(Names.get());
            } catch (const std::exception&) {
                // A listing that failed leaves the list empty, as an enumeration that found nothing.
            }
        }
    } captureDeviceListing{Choices.GetCaptureDevices(), std::async(std::launch::async, RunOptions.CaptureDevices)};
    // 15.
    const HistorySettings settings = LoadHistorySettings(history, RunOptions.ProgramFolder, language);
    if (settings.FileExists) {
        host.SetQuickSlotCaptions(settings.QuickSlotNames);
        Slots.Load(settings.QuickSlots);
        Choices.Restore(settings.Log, settings.DefaultMicrophoneSource, settings.MicrophoneVolumes);
        Login.Restore(settings);
    }
    // 17-21.
    Shared.Clock = std::make_unique<ZoneTimeData>();
    Shared.VersionText = VersionInfo("FileVersion");
    LoadDeviceLists(Shared.Database, Shared.StationCount);
    // 22. The timer resolution needs no request on Linux. 23.
    RegisterPool.ResetCursor();

    // 24-26: the three checks. Each failure also leaves its reason where an operator who
    // is not at the window finds it.
    if (!RunOptions.ProbeSoundCard()) {
        // The reason first: the box waits for someone to press OK, and on a server
        // nobody may be at the window.
        ReportStartFailure("TMainForm::FormCreate", __LINE__,
                           "No sound input: the default capture device (ALSA \"default\") could not be opened for "
                           "8 kHz mono 16-bit sound. A machine without a sound card can run on a virtual, silent "
                           "device (scripts/run.sh --virtual-sound).");
        host.ShowMessage(MessageKind::Error, PickText(texts::kSoundCardMissing, language));
        return CreationEnd::ChecksFailed;
    }
    // The file the check finds is the file every access opens (its name in any case).
    // A "Config.a" failure is reported before its message box: a server nobody watches
    // has its reason on standard error, in the system log and the error log at once.
    const std::int64_t waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - databaseWaitStart)
                                      .count();
    DatabaseCheck check =
        CheckConfigDatabase(Shared.Database, std::max<std::int64_t>(0, RunOptions.DatabaseWaitMs - waitedMs));
    if (check.Locked) {
        check.Reason = Shared.Database.FileName() + " is locked by another process: the start waited " +
                       std::to_string((RunOptions.DatabaseWaitMs + 999) / 1000) + " s for it and gives up";
    }
    if (check.Outcome == DatabaseCheck::Result::Missing) {
        ReportStartFailure("TMainForm::FormCreate", __LINE__, check.Reason);
        host.ShowMessage(MessageKind::Error, PickText(texts::kConfigMissing, language));
        return CreationEnd::ChecksFailed;
    }
    std::string upgradeError;
    const bool upgraded =
        check.Outcome == DatabaseCheck::Result::Usable && RunSchemaUpgrades(Shared.Database, &upgradeError);
    if (!upgraded) {
        ReportStartFailure("TMainForm::FormCreate", __LINE__,
                           check.Outcome == DatabaseCheck::Result::Usable
                               ? Shared.Database.FileName() + " could not be upgraded: " + upgradeError
                               : check.Reason);
        host.ShowMessage(MessageKind::Error, PickText(texts::kUpgradeFailed, language));
        return CreationEnd::ChecksFailed;
    }
    // The tables exist: what waits is written now, and later whenever rows have to wait.
    Shared.Records.Resume();
    // 27. From here on received datagrams are routed.
    Shared.MiscInfo.SetMaxCalledLegs(kMaxCalledLegs);
    Shared.MiscInfo.SetReady(true);
    // 28-33.
    Shared.LocalAddresses = RunOptions.LocalAddresses();
    host.SetupSeatGrid(kMaxCalledLegs);
    CreateReports();
    Shared.AudioInfo.SetStartupValues();
    Shared.MiscInfo.SetCallerRtpBasePort(RunOptions.RtpBasePort);
    Shared.MiscInfo.SetCalledRtpBasePort(RunOptions.RtpBasePort + 50);
    Shared.MiscInfo.SetRtpTimeout(180);
    Shared.MiscInfo.SetSeatCount(kSeatCount);
    Shared.MiscInfo.SetMusicFolder(RunOptions.ProgramFolder + "Music");
    Shared.MiscInfo.SetLocalIp("");
    Shared.MiscInfo.SetSipPort(kDefaultSipPort);
    const std::string parameterMessage = LoadSysParameter(Shared.Database, Shared.LocalAddresses, Shared.MiscInfo);
    if (!parameterMessage.empty()) host.ShowMessage(MessageKind::Information, parameterMessage);
    // The signalling socket is bound here, where its port is known, and kept for the
    // run-time start: a port another program holds ends the creation as the checks do,
    // before the console offers a login and before the seats open their media sockets.
    if (int error = 0; !Router.BindSocket(&error)) {
        Shared.MiscInfo.SetReady(false);
        const std::string port = std::to_string(Shared.MiscInfo.GetSipPort());
        const std::string bindIp = Shared.MiscInfo.GetBindIp().empty() ? "0.0.0.0" : Shared.MiscInfo.GetBindIp();
        ReportStartFailure("TMainForm::FormCreate", __LINE__,
                           "The SIP port " + port + " (address " + bindIp + ") could not be opened: " +
                               std::strerror(error) +
                               (error == EADDRINUSE
                                    ? ". Another program holds it, or a copy of this one runs under another user."
                                    : "."));
        std::string text = PickText(texts::kSipPortUnavailable, language);
        text.replace(text.find("%1"), 2, port);
        host.ShowMessage(MessageKind::Error, text);
        return CreationEnd::ChecksFailed;
    }
    // 34. The report threads, in the order error, warning, event, SIP traffic.
    Shared.ErrorReport = StartReport<ReportErrorThread>(Shared.ErrorInfo.get());
    Shared.WarningReport = StartReport<ReportWarningThread>(Shared.WarningInfo.get());
    Shared.EventReport = StartReport<ReportEventThread>(Shared.EventInfo.get());
    Shared.IpMsgReport = StartReport<ReportIpMsgThread>(Shared.IpMsgInfo.get());
    // From here on a "Config.a" that another process keeps locked is reported once.
    Shared.Database.SetBusyReport([report = Shared.ErrorReport.get()](const std::string& text) {
        ReportError(report, "ConfigDatabase::Access", __LINE__, text);
        platform::ReportSystemEvent(platform::EventLogType::Warning, 0, text);
    });
    WireReports();
    if (!PendingImportError.empty()) {
        ReportError(Shared.ErrorReport.get(), "TMainForm::FormCreate", __LINE__, PendingImportError);
    }
    // 35-36. The clock is read when asked: no updater thread.
    Shared.NonceCache = std::make_unique<NonceKeyCache>();
    Shared.NonceCache->SetErrorReport(Shared.ErrorReport.get());
    Shared.NonceCache->SetClock(Shared.Clock.get());
    // 37-39.
    LoadPBXInfo(Shared.Database, Shared.PBX_INFO, Shared.ErrorReport.get());
    Shared.SNTP_SETTINGS.Set(std::string(kDefaultTimeServer), "", 24, true);
    if (history.Exists()) {
        Shared.EARTHQUAKE_WARNING.Set(settings.Earthquake);
        LoadSntpSettings(settings, Shared.SNTP_SETTINGS);
    }
    // 40-41.
    host.ShowSntpSettings(Shared.SNTP_SETTINGS.Get());
    host.ShowEarthquakePresence(ShowEarthquakeAlarmPresence(Shared.EARTHQUAKE_WARNING, history));
    if (const std::string warning = EarthquakeFolderWarning(Shared.EARTHQUAKE_WARNING.Get().Path); !warning.empty()) {
        ReportError(Shared.ErrorReport.get(), "TMainForm::FormCreate", __LINE__, warning);
        platform::ReportSystemEvent(platform::EventLogType::Warning, 0, warning);
    }

    // 42. The command line.
    bool delayGiven = false;
    for (const CommandLineParameter& parameter : ClassifyParameters(parameters)) {
        if (parameter.Type == CommandLineParameter::Kind::StartupProgram) {
            Shared.StartupProgram = parameter.Text;
            continue;
        }
        const std::int64_t count = CountdownSeconds(parameter.Text);
        delayGiven = true;
        if (!host.RunCountdown(count, Shared.VersionText)) return CreationEnd::CountdownExit;
    }
    if (!delayGiven) host.PostWindowMessage(WM_RUNTIME_START);
    return CreationEnd::Completed;
}

}  // namespace orvanta
