// "history.ini": every section and key the program keeps there, with its default, read
// in one place into one record and written back by the functions below (one function per
// thing a page or the start-up stores). The earthquake alarm list has its own functions
// in earthquake_settings.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvanta/runtime/sntp.h"
#include "orvanta/store/earthquake_settings.h"
#include "platform/ini_file.h"

namespace orvanta {

inline constexpr std::string_view kHistoryFileName = "history.ini";
inline constexpr int kQuickSlotCount = 12;
inline constexpr int kToolbarButtonCount = 10;
// The primary time server when [SNTP] Server1 is missing.
inline constexpr std::string_view kDefaultTimeServer = "pool.ntp.org";
// The alarm folder when [EARTHQUAKE] Path is missing.
inline constexpr std::string_view kDefaultEarthquakeFolder = "/CWB/EQ/ALARM";

// "history.ini" in the program folder (which ends with '/').
platform::IniFile HistoryFile(const std::string& programFolder);

// A quick-broadcast slot: TargetType -1 no target, 0 stations, 1 groups; Target the ids
// joined by ','.
struct SHORT_DATA {
    std::int32_t TargetType = 0;
    std::string Target;
};

// The options of a live-broadcast page ([DircetBroadcast] for the group page,
// [DircetBroadcastDevice] for the station page).
struct DIRECT_BROADCAST_SETTINGS {
    std::string PromptMusic;
    std::string EndMusic;
    bool DefaultVolume = true;
    std::int32_t Volume = 35;
    bool PromptBeepTone = true;
};

enum class DirectBroadcastPage { Group, Station };
// The page's section; its keys are PromptMusic, EndMusic, DefaultVolume, Volume and
// PromptBeepTone, each written alone when its control changes.
std::string_view DirectBroadcastSection(DirectBroadcastPage page);

struct HistorySettings {
    bool FileExists = false;
    // [SYSTEM]
    std::int32_t Language = 0;  // 0 automatic, 1 Traditional Chinese, 2 English
    bool Log = false;
    // [LOGIN]
    std::string LoginUserId;
    std::string LoginCertificate;  // protected form, or the older Base64 form
    bool AutoLogin = false;
    // [DEVICE] DefaultMircophoneSource
    std::string DefaultMicrophoneSource;
    // [MicrophoneVolume]: every line in file order (a value that is not a whole number
    // reads as 10); the table in memory keeps the first ten.
    std::vector<std::pair<std::string, std::int32_t>> MicrophoneVolumes;
    // [ShortBroadcasting1] to [ShortBroadcasting12]
    std::array<std::string, kQuickSlotCount> QuickSlotNames;
    std::array<SHORT_DATA, kQuickSlotCount> QuickSlots;
    DIRECT_BROADCAST_SETTINGS DirectBroadcast;        // [DircetBroadcast]
    DIRECT_BROADCAST_SETTINGS DirectBroadcastDevice;  // [DircetBroadcastDevice]
    // [Toolbar] Button1 to Button10
    std::array<bool, kToolbarButtonCount> ToolbarButtons{true, true, true, true, true, true, true, true, true, true};
    // [EARTHQUAKE]; Presence is not stored
    EARTHQUAKE_WARNING Earthquake;
    // [SNTP]; LastSync is not stored
    SNTP_SETTINGS Sntp;
};

// The default name of quick slot n (1 to 12) in the interface language.
std::string DefaultQuickSlotName(int slot, std::int32_t languageIndex);

// Reads the whole file once. A missing key (and a whole number that is not one) reads as
// its default. Without the file the record holds what the start-up keeps then: quick
// slots of type 0 without targets, no microphone volumes, the earthquake warning empty
// and off, the SNTP defaults.
HistorySettings LoadHistorySettings(const platform::IniFile& file, const std::string& programFolder,
                                    std::int32_t languageIndex);

bool WriteLanguageSetting(platform::IniFile& file, std::int32_t language);
bool WriteLogSetting(platform::IniFile& file, bool log);
bool WriteLoginUserId(platform::IniFile& file, std::string_view userId);
bool WriteLoginCertificate(platform::IniFile& file, std::string_view certificate);
// The Auto Login command: AutoLogin and Certificate together ("" when switched off).
bool WriteAutoLogin(platform::IniFile& file, bool enabled, std::string_view certificate);
bool WriteDefaultMicrophoneSource(platform::IniFile& file, std::string_view deviceName);
bool WriteMicrophoneVolume(platform::IniFile& file, std::string_view deviceName, std::int32_t volume);
bool WriteQuickSlotName(platform::IniFile& file, int slot, std::string_view name);
bool WriteQuickSlotTarget(platform::IniFile& file, int slot, const SHORT_DATA& data);
// Removes TARGETTYPE and TARGET of the slot (NAME stays).
bool ClearQuickSlotTarget(platform::IniFile& file, int slot);
bool WriteDirectBroadcastSettings(platform::IniFile& file, DirectBroadcastPage page,
                                  const DIRECT_BROADCAST_SETTINGS& settings);
bool WriteToolbarButton(platform::IniFile& file, int button, bool shown);
// The whole [EARTHQUAKE] section; GroupID is stored as the group's list position
// ("03" as 2, none as -1).
bool WriteEarthquakeSettings(platform::IniFile& file, const EARTHQUAKE_WARNING& warning);
// Start-up: the [SNTP] values of the loaded record into the record the
// time-synchronisation thread reads.
void LoadSntpSettings(const HistorySettings& settings, SharedSntpSettings& shared);
// The time-server page's Save: writes [SNTP] and then puts the values into the record
// the time-synchronisation thread reads (LastSync stays).
bool SaveSntpSettings(platform::IniFile& file, SharedSntpSettings& shared, const SNTP_SETTINGS& settings);

}  // namespace orvanta
