/*
 * Names, makes and discards converted songs. A caller gets the cache name from song_prepare_cache,
 * looks for that file itself and calls sox_convert when it is not there; a successful conversion
 * then trims the folder. No index is kept in memory: the file names and times in the folder are
 * the whole state, so the cache survives a restart.
 */
#include "sonvira/engine/songs/song_cache.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/tables/settings.h"

namespace sonvira {
namespace {

// Part of the cache key only. The words given to sox in sox_convert must say the same, or a
// changed format would go on using files made in the old one.
constexpr const char* kFormatOptions = " -b 16 -c 1 -r 8000 -e signed-integer";

// 32 hexadecimal digits and ".wav". Part files, with 41 characters, and foreign files fail this,
// so trimming neither counts nor deletes them.
bool IsCacheName(const std::string& name) {
    if (name.size() != 36 || name.compare(32, 4, ".wav") != 0) return false;
    return std::all_of(name.begin(), name.begin() + 32, [](char c) { return hex_digit_value(c) >= 0; });
}

std::int64_t Ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

bool song_path_acceptable(const std::string& path) {
    if (path.empty() || path[0] != '/' || path[0] == '|' || path[0] == '-') return false;
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool song_path_accepted(const std::string& path) {
    return path.find_first_of(std::string("\0\r\n", 3)) == std::string::npos && song_path_acceptable(path);
}

std::string sox_norm_option(bool enable, int levelDb) {
    return enable ? " --norm=" + std::to_string(levelDb) : std::string();
}

// Size first, then modification time in nanoseconds, 16 digits each: a file of 1000 bytes begins
// with 00000000000003e8. The buffer's 33rd byte is for the closing NUL.
std::string song_file_time_key(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return {};
    const auto modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                          static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(st.st_size),
                  static_cast<unsigned long long>(modified));
    return text;
}

std::string song_prepare_cache(const SongCacheSettings& settings, const std::string& path) {
    // The normalising level is in the key, so changing it from -1 to -3 leads to a new file; the
    // old one stays until it is trimmed.
    const std::string key = path + song_file_time_key(path) + sox_norm_option(settings.NormalizeEnable, settings.NormalizeDb) +
                            kFormatOptions;
    return settings.TempFolder + md5_hex(key) + ".wav";
}

bool sox_convert(const SongCacheSettings& settings, const std::string& target, const std::string& source,
                 EngineView& view) {
    if (!song_path_acceptable(source)) return false;
    // sox takes the output's type from its name: the part file ends in ".wav" too.
    const std::string part = target.substr(0, target.size() - 4) + ".part.wav";
    // Each argument is an element of its own, so spaces in a path need no quoting.
    std::vector<std::string> argv{settings.SoxPath};
    if (settings.NormalizeEnable) argv.push_back("--norm=" + std::to_string(settings.NormalizeDb));
    argv.push_back(source);
    for (const char* word : {"-b", "16", "-c", "1", "-r", "8000", "-e", "signed-integer"}) argv.emplace_back(word);
    argv.push_back(part);
    // The part file lies in the target's folder, so the rename puts a complete file in place in
    // one step.
    const bool ok = run_process_wait(argv, view, settings.TimeLimitMs) && std::rename(part.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(part.c_str());
    if (ok) song_cache_trim(settings, target);
    return ok;
}

// An unreadable folder is left as it is.
void song_cache_trim(const SongCacheSettings& settings, const std::string& keep) {
    struct Entry {
        std::string Path;
        std::uint64_t Bytes = 0;
        std::int64_t UsedNs = 0;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    DIR* dir = ::opendir(settings.TempFolder.c_str());
    if (dir == nullptr) return;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!IsCacheName(name)) continue;
        Entry entry{settings.TempFolder + name};
        struct stat st{};
        if (::stat(entry.Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        entry.Bytes = static_cast<std::uint64_t>(st.st_size);
        // Loading a song marks its access time; a file never loaded counts from its making.
        entry.UsedNs = std::max(Ns(st.st_atim), Ns(st.st_mtim));
        total += entry.Bytes;
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.UsedNs < b.UsedNs; });
    auto count = static_cast<int>(entries.size());
    for (const Entry& entry : entries) {
        if (count <= settings.MaxFiles && total <= settings.MaxBytes) break;
        // The kept file still counts towards both limits, so if it alone exceeds MaxBytes the
        // other files go and the total stays above the limit.
        if (entry.Path == keep) continue;
        // The totals fall only when a file was really deleted; after a failure the next oldest is
        // tried.
        if (::unlink(entry.Path.c_str()) == 0) {
            --count;
            total -= entry.Bytes;
        }
    }
}

}  // namespace sonvira
