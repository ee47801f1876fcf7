/*
 * Keeps the last sound value per account in one map. Each operation holds the same mutex for its
 * whole body, so callers need no lock of their own, and a read hands back a copy.
 */
#include "orvanta/control/station_sounds.h"

#include <algorithm>
#include <cctype>

namespace orvanta {

bool StationSounds::IgnoreCaseLess::operator()(const std::string& a, const std::string& b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The cast matters because std::tolower is undefined for negative values other than EOF,
        // which a plain char above 0x7F can be.
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

void StationSounds::SetDeviceSound(const std::string& account, const std::string& value) {
    std::lock_guard lock(DeviceSoundLock);
    DeviceSoundList[account] = value;
}

void StationSounds::RemoveDeviceSound(const std::string& account) {
    std::lock_guard lock(DeviceSoundLock);
    DeviceSoundList.erase(account);
}

std::string StationSounds::GetDeviceSound(const std::string& account) const {
    std::lock_guard lock(DeviceSoundLock);
    const auto it = DeviceSoundList.find(account);
    return it == DeviceSoundList.end() ? std::string() : it->second;
}

void StationSounds::UpdateDeviceSound(const std::string& account, const std::string& value) {
    std::lock_guard lock(DeviceSoundLock);
    const auto it = DeviceSoundList.find(account);
    // A report that arrives after removal must not bring the entry back, so nothing is inserted
    // here. An entry holding an empty value is left alone too.
    if (it != DeviceSoundList.end() && !it->second.empty()) it->second = value;
}

}  // namespace orvanta
