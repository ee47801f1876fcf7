/*
 * Checks a typed user id and password against the configuration database and keeps the result as a
 * user level, a user id and a protected credential. A login passes the empty-field checks and the
 * throttle before the database is read, and only a match changes the level, id or credential. The
 * id and credential sit behind LoginLock because other threads read them, the level is atomic, and
 * the automatic-login flag belongs to the window thread. Login, the automatic-login switch and the
 * password change also write to the history file.
 */
#include "orvanta/control/operator_login.h"

#include <utility>

#include "orvanta/control/console_texts.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/history_settings.h"
#include "orvanta/store/system_logs.h"

namespace orvanta {

// The database, records and language are kept as references, so they must outlive this object.
OperatorLogin::OperatorLogin(std::string programFolder, ConfigDatabase& database, PendingRecords& records,
                             const platform::NoticedValue<std::int32_t>& language,
                             std::function<std::int64_t()> nowMs)
    : ProgramFolder(std::move(programFolder)),
      Database(database),
      Records(records),
      LanguageIndex(language),
      Throttle(std::move(nowMs)) {}

void OperatorLogin::Reset() { UserLevel.store(-1); }

void OperatorLogin::Restore(const HistorySettings& settings) {
    {
        std::lock_guard lock(LoginLock);
        LoginUserId = settings.LoginUserId;
        LoginCertificate = settings.LoginCertificate;
    }
    AutoLogin = settings.AutoLogin;
}

std::string OperatorLogin::GetLoginUserId() const {
    std::lock_guard lock(LoginLock);
    return LoginUserId;
}

std::string OperatorLogin::GetLoginCertificate() const {
    std::lock_guard lock(LoginLock);
    return LoginCertificate;
}

std::string OperatorLogin::LoginPageUserId() const {
    const platform::IniFile history = HistoryFile(ProgramFolder);
    return history.ReadString("LOGIN", "USERID", "admin");
}

void OperatorLogin::WriteSystemLog(std::string_view text) {
    // The orvanta:: prefix reaches the free function; the bare name would find this member.
    // GetLoginUserId takes LoginLock, which is not recursive, so never call this while holding it.
    orvanta::WriteSystemLog(Records, GetLoginUserId(), text);
}

LoginOutcome OperatorLogin::Login(const std::string& userId, const std::string& password) {
    const std::int32_t language = LanguageIndex.load();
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
        // With 30 seconds left, "%1" becomes "30". Each language's text must contain "%1", or
        // replace throws std::out_of_range.
        outcome.Message.replace(outcome.Message.find("%1"), 2, std::to_string(wait));
        return outcome;
    }
    platform::IniFile history = HistoryFile(ProgramFolder);
    WriteLoginUserId(history, userId);

    const LoginAccount account = FindLoginAccount(Database, userId, password);
    // A failed rewrite is only reported; the login goes on to its result.
    if (!account.RewriteError.empty()) {
        ReportError(ErrorReport, "TMainForm::spSkinButton4Click", __LINE__,
                    "The password of " + userId + " stays in its older form: " + account.RewriteError);
    }
    outcome.Kind = MessageKind::Information;
    // No verdict on the password was reached, so the throttle neither counts this attempt nor
    // resets.
    if (account.Result == LoginAccount::Status::Failed) {
        outcome.Message = account.Message;
        return outcome;
    }
    if (account.Result == LoginAccount::Status::NotFound) {
        outcome.Message = PickText(texts::kLoginFailed, language);
        WriteSystemLog(PickText(texts::kLoginFailedLog, language) + userId);
        Throttle.CountFailure();
        return outcome;
    }

    Throttle.Reset();
    {
        // The id is set before the success row below, which takes its user from it.
        std::lock_guard lock(LoginLock);
        LoginUserId = userId;
    }
    // Group 0 gives level 0; any other group, say 3, gives level 1 and leaves the credential as it
    // was.
    if (account.UserGroup == 0) {
        UserLevel.store(0);
        try {
            const std::string certificate = ProtectSecret(password);
            {
                std::lock_guard lock(LoginLock);
                LoginCertificate = certificate;
            }
            // The stored credential is replaced here only when automatic login is on and the
            // stored one is still in the legacy form.
            if (AutoLogin && IsLegacyBase64(history.ReadString("LOGIN", "Certificate", ""))) {
                WriteLoginCertificate(history, certificate);
            }
        } catch (const std::exception& e) {
            // The login stands; only the automatic login cannot be renewed.
            ReportError(ErrorReport, "TMainForm::spSkinButton4Click", __LINE__, e.what());
        }
    } else {
        UserLevel.store(1);
    }
    WriteSystemLog(PickText(texts::kLoginSuccessfulLog, language));
    outcome.LoggedIn = true;
    outcome.Message.clear();
    return outcome;
}

void OperatorLogin::Logout() {
    // The row must come before the id is cleared, or it would carry no user.
    WriteSystemLog(PickText(texts::kLogoutSuccessfulLog, LanguageIndex.load()));
    {
        std::lock_guard lock(LoginLock);
        LoginUserId.clear();
    }
    UserLevel.store(-1);
}

bool OperatorLogin::ToggleAutoLogin() {
    AutoLogin = !AutoLogin;
    platform::IniFile history = HistoryFile(ProgramFolder);
    // Switching off passes an empty credential to the file but keeps the one in memory, so
    // switching on again can store it.
    WriteAutoLogin(history, AutoLogin, AutoLogin ? GetLoginCertificate() : std::string());
    return AutoLogin;
}

PasswordChange OperatorLogin::ChangePassword(const std::string& newPassword) {
    PasswordChange change = ChangeUserPassword(Database, GetLoginUserId(), newPassword, LanguageIndex.load());
    // A refused change leaves the credential matching the old password.
    if (!change.Changed) return change;
    try {
        const std::string certificate = ProtectSecret(newPassword);
        {
            std::lock_guard lock(LoginLock);
            // Updated even with automatic login off, so a later switch-on stores the credential of
            // the new password.
            LoginCertificate = certificate;
        }
        if (AutoLogin) {
            platform::IniFile history = HistoryFile(ProgramFolder);
            WriteLoginCertificate(history, certificate);
        }
    } catch (const std::exception& e) {
        // The password is changed; only the automatic login cannot follow it.
        ReportError(ErrorReport, "TChangePasswordDlg_Form::spSkinButton1Click", __LINE__, e.what());
    }
    return change;
}

}  // namespace orvanta
