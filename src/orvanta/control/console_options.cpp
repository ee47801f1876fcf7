// What the console's options, password change, export and import and the seat monitor's
// finds do, without the window.
#include <algorithm>

#include "orvanta/control/console_texts.h"
#include "orvanta/control/run_time_control.h"
#include "orvanta/control/startup_values.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/store/config_transfer.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/users.h"
#include "platform/files.h"

#include <unistd.h>

namespace orvanta {

// ---------------------------------------------------------------------------------------
// Login throttle

std::int64_t RunTimeControl::LoginWaitSeconds() const {
    const std::int64_t now = Options.NowMs();
    if (LoginBlockedUntilMs <= now) return 0;
    return (LoginBlockedUntilMs - now + 999) / 1000;
}

void RunTimeControl::CountLoginFailure() {
    ++LoginFailures;
    if (LoginFailures < kFreeLoginTries) return;
    const std::int32_t doublings = std::min<std::int32_t>(LoginFailures - kFreeLoginTries, 16);
    const std::int64_t waitMs = std::min<std::int64_t>(kFirstLoginWaitMs << doublings, kLongestLoginWaitMs);
    LoginBlockedUntilMs = Options.NowMs() + waitMs;
}

// ---------------------------------------------------------------------------------------
// Options

void RunTimeControl::SelectLanguage(std::int32_t stored) {
    platform::IniFile history = HistoryFile(Options.ProgramFolder);
    WriteLanguageSetting(history, stored);
    LanguageIndex.store(LanguageIndexFromSetting(stored, Options.LocaleIsChinese()));
}

void RunTimeControl::SetDefaultMicrophoneSource(const std::string& deviceName) {
    platform::IniFile history = HistoryFile(Options.ProgramFolder);
    WriteDefaultMicrophoneSource(history, deviceName);
    std::lock_guard lock(LoginLock);
    DefaultMicrophoneSource = deviceName;
}

void RunTimeControl::SetToolbarButtonShown(int button, bool shown) {
    platform::IniFile history = HistoryFile(Options.ProgramFolder);
    WriteToolbarButton(history, button, shown);
}

void RunTimeControl::SetLogSwitch(bool on) {
    platform::IniFile history = HistoryFile(Options.ProgramFolder);
    WriteLogSetting(history, on);
    LogSwitch = on;
    // The reports that follow the switch (the warnings never go to files).
    for (ReportInfo* info : {static_cast<ReportInfo*>(ErrorInfo.get()), static_cast<ReportInfo*>(EventInfo.get()),
                             static_cast<ReportInfo*>(IpMsgInfo.get())}) {
        if (info != nullptr) info->SetWriteFile(on);
    }
}

bool RunTimeControl::ToggleAutoLogin() {
    AutoLogin = !AutoLogin;
    platform::IniFile history = HistoryFile(Options.ProgramFolder);
    WriteAutoLogin(history, AutoLogin, AutoLogin ? GetLoginCertificate() : std::string());
    return AutoLogin;
}

PasswordChange RunTimeControl::ChangePassword(const std::string& newPassword) {
    PasswordChange change = ChangeUserPassword(Database, GetLoginUserId(), newPassword, GetLanguageIndex());
    if (!change.Changed) return change;
    try {
        const std::string certificate = ProtectSecret(newPassword);
        {
            std::lock_guard lock(LoginLock);
            LoginCertificate = certificate;
        }
        if (AutoLogin) {
            platform::IniFile history = HistoryFile(Options.ProgramFolder);
            WriteLoginCertificate(history, certificate);
        }
    } catch (const std::exception& e) {
        // The password is changed; only the automatic login cannot follow it.
        ReportError(ErrorReport.get(), "TChangePasswordDlg_Form::spSkinButton1Click", __LINE__, e.what());
    }
    return change;
}

// ---------------------------------------------------------------------------------------
// Export and import

std::string RunTimeControl::ExportConfiguration(const std::string& folder) {
    const TransferResult result = orvanta::ExportConfiguration(Database, platform::WithTrailingSlash(folder));
    if (!result.Ok) ReportError(ErrorReport.get(), "TMainForm::N40Click", __LINE__, result.Error);
    // The operator hears the same whatever the copies did.
    return PickText(texts::kExportCompleted, GetLanguageIndex());
}

std::string RunTimeControl::ImportConfiguration(const std::string& pickedFolder) {
    const std::int32_t language = GetLanguageIndex();
    const std::string folder = platform::WithTrailingSlash(pickedFolder);
    const std::string config = folder + kConfigBackupName;
    const std::string history = folder + kHistoryBackupName;
    if (!platform::FileExists(config)) return PickText(texts::kNoConfigBackup, language);
    if (!platform::FileExists(history)) return PickText(texts::kNoHistoryBackup, language);
    if (const std::string reason = CheckImportedDatabase(config); !reason.empty()) {
        ReportError(ErrorReport.get(), "TMainForm::N41Click", __LINE__, reason);
        return PickText(texts::kUnusableConfigBackup, language);
    }
    const TransferResult copied = CopyImportedDatabase(config, Options.ProgramFolder + kConfigBackupName);
    std::string error;
    if (!copied.Ok ||
        !platform::CopyFileReplacing(history, Options.ProgramFolder + kHistoryBackupName, error)) {
        ReportError(ErrorReport.get(), "TMainForm::N41Click", __LINE__, copied.Ok ? error : copied.Error);
        // Half an import must not be applied at the next start.
        ::unlink((Options.ProgramFolder + kConfigBackupName).c_str());
        return PickText(texts::kUnusableConfigBackup, language);
    }
    return PickText(texts::kImportCompleted, language);
}

// ---------------------------------------------------------------------------------------
// Seat monitor

std::int32_t RunTimeControl::FindSeatByCustomer(const std::string& text, bool called) const {
    for (std::int32_t s = 0; s < Seats.Count(); ++s) {
        const CallSession* seat = Seats.Get(s);
        if (seat == nullptr) continue;
        const CallSessionCustomerInfo info = seat->CustomerInfoSnapshot();
        const std::string& first = called ? info.LastStationAccount : info.CallerCustomerNo;
        const std::string& second = called ? info.LocalUserText : info.CalledCustomerNo;
        if (first == text || second == text) return s;
    }
    return -1;
}

bool RunTimeControl::ResetSeat(std::int32_t number) {
    if (number <= 0 || number > Seats.Count()) return false;
    CallSession* seat = Seats.Get(number - 1);
    if (seat == nullptr) return false;
    auto event = std::make_unique<CallSessionEventData>();
    event->SetEventType(CallClearEvent);
    seat->DispatchNewMem(std::move(event));
    return true;
}

}  // namespace orvanta

namespace orvanta {

std::array<std::string, kQuickSlotCount> RunTimeControl::LoadShortCutNames() const {
    const platform::IniFile history = HistoryFile(Options.ProgramFolder);
    return LoadHistorySettings(history, Options.ProgramFolder, GetLanguageIndex()).QuickSlotNames;
}

}  // namespace orvanta

namespace orvanta {

void RunTimeControl::RenameQuickSlot(int slot, const std::string& name) {
    if (slot < 1 || slot > kQuickSlotCount) return;
    platform::IniFile history = HistoryFile(Options.ProgramFolder);
    WriteQuickSlotName(history, slot, name);
}

void RunTimeControl::MemoriseQuickSlot(int slot, std::int32_t kind, const std::string& target) {
    if (slot < 1 || slot > kQuickSlotCount) return;
    const SHORT_DATA data{kind, target};
    platform::IniFile history = HistoryFile(Options.ProgramFolder);
    WriteQuickSlotTarget(history, slot, data);
    QuickSlots[static_cast<std::size_t>(slot - 1)] = data;
}

void RunTimeControl::ClearQuickSlot(int slot) {
    if (slot < 1 || slot > kQuickSlotCount) return;
    platform::IniFile history = HistoryFile(Options.ProgramFolder);
    ClearQuickSlotTarget(history, slot);
    QuickSlots[static_cast<std::size_t>(slot - 1)] = SHORT_DATA{-1, ""};
}

}  // namespace orvanta
