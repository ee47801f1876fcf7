// OperatorLogin: who is logged in at the window and with which rights, the automatic
// login's credential, the password change, and the system-log rows written in the
// operator's name.
//
// Threads: everything runs on the window thread, except GetUserLevel, GetLoginUserId,
// GetLoginCertificate and WriteSystemLog, which any thread may call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "orvanta/control/console_host.h"
#include "orvanta/control/login_throttle.h"
#include "orvanta/store/users.h"
#include "platform/change_notice.h"

namespace orvanta {

class ConfigDatabase;
class PendingRecords;
class ReportErrorThread;
struct HistorySettings;

struct LoginOutcome {
    bool LoggedIn = false;
    MessageKind Kind = MessageKind::Plain;
    std::string Message;  // for the operator; empty after a successful login
};

class OperatorLogin {
public:
    // `programFolder` ends with '/'; `nowMs` is the throttle's monotonic clock.
    // The system-log rows go through `records`.
    OperatorLogin(std::string programFolder, ConfigDatabase& database, PendingRecords& records,
                  const platform::NoticedValue<std::int32_t>& language, std::function<std::int64_t()> nowMs);

    // The creation: nobody is logged in; the last user and the automatic login as
    // "history.ini" keeps them (when it exists).
    void Reset();
    void Restore(const HistorySettings& settings);
    void SetErrorReport(ReportErrorThread* report) { ErrorReport = report; }

    LoginOutcome Login(const std::string& userId, const std::string& password);
    void Logout();
    // -1 nobody, 0 an administrator, 1 a user.
    std::int32_t GetUserLevel() const { return UserLevel.load(); }
    std::string GetLoginUserId() const;
    std::string GetLoginCertificate() const;
    // The login page's user field when shown: [LOGIN] USERID, "admin" when missing.
    std::string LoginPageUserId() const;
    void WriteSystemLog(std::string_view text);
    // Seconds until the next login may be tried after repeated failures; 0: now.
    std::int64_t LoginWaitSeconds() const { return Throttle.WaitSeconds(); }

    // The Auto Login command: switches it and stores it with the credential; the new state.
    bool ToggleAutoLogin();
    bool GetAutoLoginEnabled() const { return AutoLogin; }
    // The change-password dialog: the logged-in account's password, and the automatic
    // login's credential with it.
    PasswordChange ChangePassword(const std::string& newPassword);

private:
    std::string ProgramFolder;
    ConfigDatabase& Database;
    PendingRecords& Records;
    const platform::NoticedValue<std::int32_t>& LanguageIndex;
    ReportErrorThread* ErrorReport = nullptr;
    LoginThrottle Throttle;
    bool AutoLogin = false;
    std::atomic<std::int32_t> UserLevel{-1};
    mutable std::mutex LoginLock;  // LoginUserId, LoginCertificate
    std::string LoginUserId;
    std::string LoginCertificate;
};

}  // namespace orvanta
