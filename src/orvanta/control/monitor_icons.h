// The station monitor's choice of icon from a station's state and sound level.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta {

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
