/*
 * Keeps per-device input volumes and the capture-device list, each behind its own mutex, and hands
 * out copies or single values. The volume table is a fixed array searched by substring: loading
 * fills it, the setter updates a match or claims a free entry, and the getter falls back to the
 * default. The device list is replaced as a whole and searched by exact name.
 */
#include "orvanta/store/microphone_settings.h"

namespace orvanta {

void MicrophoneInfoTable::Load(const std::vector<std::pair<std::string, std::int32_t>>& lines) {
    std::lock_guard lock(mutex_);
    // Entries past the last given line become free again, with volume 0.
    entries_ = {};
    for (std::size_t i = 0; i < lines.size() && i < entries_.size(); ++i) {
        entries_[i].DeviceName = lines[i].first;
        entries_[i].Volume = lines[i].second;
    }
}

std::int32_t MicrophoneInfoTable::GetMicrophoneVolume(std::string_view name) const {
    if (name.empty()) return kDefaultMicrophoneVolume;
    std::lock_guard lock(mutex_);
    for (const MICROPHONE_INFO& entry : entries_) {
        // A free entry cannot match, since `name` is not empty here. A stored "USB Mic (2)" is
        // found by "USB Mic", but not the other way round.
        if (entry.DeviceName.find(name) != std::string::npos) return entry.Volume;
    }
    return kDefaultMicrophoneVolume;
}

void MicrophoneInfoTable::SetMicrophoneVolume(std::string_view name, std::int32_t volume) {
    if (name.empty()) return;
    std::lock_guard lock(mutex_);
    for (MICROPHONE_INFO& entry : entries_) {
        if (entry.DeviceName.find(name) != std::string::npos) {
            entry.Volume = volume;
            return;
        }
    }
    for (MICROPHONE_INFO& entry : entries_) {
        if (entry.DeviceName.empty()) {
            entry.DeviceName = std::string(name);
            entry.Volume = volume;
            return;
        }
    }
}

std::array<MICROPHONE_INFO, kMicrophoneInfoEntries> MicrophoneInfoTable::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void CaptureDeviceList::Set(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    names_ = std::move(names);
}

std::vector<std::string> CaptureDeviceList::Get() const {
    std::lock_guard lock(mutex_);
    return names_;
}

std::int32_t CaptureDeviceList::FindCaptureDeviceIndex(std::string_view name) const {
    if (name.empty()) return -1;
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) return static_cast<std::int32_t>(i);
    }
    return -1;
}

}  // namespace orvanta
