/*
 * Checks logins against SysUserInfo and lists, adds, changes and deletes its accounts. Each
 * operation opens one DatabaseAccess and keeps it until it returns, and results start out as not
 * found or not done, so an early return needs to set little more than the message. Changes that
 * could cost an administrator his rights pass through RefusalOfRemoval before the write, under the
 * same access. Rows are read by column position: ID, name, password, group, state, note.
 */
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
    // A disabled account is filtered out here, so it ends as NotFound, just like an unknown ID or
    // a wrong password. The query may return several rows for one ID; the loop tries them in rowid
    // order until a password matches.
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
            // An exception from the hashing or the update ends up in RewriteError like a failed
            // statement, because the password has already matched and the login must go on.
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
        // The group is compared as text: "0" gives 0, and anything else, even an empty column,
        // gives 1, so an unreadable group does not make an administrator.
        account.UserGroup = ColumnText(row, 3) == "0" ? 0 : 1;
        return account;
    }
    return account;
}

PasswordChange ChangeUserPassword(ConfigDatabase& database, std::string_view userId, std::string_view newPassword,
                                  std::int32_t languageIndex) {
    PasswordChange change;
    // Hashed before the database is opened, so the access is not held during the hashing;
    // AddUserAccount and ModifyUserAccount keep the same order.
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

namespace orvanta {
namespace {

// The state must be exactly "true", the same text that the login query asks for, so an account
// counted here is one that can log in.
bool IsEnabledAdministrator(const SqlRow& row) {
    return ColumnText(row, 3) == "0" && ColumnText(row, 4) == "true";
}

// Whether the change leaves `userId` without its administrator's rights (gone, disabled
// or in the users' group), and whether any other enabled administrator remains; both
// read inside the caller's access, so nothing changes between the check and the write.
std::string RefusalOfRemoval(DatabaseAccess& db, std::string_view userId, std::string_view loggedInUserId,
                             std::int32_t languageIndex) {
    // An empty result allows the change. A failed read returns its database text through the same
    // channel, so the callers stop there too and nothing is written on an unknown state.
    std::vector<SqlRow> rows;
    if (!db->Query("select * from SysUserInfo ORDER BY rowid", {}, rows)) {
        return db.ErrorMessage(kGetDataErrorText);
    }
    // Comes before the administrator count, so it also protects a logged-in account of the users'
    // group. An empty `loggedInUserId` switches this check off.
    if (!loggedInUserId.empty() && userId == loggedInUserId) return PickText(texts::kLoggedInAccount, languageIndex);
    bool removesAdministrator = false;
    bool otherAdministrator = false;
    for (const SqlRow& row : rows) {
        if (!IsEnabledAdministrator(row)) continue;
        if (ColumnText(row, 0) == userId) {
            removesAdministrator = true;
        } else {
            otherAdministrator = true;
        }
    }
    // Take A as an enabled administrator, B as a disabled one and C as a user. Removing A finds no
    // other enabled administrator and is refused. Removing B or C leaves `removesAdministrator`
    // false and passes, as does an ID that is not in the table.
    if (removesAdministrator && !otherAdministrator) return PickText(texts::kLastAdministrator, languageIndex);
    return {};
}

}  // namespace

UserListResult ListUserAccounts(ConfigDatabase& database) {
    UserListResult result;
    DatabaseAccess db(database);
    if (!db.IsOpen()) {
        result.Message = db.OpenErrorMessage();
        return result;
    }
    std::vector<SqlRow> rows;
    if (!db->Query("select * from SysUserInfo", {}, rows)) {
        result.Message = db.ErrorMessage(kGetDataErrorText);
        return result;
    }
    for (const SqlRow& row : rows) {
        // The password is passed on in its stored form, and the group and state follow the same
        // reading as in the login and the administrator check.
        result.Rows.push_back({.UserID = ColumnText(row, 0),
                               .UserName = ColumnText(row, 1),
                               .UserPassword = ColumnText(row, 2),
                               .UserGroup = ColumnText(row, 3) == "0" ? 0 : 1,
                               .Enabled = ColumnText(row, 4) == "true",
                               .NoteText = ColumnText(row, 5)});
    }
    result.Ok = true;
    return result;
}

UserWrite AddUserAccount(ConfigDatabase& database, const UserAccountRow& row, std::string_view password) {
    UserWrite write;
    const std::string hash = HashPassword(password);
    DatabaseAccess db(database);
    if (!db.IsOpen()) {
        write.Message = db.OpenErrorMessage();
        return write;
    }
    // No columns are named, so the six values must follow the table's own order, the one the reads
    // above rely on. The state is written as the text "true" or "false", which those reads compare
    // with.
    if (!db->Execute("insert into SysUserInfo values(?,?,?,?,?,?)",
                     {SqlText(row.UserID), SqlText(row.UserName), SqlText(hash), SqlInt(row.UserGroup),
                      SqlText(row.Enabled ? "true" : "false"), SqlText(row.NoteText)})) {
        write.Message = db.ErrorMessage(kWriteDataErrorText);
        return write;
    }
    write.Done = true;
    return write;
}

UserWrite ModifyUserAccount(ConfigDatabase& database, std::string_view key, const UserAccountRow& row,
                            std::string_view password, bool keepPassword, std::string_view loggedInUserId,
                            std::int32_t languageIndex) {
    UserWrite write;
    // With `keepPassword` the hash stays empty and must not reach the table; the first of the two
    // statements below therefore leaves UserPassword out.
    const std::string hash = keepPassword ? std::string() : HashPassword(password);
    DatabaseAccess db(database);
    if (!db.IsOpen()) {
        write.Message = db.OpenErrorMessage();
        return write;
    }
    // A row that ends up enabled and in group 0 cannot take away an administrator, so it skips the
    // check. This lets the last administrator change his own name, note or password.
    if (row.UserGroup != 0 || !row.Enabled) {
        write.Message = RefusalOfRemoval(db, key, loggedInUserId, languageIndex);
        if (!write.Message.empty()) return write;
    }
    // The row is found by `key`, and UserID is not among the columns set, so a different
    // `row.UserID` has no effect.
    const bool ok = keepPassword
        ? db->Execute("UPDATE SysUserInfo SET UserName=?, UserGroup=?, UseState=?, NoteText=? WHERE UserID=?",
                      {SqlText(row.UserName), SqlInt(row.UserGroup), SqlText(row.Enabled ? "true" : "false"),
                       SqlText(row.NoteText), SqlText(key)})
        : db->Execute(
              "UPDATE SysUserInfo SET UserName=?, UserPassword=?, UserGroup=?, UseState=?, NoteText=? WHERE UserID=?",
              {SqlText(row.UserName), SqlText(hash), SqlInt(row.UserGroup), SqlText(row.Enabled ? "true" : "false"),
               SqlText(row.NoteText), SqlText(key)});
    if (!ok) {
        write.Message = db.ErrorMessage(kWriteDataErrorText);
        return write;
    }
    write.Done = true;
    return write;
}

UserWrite DeleteUserAccount(ConfigDatabase& database, std::string_view userId, std::string_view loggedInUserId,
                            std::int32_t languageIndex) {
    UserWrite write;
    DatabaseAccess db(database);
    if (!db.IsOpen()) {
        write.Message = db.OpenErrorMessage();
        return write;
    }
    // A deletion is checked whatever the account's group or state, since the row itself goes.
    write.Message = RefusalOfRemoval(db, userId, loggedInUserId, languageIndex);
    if (!write.Message.empty()) return write;
    if (!db->Execute("DELETE FROM SysUserInfo WHERE UserID=?", {SqlText(userId)})) {
        write.Message = db.ErrorMessage(kWriteDataErrorText);
        return write;
    }
    write.Done = true;
    return write;
}

}  // namespace orvanta
