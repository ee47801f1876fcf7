// What the console's station views read from "Config.a": the groups of the group pages,
// the online stations of the live pages and of a quick slot, and every station of the
// station monitor. Each read takes the database lock for its own access only; any
// thread may call them (the console calls them on the window thread). Ids are bound as
// one parameter, whatever their number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

class ConfigDatabase;

// A station or group as a list shows it: its id and its caption (the name, or the id
// itself when the name is empty).
struct ListEntry {
    std::string Id;
    std::string Caption;
    bool operator==(const ListEntry&) const = default;
};

// Nothing when the database cannot be opened or the query fails. `now` is the local
// time as "yyyy/mm/dd hh:nn:ss"; a station is online while its UseState is 'true' and
// its ETime is later than `now` (text order). Rows come in the table's own order.
// Every online station.
std::optional<std::vector<ListEntry>> ReadOnlineStations(ConfigDatabase& database, const std::string& now);
// The online stations that are members of one of the groups.
std::optional<std::vector<ListEntry>> ReadGroupStations(ConfigDatabase& database, const std::vector<std::string>& groupIds,
                                                        const std::string& now);
// The online stations among the station accounts (a quick slot's stations).
std::optional<std::vector<ListEntry>> ReadChosenStations(ConfigDatabase& database, const std::vector<std::string>& ids,
                                                         const std::string& now);
// The first `limit` groups in GroupID order.
std::optional<std::vector<ListEntry>> ReadGroups(ConfigDatabase& database, std::size_t limit);
// The groups among the ids, online or not (a quick slot's groups).
std::optional<std::vector<ListEntry>> ReadChosenGroups(ConfigDatabase& database, const std::vector<std::string>& ids);

// Every station for the station monitor.
struct MonitorStation {
    std::string CustomerNO;
    std::string Caption;   // UserName, or CustomerNO when it is empty
    std::string UseState;  // 'true' / 'false'
    std::string ETime;     // registration expiry, "yyyy/mm/dd hh:nn:ss"
};
std::optional<std::vector<MonitorStation>> ReadMonitorStations(ConfigDatabase& database);

// The group pages. Group n is the GroupInfo row whose GroupID is n with two digits.
struct GroupRead {
    std::vector<ListEntry> Entries;  // table order; Caption is the name, or the id when empty
    std::string Message;             // the database failure
};
// Every GroupInfo row in table order with its name as stored (the name page takes the
// first 16 by position).
GroupRead ReadGroupNames(ConfigDatabase& database);
// Sets a group's name; nothing is shown on success.
std::string WriteGroupName(ConfigDatabase& database, std::string_view groupId, std::string_view name);
// The group's members in DeviceGroup order, with the station's name (empty for a member
// whose station is gone), and the stations that are not members, in table order.
GroupRead ReadGroupMembers(ConfigDatabase& database, std::string_view groupId);
GroupRead ReadAvailableStations(ConfigDatabase& database, std::string_view groupId);

}  // namespace orvanta
