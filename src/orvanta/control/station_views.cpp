/*
 * Reads stations and groups from the database into plain lists and picks the monitor icon of a
 * station. The list reads differ in their SQL and bound values and share ReadEntries, which runs
 * the query and turns two columns into id and caption. Id lists travel as one JSON text that
 * json_each unpacks inside the query. ReadMonitorStations takes the rows whatever their state,
 * because StationMonitorIcon weighs state, expiry and sound later, without the database.
 */
#include "orvanta/control/station_views.h"

#include <cstdio>

#include "orvanta/store/database.h"
#include "platform/ini_file.h"

namespace orvanta {
namespace {

// The ids as one JSON array, so any number of them is one bound value.
std::string JsonArray(const std::vector<std::string>& ids) {
    std::string json = "[";
    for (const std::string& id : ids) {
        // A size above 1 means an id already follows the "[", so a comma is due. The ids 7 and 9
        // give ["7","9"], and no ids give [].
        if (json.size() > 1) json += ',';
        json += '"';
        // Taking the bytes as unsigned keeps UTF-8 bytes from 0x80 up out of the control-character
        // branch below; as negative chars they would be escaped.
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

// Nothing means failure, while an empty list means that the query ran and matched no row. The SQL
// must select the id first and the caption second.
std::optional<std::vector<ListEntry>> ReadEntries(ConfigDatabase& database, std::string_view sql,
                                                  std::initializer_list<SqlValue> values) {
    DatabaseAccess access(database);
    if (!access.IsOpen()) return std::nullopt;
    std::vector<SqlRow> rows;
    if (!access->Query(sql, values, rows)) return std::nullopt;
    std::vector<ListEntry> entries;
    entries.reserve(rows.size());
    for (const SqlRow& row : rows) {
        std::string id = ColumnText(row, 0);
        std::string caption = ColumnText(row, 1);
        // The fallback copies the id, so it has to come before the id is moved into the entry.
        if (caption.empty()) caption = id;
        entries.push_back({std::move(id), std::move(caption)});
    }
    return entries;
}

// The condition claims ?1 for the current time, so a query built on it binds `now` first and its
// own values from ?2 on.
constexpr std::string_view kOnline = "UseState='true' and ETime > ?1";

}  // namespace

std::vector<std::string> SplitIds(const std::string& text) {
    std::vector<std::string> ids;
    // Without this return the loop would turn an empty text into one empty id.
    if (text.empty()) return ids;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // "7,,9" gives "7", an empty id and "9". After a trailing comma `start` equals the text's
        // size, which substr accepts, giving a last empty id.
        ids.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return ids;
}

// Undoes SplitIds as long as no id holds a comma. A list of one empty id joins to an empty text,
// which splits back to no id.
std::string JoinIds(const std::vector<std::string>& ids) {
    std::string text;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) text += ',';
        text += ids[i];
    }
    return text;
}

std::optional<std::vector<ListEntry>> ReadOnlineStations(ConfigDatabase& database, const std::string& now) {
    return ReadEntries(database,
                       std::string("select CustomerNO, UserName from DeviceLists where ") + std::string(kOnline),
                       {SqlText(now)});
}

std::optional<std::vector<ListEntry>> ReadGroupStations(ConfigDatabase& database, const std::vector<std::string>& groupIds,
                                                        const std::string& now) {
    // Membership is tested with "in" rather than a join, so a station in several of the groups
    // still gives one row. An empty group list matches nothing and returns an empty list, not a
    // failure.
    return ReadEntries(database,
                       std::string("select CustomerNO, UserName from DeviceLists where ") + std::string(kOnline) +
                           " and CustomerNO in (select distinct CustomerNO from DeviceGroup where GroupID in "
                           "(select value from json_each(?2)))",
                       {SqlText(now), SqlText(JsonArray(groupIds))});
}

std::optional<std::vector<ListEntry>> ReadChosenStations(ConfigDatabase& database, const std::vector<std::string>& ids,
                                                         const std::string& now) {
    return ReadEntries(database,
                       std::string("select CustomerNO, UserName from DeviceLists where ") + std::string(kOnline) +
                           " and CustomerNO in (select value from json_each(?2))",
                       {SqlText(now), SqlText(JsonArray(ids))});
}

std::optional<std::vector<ListEntry>> ReadGroups(ConfigDatabase& database, std::size_t limit) {
    return ReadEntries(database, "select GroupID, Name from GroupInfo order by GroupID limit ?1",
                       {SqlInt(static_cast<std::int64_t>(limit))});
}

std::optional<std::vector<ListEntry>> ReadChosenGroups(ConfigDatabase& database, const std::vector<std::string>& ids) {
    return ReadEntries(database, "select GroupID, Name from GroupInfo where GroupID in (select value from json_each(?1))",
                       {SqlText(JsonArray(ids))});
}

std::optional<std::vector<MonitorStation>> ReadMonitorStations(ConfigDatabase& database) {
    DatabaseAccess access(database);
    if (!access.IsOpen()) return std::nullopt;
    std::vector<SqlRow> rows;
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

std::int32_t StationMonitorIcon(const std::string& useState, const std::string& eTime, const std::string& now,
                                const std::string& sound, std::int32_t previous) {
    if (useState == "false") return kIconOffline;
    if (eTime.empty() || eTime < now) return kIconOffline;
    // The special values "-2" and "-1" are settled before parsing, because the negative check
    // further down would otherwise keep the previous icon for them.
    if (sound.empty() || sound == "-2") return kIconOnline;
    if (sound == "-1") return kIconDeviceBox;
    const std::optional<std::int32_t> level = platform::ParseInt32(sound);
    if (!level || *level < 0) return previous;
    // Each limit belongs to the lower icon and the tests run upwards: "1800" still gives
    // kIconLevel1, and "1801" fails that test and gives kIconLevel2.
    if (*level <= 200) return kIconOnline;
    if (*level <= 1800) return kIconLevel1;
    if (*level <= 3000) return kIconLevel2;
    return kIconLevel3;
}

}  // namespace orvanta
