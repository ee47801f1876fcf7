/*
 * Lists, adds, changes and deletes stations, giving failures back as text for the operator. Adding
 * and changing first turn the password into its stored form and touch the database only when that
 * worked. Adding then checks the number and inserts within one access, while changing and deleting
 * are single statements that find the row by its account number.
 */
#include "orvanta/store/station_accounts.h"

#include <exception>

#include "orvanta/store/credentials.h"
#include "orvanta/store/database.h"
#include "orvanta/store/store_texts.h"

namespace orvanta {

bool ProtectAccountPassword(const std::string& password, std::string& stored, std::string& message) {
    try {
        // A failure arrives as an exception and ends here as a message, with nothing assigned to
        // the stored form.
        stored = ProtectSecret(password);
        return true;
    } catch (const std::exception& error) {
        message = std::string(kWriteDataErrorText) + error.what();
        return false;
    }
}

std::string RefuseUsedAccountNumber(DatabaseAccess& db, std::string_view customerNo, std::int32_t languageIndex) {
    std::vector<SqlRow> rows;
    if (!db->Query("SELECT CustomerNO FROM DeviceLists WHERE CustomerNO=? UNION ALL "
                   "SELECT CustomerNO FROM AtaList WHERE CustomerNO=?",
                   {SqlText(customerNo), SqlText(customerNo)}, rows)) {
        // A failed look-up also returns text, so the caller stops instead of inserting an
        // unchecked number.
        return db.ErrorMessage(kGetDataErrorText);
    }
    return rows.empty() ? std::string() : PickText(texts::kAccountNumberInUse, languageIndex);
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
        // Filled by position: the order of the selected columns must match the fields of
        // StationRow. Only the exact text "true" counts as enabled.
        list.Rows.push_back({ColumnText(row, 0), ColumnText(row, 1), ColumnText(row, 2) == "true", ColumnText(row, 3),
                             ColumnText(row, 4), ColumnText(row, 5), ColumnText(row, 6), ColumnText(row, 7),
                             ColumnText(row, 8), ColumnText(row, 9), ColumnText(row, 10)});
    }
    // Set only after a complete read, so an empty table gives Ok with no rows and differs from a
    // failure.
    list.Ok = true;
    return list;
}

std::string AddStation(ConfigDatabase& database, const StationEdit& station, std::int32_t languageIndex) {
    std::string stored;
    std::string message;
    // Comes before the access is opened, so the database lock is not held while the password is
    // protected.
    if (!ProtectAccountPassword(station.Password, stored, message)) return message;
    DatabaseAccess db(database);
    if (!db.IsOpen()) return db.OpenErrorMessage();
    // Uses the same access as the insert below; with separate ones, another thread could take the
    // number in between.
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

std::string ModifyStation(ConfigDatabase& database, std::string_view key, const StationEdit& station) {
    std::string stored;
    std::string message;
    if (!ProtectAccountPassword(station.Password, stored, message)) return message;
    // The row is found by `key`, and the number held in `station` is not read, so an edit cannot
    // renumber a station. The password is written on each change, so the caller must supply it
    // even when it stays the same.
    return WriteStatement(database,
                          "UPDATE DeviceLists SET CustomerPwd=?, UseState=?, UserName=?, NoteText=?, Volume=? "
                          "WHERE CustomerNO=?",
                          {SqlText(stored), SqlText(station.Enabled ? "true" : "false"), SqlText(station.UserName),
                           SqlText(station.NoteText), SqlInt(station.Volume), SqlText(key)});
}

std::string DeleteStation(ConfigDatabase& database, std::string_view key) {
    return WriteStatement(database, "DELETE FROM DeviceLists WHERE CustomerNO=?", {SqlText(key)});
}

}  // namespace orvanta
