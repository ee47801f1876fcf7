#include "orvanta/store/users.h"

#include "orvanta/store/credentials.h"
#include "orvanta/store/store_texts.h"

namespace orvanta {

LoginAccount FindLoginAccount(ConfigDatabase& database, std::string_view userId, std::string_view password) {
    LoginAccount account;
    DatabaseAccess db(database);
    if (!db.IsOpen()) {
        account.Result = LoginAccount::Status::Failed;
        account.Message = db.OpenErrorMessage();
        return account;
    }
    std::vector<SqlRow> rows;
    if (!db->Query("select * from SysUserInfo where UseState='true' and UserID=? ORDER BY rowid", {SqlText(userId)},
                   rows)) {
        account.Result = LoginAccount::Status::Failed;
        account.Message = db.ErrorMessage(kGetDataErrorText);
        return account;
    }
    for (const SqlRow& row : rows) {
        const PasswordCheck check = VerifyPassword(password, ColumnText(row, 2));
        if (!check.Matches) continue;
        if (check.NeedsRewrite()) {
            try {
                if (!db->Execute("UPDATE SysUserInfo SET UserPassword=? WHERE UserID=?",
                                 {SqlText(HashPassword(password)), SqlText(userId)})) {
                    account.RewriteError = db.ErrorMessage(kWriteDataErrorText);
                }
            } catch (const std::exception& e) {
                account.RewriteError = e.what();
            }
        }
        account.Result = LoginAccount::Status::Found;
        account.UserGroup = ColumnText(row, 3) == "0" ? 0 : 1;
        return account;
    }
    return account;
}

PasswordChange ChangeUserPassword(ConfigDatabase& database, std::string_view userId, std::string_view newPassword,
                                  std::int32_t languageIndex) {
    PasswordChange change;
    const std::string hash = HashPassword(newPassword);
    DatabaseAccess db(database);
    if (!db.IsOpen()) {
        change.Message = db.OpenErrorMessage();
        return change;
    }
    if (!db->Execute("UPDATE SysUserInfo SET UserPassword=? WHERE UserID=?", {SqlText(hash), SqlText(userId)})) {
        change.Message = db.ErrorMessage(kWriteDataErrorText);
        return change;
    }
    change.Changed = true;
    change.Message = PickText(texts::kPasswordChanged, languageIndex);
    return change;
}

}  // namespace orvanta
