/*
 * Turns ini text into the engine's settings and back, and supplies the paths, window geometry and
 * external commands that go with them. The numbers in kSettingsTable go through setting_read on
 * load and WriteBounded on save, so a value outside its range becomes the default in both
 * directions. Delays are held in memory as steps of 200 and in the file as the full number.
 * program_paths comes first, since program_folders_init and the language functions take their
 * locations from its result. run_process_wait is separate from the settings: it runs one command
 * to its end and reports to the console.
 */
#include "sonvira/engine/tables/settings.h"

#include <sys/resource.h>

#include "platform/files.h"
#include "platform/process.h"
#include "sonvira/engine/base/text.h"
#include "sonvira/engine/base/utility.h"

namespace sonvira {

// Section, key, minimum, maximum, default. Entry uses a SettingIndex as the position here, so the
// rows must stay in the order of that enumeration; a row moved alone would make settings read each
// other's keys. Each default has to lie inside its own range, because it is used without a further
// check.
const std::array<SettingEntry, 13> kSettingsTable = {{
    {"RTP", "MaxDelay", 1000, 20000, 3000},
    {"RTP", "BiasDelay", 0, 10000, 0},
    {"WinUI", "MinBtn", 0, 2, 0},
    {"WinUI", "bClickListOnce", 0, 1, 0},
    {"WinUI", "nClickPlaylist", 0, 2, 0},
    {"VolumeCtrl", "bNomalizeEnable", 0, 1, 1},
    {"VolumeCtrl", "vNomalizeDB", -60, 20, -1},
    {"VolumeCtrl", "vRangeMinDB", -60, 0, -25},
    {"VolumeCtrl", "vRangeMaxDB", 0, 60, 25},
    {"bMSVenable", "bMSVenable", 0, 1, 0},
    {"vMSVolume", "vMSVolume", 0, 100, 20},
    {"SIP", "Port", 1024, 65534, 6060},
    {"RTP", "Port", 1024, 65534, 20000},
}};

// The position is the mode number and the text is what the file holds. The MinBtn row's range of 0
// to 2 indexes this array, so the two must grow together; a renamed entry makes files with the old
// name load as the default.
const std::array<const char*, 3> kMinButtonNames = {"TrayOnly", "TaskOnly", "TrayTask"};

namespace {

const SettingEntry& Entry(SettingIndex index) { return kSettingsTable[static_cast<std::size_t>(index)]; }

// An out-of-range value is replaced by the default, not by the nearest bound: a SIP port of 80 is
// stored as 6060, not 1024.
void WriteBounded(platform::IniDocument& file, SettingIndex index, int value) {
    const SettingEntry& entry = Entry(index);
    const int stored = value >= entry.Minimum && value <= entry.Maximum ? value : entry.Default;
    file.WriteInteger(entry.Section, entry.Key, stored);
}

// The match is exact, including case. A missing key reads as the first name and gives 0; an
// unknown name gives the row's default.
int ReadMinButton(const platform::IniDocument& file) {
    const SettingEntry& entry = Entry(kMinBtn);
    const std::string name = file.ReadString(entry.Section, entry.Key, kMinButtonNames[0]).substr(0, 63);
    for (int v = entry.Minimum; v <= entry.Maximum; ++v) {
        if (name == kMinButtonNames[static_cast<std::size_t>(v)]) return v;
    }
    return entry.Default;
}

// Quotes arguments that hold a space or tab, for display only. The process is started from the
// vector itself, so this text never decides how arguments are split.
std::string CommandText(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& arg : argv) {
        if (!text.empty()) text += ' ';
        text += arg.find_first_of(" \t") == std::string::npos ? arg : "\"" + arg + "\"";
    }
    return text;
}

}  // namespace

// Paths are joined as plain text, so every folder must end in a slash, and MusicFolder and
// LogFolder must be set before the folders built from them. A program folder /opt/x with the name
// engine gives /opt/x/engine.ini.
ProgramPaths program_paths(const std::string& programFolder, const std::string& executableName) {
    ProgramPaths p;
    p.ProgramFolder = platform::WithTrailingSlash(programFolder);
    p.SettingsFile = p.ProgramFolder + executableName + ".ini";
    p.WindowFile = p.ProgramFolder + "cfg_winsize.ini";
    p.LanguageFolder = p.ProgramFolder + "lang/";
    p.MusicFolder = p.ProgramFolder + "music/";
    p.TempFolder = p.MusicFolder + "temp/";
    p.LogFolder = p.ProgramFolder + "log/";
    p.SipLogFolder = p.LogFolder + "sip/";
    p.WavFolder = p.LogFolder + "wav/";
    p.TxtFolder = p.LogFolder + "txt/";
    p.RtpLogFolder = p.LogFolder + "rtp/";
    p.DeviceFile = p.ProgramFolder + "cfg_device.ini";
    p.GroupFile = p.ProgramFolder + "cfg_group.ini";
    p.PlaylistFile = p.ProgramFolder + "cfg_playlist.ini";
    p.QuickListFile = p.ProgramFolder + "cfg_quicklist.ini";
    p.RegistrationFile = p.ProgramFolder + "registrations.ini";
    return p;
}

void program_folders_init(const ProgramPaths& paths) {
    for (const std::string* folder : {&paths.LanguageFolder, &paths.MusicFolder, &paths.TempFolder, &paths.LogFolder,
                                      &paths.SipLogFolder, &paths.WavFolder, &paths.TxtFolder, &paths.RtpLogFolder}) {
        platform::ForceDirectories(*folder);
    }
}

// Any stored number other than 1 selects index 0. The name is also the base name of the language
// file, so changing its spelling changes which file is looked for.
LanguageChoice language_load(const ProgramPaths& paths) {
    LanguageChoice choice;
    const platform::IniFile settings(paths.SettingsFile);
    choice.Index = settings.ReadInteger("WinUI", "Language", 0) == 1 ? 1 : 0;
    choice.Name = choice.Index == 1 ? "Chinese" : "Englist";
    choice.File = paths.LanguageFolder + choice.Name + ".ini";
    return choice;
}

void language_save(const ProgramPaths& paths, const LanguageChoice& choice) {
    platform::IniFile(paths.SettingsFile).WriteInteger("WinUI", "Language", choice.Index);
}

int setting_read(const platform::IniDocument& file, SettingIndex index) {
    const SettingEntry& entry = Entry(index);
    const int value = file.ReadInteger(entry.Section, entry.Key, entry.Default);
    return value >= entry.Minimum && value <= entry.Maximum ? value : entry.Default;
}

// The ranges end at 65534, so the casts to 16 bits lose nothing.
void settings_load_ports(const platform::IniDocument& file, SpeakerHeader& header) {
    header.SipPort = static_cast<std::uint16_t>(setting_read(file, kSipPort));
    header.RtpPort = static_cast<std::uint16_t>(setting_read(file, kRtpPort));
}

void settings_load_main(const platform::IniDocument& file, ListSettings& lists, WindowSettings& window) {
    // Whole-number division drops the remainder: 3000 and 3199 both give 15 steps, and a later
    // save writes 3000 for either.
    lists.BiasDelaySteps = setting_read(file, kBiasDelay) / 200;
    lists.MaxDelaySteps = setting_read(file, kMaxDelay) / 200;
    window.MinButton = ReadMinButton(file);
    lists.ClickListOnce = setting_read(file, kClickListOnce) != 0;
    lists.ClickPlaylist = setting_read(file, kClickPlaylist);
    lists.NormalizeEnable = setting_read(file, kNormalizeEnable) != 0;
    lists.NormalizeDb = setting_read(file, kNormalizeDb);
    lists.RangeMinDb = setting_read(file, kRangeMinDb);
    lists.RangeMaxDb = setting_read(file, kRangeMaxDb);
    lists.SubMixEnable = setting_read(file, kSubMixEnable) != 0;
    lists.SubVolume = setting_read(file, kSubVolume);
}

void settings_save(platform::IniFile& file, const ListSettings& lists, const WindowSettings& window) {
    file.Update([&](platform::IniDocument& doc) {
        WriteBounded(doc, kBiasDelay, lists.BiasDelaySteps * 200);
        // The range is checked after multiplying: 100 steps give 20000 and are kept, 101 give
        // 20200 and the default 3000 is stored.
        WriteBounded(doc, kMaxDelay, lists.MaxDelaySteps * 200);
        const SettingEntry& minBtn = Entry(kMinBtn);
        // The mode is stored as a name, so it cannot go through WriteBounded; it must be brought
        // into range before it indexes the names.
        const int mode = window.MinButton >= minBtn.Minimum && window.MinButton <= minBtn.Maximum ? window.MinButton
                                                                                                    : minBtn.Default;
        doc.WriteString(minBtn.Section, minBtn.Key, kMinButtonNames[static_cast<std::size_t>(mode)]);
        WriteBounded(doc, kClickListOnce, lists.ClickListOnce ? 1 : 0);
        WriteBounded(doc, kClickPlaylist, lists.ClickPlaylist);
        WriteBounded(doc, kNormalizeEnable, lists.NormalizeEnable ? 1 : 0);
        WriteBounded(doc, kNormalizeDb, lists.NormalizeDb);
        WriteBounded(doc, kRangeMinDb, lists.RangeMinDb);
        WriteBounded(doc, kRangeMaxDb, lists.RangeMaxDb);
        WriteBounded(doc, kSubMixEnable, lists.SubMixEnable ? 1 : 0);
        WriteBounded(doc, kSubVolume, lists.SubVolume);
        return true;
    });
}

void settings_save_ports(platform::IniFile& file, const SpeakerHeader& header) {
    file.Update([&](platform::IniDocument& doc) {
        WriteBounded(doc, kSipPort, header.SipPort);
        WriteBounded(doc, kRtpPort, header.RtpPort);
        return true;
    });
}

std::string ini_get_string(platform::IniFile& file, std::string_view section, std::string_view key,
                           std::string_view defaultValue, std::size_t maxChars) {
    std::string result;
    file.Update([&](platform::IniDocument& doc) {
        bool added = false;
        result = ini_get_string(doc, section, key, defaultValue, maxChars, added);
        return added;
    });
    return result;
}

// Writes the default when the value is unset, so the key appears in the file for editing. Only a
// found value is cut to maxChars; the default comes back whole. The flag is set but never cleared,
// so one flag can collect the result of several calls.
std::string ini_get_string(platform::IniDocument& doc, std::string_view section, std::string_view key,
                           std::string_view defaultValue, std::size_t maxChars, bool& added) {
    const std::optional<std::string> value = doc.Find(section, key);
    // A missing key is passed as null and must count as unset, since the return below dereferences
    // the value.
    if (ini_value_unset(value ? &*value : nullptr)) {
        if (doc.WriteString(section, key, defaultValue)) added = true;
        return std::string(defaultValue);
    }
    return value->substr(0, maxChars);
}

// defaultValue is the text put into the file, fallback the number the result starts from; they
// should express the same number.
int ini_get_int(platform::IniDocument& doc, std::string_view section, std::string_view key,
                std::string_view defaultValue, int fallback, bool& added) {
    int value = fallback;
    parse_int(value, ini_get_string(doc, section, key, defaultValue, 15, added));
    return value;
}

int new_speakers_per_address_setting(platform::IniFile& settings) {
    int value = kNewSpeakersPerAddressDefault;
    settings.Update([&](platform::IniDocument& doc) {
        bool added = false;
        value = ini_get_int(doc, "SIP", "NewSpeakersPerAddress", std::to_string(kNewSpeakersPerAddressDefault),
                            kNewSpeakersPerAddressDefault, added);
        return added;
    });
    // An out-of-range number is replaced only in the result; the file keeps what was entered.
    return value >= 1 && value <= kSpeakerCount ? value : kNewSpeakersPerAddressDefault;
}

// Writes back what it read, so a missing key exists afterwards and a longer value stays cut to 259
// characters.
std::string browser_setting_get(platform::IniFile& file, std::string_view key) {
    const std::string value = file.ReadString("Browser", key, "").substr(0, 259);
    file.WriteString("Browser", key, value);
    return value;
}

std::string sox_path_load(const platform::IniDocument& file) {
    return file.ReadString("SoxPath", "ExeFile", "/usr/bin/sox").substr(0, 32766);
}

std::optional<WindowGeometry> window_pos_load(platform::IniFile& windowFile, const WindowGeometry& current) {
    const platform::IniDocument file = windowFile.Read();
    WindowGeometry saved;
    saved.Left = file.ReadInteger("Window", "Xpos", 100);
    saved.Top = file.ReadInteger("Window", "Ypos", 100);
    saved.Width = file.ReadInteger("Window", "Width", 480);
    saved.Height = file.ReadInteger("Window", "Height", 360);
    // Missing keys read as 100, 100, 480 and 360, which pass, so an empty file yields that
    // geometry. If one value fails, the whole set is dropped, the current geometry is offered for
    // saving and the caller gets nothing to apply.
    if (saved.Left >= 1 && saved.Top >= 1 && saved.Width >= 120 && saved.Height >= 90) return saved;
    window_pos_save(windowFile, current);
    return std::nullopt;
}

void window_pos_save(platform::IniFile& windowFile, const WindowGeometry& geometry) {
    // Checked before Update so that a rejected position does not touch the file; the document
    // overload repeats the test for callers that use it directly.
    if (geometry.Left < 1 || geometry.Top < 1) return;
    windowFile.Update([&](platform::IniDocument& doc) {
        window_pos_save(doc, geometry);
        return true;
    });
}

void window_pos_save(platform::IniDocument& windowFile, const WindowGeometry& geometry) {
    if (geometry.Left < 1 || geometry.Top < 1) return;
    windowFile.WriteInteger("Window", "Xpos", geometry.Left);
    windowFile.WriteInteger("Window", "Ypos", geometry.Top);
    windowFile.WriteInteger("Window", "Width", geometry.Width);
    windowFile.WriteInteger("Window", "Height", geometry.Height);
}

// True only when the process ended within the limit with exit code 0. The command is echoed before
// any check, so the console shows it for failed starts too.
bool run_process_wait(const std::vector<std::string>& argv, EngineView& view, std::int64_t timeLimitMs) {
    view.ConsoleText(CommandText(argv) + "\n");
    if (argv.empty() || argv[0].empty()) {
        view.ConsoleText("None command string, Error!\r\n");
        return false;
    }
    // The priority is set by process id after the start, so the nice value 5 applies to the child
    // and not to the engine.
    platform::ChildProcess process;
    if (!process.Start(argv, true)) {
        view.ConsoleText("Create Process Error!\r\n");
        return false;
    }
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(process.Pid()), 5);
    if (!process.WaitForExit(timeLimitMs, 20)) {
        // The child is killed before returning, so it does not run on past its limit, and no exit
        // code is reported for it.
        process.Kill();
        view.ConsoleText("Process time limit reached, Error!\r\n");
        return false;
    }
    view.ConsoleText("nexit_code=" + std::to_string(process.ExitCode()) + "\r\n");
    return process.ExitCode() == 0;
}

// With --i, sox only reports the file's header, so exit code 0 means it could read the format. The
// path is its own argument and may contain spaces.
bool sox_probe(const std::string& soxPath, const std::string& file, EngineView& view) {
    return run_process_wait({soxPath, "--i", file}, view);
}

}  // namespace sonvira
