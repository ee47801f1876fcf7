// The earthquake-warning settings record, the alarm folder check of the start-up and
// the record of handled alarm files ([EARTHQUAKE_LIST] of "history.ini").
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"

namespace orvanta {

struct EARTHQUAKE_WARNING {
    std::string Path;       // folder the receiver drops its *.xml alarm files into
    bool Presence = false;  // the folder existed at start-up
    std::string AlarmFile;  // the sound broadcast as the warning
    std::string GroupID;    // "01" to "16"; empty for none
    bool Active = false;
    bool Day1 = false;  // Sunday
    bool Day2 = false;
    bool Day3 = false;
    bool Day4 = false;
    bool Day5 = false;
    bool Day6 = false;
    bool Day7 = false;  // Saturday
    std::string OnTime;   // "hh:nn:ss"
    std::string OffTime;  // "hh:nn:ss"
};

// EARTHQUAKE_WARNING shared by the window thread (start-up, the settings page) and the
// schedule runner, which reads it every pass: readers get a whole copy under the lock.
class SharedEarthquakeWarning {
public:
    EARTHQUAKE_WARNING Get() const;
    // Replaces every field but Presence, which only the start-up check sets.
    void Set(const EARTHQUAKE_WARNING& value);
    void SetPresence(bool presence);

private:
    mutable std::mutex mutex_;
    EARTHQUAKE_WARNING value_;
};

inline constexpr std::string_view kEarthquakeListSection = "EARTHQUAKE_LIST";

// The alarm files of a folder: names (without folder) of the files ending in ".xml" in
// any letter case, sorted by name (the folder is read once, a file's kind taken from the
// listing where it tells). None when the folder cannot be read to its end: an
// empty list would read as every handled file gone.
std::optional<std::vector<std::string>> ListEarthquakeAlarmFiles(const std::string& folder);

// The key under which an alarm file name is recorded. Names that an ini line could hold
// stay as they are (so files written before keep matching); '%', '=', '[', ']', ';',
// control characters and blanks at either end are written as %XX.
std::string EarthquakeAlarmKey(std::string_view fileName);

// The keys recorded as handled: those whose value reads as a whole number other than 0.
// Keys are compared exactly: file names that differ in letter case are different files.
std::set<std::string> ReadHandledAlarmKeys(const platform::IniDocument& history);
// Whether the name is recorded as handled.
bool IsEarthquakeAlarmHandled(const platform::IniDocument& history, std::string_view fileName);
// Writes [EARTHQUAKE_LIST] as exactly these keys (value 1), in one update of the file.
bool WriteHandledAlarmKeys(platform::IniFile& history, const std::set<std::string>& keys);
// Records the names as handled (value 1) beside those already recorded, in one update.
bool MarkEarthquakeAlarmsHandled(platform::IniFile& history, const std::vector<std::string>& fileNames);

// The start-up check: when the folder Path exists, Presence becomes true and every alarm
// file already in it is recorded as handled, so only files that arrive later raise a
// warning; otherwise Presence becomes false and nothing is written. Returns Presence.
bool ShowEarthquakeAlarmPresence(SharedEarthquakeWarning& warning, platform::IniFile& history);

// Why the alarm folder is unsafe, or empty: a folder other users can write (or that
// belongs to another user) lets anyone who can create a file there cut every broadcast.
std::string EarthquakeFolderWarning(const std::string& folder);

}  // namespace orvanta
