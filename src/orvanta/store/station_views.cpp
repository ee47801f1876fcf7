/*
 * Reads stations and groups as id and caption pairs for lists and choices, and renames groups.
 * Most reads go through one helper that opens the access, runs the query and fills in captions; a
 * thin layer over it turns a failure message into an empty optional. Lists of ids travel as a
 * single JSON text that SQLite unpacks with json_each. The online reads share one condition and so
 * depend on the same parameter numbering.
 */
#include "orvanta/store/station_views.h"

#include <cstdio>

#include "orvanta/store/database.h"

namespace orvanta {
namespace {

// The ids as one JSON array, so any number of them is one bound value.
std::string JsonArray(const std::vector<std::string>& ids) {
    // The ids 12 and a"b give ["12","a\"b"]. No ids give [], which json_each expands to no rows,
    // so the query finds nothing.
    std::string json = "[";
    for (const std::string& id : ids) {
        // A length above 1 means an id already follows the bracket, so a comma is due.
        if (json.size() > 1) json += ',';
        json += '"';
        // Unsigned, so that the bytes of UTF-8 characters from 0x80 up are not taken for negative
        // values below 0x20; they are copied unchanged.
        for (const unsigned char c : id) {
            if (c == '"' || c == '\\') {
                json += '\\';
                json += static_cast<char>(c);
            } else if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                json += escaped;
            } else {
                json += static_cast<char>(c);
            }
        }
        json += '"';
    }
    return json + "]";
}

// Id and caption pairs; `idForEmptyName` puts the id where the name is empty. A failure
// leaves the operator's message.
GroupRead ReadPairs(ConfigDatabase& database, std::string_view sql, std::initializer_list<SqlValue> values,
                    bool idForEmptyName = true) {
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
    read.Entries.reserve(rows.size());
    for (const SqlRow& row : rows) {
        ListEntry entry{ColumnText(row, 0), ColumnText(row, 1)};
        // Keeps an unnamed entry visible in a list; a caller that needs the real name turns this
        // off.
        if (idForEmptyName && entry.Caption.empty()) entry.Caption = entry.Id;
        read.Entries.push_back(std::move(entry));
    }
    return read;
}

// The pairs, or nothing when the read failed.
std::optional<std::vector<ListEntry>> ReadEntries(ConfigDatabase& database, std::string_view sql,
                                                  std::initializer_list<SqlValue> values) {
    GroupRead read = ReadPairs(database, sql, values);
    // The message is the only sign of failure. A query that finds nothing leaves it empty and
    // yields an empty vector, which callers can tell from nothing.
    if (!read.Message.empty()) return std::nullopt;
    return std::move(read.Entries);
}

// The current time must be bound first in each statement using this, and further values start at
// ?2. It is bound as text, so it has to be in the same sortable form as ETime. An ETime equal to
// it no longer counts as online.
constexpr std::string_view kOnline = "UseState='true' and ETime > ?1";

}  // namespace

std::optional<std::vector<ListEntry>> ReadOnlineStations(ConfigDatabase& database, const std::string& now) {
    return ReadEntries(database,
                       std::string("select CustomerNO, UserName from DeviceLists where ") + std::string(kOnline),
                       {SqlText(now)});
}

std::optional<std::vector<ListEntry>> ReadGroupStations(ConfigDatabase& database, const std::vector<std::string>& groupIds,
                                                        const std::string& now) {
    // Groups only filter the station rows, so a station that belongs to groups 1 and 3 is still
    // returned once.
    return ReadEntries(database,
                       std::string("select CustomerNO, UserName from DeviceLists where ") + std::string(kOnline) +
                           " and CustomerNO in (select distinct CustomerNO from DeviceGroup where GroupID in "
                           "(select value from json_each(?2)))",
                       {SqlText(now), SqlText(JsonArray(groupIds))});
}

std::optional<std::vector<ListEntry>> ReadChosenStations(ConfigDatabase& database, const std::vector<std::string>& ids,
                                                         const std::string& now) {
    // The ids act as a filter: their order is not kept, repeats add no rows, and unknown or
    // offline stations drop out.
    return ReadEntries(database,
                       std::string("select CustomerNO, UserName from DeviceLists where ") + std::string(kOnline) +
                           " and CustomerNO in (select value from json_each(?2))",
                       {SqlText(now), SqlText(JsonArray(ids))});
}

std::optional<std::vector<ListEntry>> ReadGroups(ConfigDatabase& database, std::size_t limit) {
    // A limit of 0 gives no groups. A value too large for the signed type turns negative, which
    // SQLite takes as no limit.
    return ReadEntries(database, "select GroupID, Name from GroupInfo order by GroupID limit ?1",
                       {SqlInt(static_cast<std::int64_t>(limit))});
}

std::optional<std::vector<ListEntry>> ReadChosenGroups(ConfigDatabase& database, const std::vector<std::string>& ids) {
    return ReadEntries(database, "select GroupID, Name from GroupInfo where GroupID in (select value from json_each(?1))",
                       {SqlText(JsonArray(ids))});
}

GroupRead ReadGroupNames(ConfigDatabase& database) {
    // Captions stay empty for unnamed groups, so an id is not mistaken for a name.
    return ReadPairs(database, "SELECT GroupID, Name FROM GroupInfo", {}, false);
}

std::string WriteGroupName(ConfigDatabase& database, std::string_view groupId, std::string_view name) {
    return WriteStatement(database, "UPDATE GroupInfo SET Name=? WHERE GroupID=?", {SqlText(name), SqlText(groupId)});
}

GroupRead ReadGroupMembers(ConfigDatabase& database, std::string_view groupId) {
    // The left join keeps members whose station row is gone; they have no name to show.
    return ReadPairs(database,
                     "SELECT g.CustomerNO, d.UserName FROM DeviceGroup g LEFT JOIN DeviceLists d "
                     "ON d.CustomerNO = g.CustomerNO WHERE g.GroupID=? ORDER BY g.rowid",
                     {SqlText(groupId)});
}

GroupRead ReadAvailableStations(ConfigDatabase& database, std::string_view groupId) {
    // The NULL test matters: a single NULL in the inner list would keep NOT IN from ever being
    // true, and no station would be offered.
    return ReadPairs(database,
                     "SELECT CustomerNO, UserName FROM DeviceLists WHERE CustomerNO NOT IN "
                     "(SELECT CustomerNO FROM DeviceGroup WHERE GroupID=? AND CustomerNO IS NOT NULL)",
                     {SqlText(groupId)});
}

std::optional<std::vector<MonitorStation>> ReadMonitorStations(ConfigDatabase& database) {
    DatabaseAccess access(database);
    if (!access.IsOpen()) return std::nullopt;
    std::vector<SqlRow> rows;
    // No online condition here: disabled and expired stations are returned too, with UseState and
    // ETime as text for the caller to judge.
    if (!access->Query("select CustomerNO, UserName, UseState, ETime from DeviceLists", {}, rows)) return std::nullopt;
    std::vector<MonitorStation> stations;
    stations.reserve(rows.size());
    for (const SqlRow& row : rows) {
        MonitorStation station{ColumnText(row, 0), ColumnText(row, 1), ColumnText(row, 2), ColumnText(row, 3)};
        if (station.Caption.empty()) station.Caption = station.CustomerNO;
        stations.push_back(std::move(station));
    }
    return stations;
}

}  // namespace orvanta
