// Sound-input bookkeeping: the per-device input volumes of [MicrophoneVolume] and the
// list of the PC's capture devices. Both are changed on the window thread and read by
// the sound-card reader and the seats on their own threads, so every access takes the
// object's lock and readers get whole values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta {

struct MICROPHONE_INFO {
    std::string DeviceName;  // empty: a free entry
    std::int32_t Volume = 0;  // 0 to 20; 10 leaves the input unchanged
};

inline constexpr std::size_t kMicrophoneInfoEntries = 10;
inline constexpr std::int32_t kDefaultMicrophoneVolume = 10;

// The main window's MicrophoneInfo: exactly ten entries.
class MicrophoneInfoTable {
public:
    // Start-up: entry i takes the i-th [MicrophoneVolume] line in file order; lines after
    // the tenth are left out.
    void Load(const std::vector<std::pair<std::string, std::int32_t>>& lines);

    // The volume of the first entry whose device name contains `name`; 10 when the name is
    // empty or no entry does (the reader's device query may give a shortened name).
    std::int32_t GetMicrophoneVolume(std::string_view name) const;
    // Updates the first entry whose device name contains `name`, or takes the first free
    // entry; with all ten taken nothing is kept (the ini file keeps the key all the same).
    void SetMicrophoneVolume(std::string_view name, std::int32_t volume);

    std::array<MICROPHONE_INFO, kMicrophoneInfoEntries> Entries() const;

private:
    mutable std::mutex mutex_;
    std::array<MICROPHONE_INFO, kMicrophoneInfoEntries> entries_;
};

// The main window's CaptureDeviceList: capture-device names in enumeration order; the
// position is the device index the sound-card reader opens.
class CaptureDeviceList {
public:
    void Set(std::vector<std::string> names);
    std::vector<std::string> Get() const;
    // The first position whose name equals `name` exactly (letter case counts); -1 for an
    // empty or unknown name, for which the reader opens the default device.
    std::int32_t FindCaptureDeviceIndex(std::string_view name) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
};

}  // namespace orvanta
