/*
 * Opens the database file on its own connection, claims it exclusively, checks that the user ID
 * belongs to group 0, and writes the hash and the enabled state in one transaction. A step that
 * fails returns early with a message, and the outcome stays Failed unless a step sets another.
 * Done is set only after the commit.
 */
#include "orvanta/store/password_reset.h"

#include <sqlite3.h>
#include <vector>

#include "orvanta/store/database.h"

namespace orvanta {

PasswordReset ResetAdministratorPassword(const std::string& fileName, std::string_view userId,
                                         std::string_view passwordHash) {
    PasswordReset reset;
    SqliteConnection db;
    if (!db.Open(fileName)) {
        reset.Message = "Cannot open " + fileName + ": " + db.ErrorText();
        return reset;
    }
    // An exclusive lock on the file itself: every other connection to a database in WAL
    // mode holds a shared one for as long as it is open, idle or not.
    db.SetBusyTimeoutMs(500);
    // The locking mode is set before the first access to the file, because in WAL mode BEGIN
    // EXCLUSIVE alone still lets readers in.
    if (!db.Execute("PRAGMA locking_mode=EXCLUSIVE") || !db.Execute("BEGIN EXCLUSIVE")) {
        if (db.ErrorCode() == SQLITE_BUSY) {
            reset.Result = PasswordReset::Outcome::InUse;
            reset.Message = fileName + " is in use by another process (Orvanta runs on this folder, or a tool has "
                                       "the database open): stop it first; nothing was changed.";
        } else {
            reset.Message = "Cannot use " + fileName + ": " + db.ErrorText();
        }
        return reset;
    }
    std::vector<SqlRow> rows;
    if (!db.Query("SELECT UseState FROM SysUserInfo WHERE UserID=? AND UserGroup=0", {SqlText(userId)}, rows)) {
        reset.Message = "Cannot read the accounts: " + db.ErrorText();
        return reset;
    }
    if (rows.empty()) {
        std::vector<SqlRow> administrators;
        db.Query("SELECT UserID FROM SysUserInfo WHERE UserGroup=0 ORDER BY rowid", {}, administrators);
        std::string names;
        for (const SqlRow& row : administrators) names += (names.empty() ? "" : ", ") + ColumnText(row, 0);
        reset.Result = PasswordReset::Outcome::NoAdministrator;
        reset.Message = "\"" + std::string(userId) + "\" is no administrator's user ID; the administrators are: " +
                        (names.empty() ? "none" : names) + ". Nothing was changed.";
        return reset;
    }
    // Any text but 'true' counts as disabled, and the update below writes 'true' in either case.
    reset.Enabled = ColumnText(rows.front(), 0) != "true";
    if (!db.Execute("UPDATE SysUserInfo SET UserPassword=?, UseState='true' WHERE UserID=? AND UserGroup=0",
                    {SqlText(passwordHash), SqlText(userId)}) ||
        !db.Execute("COMMIT")) {
        reset.Message = "Cannot store the password: " + db.ErrorText();
        // The flag was set ahead of the write, so a failed write has to take it back.
        reset.Enabled = false;
        return reset;
    }
    reset.Result = PasswordReset::Outcome::Done;
    return reset;
}

}  // namespace orvanta
