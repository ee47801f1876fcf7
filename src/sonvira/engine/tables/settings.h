// The program's settings file and its places on disk: the program folder and its
// sub-folders, the 13 bounded settings with their sections, keys, limits and defaults,
// the read-with-write-back rule, the language choice, the sox path, the browser keys,
// the window geometry file, and the runner that starts an outside program and waits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"
#include "sonvira/engine/base/engine_view.h"
#include "sonvira/engine/tables/tables.h"

namespace sonvira {

// Every path ends with '/' where it names a folder.
struct ProgramPaths {
    std::string ProgramFolder;
    std::string SettingsFile;  // the executable's name with ".ini", in the program folder
    std::string WindowFile;    // cfg_winsize.ini
    std::string LanguageFolder;
    std::string MusicFolder;
    std::string TempFolder;  // the converted-song cache
    std::string LogFolder;
    std::string SipLogFolder;
    std::string WavFolder;
    std::string TxtFolder;
    std::string RtpLogFolder;
    std::string DeviceFile;
    std::string GroupFile;
    std::string PlaylistFile;
    std::string QuickListFile;
    std::string RegistrationFile;  // the speakers' registrations over a restart
};

// The places of a program folder (with or without its trailing '/') and the
// executable's file name.
ProgramPaths program_paths(const std::string& programFolder, const std::string& executableName);
// Creates the language, music, temp and log folders with their parents; failures are
// left for the writers to meet.
void program_folders_init(const ProgramPaths& paths);

struct LanguageChoice {
    int Index = 0;                  // 0 English, 1 Chinese
    std::string Name = "Englist";   // the language file's name, spelt so
    std::string File;
};
// [WinUI] Language: 1 Chinese, anything else English.
LanguageChoice language_load(const ProgramPaths& paths);
// Writes [WinUI] Language back (at the end of the program).
void language_save(const ProgramPaths& paths, const LanguageChoice& choice);

struct SettingEntry {
    const char* Section;
    const char* Key;
    int Minimum;
    int Maximum;
    int Default;
};
enum SettingIndex {
    kMaxDelay, kBiasDelay, kMinBtn, kClickListOnce, kClickPlaylist, kNormalizeEnable, kNormalizeDb,
    kRangeMinDb, kRangeMaxDb, kSubMixEnable, kSubVolume, kSipPort, kRtpPort,
};
extern const std::array<SettingEntry, 13> kSettingsTable;
// The names MinBtn is stored by: 0 "TrayOnly", 1 "TaskOnly", 2 "TrayTask".
extern const std::array<const char*, 3> kMinButtonNames;

// The settings the list table does not hold.
struct WindowSettings {
    int MinButton = 0;
};

// A bounded setting: the key's integer when within the entry's limits, else its default.
int setting_read(const platform::IniDocument& file, SettingIndex index);
void settings_load_ports(const platform::IniDocument& file, SpeakerHeader& header);
void settings_load_main(const platform::IniDocument& file, ListSettings& lists, WindowSettings& window);
void settings_save(platform::IniFile& file, const ListSettings& lists, const WindowSettings& window);
void settings_save_ports(platform::IniFile& file, const SpeakerHeader& header);

// Reads [section] key (at most `maxChars` bytes); when the value is missing, empty or
// begins with a blank or control character, `defaultValue` is written into the file and
// returned.
std::string ini_get_string(platform::IniFile& file, std::string_view section, std::string_view key,
                           std::string_view defaultValue, std::size_t maxChars);
// The same on content read once for several settings: the default goes into `doc`, and
// `added` is set when it did, so that the caller writes the file back only then.
std::string ini_get_string(platform::IniDocument& doc, std::string_view section, std::string_view key,
                           std::string_view defaultValue, std::size_t maxChars, bool& added);
// A number setting read as above (at most 15 characters) and parsed with parse_int;
// `fallback` when its text has no digit.
int ini_get_int(platform::IniDocument& doc, std::string_view section, std::string_view key,
                std::string_view defaultValue, int fallback, bool& added);
// [SIP] NewSpeakersPerAddress, read with write-back: how many new speakers the status
// reports from one address may make in 10 minutes; the default unless 1..256.
int new_speakers_per_address_setting(platform::IniFile& settings);
// [Browser] key (at most 259 characters), written back at once.
std::string browser_setting_get(platform::IniFile& file, std::string_view key);
// [SoxPath] ExeFile, default /usr/bin/sox; not written back.
std::string sox_path_load(const platform::IniDocument& file);

struct WindowGeometry {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
};
// The saved geometry when it is usable (left and top at least 1, width 120 and height
// 90 at least); otherwise `current` is saved instead and nothing is returned.
std::optional<WindowGeometry> window_pos_load(platform::IniFile& windowFile, const WindowGeometry& current);
// Saved only when left and top are both at least 1 (a minimised or off-screen window
// never overwrites it).
void window_pos_save(platform::IniFile& windowFile, const WindowGeometry& geometry);
void window_pos_save(platform::IniDocument& windowFile, const WindowGeometry& geometry);

// A time limit for an outside program: long enough for sox to convert a long song.
inline constexpr std::int64_t kProcessTimeLimitMs = 10 * 60 * 1000;

// Starts `argv` (no shell; below-normal priority; its output discarded) and waits for
// it up to `timeLimitMs`; a program still running then is ended. The command and the
// exit code are written to the console. True exactly when it ended with code 0.
bool run_process_wait(const std::vector<std::string>& argv, EngineView& view,
                      std::int64_t timeLimitMs = kProcessTimeLimitMs);
// sox --i on the file: whether sox can read it.
bool sox_probe(const std::string& soxPath, const std::string& file, EngineView& view);

}  // namespace sonvira
