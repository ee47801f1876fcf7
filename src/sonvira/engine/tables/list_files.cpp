// cfg_playlist.ini and cfg_quicklist.ini.
#include <algorithm>
#include <vector>

#include "sonvira/engine/base/text.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/tables/cfg_files.h"

namespace sonvira {
namespace {

// Holds what differs between the two list files, so loading and saving share one implementation.
// Kind also decides which keys are read or written.
struct ListFileForm {
    PageKind Kind;
    const char* SectionFormat;
    int MaxLists;
};

constexpr ListFileForm kPlaylists{PageKind::Playlist, "list_%04d", kListCount};
constexpr ListFileForm kQuickLists{PageKind::QuickList, "qlist_%04d", kQuickListCount};

std::string Name(const char* format, int n) {
    char name[32];
    format_into(name, sizeof name, format, n);
    return name;
}

// The decimal number that starts at `position` (0 when there is none).
int NumberAt(std::string_view text, std::size_t position) {
    int value = 0;
    // Text that ends before the position gives 0, so a short or missing value yields zero fields
    // instead of an error.
    if (position < text.size()) parse_int(value, text.substr(position));
    return value < 0 ? 0 : value;
}

// Reads fixed columns: two flag digits, a comma, a four-digit year at 3, the month at 8 and the
// day at 11. DateText writes this layout, and a change of width in one must be made in the other.
// A missing key gives both flags off and zeros.
void ReadDate(const platform::IniDocument& file, const std::string& section, const char* key, DateBound& date) {
    const std::string text = file.ReadString(section, key, "").substr(0, 31);
    date.Second = text.size() > 0 && text[0] == '1';
    date.Active = text.size() > 1 && text[1] == '1';
    date.Year = static_cast<std::uint16_t>(NumberAt(text, 3));
    date.Month = static_cast<std::uint16_t>(NumberAt(text, 8));
    date.Day = static_cast<std::uint16_t>(NumberAt(text, 11));
}

// Uses the same flags as ReadDate, with two-digit numbers at columns 3, 6 and 9: "01,08:30:15" is
// active with Second off, hour 8, minute 30 and seconds 15.
void ReadTime(const platform::IniDocument& file, const std::string& section, const char* key, TimeBound& time) {
    const std::string text = file.ReadString(section, key, "").substr(0, 31);
    time.Second = text.size() > 0 && text[0] == '1';
    time.Active = text.size() > 1 && text[1] == '1';
    time.Hour = static_cast<std::uint16_t>(NumberAt(text, 3));
    time.Minute = static_cast<std::uint16_t>(NumberAt(text, 6));
    time.Seconds = static_cast<std::uint16_t>(NumberAt(text, 9));
}

std::string DateText(const DateBound& date) {
    char text[48];
    // The zero padding keeps each number at the column where ReadDate looks for it.
    format_into(text, sizeof text, "%d%d,%04u/%02u/%02u", date.Second ? 1 : 0, date.Active ? 1 : 0, date.Year, date.Month,
                date.Day);
    return text;
}

// With both flags set, 8 hours, 5 minutes and 0 seconds become "11,08:05:00". Without the padding,
// ReadTime would start in the wrong place.
std::string TimeText(const TimeBound& time) {
    char text[48];
    format_into(text, sizeof text, "%d%d,%02u:%02u:%02u", time.Second ? 1 : 0, time.Active ? 1 : 0, time.Hour,
                time.Minute, time.Seconds);
    return text;
}

void ReadSongs(MusicTables& tables, const platform::IniDocument& file, const std::string& section, ListRecord& list) {
    int total = std::clamp(file.ReadInteger(section, "total_song", 0), 0, kSongSlotCount);
    for (int k = 0; k < total; ++k) {
        const std::string line = file.ReadString(section, Name("song_%04d", k), "").substr(0, 2047);
        const std::size_t comma = line.find(',');
        // Lines of seven bytes or fewer, or without a comma, are skipped. Songs that follow are
        // still appended, so their slots can be lower than their key numbers.
        if (line.size() <= 7 || comma == std::string::npos) continue;
        // An optional digit after the enable flag is an error number: "13,path" is enabled with
        // error 3. In "1,path", the form WriteList produces, the second byte is the comma and the
        // error is 0.
        const int error = line[1] >= '0' && line[1] <= '9' ? line[1] - '0' : 0;
        // Only the first comma separates, so a path may contain commas itself.
        tables.SongAppend(list, utf8_to_wide(std::string_view(line).substr(comma + 1)), line[0] == '1', error);
    }
}

void ReadList(MusicTables& tables, const platform::IniDocument& file, const std::string& section, ListRecord& list,
              const ListFileForm& form, const CaptureDeviceFinder& findDevice) {
    const bool playlist = form.Kind == PageKind::Playlist;
    list.Id = ParseUuid(file.ReadString(section, "uuid", "").substr(0, 126));
    // A list without a valid identifier gets a new one. It exists in memory only until the list is
    // saved.
    if (list.Id.IsNull()) list.Id = NewUuid();
    // A quick list is never enabled by its file, even though WriteList stores the key for it.
    list.Enable = playlist && file.ReadInteger(section, "enable", 0) != 0;
    if (playlist) {
        list.Player.CallPriority = file.ReadInteger(section, "call_priority", 0) != 0;
        list.TabPage = std::clamp(file.ReadInteger(section, "tab_page", 0), 0, kPlaylistTabCount - 1);
    }
    const int mode = file.ReadInteger(section, "playmode", 0);
    // An unknown mode falls back to 0 and is not moved to the nearest valid one: 9 becomes 0, not
    // 6.
    list.PlayMode = mode >= 0 && mode <= 6 ? mode : 0;
    // Limited to the slot range, not to the songs in the file, which are read further down.
    // Current and next song start out equal.
    const int last = std::clamp(file.ReadInteger(section, "last_play", 0), 0, kSongSlotCount - 1);
    list.CurrentSong = last;
    list.NextSong = last;
    tables.ApplyGain(list.Player.Gain, file.ReadInteger(section, "gain", 50));
    tables.ApplyGain(list.Player.CueGain, file.ReadInteger(section, "cuegain", 50));
    if (playlist) list.Player.LiveInput = file.ReadInteger(section, "PlaySource", 0) == 1;
    list.Player.LoaderByte = false;
    list.Player.WaveInDevId = file.ReadInteger(section, "WaveInDevId", 0);
    ini_read_utf8(u"", list.Player.WaveInDevName, section, "WaveInDevName", 128, file);
    if (list.Player.WaveInDevName.size() > 128) list.Player.WaveInDevName.resize(128);
    // The stored number is a fallback, since device numbers can change between runs. If the file
    // says 2 and the name is now found at 0, 0 is used; if the finder returns -1, 2 stays.
    if (findDevice && !list.Player.WaveInDevName.empty()) {
        const int device = findDevice(list.Player.WaveInDevName);
        if (device >= 0) list.Player.WaveInDevId = device;
    }
    ReadDate(file, section, "start_date", list.StartDate);
    ReadDate(file, section, "end_date", list.EndDate);
    ReadTime(file, section, "start_time", list.StartTime);
    ReadTime(file, section, "end_time", list.EndTime);
    const std::string weekly = file.ReadString(section, "weekly", "").substr(0, 7);
    // Days beyond the end of the text are off, so "11111" sets the first five and clears the last
    // two.
    for (std::size_t d = 0; d < 7; ++d) list.Weekly[d] = d < weekly.size() && weekly[d] == '1';
    list.Repeat.Enable = file.ReadInteger(section, "RepeatEnable", 0) == 1;
    list.Repeat.Count = file.ReadInteger(section, "RepeatCount", 1);
    list.Repeat.Period = file.ReadInteger(section, "RepeatPeriod", 1);
    list.Repeat.Interval = file.ReadInteger(section, "RepeatInterval", 1);
    // Any text other than "Period", including a missing key, means waiting by interval.
    list.Repeat.WaitMode = file.ReadString(section, "RptWaitMode", "") == "Period" ? 0 : 1;
    // Cutting at 32 digits keeps the shift below within the 32-bit mask. The first digit is group
    // 0, so "101" gives mask 5.
    const std::string groups = file.ReadString(section, "group", "").substr(0, 32);
    list.GroupMask = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g] == '1') list.GroupMask |= 1u << g;
    }
    if (!playlist) list.CueSound = file.ReadInteger(section, "cueSound", 0) != 0;
    ini_read_utf8_fixed(list.Name, section, "list_name", u"", file);
    ReadSongs(tables, file, section, list);
    list.Loaded = true;
}

void LoadListFile(MusicTables& tables, const std::string& path, const ListFileForm& form,
                  const CaptureDeviceFinder& findDevice) {
    const platform::IniDocument file = platform::IniFile(path).Read();
    // A negative count reads nothing, and one above the form's maximum is cut to it.
    const int count = std::clamp(file.ReadInteger("info", "total_list", 0), 0, form.MaxLists);
    for (int n = 0; n < count; ++n) {
        const int index = tables.ListTakeFree(form.Kind);
        // With no free record left, the rest of the file is not loaded; lists read so far stay.
        if (index < 0) return;
        ListRecord& list = tables.List(index);
        ReadList(tables, file, Name(form.SectionFormat, n), list, form, findDevice);
        // The row is appended after the record is filled, so it refers to a complete list. Rows
        // follow the order of the sections.
        tables.RowAppend(index);
    }
}

void WriteList(platform::IniDocument& file, const std::string& section, const ListRecord& list, const ListFileForm& form) {
    const bool playlist = form.Kind == PageKind::Playlist;
    file.WriteString(section, "uuid", UuidText(list.Id));
    file.WriteInteger(section, "enable", list.Enable ? 1 : 0);
    if (playlist) {
        file.WriteInteger(section, "call_priority", list.Player.CallPriority ? 1 : 0);
        file.WriteInteger(section, "tab_page", list.TabPage);
    }
    file.WriteInteger(section, "playmode", list.PlayMode);
    // The next song is not stored; ReadList sets it to this value on loading.
    file.WriteInteger(section, "last_play", list.CurrentSong);
    ini_write_utf8(section, "list_name", list.Name, file);
    file.WriteInteger(section, "gain", std::clamp(list.Player.Gain.Volume, 0, 100));
    file.WriteInteger(section, "cuegain", std::clamp(list.Player.CueGain.Volume, 0, 100));
    file.WriteInteger(section, "PlaySource", list.Player.LiveInput ? 1 : 0);
    file.WriteInteger(section, "WaveInDevId", list.Player.WaveInDevId);
    ini_write_utf8(section, "WaveInDevName", list.Player.WaveInDevName, file);
    file.WriteString(section, "start_date", DateText(list.StartDate));
    file.WriteString(section, "end_date", DateText(list.EndDate));
    file.WriteString(section, "start_time", TimeText(list.StartTime));
    file.WriteString(section, "end_time", TimeText(list.EndTime));
    std::string weekly;
    for (bool day : list.Weekly) weekly += day ? '1' : '0';
    file.WriteString(section, "weekly", weekly);
    file.WriteInteger(section, "RepeatCount", list.Repeat.Count);
    file.WriteInteger(section, "RepeatEnable", list.Repeat.Enable ? 1 : 0);
    file.WriteInteger(section, "RepeatPeriod", list.Repeat.Period);
    file.WriteInteger(section, "RepeatInterval", list.Repeat.Interval);
    file.WriteString(section, "RptWaitMode", list.Repeat.WaitMode == 1 ? "Interval" : "Period");
    std::string groups;
    // Writes one digit per group with group 0 first, the order ReadList expects.
    for (int g = 0; g < kGroupCount; ++g) groups += (list.GroupMask & (1u << g)) != 0 ? '1' : '0';
    file.WriteString(section, "group", groups);
    if (!playlist) file.WriteInteger(section, "cueSound", list.CueSound ? 1 : 0);
    file.WriteInteger(section, "total_song", list.TotalSongs);
    int written = 0;
    for (const SongSlot& song : list.Songs) {
        // Unused slots and empty paths are skipped without using up a number, so keys run from
        // song_0000 without gaps.
        if (!song.Used || song.Path.empty()) continue;
        file.WriteString(section, Name("song_%04d", written++), std::string(song.Enable ? "1," : "0,") + wide_to_utf8(song.Path));
    }
    // Replaces the count written above with the number of entries actually stored. With slots 0
    // and 2 filled and slot 1 empty, it is 2, and ReadSongs then reads exactly song_0000 and
    // song_0001.
    file.WriteInteger(section, "total_song", written);
}

void SaveListFile(MusicTables& tables, const std::string& path, std::span<const int> indices, const ListFileForm& form) {
    // An index outside the table gets no section and is not counted, so the file never
    // names a section it lacks (that would load as an empty list).
    std::vector<int> lists;
    for (int index : indices) {
        if (index >= 0 && index < kListCount) lists.push_back(index);
    }
    platform::IniFile(path).Update([&](platform::IniDocument& file) {
        file.WriteString("info", "charset", "utf-8");
        file.WriteInteger("info", "total_list", static_cast<std::int32_t>(lists.size()));
        // The section number is the position among the kept indices, not the table index: 4, 300
        // and 7 give section 0 from list 4 and section 1 from list 7, with a total of 2. Unlike
        // device_cfg_save, an index out of range does not end the save.
        for (std::size_t n = 0; n < lists.size(); ++n) {
            WriteList(file, Name(form.SectionFormat, static_cast<int>(n)), tables.List(lists[n]),
                      form);
        }
        return true;
    });
}

}  // namespace

// Lists are added to free records and existing ones are not cleared, so loading the same file
// twice would add its lists twice as long as records are free.
void quicklist_cfg_load(MusicTables& tables, const std::string& file, const CaptureDeviceFinder& findDevice) {
    LoadListFile(tables, file, kQuickLists, findDevice);
}

void playlist_cfg_load(MusicTables& tables, const std::string& file, const CaptureDeviceFinder& findDevice) {
    LoadListFile(tables, file, kPlaylists, findDevice);
}

// The order of the indices becomes the order of the sections, and so the order of the rows after
// the next load.
void quicklist_cfg_save(MusicTables& tables, const std::string& file, std::span<const int> indices) {
    SaveListFile(tables, file, indices, kQuickLists);
}

void playlist_cfg_save(MusicTables& tables, const std::string& file, std::span<const int> indices) {
    SaveListFile(tables, file, indices, kPlaylists);
}

}  // namespace sonvira
