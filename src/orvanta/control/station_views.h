// What the console's station views read from "Config.a": the groups of the group page,
// the online stations of the live pages and of a quick slot, and every station of the
// station monitor with the icon its state and sound level give. Each read takes the
// database lock for its own access only; any thread may call them (the console calls
// them on the window thread). Ids are bound as one parameter, whatever their number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// Splits at every ',' (an empty piece stays an empty id); an empty text gives no id.
std::vector<std::string> SplitIds(const std::string& text);
std::string JoinIds(const std::vector<std::string>& ids);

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

// The monitor's icons.
enum MonitorIcon : std::int32_t {
    kIconOnline = 0,      // online, no level (or 0 to 200)
    kIconLevel1 = 1,      // 201 to 1800
    kIconLevel2 = 2,      // 1801 to 3000
    kIconLevel3 = 3,      // 3001 or more
    kIconOffline = 4,     // disabled, never registered or expired
    kIconDeviceBox = 5,   // the station reports "-1"
};
// The icon of a station: `sound` is its DeviceSoundList value ("" without an entry).
// A value that is no whole number, or a negative one other than -1 and -2, keeps
// `previous`.
std::int32_t StationMonitorIcon(const std::string& useState, const std::string& eTime, const std::string& now,
                                const std::string& sound, std::int32_t previous);

}  // namespace orvanta
