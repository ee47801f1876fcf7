/*
 * Maps one ini file to a settings record and back. Loading parses the file once and fills the
 * record in two stages: values that have defaults even without a file come first, then the rest
 * once the file is known to exist. Each writer changes only its own keys, and those that store
 * several related keys do so inside one Update call. Section names, key names and the numbering
 * helpers are shared by both directions, so a value is read from where it was written. For the
 * time-server settings, a shared record is filled as well.
 */
#include "orvanta/store/history_settings.h"

#include <cstdio>

#include "orvanta/store/microphone_settings.h"

namespace orvanta {
namespace {

// These names are the file's format: renaming one makes values already stored under it read as
// missing.
constexpr std::string_view kSystem = "SYSTEM";
constexpr std::string_view kLogin = "LOGIN";
constexpr std::string_view kDevice = "DEVICE";
constexpr std::string_view kMicrophoneVolume = "MicrophoneVolume";
constexpr std::string_view kToolbar = "Toolbar";
constexpr std::string_view kEarthquake = "EARTHQUAKE";
constexpr std::string_view kSntp = "SNTP";
// Paired by index with kDayFields below, so both arrays must keep the same order; the load and
// save loops rely on it.
constexpr const char* kDayKeys[7] = {"Day1", "Day2", "Day3", "Day4", "Day5", "Day6", "Day7"};
// Day1 (Sunday) to Day7 (Saturday), in key order.
constexpr bool EARTHQUAKE_WARNING::*kDayFields[7] = {&EARTHQUAKE_WARNING::Day1, &EARTHQUAKE_WARNING::Day2,
                                                     &EARTHQUAKE_WARNING::Day3, &EARTHQUAKE_WARNING::Day4,
                                                     &EARTHQUAKE_WARNING::Day5, &EARTHQUAKE_WARNING::Day6,
                                                     &EARTHQUAKE_WARNING::Day7};

// Slots are numbered from 1 in the file, while the arrays in the record start at 0.
std::string QuickSlotSection(int slot) { return "ShortBroadcasting" + std::to_string(slot); }

std::string ToolbarKey(int button) { return "Button" + std::to_string(button); }

// The stored list position (0 for the first group, -1 none) as a group id; a negative
// position is no group.
std::string GroupIdFromPosition(std::int32_t position) {
    // Covers the stored -1 as well as any other negative number.
    if (position < 0) return {};
    char text[16];
    // Position 2 gives "03". Widening before the addition keeps the largest 32-bit position from
    // overflowing: 2147483647 becomes 2147483648, whose ten digits fit the buffer.
    std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(position) + 1);
    return text;
}

// The inverse of GroupIdFromPosition: "03" gives 2. Text that is no number, or a number below 1,
// gives -1, so "00" counts as no group.
std::int32_t PositionFromGroupId(const std::string& groupId) {
    const auto number = platform::ParseInt32(groupId);
    return number && *number >= 1 ? *number - 1 : -1;
}

DIRECT_BROADCAST_SETTINGS ReadDirectBroadcast(const platform::IniDocument& ini, DirectBroadcastPage page) {
    const std::string_view section = DirectBroadcastSection(page);
    // The fresh record supplies each fallback, so the defaults live only in the struct: a missing
    // Volume reads as 35.
    DIRECT_BROADCAST_SETTINGS s;
    s.PromptMusic = ini.ReadString(section, "PromptMusic", s.PromptMusic);
    s.EndMusic = ini.ReadString(section, "EndMusic", s.EndMusic);
    s.DefaultVolume = ini.ReadBool(section, "DefaultVolume", s.DefaultVolume);
    s.Volume = ini.ReadInteger(section, "Volume", s.Volume);
    s.PromptBeepTone = ini.ReadBool(section, "PromptBeepTone", s.PromptBeepTone);
    return s;
}

}  // namespace

std::string_view DirectBroadcastSection(DirectBroadcastPage page) {
    // The spelling is what the file holds and must stay; both loading and saving take the section
    // from here.
    return page == DirectBroadcastPage::Group ? "DircetBroadcast" : "DircetBroadcastDevice";
}

platform::IniFile HistoryFile(const std::string& programFolder) {
    // Plain joining with no separator added, so the folder must bring its own trailing slash.
    return platform::IniFile(programFolder + std::string(kHistoryFileName));
}

std::string DefaultQuickSlotName(int slot, std::int32_t languageIndex) {
    // Slot 3 is "快播3" for index 1 and "ShortBroadcasting3" for any other index.
    return (languageIndex == 1 ? "快播" : "ShortBroadcasting") + std::to_string(slot);
}

HistorySettings LoadHistorySettings(const platform::IniFile& file, const std::string& programFolder,
                                    std::int32_t languageIndex) {
    HistorySettings s;
    s.FileExists = file.Exists();
    // Set before the early return below, so the record has a time server even without a file.
    s.Sntp.Server1 = std::string(kDefaultTimeServer);
    // Without a file an empty document stands in, and the reads before the early return then yield
    // their defaults.
    const platform::IniDocument ini = s.FileExists ? file.Read() : platform::IniDocument{};
    for (int n = 1; n <= kQuickSlotCount; ++n) {
        // The default depends on the language passed in, not on the Language value read further
        // down.
        s.QuickSlotNames[n - 1] = ini.ReadString(QuickSlotSection(n), "NAME", DefaultQuickSlotName(n, languageIndex));
    }
    s.DirectBroadcast = ReadDirectBroadcast(ini, DirectBroadcastPage::Group);
    s.DirectBroadcastDevice = ReadDirectBroadcast(ini, DirectBroadcastPage::Station);
    // What follows has different fallbacks from the struct: a file lacking the day keys turns
    // every day on, while no file leaves them all off. Moving a read across this line changes what
    // a first start sees.
    if (!s.FileExists) return s;

    s.Language = ini.ReadInteger(kSystem, "Language", 0);
    s.Log = ini.ReadBool(kSystem, "Log", false);
    s.LoginUserId = ini.ReadString(kLogin, "USERID", "");
    s.LoginCertificate = ini.ReadString(kLogin, "Certificate", "");
    s.AutoLogin = ini.ReadBool(kLogin, "AutoLogin", false);
    s.DefaultMicrophoneSource = ini.ReadString(kDevice, "DefaultMircophoneSource", "");
    for (const auto& [device, value] : ini.ReadSectionValues(kMicrophoneVolume)) {
        // An unreadable value keeps its device in the list with the default volume instead of
        // dropping the line.
        s.MicrophoneVolumes.emplace_back(device, platform::ParseInt32(value).value_or(kDefaultMicrophoneVolume));
    }
    for (int n = 1; n <= kQuickSlotCount; ++n) {
        // A missing type reads as -1, no target, whereas the struct's own 0 would mean stations.
        s.QuickSlots[n - 1].TargetType = ini.ReadInteger(QuickSlotSection(n), "TARGETTYPE", -1);
        s.QuickSlots[n - 1].Target = ini.ReadString(QuickSlotSection(n), "TARGET", "");
    }
    // A button is shown unless the file says otherwise, so a missing key does not hide it.
    for (int b = 1; b <= kToolbarButtonCount; ++b) s.ToolbarButtons[b - 1] = ini.ReadBool(kToolbar, ToolbarKey(b), true);

    EARTHQUAKE_WARNING& e = s.Earthquake;
    e.Path = ini.ReadString(kEarthquake, "Path", kDefaultEarthquakeFolder);
    e.AlarmFile = ini.ReadString(kEarthquake, "AlarmFile", programFolder + "Music/Earthquake warning.wav");
    e.Active = ini.ReadBool(kEarthquake, "Active", false);
    // A missing key passes through as -1 and ends as an empty id.
    e.GroupID = GroupIdFromPosition(ini.ReadInteger(kEarthquake, "GroupID", -1));
    // The member pointer picks the day's field: d = 0 reads Day1 into e.Day1.
    for (int d = 0; d < 7; ++d) e.*kDayFields[d] = ini.ReadBool(kEarthquake, kDayKeys[d], true);
    e.OnTime = ini.ReadString(kEarthquake, "OnTime", "00:00:00");
    // With the OnTime default this spans 00:00:00 to 23:59:59, the whole day.
    e.OffTime = ini.ReadString(kEarthquake, "OffTime", "23:59:59");

    s.Sntp.Server1 = ini.ReadString(kSntp, "Server1", kDefaultTimeServer);
    s.Sntp.Server2 = ini.ReadString(kSntp, "Server2", "");
    s.Sntp.Active = ini.ReadBool(kSntp, "Active", true);
    // On by default here; a stored false is what switches it off.
    s.Sntp.Sync = ini.ReadInteger(kSntp, "Sync", 24);
    return s;
}

bool WriteLanguageSetting(platform::IniFile& file, std::int32_t language) {
    return file.WriteInteger(kSystem, "Language", language);
}

bool WriteLogSetting(platform::IniFile& file, bool log) { return file.WriteBool(kSystem, "Log", log); }

bool WriteLoginUserId(platform::IniFile& file, std::string_view userId) {
    return file.WriteString(kLogin, "USERID", userId);
}

bool WriteLoginCertificate(platform::IniFile& file, std::string_view certificate) {
    return file.WriteString(kLogin, "Certificate", certificate);
}

bool WriteAutoLogin(platform::IniFile& file, bool enabled, std::string_view certificate) {
    // One update covers both keys, so the flag and the certificate that goes with it change
    // together. Switching off ignores the certificate passed in.
    return file.Update([&](platform::IniDocument& ini) {
        return ini.WriteBool(kLogin, "AutoLogin", enabled) &&
               ini.WriteString(kLogin, "Certificate", enabled ? certificate : std::string_view());
    });
}

bool WriteDefaultMicrophoneSource(platform::IniFile& file, std::string_view deviceName) {
    return file.WriteString(kDevice, "DefaultMircophoneSource", deviceName);
}

bool WriteMicrophoneVolume(platform::IniFile& file, std::string_view deviceName, std::int32_t volume) {
    // The device name itself is the key, so each device has its own line, which loading turns into
    // one entry of MicrophoneVolumes.
    return file.WriteInteger(kMicrophoneVolume, deviceName, volume);
}

bool WriteQuickSlotName(platform::IniFile& file, int slot, std::string_view name) {
    // `slot` counts from 1, as in loading; the number goes into the section name without a range
    // check, so callers keep it within 1 to kQuickSlotCount.
    return file.WriteString(QuickSlotSection(slot), "NAME", name);
}

bool WriteQuickSlotTarget(platform::IniFile& file, int slot, const SHORT_DATA& data) {
    const std::string section = QuickSlotSection(slot);
    // Type and target are stored together because the ids in Target mean stations or groups
    // depending on TargetType.
    return file.Update([&](platform::IniDocument& ini) {
        return ini.WriteInteger(section, "TARGETTYPE", data.TargetType) &&
               ini.WriteString(section, "TARGET", data.Target);
    });
}

bool ClearQuickSlotTarget(platform::IniFile& file, int slot) {
    const std::string section = QuickSlotSection(slot);
    return file.Update([&](platform::IniDocument& ini) {
        // With both keys gone, the next load gives type -1 and an empty target. The slot's name is
        // untouched.
        ini.DeleteKey(section, "TARGETTYPE");
        ini.DeleteKey(section, "TARGET");
        // The outcome of the deletions is not consulted, so clearing a slot that has no target
        // also goes through.
        return true;
    });
}

bool WriteDirectBroadcastSettings(platform::IniFile& file, DirectBroadcastPage page,
                                  const DIRECT_BROADCAST_SETTINGS& settings) {
    const std::string_view section = DirectBroadcastSection(page);
    return file.Update([&](platform::IniDocument& ini) {
        // The chain stops at the first write that gives false, and that false is what the update
        // receives.
        return ini.WriteString(section, "PromptMusic", settings.PromptMusic) &&
               ini.WriteString(section, "EndMusic", settings.EndMusic) &&
               ini.WriteBool(section, "DefaultVolume", settings.DefaultVolume) &&
               ini.WriteInteger(section, "Volume", settings.Volume) &&
               ini.WriteBool(section, "PromptBeepTone", settings.PromptBeepTone);
    });
}

bool WriteToolbarButton(platform::IniFile& file, int button, bool shown) {
    // `button` counts from 1, matching the index b that loading uses for ToolbarButtons[b - 1].
    return file.WriteBool(kToolbar, ToolbarKey(button), shown);
}

bool WriteEarthquakeSettings(platform::IniFile& file, const EARTHQUAKE_WARNING& warning) {
    return file.Update([&](platform::IniDocument& ini) {
        // Presence is left out on purpose of the format: it describes the folder at start-up and
        // is found anew each time.
        bool ok = ini.WriteString(kEarthquake, "Path", warning.Path) &&
                  ini.WriteString(kEarthquake, "AlarmFile", warning.AlarmFile) &&
                  ini.WriteBool(kEarthquake, "Active", warning.Active) &&
                  ini.WriteInteger(kEarthquake, "GroupID", PositionFromGroupId(warning.GroupID));
        // Testing `ok` in the condition ends the loop at the first failed day, and the two times
        // are then not attempted.
        for (int d = 0; d < 7 && ok; ++d) ok = ini.WriteBool(kEarthquake, kDayKeys[d], warning.*kDayFields[d]);
        return ok && ini.WriteString(kEarthquake, "OnTime", warning.OnTime) &&
               ini.WriteString(kEarthquake, "OffTime", warning.OffTime);
    });
}

void LoadSntpSettings(const HistorySettings& settings, SharedSntpSettings& shared) {
    // Set takes the interval before the active flag, the reverse of the order in which the keys
    // are read and written, so take care when changing the arguments.
    shared.Set(settings.Sntp.Server1, settings.Sntp.Server2, settings.Sntp.Sync, settings.Sntp.Active);
}

bool SaveSntpSettings(platform::IniFile& file, SharedSntpSettings& shared, const SNTP_SETTINGS& settings) {
    const bool written = file.Update([&](platform::IniDocument& ini) {
        return ini.WriteString(kSntp, "Server1", settings.Server1) && ini.WriteString(kSntp, "Server2", settings.Server2) &&
               ini.WriteBool(kSntp, "Active", settings.Active) && ini.WriteInteger(kSntp, "Sync", settings.Sync);
    });
    // Runs whether or not the file was written: the new values take effect in the running program,
    // and the return value speaks only of the file.
    shared.Set(settings.Server1, settings.Server2, settings.Sync, settings.Active);
    return written;
}

}  // namespace orvanta
