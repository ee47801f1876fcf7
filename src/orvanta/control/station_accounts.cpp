/*
 * Reads and edits station accounts and their groups in the configuration database. The readers and
 * writers each open their own DatabaseAccess, check that it is open and run one statement; adding
 * a station first looks its number up through the same access. Failures come back as text: writers
 * return it, with an empty string for success, and readers put it in Message. Adding and modifying
 * turn the password into its stored form before the database is opened.
 */
#include "orvanta/control/station_accounts.h"

#include <exception>

#include "orvanta/control/config_texts.h"
#include "orvanta/control/station_views.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/database.h"

namespace orvanta {
namespace {

// Id and caption pairs; `idForEmptyName` puts the id where the name is empty.
GroupRead ReadPairs(ConfigDatabase& database, std::string_view sql, std::initializer_list<SqlValue> values,
                    bool idForEmptyName = true) {
    // A failure leaves Entries empty and fills Message; a query that finds no rows leaves both
    // empty, so callers tell the two apart by Message.
    GroupRead read;
    DatabaseAccess db(database);
    if (!db.IsOpen()) {
        read.Message = db.OpenErrorMessage();
        return read;
    }
    std::vector<SqlRow> rows;
    if (!db->Query(sql, values, rows)) {
        read.Message = db.ErrorMessage(kGetDataErrorText);
        return read;
    }
    for (const SqlRow& row : rows) {
        ListEntry entry{ColumnText(row, 0), ColumnText(row, 1)};
        // Keeps a row without a name recognisable in a list: id "201" with an empty name is shown
        // as "201".
        if (idForEmptyName && entry.Caption.empty()) entry.Caption = entry.Id;
        read.Entries.push_back(std::move(entry));
    }
    return read;
}

}  // namespace

// Turns an exception from ProtectSecret into a message, so callers can return it like a database
// error. `stored` is set only when the result is true.
bool ProtectAccountPassword(const std::string& password, std::string& stored, std::string& message) {
    try {
        stored = ProtectSecret(password);
        return true;
    } catch (const std::exception& error) {
        message = std::string(kWriteDataErrorText) + error.what();
        return false;
    }
}

// Returns an empty string when the number is free, otherwise the text to show. A failed query also
// returns text, so an unchecked number is never taken as free. The caller must pass an access that
// is already open.
std::string RefuseUsedAccountNumber(DatabaseAccess& db, std::string_view customerNo, std::int32_t languageIndex) {
    std::vector<SqlRow> rows;
    // Stations and the AtaList entries share one range of numbers, so a match in either table
    // refuses it.
    if (!db->Query("SELECT CustomerNO FROM DeviceLists WHERE CustomerNO=? UNION ALL "
                   "SELECT CustomerNO FROM AtaList WHERE CustomerNO=?",
                   {SqlText(customerNo), SqlText(customerNo)}, rows)) {
        return db.ErrorMessage(kGetDataErrorText);
    }
    return rows.empty() ? std::string() : PickText(texts::kAccountNumberInUse, languageIndex);
}

GroupRead ReadGroupNames(ConfigDatabase& database) {
    // The caption stays empty for a group without a name, so the caller can tell that none has
    // been set.
    return ReadPairs(database, "SELECT GroupID, Name FROM GroupInfo", {}, false);
}

std::string WriteGroupName(ConfigDatabase& database, std::string_view groupId, std::string_view name) {
    DatabaseAccess db(database);
    if (!db.IsOpen()) return db.OpenErrorMessage();
    if (!db->Execute("UPDATE GroupInfo SET Name=? WHERE GroupID=?", {SqlText(name), SqlText(groupId)})) {
        return db.ErrorMessage(kWriteDataErrorText);
    }
    return {};
}

GroupRead ReadGroupMembers(ConfigDatabase& database, std::string_view groupId) {
    // The left join keeps members that have no row in DeviceLists; their empty name is then
    // replaced by the number. Ordering by rowid gives a stable order that follows the membership
    // rows, not the numbers.
    return ReadPairs(database,
                     "SELECT g.CustomerNO, d.UserName FROM DeviceGroup g LEFT JOIN DeviceLists d "
                     "ON d.CustomerNO = g.CustomerNO WHERE g.GroupID=? ORDER BY g.rowid",
                     {SqlText(groupId)});
}

GroupRead ReadAvailableStations(ConfigDatabase& database, std::string_view groupId) {
    // The NULL filter matters: in SQL, NOT IN against a set that holds a NULL is never true, so a
    // single membership row without a number would empty the whole list.
    return ReadPairs(database,
                     "SELECT CustomerNO, UserName FROM DeviceLists WHERE CustomerNO NOT IN "
                     "(SELECT CustomerNO FROM DeviceGroup WHERE GroupID=? AND CustomerNO IS NOT NULL)",
                     {SqlText(groupId)});
}

StationList ListStations(ConfigDatabase& database) {
    StationList list;
    DatabaseAccess db(database);
    if (!db.IsOpen()) {
        list.Message = db.OpenErrorMessage();
        return list;
    }
    std::vector<SqlRow> rows;
    if (!db->Query("SELECT CustomerNO, CustomerPwd, UseState, UserName, NoteText, HostInfo, HostPort, ETime, "
                   "LocalIP, LocalPort, Volume FROM DeviceLists",
                   {}, rows)) {
        list.Message = db.ErrorMessage(kGetDataErrorText);
        return list;
    }
    for (const SqlRow& row : rows) {
        // Values are taken by position, so the SELECT's column order must match the field order of
        // the row type. UseState counts as enabled only for the exact text "true", which is what
        // the writers store. The password is passed on in its stored form.
        list.Rows.push_back({ColumnText(row, 0), ColumnText(row, 1), ColumnText(row, 2) == "true", ColumnText(row, 3),
                             ColumnText(row, 4), ColumnText(row, 5), ColumnText(row, 6), ColumnText(row, 7),
                             ColumnText(row, 8), ColumnText(row, 9), ColumnText(row, 10)});
    }
    list.Ok = true;
    return list;
}

std::string AddStation(ConfigDatabase& database, const StationEdit& station, std::int32_t languageIndex) {
    std::string stored;
    std::string message;
    // Done before anything is opened or written, so a password that cannot be protected leaves the
    // table unchanged.
    if (!ProtectAccountPassword(station.Password, stored, message)) return message;
    DatabaseAccess db(database);
    if (!db.IsOpen()) return db.OpenErrorMessage();
    // Must come before the INSERT, since this is where a number already used in AtaList is caught.
    const std::string refused = RefuseUsedAccountNumber(db, station.CustomerNO, languageIndex);
    if (!refused.empty()) return refused;
    if (!db->Execute("INSERT INTO DeviceLists (CustomerNO, CustomerPwd, UseState, UserName, NoteText, Volume) "
                     "VALUES (?, ?, ?, ?, ?, ?)",
                     {SqlText(station.CustomerNO), SqlText(stored), SqlText(station.Enabled ? "true" : "false"),
                      SqlText(station.UserName), SqlText(station.NoteText), SqlInt(station.Volume)})) {
        return db.ErrorMessage(kWriteDataErrorText);
    }
    return {};
}

// `key` selects the row and the number itself is not updated: station.CustomerNO is ignored, which
// is why no check for a used number is needed here. The password is rewritten on every call, so
// `station` must carry the current one even when only other fields change.
std::string ModifyStation(ConfigDatabase& database, std::string_view key, const StationEdit& station) {
    std::string stored;
    std::string message;
    if (!ProtectAccountPassword(station.Password, stored, message)) return message;
    DatabaseAccess db(database);
    if (!db.IsOpen()) return db.OpenErrorMessage();
    if (!db->Execute("UPDATE DeviceLists SET CustomerPwd=?, UseState=?, UserName=?, NoteText=?, Volume=? "
                     "WHERE CustomerNO=?",
                     {SqlText(stored), SqlText(station.Enabled ? "true" : "false"), SqlText(station.UserName),
                      SqlText(station.NoteText), SqlInt(station.Volume), SqlText(key)})) {
        return db.ErrorMessage(kWriteDataErrorText);
    }
    return {};
}

std::string DeleteStation(ConfigDatabase& database, std::string_view key) {
    DatabaseAccess db(database);
    if (!db.IsOpen()) return db.OpenErrorMessage();
    // Only the account row is removed here. Rows in DeviceGroup are not touched by this statement,
    // and ReadGroupMembers lists such a member by its number.
    if (!db->Execute("DELETE FROM DeviceLists WHERE CustomerNO=?", {SqlText(key)})) {
        return db.ErrorMessage(kWriteDataErrorText);
    }
    return {};
}

}  // namespace orvanta
