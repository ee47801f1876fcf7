/*
 * Lists and edits the two caller tables, DMZ for peer hosts and AtaList for ATA accounts. Both
 * lists go through ListCallers, which relies on the two SELECTs giving their columns in one common
 * order. Writes return an empty string on success and the message to show otherwise. Most of them
 * are a single WriteStatement call; adding an ATA account opens its own access because it has to
 * check the number before it inserts.
 */
#include "orvanta/store/caller_accounts.h"

#include <arpa/inet.h>

#include "orvanta/store/database.h"
#include "orvanta/store/station_accounts.h"
#include "orvanta/store/store_texts.h"

namespace orvanta {
namespace {

// The words stored in UseState and DefaultVolume; ListCallers reads them back by comparing with
// exactly "true".
const char* BoolText(bool value) { return value ? "true" : "false"; }

// `sql` reads the key, the password (or NULL) and then the common columns in the order
// of CallerRow.
CallerList ListCallers(ConfigDatabase& database, std::string_view sql) {
    CallerList list;
    DatabaseAccess db(database);
    if (!db.IsOpen()) {
        list.Message = db.OpenErrorMessage();
        return list;
    }
    std::vector<SqlRow> rows;
    if (!db->Query(sql, {}, rows)) {
        list.Message = db.ErrorMessage(kGetDataErrorText);
        return list;
    }
    for (const SqlRow& row : rows) {
        // Volume is passed on as text, so a stored value that is no number still reaches the list
        // and does not make it fail.
        list.Rows.push_back({.Key = ColumnText(row, 0),
                             .StoredPassword = ColumnText(row, 1),
                             .Enabled = ColumnText(row, 2) == "true",
                             .Name = ColumnText(row, 3),
                             .NoteText = ColumnText(row, 4),
                             .PromptMusic = ColumnText(row, 5),
                             .EndMusic = ColumnText(row, 6),
                             .DefaultVolume = ColumnText(row, 7) == "true",
                             .Volume = ColumnText(row, 8)});
    }
    list.Ok = true;
    return list;
}

}  // namespace

CallerList ListPeerHosts(ConfigDatabase& database) {
    // NULL fills the place of the password, which keeps UseState at index 2 and the columns after
    // it where ListCallers expects them.
    return ListCallers(database,
                       "SELECT HostAddr, NULL, UseState, HostName, NoteText, PromptMusic, EndMusic, DefaultVolume, "
                       "Volume FROM DMZ ORDER BY HostAddr");
}

std::string CheckPeerHostAddress(std::string_view address, std::int32_t languageIndex) {
    if (address.empty()) return PickText(texts::kPeerIpEmpty, languageIndex);
    in_addr parsed{};
    // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
    // It returns 1 only for a complete IPv4 address, so three parts in place of four are refused.
    if (::inet_pton(AF_INET, std::string(address).c_str(), &parsed) != 1) {
        return PickText(texts::kPeerIpNotIpv4, languageIndex);
    }
    return {};
}

// The address is inserted as given: CheckPeerHostAddress is not called here, so the caller has to
// run it first. Volume comes before DefaultVolume in this statement, the reverse of the order in
// the SELECT.
std::string AddPeerHost(ConfigDatabase& database, const CallerEdit& host) {
    return WriteStatement(database,
                          "INSERT INTO DMZ (HostAddr, HostName, UseState, NoteText, PromptMusic, EndMusic, Volume, "
                          "DefaultVolume) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                          {SqlText(host.Key), SqlText(host.Name), SqlText(BoolText(host.Enabled)),
                           SqlText(host.NoteText), SqlText(host.PromptMusic), SqlText(host.EndMusic),
                           SqlInt(host.Volume), SqlText(BoolText(host.DefaultVolume))});
}

// The row is chosen by `key` and host.Key is not used, so an edit cannot change the address of a
// peer host. `key` is bound last because its question mark stands in the WHERE clause.
std::string ModifyPeerHost(ConfigDatabase& database, std::string_view key, const CallerEdit& host) {
    return WriteStatement(database,
                          "UPDATE DMZ SET HostName=?, UseState=?, NoteText=?, PromptMusic=?, EndMusic=?, Volume=?, "
                          "DefaultVolume=? WHERE HostAddr=?",
                          {SqlText(host.Name), SqlText(BoolText(host.Enabled)), SqlText(host.NoteText),
                           SqlText(host.PromptMusic), SqlText(host.EndMusic), SqlInt(host.Volume),
                           SqlText(BoolText(host.DefaultVolume)), SqlText(key)});
}

std::string DeletePeerHost(ConfigDatabase& database, std::string_view key) {
    return WriteStatement(database, "DELETE FROM DMZ WHERE HostAddr=?", {SqlText(key)});
}

CallerList ListAtaAccounts(ConfigDatabase& database) {
    return ListCallers(database,
                       "SELECT CustomerNO, CustomerPwd, UseState, UserName, NoteText, PromptMusic, EndMusic, "
                       "DefaultVolume, Volume FROM AtaList ORDER BY CustomerNO");
}

std::string AddAtaAccount(ConfigDatabase& database, const CallerEdit& account, std::int32_t languageIndex) {
    std::string stored;
    std::string message;
    // The password is protected before the database is opened, so a failure here leaves the table
    // untouched and the lock is not held during this work.
    if (!ProtectAccountPassword(account.Password, stored, message)) return message;
    DatabaseAccess db(database);
    if (!db.IsOpen()) return db.OpenErrorMessage();
    // The check and the INSERT share one access object and so one hold of the lock; with separate
    // ones, another thread could take the number in between.
    const std::string refused = RefuseUsedAccountNumber(db, account.Key, languageIndex);
    if (!refused.empty()) return refused;
    if (!db->Execute("INSERT INTO AtaList (CustomerNO, CustomerPwd, UseState, UserName, NoteText, PromptMusic, "
                     "EndMusic, Volume, DefaultVolume) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     {SqlText(account.Key), SqlText(stored), SqlText(BoolText(account.Enabled)), SqlText(account.Name),
                      SqlText(account.NoteText), SqlText(account.PromptMusic), SqlText(account.EndMusic),
                      SqlInt(account.Volume), SqlText(BoolText(account.DefaultVolume))})) {
        return db.ErrorMessage(kWriteDataErrorText);
    }
    return {};
}

// CustomerPwd is written on every edit, so account.Password has to carry the current password even
// when only another field changed. As with peer hosts, `key` chooses the row and account.Key is
// ignored.
std::string ModifyAtaAccount(ConfigDatabase& database, std::string_view key, const CallerEdit& account) {
    std::string stored;
    std::string message;
    if (!ProtectAccountPassword(account.Password, stored, message)) return message;
    return WriteStatement(database,
                          "UPDATE AtaList SET CustomerPwd=?, UseState=?, UserName=?, NoteText=?, PromptMusic=?, "
                          "EndMusic=?, Volume=?, DefaultVolume=? WHERE CustomerNO=?",
                          {SqlText(stored), SqlText(BoolText(account.Enabled)), SqlText(account.Name),
                           SqlText(account.NoteText), SqlText(account.PromptMusic), SqlText(account.EndMusic),
                           SqlInt(account.Volume), SqlText(BoolText(account.DefaultVolume)), SqlText(key)});
}

std::string DeleteAtaAccount(ConfigDatabase& database, std::string_view key) {
    return WriteStatement(database, "DELETE FROM AtaList WHERE CustomerNO=?", {SqlText(key)});
}

}  // namespace orvanta
