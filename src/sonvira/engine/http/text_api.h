// The text API behind "api/get?" and "api/set?": the item and command matchers, the
// selection the items mark and the edits the set commands make in the tables (the
// reply's sections are api_reply.h).
//
// The edits change the tables in memory only. Callers hold the table lock.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {

// A reply body never grows past this; a record that would not fit is left out whole.
inline constexpr std::size_t kApiBodyLimit = 1024 * 1024;
// Appends `record` when it still fits under the body limit.
bool api_append_within(std::string& out, const std::string& record);

struct ApiSelection {
    int Tab = 1;  // of the last playlist item or command, 1..8 when valid
    int Row = 0;
    std::array<bool, kListCount> Playlists{};
    std::array<bool, kGroupCount> Groups{};
    std::array<bool, kSpeakerCount> Users{};
};

// The matchers compare case-sensitively. An item ends at a byte below 32, at '&' or at
// the end of the text. Each returns the matched length + 1, or 0.
// `key` followed by the item's end.
std::size_t api_match_item(std::string_view key, std::string_view text);
// `key`, decimal digits (none: 0) and the item's end; `number` := the digits, or -1 on
// failure. Numbers too long for an int read as a value no item accepts.
std::size_t api_match_item_num(std::string_view key, std::string_view text, int& number);
// "playlist" and numbers joined by '-' up to the item's end: every number followed by
// '-' becomes the tab (1 when there is none), the last one the row.
std::size_t api_match_playlist_item(std::string_view text, int& tab, int& row);
// The same ended by '.' (a command follows).
std::size_t api_match_playlist_cmd(std::string_view text, int& tab, int& row);
// "group", digits (none: 0) and '.'.
std::size_t api_match_group_cmd(std::string_view text, int& number);
// `key` followed by '='.
std::size_t api_match_key_eq(std::string_view key, std::string_view text);

// The list shown in row `row` (1-based) of playlist tab `tab` (1..8), or -1.
int api_select_playlist(const MusicTables& tables, int tab, int row);

// Marks what the '&'-separated "list..." items of a get query name.
void api_get(MusicTables& tables, std::string_view query, ApiSelection& selection);
void api_get_select(MusicTables& tables, std::string_view item, ApiSelection& selection);
// Applies the commands of a set query; the result of the last command (-1: the query
// named a playlist row that does not exist and the rest of it was not applied).
int api_set(MusicTables& tables, std::string_view query, ApiSelection& selection);
int api_set_playlist(MusicTables& tables, ApiSelection& selection, std::string_view command);
int api_set_group(MusicTables& tables, ApiSelection& selection, std::string_view command, int group);
// A new playlist at the end of the tab the selection names (0-based, so the second tab):
// its list index, or -1.
int api_new_playlist(MusicTables& tables, ApiSelection& selection);

// A value as the reply writes it: quotation marks are dropped and control characters
// become blanks, so no value can end a quoted text, a line or a record early.
void api_append_value(std::string& out, std::string_view value);

}  // namespace sonvira
