// What the sound-card capture and the seats need of the operator's sound-input settings.
// The console implements it from its microphone entries and its list of capture devices
// (stored in "history.ini"); the capture reads it on the audio thread.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta {

class SoundInputSettings {
public:
    virtual ~SoundInputSettings() = default;
    // 0..20 (10 = unchanged) for the first microphone entry whose device name contains
    // `deviceName`; 10 when the name is empty or no entry matches.
    virtual std::int32_t GetMicrophoneVolume(const std::string& deviceName) = 0;
    // Position of the name among the capture devices; -1 when empty or absent.
    virtual std::int32_t FindCaptureDeviceIndex(const std::string& deviceName) = 0;
};

}  // namespace orvanta
