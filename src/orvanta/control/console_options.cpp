/*
 * Applies the operator's option choices: most setters write the history file first and then change
 * the value in memory that the run time reads, while the toolbar setter writes the file alone.
 * Reset and Restore fill the memory at start-up without touching the file, and SetReports follows
 * once the reports exist. Export and import answer with a sentence for the operator and send the
 * technical reason of a failure to the error report. MicrophoneLock guards only the default
 * microphone's name.
 */
#include "orvanta/control/console_options.h"

#include <utility>

#include "orvanta/control/console_texts.h"
#include "orvanta/control/startup_values.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/store/config_transfer.h"
#include "orvanta/store/history_settings.h"
#include "platform/files.h"

#include <unistd.h>

namespace orvanta {

// Options, database and language are held by reference, so all three must outlive this object.
ConsoleOptions::ConsoleOptions(const RunTimeOptions& options, ConfigDatabase& database,
                               platform::NoticedValue<std::int32_t>& language)
    : Options(options), Database(database), LanguageIndex(language) {}

// FormCreate calls Restore only when a history file exists; without one, these values stay in
// force.
void ConsoleOptions::Reset() {
    {
        std::lock_guard lock(MicrophoneLock);
        DefaultMicrophoneSource.clear();
    }
    LogSwitch = false;
}

void ConsoleOptions::Restore(bool logSwitch, const std::string& defaultMicrophoneSource,
                             const std::vector<std::pair<std::string, std::int32_t>>& microphoneVolumes) {
    {
        std::lock_guard lock(MicrophoneLock);
        DefaultMicrophoneSource = defaultMicrophoneSource;
    }
    // Only the flag is set here: CreateReports runs later and reads it through GetLogSwitch when
    // it sets up the files.
    LogSwitch = logSwitch;
    MicrophoneVolumes.Load(microphoneVolumes);
}

// The pointers are borrowed, so the reports must live as long as they are used here. Before this
// call the list is empty and SetLogSwitch reaches no report.
void ConsoleOptions::SetReports(std::vector<ReportInfo*> fileReports, ReportErrorThread* errorReport) {
    FileReports = std::move(fileReports);
    ErrorReport = errorReport;
}

void ConsoleOptions::SelectLanguage(std::int32_t stored) {
    platform::IniFile history = HistoryFile(Options.ProgramFolder);
    WriteLanguageSetting(history, stored);
    // The setting and the index count differently: 1 (Chinese) gives index 1, 2 (English) gives
    // index 0, and 0 follows the locale.
    LanguageIndex.store(LanguageIndexFromSetting(stored, Options.LocaleIsChinese()));
}

void ConsoleOptions::SetDefaultMicrophoneSource(const std::string& deviceName) {
    platform::IniFile history = HistoryFile(Options.ProgramFolder);
    WriteDefaultMicrophoneSource(history, deviceName);
    // Taken after the file is written, so a thread asking for the name never waits for the disk.
    std::lock_guard lock(MicrophoneLock);
    DefaultMicrophoneSource = deviceName;
}

std::string ConsoleOptions::GetDefaultMicrophoneSource() const {
    std::lock_guard lock(MicrophoneLock);
    return DefaultMicrophoneSource;
}

void ConsoleOptions::SetToolbarButtonShown(int button, bool shown) {
    platform::IniFile history = HistoryFile(Options.ProgramFolder);
    WriteToolbarButton(history, button, shown);
}

void ConsoleOptions::SetLogSwitch(bool on) {
    platform::IniFile history = HistoryFile(Options.ProgramFolder);
    WriteLogSetting(history, on);
    LogSwitch = on;
    for (ReportInfo* info : FileReports) info->SetWriteFile(on);
}

std::string ConsoleOptions::ExportConfiguration(const std::string& folder) {
    // The qualifier is needed: inside this method the plain name would find the member, not the
    // free function.
    const TransferResult result = orvanta::ExportConfiguration(Database, platform::WithTrailingSlash(folder));
    if (!result.Ok) ReportError(ErrorReport, "TMainForm::N40Click", __LINE__, result.Error);
    // The operator hears the same whatever the copies did.
    return PickText(texts::kExportCompleted, LanguageIndex.load());
}

std::string ConsoleOptions::ImportConfiguration(const std::string& pickedFolder) {
    const std::int32_t language = LanguageIndex.load();
    const std::string folder = platform::WithTrailingSlash(pickedFolder);
    const std::string config = folder + kConfigBackupName;
    const std::string history = folder + kHistoryBackupName;
    if (!platform::FileExists(config)) return PickText(texts::kNoConfigBackup, language);
    if (!platform::FileExists(history)) return PickText(texts::kNoHistoryBackup, language);
    // Checked before the first copy, so a rejected file leaves the program folder as it was.
    if (const std::string reason = CheckImportedDatabase(config); !reason.empty()) {
        ReportError(ErrorReport, "TMainForm::N41Click", __LINE__, reason);
        return PickText(texts::kUnusableConfigBackup, language);
    }
    const TransferResult copied = CopyImportedDatabase(config, Options.ProgramFolder + kConfigBackupName);
    std::string error;
    // The history file is copied only after the configuration succeeded, so copied.Ok tells below
    // which of the two reasons to report.
    if (!copied.Ok ||
        !platform::CopyFileReplacing(history, Options.ProgramFolder + kHistoryBackupName, error)) {
        ReportError(ErrorReport, "TMainForm::N41Click", __LINE__, copied.Ok ? error : copied.Error);
        // Half an import must not be applied at the next start.
        ::unlink((Options.ProgramFolder + kConfigBackupName).c_str());
        return PickText(texts::kUnusableConfigBackup, language);
    }
    return PickText(texts::kImportCompleted, language);
}

std::vector<std::string> ConsoleOptions::GetCaptureDeviceNames() {
    return Options.CaptureDevices ? Options.CaptureDevices() : CaptureDevices.Get();
}

std::vector<std::string> ConsoleOptions::RescanCaptureDeviceNames() {
    if (Options.RescanCaptureDevices) Options.RescanCaptureDevices();
    return GetCaptureDeviceNames();
}

std::int32_t ConsoleOptions::GetMicrophoneVolume(const std::string& deviceName) {
    return MicrophoneVolumes.GetMicrophoneVolume(deviceName);
}

std::int32_t ConsoleOptions::FindCaptureDeviceIndex(const std::string& deviceName) {
    return CaptureDevices.FindCaptureDeviceIndex(deviceName);
}

}  // namespace orvanta
