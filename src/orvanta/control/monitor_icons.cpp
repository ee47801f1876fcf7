/*
 * Picks a station's icon by checks in order: disabled or expired wins over any sound value, and
 * the special values come before the numeric levels.
 */
#include "orvanta/control/monitor_icons.h"

#include <optional>

#include "platform/ini_file.h"

namespace orvanta {

std::int32_t StationMonitorIcon(const std::string& useState, const std::string& eTime, const std::string& now,
                                const std::string& sound, std::int32_t previous) {
    if (useState == "false") return kIconOffline;
    // This is a text comparison, so both times need the same format with the largest unit first.
    // An eTime equal to now is still online.
    if (eTime.empty() || eTime < now) return kIconOffline;
    if (sound.empty() || sound == "-2") return kIconOnline;
    if (sound == "-1") return kIconDeviceBox;
    const std::optional<std::int32_t> level = platform::ParseInt32(sound);
    if (!level || *level < 0) return previous;
    if (*level <= 200) return kIconOnline;
    if (*level <= 1800) return kIconLevel1;
    if (*level <= 3000) return kIconLevel2;
    return kIconLevel3;
}

}  // namespace orvanta
