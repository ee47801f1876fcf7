/*
 * Every database function here puts a DatabaseAccess on the stack, checks IsOpen before its first
 * statement and turns the rows it gets into plain structs or flags. Failure text is asked from the
 * same access object that ran the failing statement. Long id lists go through DistinctInOrder and
 * QueryInparts; the two profile lookups share LookUpProfile and the two online tests share AnyRow.
 * BroadcastLogTypeText needs no database and only maps a type number to a log text.
 */
#include "orvanta/store/broadcast_directory.h"

#include <algorithm>
#include <set>
#include <span>
#include <string_view>

#include "orvanta/store/store_texts.h"
#include "platform/ini_file.h"

namespace orvanta {
namespace {

// Flags are stored as text. Where the C++ code compares them the match is exact, so "True" or "1"
// counts as off.
constexpr std::string_view kTrue = "true";

// ReadStation picks these columns by position, so this order and its indexes 0 to 9 must change
// together. The text stops after IN because the caller appends either a placeholder list or a
// subselect; UseState and the time are bound before the ids.
constexpr std::string_view kStationColumns =
    "SELECT CustomerNO, UserInfo, HostInfo, HostPort, RecvAddr, RecvPort, LocalIP, LocalPort, Volume, UserName "
    "FROM DeviceLists WHERE UseState = ? AND ETime > ? AND CustomerNO IN ";

// Keeps the first occurrence of each id: 7, 3, 7 gives 7, 3. A repeated id could otherwise fall
// into two parts of a split query and return its row twice, and nothing later filters repeated
// group names.
std::vector<std::string> DistinctInOrder(const std::vector<std::string>& ids) {
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    for (const std::string& id : ids) {
        if (seen.insert(id).second) distinct.push_back(id);
    }
    return distinct;
}

// "(?,?,?)" for `count` values.
std::string Placeholders(std::size_t count) {
    // QueryInParts asks for at least one placeholder, so the empty "()" does not arise from it.
    std::string text = "(";
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ",?";
    return text + ")";
}

std::string NotAWholeNumber(std::string_view text) {
    return "'" + std::string(text) + "' is not a valid integer value";
}

// The column as a whole number; otherwise false with the reason in `error`.
bool ReadNumber(const SqlRow& row, std::size_t column, std::int32_t& value, std::string& error) {
    const std::string text = ColumnText(row, column);
    const auto number = platform::ParseInt32(text);
    // On failure `value` keeps what it held before the call.
    if (!number) {
        error = NotAWholeNumber(text);
        return false;
    }
    value = *number;
    return true;
}

// A station row in the column order of kStationColumns; false with the reason when one
// of its number columns is not a whole number.
bool ReadStation(const SqlRow& row, StationTarget& station, std::string& error) {
    // CustomerNO is read before the numbers because the error message below names the station by
    // it.
    station.CustomerNO = ColumnText(row, 0);
    station.UserInfo = ColumnText(row, 1);
    station.HostInfo = ColumnText(row, 2);
    station.RecvAddr = ColumnText(row, 4);
    station.LocalIP = ColumnText(row, 6);
    station.UserName = ColumnText(row, 9);
    struct NumberColumn {
        std::size_t Column;
        const char* Name;
        std::int32_t* Field;
    };
    // Each entry ties a column index to the name used in the message and to the field it fills.
    // Indexes 4 and 6 are missing because RecvAddr and LocalIP are text.
    const NumberColumn numbers[] = {
        {3, "HostPort", &station.HostPort},
        {5, "RecvPort", &station.RecvPort},
        {7, "LocalPort", &station.LocalPort},
        {8, "Volume", &station.Volume},
    };
    for (const NumberColumn& n : numbers) {
        std::string reason;
        // The first bad number ends the read, so `station` is only partly filled on false and has
        // to be dropped. HostPort "abc" of station 101 gives "Station 101: HostPort 'abc' is not a
        // valid integer value".
        if (!ReadNumber(row, n.Column, *n.Field, reason)) {
            error = "Station " + station.CustomerNO + ": " + n.Name + " " + reason;
            return false;
        }
    }
    return true;
}

// The statement once per part of at most kIdsPerStatement ids: `head` is bound before the
// ids, and `sql(placeholders)` gives the statement's text. Rows of every part are
// appended in order.
template <typename MakeSql>
bool QueryInParts(DatabaseAccess& db, const std::vector<SqlValue>& head, const std::vector<std::string>& ids,
                  MakeSql sql, std::vector<SqlRow>& rows) {
    // With 900 ids per part, 2000 ids become parts of 900, 900 and 200. An empty list runs no
    // statement and returns true with no rows.
    for (std::size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
        const std::size_t count = std::min(kIdsPerStatement, ids.size() - start);
        // Each part starts from a fresh copy of `head`, since the fixed parameters stand before
        // the ids in every statement.
        std::vector<SqlValue> values = head;
        for (std::size_t i = start; i < start + count; ++i) values.push_back(SqlText(ids[i]));
        // Rows of earlier parts stay in `rows` when a later part fails, so callers must go by the
        // return value and not by whether rows arrived.
        if (!db->Query(sql(Placeholders(count)), std::span<const SqlValue>(values), rows)) return false;
    }
    return true;
}

// The first enabled row of a profile table (DMZ by HostAddr, AtaList by CustomerNO) whose
// key column is `key`; its name column goes to `name`.
template <typename Profile>
std::optional<Profile> LookUpProfile(ConfigDatabase& database, std::string_view table, std::string_view nameColumn,
                                     std::string_view keyColumn, const std::string& key, std::string Profile::*name,
                                     std::string& error) {
    DatabaseAccess db(database);
    if (!db.IsOpen()) {
        error = db.OpenErrorMessage();
        return std::nullopt;
    }
    std::vector<SqlRow> rows;
    // Table and column names cannot be bound as parameters, so they are joined into the text and
    // must come from literals in the code, as both callers do. The key is a value and is bound.
    const std::string sql = "SELECT " + std::string(nameColumn) + ", PromptMusic, EndMusic, Volume, DefaultVolume " +
                            "FROM " + std::string(table) + " WHERE UseState = ? AND " + std::string(keyColumn) + " = ?";
    if (!db->Query(sql, {SqlText(kTrue), SqlText(key)}, rows)) {
        error = db.ErrorMessage(kGetDataErrorText);
        return std::nullopt;
    }
    // `error` is left untouched here. That is how a caller tells "no such row" from a failure, so
    // it has to pass in an empty string.
    if (rows.empty()) return std::nullopt;
    // The statement has no ORDER BY, so with several matching rows the database decides which one
    // comes first.
    const SqlRow& row = rows.front();
    Profile profile;
    // The pointer to member lets one template fill HostName in one struct and UserName in the
    // other.
    profile.*name = ColumnText(row, 0);
    profile.PromptMusic = ColumnText(row, 1);
    profile.EndMusic = ColumnText(row, 2);
    profile.DefaultVolume = ColumnText(row, 4) == kTrue;
    // A Volume that is no number drops the whole profile; the 35 preset in the struct is not used
    // as a fallback.
    if (!ReadNumber(row, 3, profile.Volume, error)) return std::nullopt;
    return profile;
}

// Whether a single-value query returns at least one row.
bool AnyRow(ConfigDatabase& database, std::string_view sql, std::initializer_list<SqlValue> values,
            std::string& error) {
    DatabaseAccess db(database);
    if (!db.IsOpen()) {
        error = db.OpenErrorMessage();
        return false;
    }
    std::vector<SqlRow> rows;
    if (!db->Query(sql, values, rows)) {
        error = db.ErrorMessage(kGetDataErrorText);
        return false;
    }
    // False stands for "no row" as well as for a failure, and `error` is not cleared here, so the
    // caller needs it empty beforehand to tell the two apart.
    return !rows.empty();
}

}  // namespace

// Reads the group names, then the stations, then turns the station rows into targets, all through
// one access object. Ok is set only at the end, so both early returns leave it false with Error
// filled. An empty id list is no failure: it gives Ok with no stations.
StationLookup LookUpOnlineStations(ConfigDatabase& database, bool groups, const std::vector<std::string>& ids,
                                   const std::string& now) {
    StationLookup result;
    const std::vector<std::string> distinct = DistinctInOrder(ids);
    DatabaseAccess db(database);
    if (!db.IsOpen()) {
        result.Error = db.OpenErrorMessage();
        return result;
    }

    if (groups) {
        std::vector<SqlRow> rows;
        const auto namesSql = [](const std::string& in) {
            return "SELECT GroupID, Name FROM GroupInfo WHERE GroupID IN " + in;
        };
        if (QueryInParts(db, {}, distinct, namesSql, rows)) {
            for (const SqlRow& row : rows) {
                const std::string name = ColumnText(row, 1);
                result.GroupNames.push_back(name.empty() ? ColumnText(row, 0) : name);
            }
        }
    }

    std::vector<SqlRow> rows;
    // For two ids the text ends in "IN (?,?)" for stations and in "IN (SELECT CustomerNO FROM
    // DeviceGroup WHERE GroupID IN (?,?))" for groups. The parameters keep the same order in both
    // forms: state, time, ids.
    const auto stationsSql = [groups](const std::string& in) {
        return std::string(kStationColumns) +
               (groups ? "(SELECT CustomerNO FROM DeviceGroup WHERE GroupID IN " + in + ")" : in);
    };
    if (!QueryInParts(db, {SqlText(kTrue), SqlText(now)}, distinct, stationsSql, rows)) {
        result.Error = db.ErrorMessage(kGetDataErrorText);
        return result;
    }
    // Parts of a long group list may name the same station again.
    std::set<std::string> called;
    for (const SqlRow& row : rows) {
        StationTarget station;
        std::string error;
        // One unreadable row is reported and skipped, so it does not keep the other stations from
        // being called.
        if (!ReadStation(row, station, error)) {
            result.BadRows.push_back(std::move(error));
        } else if (called.insert(station.CustomerNO).second) {
            // The set took its own copy of CustomerNO in the condition above, before the station
            // is moved away here.
            result.Stations.push_back(std::move(station));
        }
    }
    result.Ok = true;
    return result;
}

bool GroupHasOnlineStation(ConfigDatabase& database, const std::string& groupId, const std::string& now,
                           std::string& error) {
    // The join leaves out group members that have no DeviceLists row. One row is enough for the
    // answer, hence LIMIT 1. The values follow the order of the question marks: group, state,
    // time.
    return AnyRow(database,
                  "SELECT DeviceGroup.CustomerNO FROM DeviceGroup JOIN DeviceLists "
                  "ON DeviceLists.CustomerNO = DeviceGroup.CustomerNO "
                  "WHERE DeviceGroup.GroupID = ? AND DeviceLists.UseState = ? AND DeviceLists.ETime > ? LIMIT 1",
                  {SqlText(groupId), SqlText(kTrue), SqlText(now)}, error);
}

// Comparing ETime as text works because zero-padded fields from year down to second sort in time
// order: "09:59:59" comes before "10:00:00". A time without the padding would sort wrongly.
bool StationIsOnline(ConfigDatabase& database, const std::string& customerNo, const std::string& now,
                     std::string& error) {
    return AnyRow(database, "SELECT CustomerNO FROM DeviceLists WHERE CustomerNO = ? AND UseState = ? AND ETime > ?",
                  {SqlText(customerNo), SqlText(kTrue), SqlText(now)}, error);
}

std::optional<PeerHostProfile> LookUpPeerHost(ConfigDatabase& database, const std::string& address,
                                              std::string& error) {
    return LookUpProfile(database, "DMZ", "HostName", "HostAddr", address, &PeerHostProfile::HostName, error);
}

std::vector<std::string> EnabledPeerHostAddresses(ConfigDatabase& database, std::string& error) {
    std::vector<std::string> addresses;
    DatabaseAccess db(database);
    if (!db.IsOpen()) {
        error = db.OpenErrorMessage();
        return addresses;
    }
    std::vector<SqlRow> rows;
    if (!db->Query("SELECT HostAddr FROM DMZ WHERE UseState = ?", {SqlText(kTrue)}, rows)) {
        error = db.ErrorMessage(kGetDataErrorText);
        return addresses;
    }
    for (const SqlRow& row : rows) addresses.push_back(ColumnText(row, 0));
    return addresses;
}

std::optional<AtaProfile> LookUpAtaProfile(ConfigDatabase& database, const std::string& account, std::string& error) {
    return LookUpProfile(database, "AtaList", "UserName", "CustomerNO", account, &AtaProfile::UserName, error);
}

AtaCredential ReadAtaCredential(ConfigDatabase& database, const std::string& account) {
    AtaCredential credential;
    DatabaseAccess db(database);
    if (!db.IsOpen()) {
        credential.Error = db.OpenErrorMessage();
        return credential;
    }
    std::vector<SqlRow> rows;
    if (!db->Query("SELECT CustomerPwd, UseState FROM AtaList WHERE CustomerNO = ?", {SqlText(account)}, rows)) {
        credential.Error = db.ErrorMessage(kGetDataErrorText);
        return credential;
    }
    // Ok says only that the query ran. An unknown account, a disabled one and a number held by two
    // rows all give Ok with Enabled false.
    credential.Ok = true;
    // UseState is read here and not filtered in the WHERE clause, so a second row of the same
    // number counts against the account even when that row is disabled.
    credential.Enabled = rows.size() == 1 && ColumnText(rows.front(), 1) == kTrue;
    if (credential.Enabled) credential.StoredPassword = ColumnText(rows.front(), 0);
    return credential;
}

bool RewriteAtaPassword(ConfigDatabase& database, const std::string& account, const std::string& protectedPassword,
                        std::string& error) {
    DatabaseAccess db(database);
    if (!db.IsOpen()) {
        error = db.OpenErrorMessage();
        return false;
    }
    // Success means the statement ran; the number of changed rows is not looked at.
    if (!db->Execute("UPDATE AtaList SET CustomerPwd = ? WHERE CustomerNO = ?",
                     {SqlText(protectedPassword), SqlText(account)})) {
        error = db.ErrorMessage(kWriteDataErrorText);
        return false;
    }
    return true;
}

std::string BroadcastLogTypeText(std::int32_t broadcastTargetType, std::int32_t languageIndex) {
    static constexpr BilingualText kGroupsDirectly{"Groups Broadcast Directly", "直接群組廣播"};
    static constexpr BilingualText kStationsDirectly{"Stations Broadcast Directly", "直接單點廣播"};
    static constexpr BilingualText kExtensionGroups{"Extension Groups Broadcast", "分機群組廣播"};
    static constexpr BilingualText kExtensionStations{"Extension Stations Broadcast", "分機單點廣播"};
    if (languageIndex != 0 && languageIndex != 1) return {};
    switch (broadcastTargetType) {
        case 1: return PickText(kGroupsDirectly, languageIndex);
        case 2: return PickText(kStationsDirectly, languageIndex);
        // From 5 to 10 the odd types are groups and the even ones stations: type 7 with language 0
        // gives "Extension Groups Broadcast".
        case 5:
        case 7:
        case 9: return PickText(kExtensionGroups, languageIndex);
        case 6:
        case 8:
        case 10: return PickText(kExtensionStations, languageIndex);
        default: return {};
    }
}

}  // namespace orvanta
