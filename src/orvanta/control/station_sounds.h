// StationSounds: the last sound value each connected station reported, by its account
// (letter case ignored, as the list always did). The seats create an entry ("-2") when a
// station's leg connects and remove it when it ends; the routing updates it from the
// station's MESSAGE; the station monitor reads it. Any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace orvanta {

class StationSounds {
public:
    void SetDeviceSound(const std::string& account, const std::string& value);
    void RemoveDeviceSound(const std::string& account);
    // Empty when the station has no entry.
    std::string GetDeviceSound(const std::string& account) const;
    // A report of a station: only a station whose leg is connected has an entry to update.
    void UpdateDeviceSound(const std::string& account, const std::string& value);

private:
    struct IgnoreCaseLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    mutable std::mutex DeviceSoundLock;
    std::map<std::string, std::string, IgnoreCaseLess> DeviceSoundList;
};

}  // namespace orvanta
