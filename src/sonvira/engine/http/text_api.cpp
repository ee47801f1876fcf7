/*
 * Turns '&'-separated query text into marks on an ApiSelection and, for set queries, into edits of
 * the music tables. The matchers return the position just past what they consumed, which leaves 0
 * free to mean no match. api_set hands what follows "playlistN." or "groupN." to a command
 * function and resumes its walk from the length that function reports as read. Values are cut at
 * the raw '&' or control byte first and decoded afterwards, so an encoded '&' can be part of a
 * name or path.
 */
#include "sonvira/engine/http/text_api.h"

#include <algorithm>

#include "sonvira/engine/base/text.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/songs/song_cache.h"

namespace sonvira {
namespace {

// Names and identifiers are decoded to at most 64 bytes.
constexpr std::size_t kNameDecodeMax = 63;
constexpr int kTooLarge = 1 << 30;

// Positions past the text count as an end, so scanners may step up to text.size() without a check
// of their own. The cast keeps UTF-8 bytes from 128 up out of the below-32 test where char is
// signed.
bool ItemEnd(std::string_view text, std::size_t at) {
    return at >= text.size() || static_cast<unsigned char>(text[at]) < 32 || text[at] == '&';
}

// Decimal digits from `at`; the number, or kTooLarge beyond nine digits.
std::size_t ReadDigits(std::string_view text, std::size_t at, int& number) {
    std::size_t i = at;
    long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Stops growing once 2^30 is reached, so the sum stays far inside long long. The loop
        // still steps over further digits, so that the terminator is looked for behind the whole
        // number.
        if (value < kTooLarge) value = value * 10 + (text[i] - '0');
        ++i;
    }
    number = static_cast<int>(std::min<long long>(value, kTooLarge));
    return i - at;
}

// Shared by the item and command forms, which differ in the terminator. "playlist5" gives tab 1
// and row 5; "playlist2-5" reads 2, meets '-', moves it to the tab and then reads row 5. Without
// digits the row is 0, which api_select_playlist refuses. A failed match may already have changed
// `tab`.
std::size_t MatchPlaylist(std::string_view text, int& tab, int& row, bool command) {
    constexpr std::string_view key = "playlist";
    if (text_find(key, text) == 0) return 0;
    tab = 1;
    std::size_t i = key.size();
    while (true) {
        int number = 0;
        i += ReadDigits(text, i, number);
        if (i < text.size() && text[i] == '-') {
            tab = number;
            ++i;
            continue;
        }
        if (command ? (i < text.size() && text[i] == '.') : ItemEnd(text, i)) {
            row = number;
            return i + 1;
        }
        return 0;
    }
}

// A number read from a decoded value: false when the value holds no digit there.
bool ReadNumber(std::string_view text, int& value) {
    int number = 0;
    const std::size_t used = parse_int(number, text);
    // The last character consumed has to be a digit, so a sign on its own does not pass as 0. Text
    // behind the number is not looked at.
    if (used == 0 || text[used - 1] < '0' || text[used - 1] > '9') return false;
    value = number;
    return true;
}

// The raw value of a command (up to the item's end).
std::string_view RawValue(std::string_view text) {
    std::size_t end = 0;
    while (!ItemEnd(text, end)) ++end;
    return text.substr(0, end);
}

void RefreshRow(MusicTables& tables, const ListRecord& list) { tables.ListRefreshRow(list); }

SpeakerRecord* SpeakerByZidValue(MusicTables& tables, std::string_view value) {
    return tables.DeviceFindByZid(url_decode(value, kNameDecodeMax));
}

}  // namespace

bool api_append_within(std::string& out, const std::string& record) {
    if (out.size() + record.size() > kApiBodyLimit) return false;
    out += record;
    return true;
}

std::size_t api_match_item(std::string_view key, std::string_view text) {
    const std::size_t n = text_find(key, text);
    return n != 0 && ItemEnd(text, n) ? n + 1 : 0;
}

std::size_t api_match_item_num(std::string_view key, std::string_view text, int& number) {
    // Set before any test, so no failure leaves an older number behind. "users" against the key
    // "user" fails at the item's end and gives -1, while a bare "user" succeeds with 0.
    number = -1;
    std::size_t n = text_find(key, text);
    if (n == 0) return 0;
    int value = 0;
    n += ReadDigits(text, n, value);
    if (!ItemEnd(text, n)) return 0;
    number = value;
    return n + 1;
}

std::size_t api_match_playlist_item(std::string_view text, int& tab, int& row) {
    return MatchPlaylist(text, tab, row, false);
}

std::size_t api_match_playlist_cmd(std::string_view text, int& tab, int& row) {
    return MatchPlaylist(text, tab, row, true);
}

std::size_t api_match_group_cmd(std::string_view text, int& number) {
    std::size_t n = text_find("group", text);
    if (n == 0) return 0;
    int value = 0;
    n += ReadDigits(text, n, value);
    if (n >= text.size() || text[n] != '.') return 0;
    number = value;
    return n + 1;
}

std::size_t api_match_key_eq(std::string_view key, std::string_view text) {
    const std::size_t n = text_find(key, text);
    return n != 0 && n < text.size() && text[n] == '=' ? n + 1 : 0;
}

// Tabs and rows are 1-based in the query and 0-based in the tables: tab 2, row 5 asks PlaylistAt
// for (1, 4).
int api_select_playlist(const MusicTables& tables, int tab, int row) {
    if (tab < 1 || tab > kPlaylistTabCount || row < 1) return -1;
    return tables.Rows().PlaylistAt(tab - 1, row - 1);
}

void api_get(MusicTables& tables, std::string_view query, ApiSelection& selection) {
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view item = query.substr(at, end - at);
        // Passes the rest of the whole query, not just this item; the matchers stop at the '&'
        // themselves. The 4 is the length of "list".
        if (text_find("list", item) != 0) api_get_select(tables, query.substr(at + 4), selection);
        at = end + 1;
    }
}

void api_get_select(MusicTables& tables, std::string_view item, ApiSelection& selection) {
    int n = 0;
    int tab = 1;
    if (ItemEnd(item, 0)) {
        selection.Playlists.fill(true);
        selection.Groups.fill(true);
        selection.Users.fill(true);
        return;
    }
    if (item[0] != '.') return;
    item.remove_prefix(1);
    if (api_match_item("users", item) != 0) {
        selection.Users.fill(true);
    } else if (api_match_item_num("user", item, n) != 0) {
        // Numbers out of range are ignored: "list.user3" marks Users[2], "list.user0" marks
        // nothing.
        if (n >= 1 && n <= kSpeakerCount) selection.Users[static_cast<std::size_t>(n - 1)] = true;
    } else if (api_match_item("playlists", item) != 0) {
        selection.Playlists.fill(true);
    } else if (api_match_playlist_item(item, tab, n) != 0) {
        const int list = api_select_playlist(tables, tab, n);
        if (list >= 0) selection.Playlists[static_cast<std::size_t>(list)] = true;
    } else if (api_match_item("groups", item) != 0) {
        selection.Groups.fill(true);
    } else if (api_match_item_num("group", item, n) != 0) {
        if (n >= 1 && n <= kGroupCount) selection.Groups[static_cast<std::size_t>(n - 1)] = true;
    }
}

// Trace for "playlist1.gain=50&group2.name=x": the matcher returns 10, the command function
// reports the 7 characters of "gain=50", and the search for '&' starts at 17, right on the
// separator. An unrecognised item is skipped up to its '&' and leaves `result` from the command
// before it.
int api_set(MusicTables& tables, std::string_view query, ApiSelection& selection) {
    int result = 0;
    std::size_t at = 0;
    while (at < query.size()) {
        const std::string_view item = query.substr(at);
        // Back to the default for each item: "new.playlist" reads its tab from here and must not
        // inherit that of a playlist command earlier in the query.
        selection.Tab = 1;
        std::size_t next = at;
        int group = 0;
        if (const std::size_t n = api_match_playlist_cmd(item, selection.Tab, selection.Row); n != 0) {
            result = api_set_playlist(tables, selection, item.substr(n));
            if (result < 0) break;
            next = at + n + static_cast<std::size_t>(result);
        } else if (const std::size_t g = api_match_group_cmd(item, group); g != 0) {
            result = api_set_group(tables, selection, item.substr(g), group - 1);
            next = at + g + static_cast<std::size_t>(std::max(result, 0));
        } else if (text_find("new.playlist", item) != 0) {
            api_new_playlist(tables, selection);
            result = 0;
        }
        const std::size_t amp = query.find('&', next);
        if (amp == std::string_view::npos) break;
        at = amp + 1;
    }
    return result;
}

// A recognised command returns the offset just past its value, even when the value was refused, so
// that api_set can go on behind it. The list is marked before the command is looked at, so an
// unknown one, which returns 0, still selects it.
int api_set_playlist(MusicTables& tables, ApiSelection& selection, std::string_view command) {
    const int index = api_select_playlist(tables, selection.Tab, selection.Row);
    if (index < 0) return -1;
    selection.Playlists[static_cast<std::size_t>(index)] = true;
    ListRecord& list = tables.List(index);
    std::size_t k = 0;
    int number = 0;
    auto value = [&] { return RawValue(command.substr(k)); };
    auto consumed = [&] { return static_cast<int>(k + value().size()); };

    if ((k = api_match_key_eq("add.sid", command)) != 0 || (k = api_match_key_eq("del.sid", command)) != 0) {
        const bool add = command[0] == 'a';
        if (SpeakerRecord* speaker = SpeakerByZidValue(tables, value()); speaker != nullptr) {
            speaker->ListMembership[static_cast<std::size_t>(index)] = add ? 1 : 0;
        }
        return consumed();
    }
    if ((k = api_match_key_eq("add.group", command)) != 0 || (k = api_match_key_eq("del.group", command)) != 0) {
        const bool add = command[0] == 'a';
        if (ReadNumber(url_decode(value(), kNameDecodeMax), number) && number >= 1 && number <= kGroupCount) {
            // Group 3 is bit 2, mask 4. The shift relies on kGroupCount being no more than 32.
            const std::uint32_t bit = 1u << (number - 1);
            list.GroupMask = add ? (list.GroupMask | bit) : (list.GroupMask & ~bit);
            RefreshRow(tables, list);
        }
        return consumed();
    }
    if ((k = api_match_key_eq("add.song", command)) != 0) {
        // The raw length is limit enough, as percent-decoding does not make text longer; the limit
        // for names would cut long paths.
        const std::string path = url_decode(value(), value().size());
        if (song_path_accepted(path) && tables.SongAppend(list, utf8_to_wide(path), true, 0) >= 0) {
            tables.ListRefreshPage(list);
        }
        return consumed();
    }
    if ((k = api_match_key_eq("del.song", command)) != 0) {
        // Songs are numbered from 1, so 3 means Songs[2]. An unused slot is left alone, and
        // compacting has to wait until the slot is marked free.
        if (ReadNumber(url_decode(value(), kNameDecodeMax), number) && number >= 1 && number <= kSongSlotCount &&
            list.Songs[static_cast<std::size_t>(number - 1)].Used) {
            list.Songs[static_cast<std::size_t>(number - 1)].Used = false;
            tables.SongsCompact(list);
            tables.ListRefreshPage(list);
        }
        return consumed();
    }
    if ((k = api_match_key_eq("gain", command)) != 0) {
        if (ReadNumber(url_decode(value(), kNameDecodeMax), number) && number >= 0 && number <= 100) {
            tables.ApplyGain(list.Player.Gain, number);
        }
        RefreshRow(tables, list);
        return consumed();
    }
    if ((k = api_match_key_eq("open", command)) != 0 || (k = api_match_key_eq("close", command)) != 0) {
        // Only the value 1 acts: "open=1" sets Loaded, "close=1" clears it, and "open=0" changes
        // nothing.
        if (ReadNumber(url_decode(value(), kNameDecodeMax), number) && number == 1) list.Loaded = command[0] == 'o';
        return consumed();
    }
    if ((k = api_match_key_eq("enable", command)) != 0) {
        if (ReadNumber(url_decode(value(), kNameDecodeMax), number)) {
            if (number == 0 || number == 1) list.Enable = number == 1;
            RefreshRow(tables, list);
        }
        return consumed();
    }
    if ((k = api_match_key_eq("name", command)) != 0) {
        list.Name = utf8_to_wide(url_decode(value(), kNameDecodeMax));
        RefreshRow(tables, list);
        return consumed();
    }
    if ((k = api_match_key_eq("mode", command)) != 0) {
        const std::string mode = url_decode(value(), kNameDecodeMax);
        for (int m = 0; m <= static_cast<int>(PlayMode::VoiceButton); ++m) {
            // The first mode in enum order whose short name text_find accepts wins; an unknown
            // name leaves the mode unchanged.
            if (text_find(wide_to_utf8(play_mode_short_name(m)), mode) != 0) {
                list.PlayMode = m;
                RefreshRow(tables, list);
                break;
            }
        }
        return consumed();
    }
    return 0;
}

int api_set_group(MusicTables& tables, ApiSelection& selection, std::string_view command, int group) {
    // `group` is 0-based here. "group.name=x" carries no digits, arrives as -1 and ends here
    // without marking anything. The 0 lets api_set go on, unlike the -1 of a missing playlist row.
    if (group < 0 || group >= kGroupCount) return 0;
    selection.Groups[static_cast<std::size_t>(group)] = true;
    std::size_t k = 0;
    auto value = [&] { return RawValue(command.substr(k)); };
    if ((k = api_match_key_eq("add.sid", command)) != 0 || (k = api_match_key_eq("del.sid", command)) != 0) {
        const bool add = command[0] == 'a';
        if (SpeakerRecord* speaker = SpeakerByZidValue(tables, value()); speaker != nullptr) {
            const std::uint32_t bit = 1u << group;
            speaker->GroupMask = add ? (speaker->GroupMask | bit) : (speaker->GroupMask & ~bit);
            tables.GroupRefresh(group);
        }
        return static_cast<int>(k + value().size());
    }
    if ((k = api_match_key_eq("name", command)) != 0) {
        tables.Group(group).Name = utf8_to_wide(url_decode(value(), kNameDecodeMax));
        tables.GroupRefresh(group);
        return static_cast<int>(k + value().size());
    }
    return 0;
}

int api_new_playlist(MusicTables& tables, ApiSelection& selection) {
    // The tab number of the selection, taken as a 0-based tab: the second tab.
    const int tab = selection.Tab;
    if (tab < 0 || tab >= kPlaylistTabCount) return -1;
    MusicTables::ListCreateFault fault{};
    const int index = tables.ListCreate(PageKind::Playlist, tab, fault);
    if (index < 0) return -1;
    ListRecord& list = tables.List(index);
    list.PlayMode = static_cast<int>(PlayMode::ListOnceExternal);
    char name[32];
    format_into(name, sizeof name, "(temp-%d)", index);
    list.Name = utf8_to_wide(name);
    list.StartDate.Active = false;
    list.EndDate.Active = false;
    list.StartTime.Active = false;
    list.EndTime.Active = false;
    RefreshRow(tables, list);
    selection.Playlists[static_cast<std::size_t>(index)] = true;
    return index;
}

// Copies the leading run that needs no change in one append and treats the rest byte by byte:
// `ab"c` and a newline become `abc` and a blank. Bytes from 128 up pass unchanged, so UTF-8
// survives; without the unsigned cast they could look negative and become blanks.
void api_append_value(std::string& out, std::string_view value) {
    std::size_t clean = 0;
    while (clean < value.size() && value[clean] != '"' && static_cast<unsigned char>(value[clean]) >= 32 &&
           value[clean] != 127) {
        ++clean;
    }
    out.append(value.substr(0, clean));
    for (char c : value.substr(clean)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') continue;
        out += byte < 32 || byte == 127 ? ' ' : c;
    }
}

}  // namespace sonvira
