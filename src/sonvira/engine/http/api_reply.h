// The text API's reply: what a "get?" or "set?" text lists is copied out of the tables
// under their lock, and the users, playlists and groups sections are written from that
// copy without it, so that a long reply never holds the threads that change the tables.
// The replies to "get?" texts are kept while the tables stay as they were (their lock's
// count of changing holds, TableMutex::Version).
//
// Threads: any thread. The functions that read the tables take their lock themselves.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sonvira/engine/http/text_api.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {

// What one reply lists.
struct ApiSnapshot {
    struct Speaker {
        bool Used = false;
        bool Enable = false;
        bool Alive = false;
        bool Free = false;
        bool Playing = false;
        std::uint32_t GroupMask = 0;
        FixedText<32> User;
        FixedText<32> Zid;
        WideString Site;
    };
    struct Song {
        int Slot = 0;
        bool Enable = false;
        int Error = 0;
        WideString Path;  // empty: a used slot without a file, which the reply drops
    };
    // A playlist the reply lists, with its songs at [FirstSong, FirstSong + SongCount).
    struct List {
        int Index = 0;
        int TabPage = 0;
        int Row = 0;
        WideString Name;
        bool Enable = false;
        bool Active = false;
        int PlayMode = 0;
        int Gain = 0;  // the volume, 0..100
        std::uint32_t GroupMask = 0;
        std::array<std::uint64_t, 4> Members{};  // speakers whose membership byte is set
        std::size_t FirstSong = 0;
        std::size_t SongCount = 0;
    };

    ApiSelection Selection;
    std::array<Speaker, kSpeakerCount> Speakers;
    std::array<WideString, kGroupCount> GroupNames;
    // Only the first ListCount and SongCount entries belong to this reply: the rest are
    // kept for the next one, with their texts' room.
    std::vector<List> Lists;
    std::size_t ListCount = 0;
    std::vector<Song> Songs;
    std::size_t SongCount = 0;
};

// Copies what the snapshot's selection lists. Table lock held.
void api_snapshot(const MusicTables& tables, ApiSnapshot& snapshot);

// Applies the "get?" or "set?" text (the text after "api/") under the table lock and
// copies what its reply lists; false (nothing done) for any other text. `version`, when
// given, gets the tables' version the copy was made at.
bool api_take(MusicTables& tables, std::string_view text, ApiSnapshot& snapshot, std::uint64_t* version = nullptr);

// The reply's sections, written from the copy; each returns the bytes it appended.
// `listsWritten` gets how many of the copy's lists the playlists section got to.
std::size_t api_get_users(const ApiSnapshot& snapshot, std::string& out);
std::size_t api_get_playlists(const ApiSnapshot& snapshot, std::string& out, std::size_t& listsWritten);
std::size_t api_get_groups(const ApiSnapshot& snapshot, std::string& out);

// The body of the reply to the copy: the three sections. The used slots without a file
// of the lists the playlists section got to are cleared in the tables, as listing them
// always did.
std::string api_reply_body(MusicTables& tables, const ApiSnapshot& snapshot);

// The whole HTTP replies to "get?" texts, each kept for the tables' version it was made
// at: a request finds the one for its text while nothing listed changed since, or makes
// it once for every request that waits meanwhile.
class ApiReplyCache {
public:
    // The reply to "api/<text>" for a "get?" text.
    std::shared_ptr<const std::string> Get(MusicTables& tables, std::string_view text);

private:
    struct Entry {
        std::uint64_t Version = 0;
        std::string Text;
        std::shared_ptr<const std::string> Reply;
        std::uint64_t LastUse = 0;
    };
    static constexpr std::size_t kEntries = 4;
    // Longer texts are answered, not kept.
    static constexpr std::size_t kLongestText = 512;

    std::shared_ptr<const std::string> Find(std::uint64_t version, std::string_view text);

    std::mutex entriesLock_;
    std::array<Entry, kEntries> entries_;
    std::uint64_t uses_ = 0;
    // One reply made at a time, from one copy whose room is kept.
    std::mutex makeLock_;
    ApiSnapshot snapshot_;
};

}  // namespace sonvira
