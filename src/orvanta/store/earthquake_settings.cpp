/*
 * Keeps the earthquake settings behind a mutex and tracks which alarm files were already dealt
 * with. A folder listing yields file names, each name is turned into a key that an ini line can
 * hold, and the keys are stored as one section. Lookups and updates go through the same encoding,
 * so a name matches its record only by way of EarthquakeAlarmKey. The start-up check joins the two
 * halves: it sets Presence and records the files it finds.
 */
#include "orvanta/store/earthquake_settings.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace orvanta {
namespace {

// Lowers only A to Z, independent of the locale: "A.XML" ends in ".XML" and matches. A name of
// fewer than four characters cannot match.
bool EndsWithXml(std::string_view name) {
    if (name.size() < 4) return false;
    const std::string_view tail = name.substr(name.size() - 4);
    static constexpr std::string_view kXml = ".xml";
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = (tail[i] >= 'A' && tail[i] <= 'Z') ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
        if (c != kXml[i]) return false;
    }
    return true;
}

}  // namespace

EARTHQUAKE_WARNING SharedEarthquakeWarning::Get() const {
    // The returned copy is made before the guard is released, so no reader sees a half-replaced
    // record.
    std::lock_guard lock(mutex_);
    return value_;
}

void SharedEarthquakeWarning::Set(const EARTHQUAKE_WARNING& value) {
    std::lock_guard lock(mutex_);
    // Saved across the assignment because the incoming record carries its own Presence, which
    // would overwrite the start-up's finding.
    const bool presence = value_.Presence;
    value_ = value;
    value_.Presence = presence;
}

void SharedEarthquakeWarning::SetPresence(bool presence) {
    std::lock_guard lock(mutex_);
    value_.Presence = presence;
}

std::optional<std::vector<std::string>> ListEarthquakeAlarmFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    const std::string prefix = platform::WithTrailingSlash(folder);
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on every pass because the stat below may have set it.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (!EndsWithXml(name)) continue;
        if (entry->d_type == DT_REG) {
            names.push_back(name);
            continue;
        }
        // Some file systems report no type, and a link's type says nothing of its target, so these
        // two go on to stat. A directory named "x.xml" is dropped here.
        if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) continue;
        struct stat st {};
        // stat follows links; a dangling link or a file removed since the listing is left out
        // without failing the whole list.
        if (::stat((prefix + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
    }
    // Read before closedir, which may change errno.
    const bool complete = errno == 0;
    ::closedir(dir);
    if (!complete) return std::nullopt;
    // readdir promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string EarthquakeAlarmKey(std::string_view fileName) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Finds the range [first, last) between the outer blanks. For a name of blanks only, both
    // equal its size, so every character is escaped.
    std::size_t first = 0;
    while (first < fileName.size() && (fileName[first] == ' ' || fileName[first] == '\t')) ++first;
    std::size_t last = fileName.size();
    while (last > first && (fileName[last - 1] == ' ' || fileName[last - 1] == '\t')) --last;

    std::string key;
    key.reserve(fileName.size());
    for (std::size_t i = 0; i < fileName.size(); ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters and the
        // shift below gives an index from 0 to 15.
        const auto c = static_cast<unsigned char>(fileName[i]);
        const bool outerBlank = i < first || i >= last;
        // Escaping '%' itself keeps keys distinct: a file named "%20" becomes "%2520", not the key
        // of a single blank.
        const bool special = c == '%' || c == '=' || c == '[' || c == ']' || c == ';' || c < 0x20 || c == 0x7F;
        if (outerBlank || special) {
            // For example " a=b.xml" becomes "%20a%3Db.xml".
            key += '%';
            key += kHex[c >> 4];
            key += kHex[c & 0x0F];
        } else {
            key += static_cast<char>(c);
        }
    }
    return key;
}

std::set<std::string> ReadHandledAlarmKeys(const platform::IniDocument& history) {
    std::set<std::string> keys;
    for (auto& [key, value] : history.ReadSectionValues(kEarthquakeListSection)) {
        // A value that does not parse counts as 0, so its key is treated as not handled.
        if (platform::ParseInt32(value).value_or(0) != 0) keys.insert(std::move(key));
    }
    return keys;
}

bool IsEarthquakeAlarmHandled(const platform::IniDocument& history, std::string_view fileName) {
    // Reads the section anew for each call; to test many names, take the set once and look up
    // their encoded keys.
    return ReadHandledAlarmKeys(history).count(EarthquakeAlarmKey(fileName)) != 0;
}

namespace {

// The set is ordered, so the entries come out sorted by key.
std::vector<std::pair<std::string, std::string>> HandledEntries(const std::set<std::string>& keys) {
    std::vector<std::pair<std::string, std::string>> entries;
    entries.reserve(keys.size());
    for (const std::string& key : keys) entries.emplace_back(key, "1");
    return entries;
}

}  // namespace

bool WriteHandledAlarmKeys(platform::IniFile& history, const std::set<std::string>& keys) {
    // Keys absent from the set lose their lines, so the caller must pass the full set and not just
    // additions.
    return history.Update([&](platform::IniDocument& document) {
        return document.ReplaceSectionValues(kEarthquakeListSection, HandledEntries(keys));
    });
}

bool MarkEarthquakeAlarmsHandled(platform::IniFile& history, const std::vector<std::string>& fileNames) {
    if (fileNames.empty()) return true;
    return history.Update([&](platform::IniDocument& document) {
        // Read inside the update, so the merge starts from the very document being changed. Lines
        // whose value counts as 0 are not carried over.
        std::set<std::string> keys = ReadHandledAlarmKeys(document);
        for (const std::string& name : fileNames) keys.insert(EarthquakeAlarmKey(name));
        return document.ReplaceSectionValues(kEarthquakeListSection, HandledEntries(keys));
    });
}

std::string EarthquakeFolderWarning(const std::string& folder) {
    struct stat st {};
    // No folder means nothing to warn about.
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    // Both conditions must hold for silence: mode 0755 owned by this process's effective user
    // passes, while 0775 or another owner brings the text.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_uid == ::geteuid()) return {};
    return "The earthquake alarm folder " + folder +
           " can be written by other users: anyone who can create a file there can cut every broadcast.";
}

bool ShowEarthquakeAlarmPresence(SharedEarthquakeWarning& warning, platform::IniFile& history) {
    // Get hands out a copy, so the folder is examined without holding the settings mutex.
    const std::string path = warning.Get().Path;
    const bool presence = platform::DirectoryExists(path);
    warning.SetPresence(presence);
    if (!presence) return false;
    if (const auto names = ListEarthquakeAlarmFiles(path)) MarkEarthquakeAlarmsHandled(history, *names);
    return presence;
}

}  // namespace orvanta
