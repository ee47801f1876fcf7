#include "orvanta/control/station_accounts.h"

#include <exception>

#include "orvanta/control/config_texts.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/database.h"

namespace orvanta {
namespace {

// The protected form, or a failure of the key store as a write error.
bool Protect(const std::string& password, std::string& stored, std::string& message) {
    try {
        stored = ProtectSecret(password);
        return true;
    } catch (const std::exception& error) {
        message = std::string(kWriteDataErrorText) + error.what();
        return false;
    }
}

}  // namespace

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
    if (!Protect(station.Password, stored, message)) return message;
    DatabaseAccess db(database);
    if (!db.IsOpen()) return db.OpenErrorMessage();
    std::vector<SqlRow> rows;
    if (!db->Query("SELECT CustomerNO FROM DeviceLists WHERE CustomerNO=? UNION ALL "
                   "SELECT CustomerNO FROM AtaList WHERE CustomerNO=?",
                   {SqlText(station.CustomerNO), SqlText(station.CustomerNO)}, rows)) {
        return db.ErrorMessage(kGetDataErrorText);
    }
    if (!rows.empty()) return PickText(texts::kAccountNumberInUse, languageIndex);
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
    if (!Protect(station.Password, stored, message)) return message;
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
    if (!db->Execute("DELETE FROM DeviceLists WHERE CustomerNO=?", {SqlText(key)})) {
        return db.ErrorMessage(kWriteDataErrorText);
    }
    return {};
}

}  // namespace orvanta
