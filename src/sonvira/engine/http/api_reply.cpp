/*
 * Turns the tables into the text of a reply in two steps. api_take runs the command and fills an
 * ApiSnapshot under one hold of the table lock; the section writers then read that copy alone.
 * api_reply_body puts the sections together and goes back to the tables only when an empty song
 * slot has to be cleared. ApiReplyCache runs the same path for "get?" texts, keeps the finished
 * replies by text and table version, and reuses one snapshot under makeLock_.
 */
#include "sonvira/engine/http/api_reply.h"

#include <algorithm>
#include <bit>
#include <charconv>

#include "sonvira/engine/base/text.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/http/http_request.h"

namespace sonvira {
namespace {

// `before`, the decimal number and `after`: the "%d" of the reply's formats.
void AppendNumber(std::string& out, std::string_view before, long long value, std::string_view after = {}) {
    // A 64-bit number needs at most 20 characters with its sign, so to_chars has room for each
    // value; it writes no closing zero, hence the end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(before).append(digits, end).append(after);
}

void AppendQuoted(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += "=\"";
    api_append_value(out, value);
    out += '"';
}

// "user%d.(user=%s,sid=%s,site="%s"": how both the users section and the member lines
// begin.
void AppendSpeaker(int index, const ApiSnapshot::Speaker& speaker, std::string& out) {
    // The text counts from 1: index 0 becomes "user1.(". The bracket stays open, so that the
    // caller can add further fields before it closes the line.
    AppendNumber(out, "user", index + 1, ".(");
    out += "user=";
    api_append_value(out, speaker.User.View());
    out += ",sid=";
    api_append_value(out, speaker.Zid.View());
    out += ',';
    AppendQuoted(out, "site", wide_to_utf8(speaker.Site));
}

void api_get_member_line(int index, const ApiSnapshot::Speaker& speaker, std::string& out) {
    AppendSpeaker(index, speaker, out);
    out += ")\r\n";
}

// Member lines and group blocks recur in many lists of one reply: each is made once.
class RenderedRecords {
public:
    // Keeps a reference: the snapshot must outlive this object and stay as it is, since a line
    // once made is not made again.
    explicit RenderedRecords(const ApiSnapshot& snapshot) : snapshot_(snapshot) {}

    // An empty string stands for "not made yet", which works because a finished line has at least
    // its "user" text. The reference stays good as long as this object, as the array never moves
    // its strings.
    const std::string& MemberLine(int index) {
        std::string& line = members_[static_cast<std::size_t>(index)];
        if (line.empty()) api_get_member_line(index, snapshot_.Speakers[static_cast<std::size_t>(index)], line);
        return line;
    }
    // "group%d.(\r\n", its name, its members and ")\r\n".
    const std::string& Group(int group) {
        std::string& block = groups_[static_cast<std::size_t>(group)];
        if (!block.empty()) return block;
        AppendNumber(block, "group", group + 1, ".(\r\n");
        AppendQuoted(block, "name", wide_to_utf8(snapshot_.GroupNames[static_cast<std::size_t>(group)]));
        block += "\r\n";
        // Fills the block in place. This may make member lines but touches no other group, so
        // `block` stays valid.
        api_get_group_members(group, block);
        block += ")\r\n";
        return block;
    }
    void api_get_list_members(const ApiSnapshot::List& list, std::string& out) {
        for (std::size_t w = 0; w < list.Members.size(); ++w) {
            // Each turn takes the lowest set bit and then clears it, so speakers come in rising
            // order and empty words cost nothing. Word 1 with the value 5 (binary 101) gives the
            // speakers 64 and 66.
            for (std::uint64_t bits = list.Members[w]; bits != 0; bits &= bits - 1) {
                out += MemberLine(static_cast<int>(w * 64) + std::countr_zero(bits));
            }
        }
    }
    void api_get_group_members(int group, std::string& out) {
        for (int s = 0; s < kSpeakerCount; ++s) {
            const ApiSnapshot::Speaker& speaker = snapshot_.Speakers[static_cast<std::size_t>(s)];
            // A mask of 5 puts the speaker into the groups 0 and 2, written as group1 and group3.
            // Speakers not in use are left out here, while a list's members go by their membership
            // bit alone.
            if (speaker.Used && (speaker.GroupMask >> group & 1u) != 0) out += MemberLine(s);
        }
    }
    void api_get_list_groups(const ApiSnapshot::List& list, std::string& out) {
        for (int g = 0; g < kGroupCount; ++g) {
            // Puts in the whole group block with its member lines, so a speaker can appear in a
            // playlist both directly and through a group.
            if ((list.GroupMask >> g & 1u) != 0) out += Group(g);
        }
    }

private:
    const ApiSnapshot& snapshot_;
    std::array<std::string, kSpeakerCount> members_;
    std::array<std::string, kGroupCount> groups_;
};

void api_get_song_line(const ApiSnapshot::Song& song, std::string& out) {
    AppendNumber(out, "song", song.Slot + 1, ".(");
    AppendNumber(out, "enable=", song.Enable ? 1 : 0, ",");
    AppendNumber(out, "error=", song.Error, ",");
    AppendQuoted(out, "file", wide_to_utf8(song.Path));
    out += ")\r\n";
}

void api_get_list_songs(const ApiSnapshot& snapshot, const ApiSnapshot::List& list, std::string& out) {
    for (std::size_t k = list.FirstSong; k < list.FirstSong + list.SongCount; ++k) {
        const ApiSnapshot::Song& song = snapshot.Songs[k];
        // Slots without a file are in the copy for ClearEmptySongs, not for the reply.
        if (!song.Path.empty()) api_get_song_line(song, out);
    }
}

// The element `n` of a vector that keeps its elements between copies.
template <typename T>
T& Grown(std::vector<T>& items, std::size_t n) {
    // Grows when needed and never shrinks, so the strings in old elements keep their room for the
    // next reply. The reference holds until the next call for the same vector, which may move the
    // elements.
    if (items.size() <= n) items.resize(n + 1);
    return items[n];
}

// Clears the used slots without a file of the lists the reply got to, as writing their
// song lines always did. Such a slot is never listed, so this changes nothing listed.
void ClearEmptySongs(MusicTables& tables, const ApiSnapshot& snapshot, std::size_t listsWritten) {
    // Searches the copy first, so that a reply without empty slots does not take the table lock a
    // second time.
    bool any = false;
    for (std::size_t n = 0; n < listsWritten && !any; ++n) {
        const ApiSnapshot::List& list = snapshot.Lists[n];
        for (std::size_t k = list.FirstSong; k < list.FirstSong + list.SongCount && !any; ++k) {
            any = snapshot.Songs[k].Path.empty();
        }
    }
    if (!any) return;
    std::lock_guard lock(tables.Mutex());
    // Without this the hold would count as a change and the kept replies would be out of date for
    // nothing.
    tables.Mutex().ListedUnchanged();
    for (std::size_t n = 0; n < listsWritten; ++n) {
        const ApiSnapshot::List& list = snapshot.Lists[n];
        for (std::size_t k = list.FirstSong; k < list.FirstSong + list.SongCount; ++k) {
            if (!snapshot.Songs[k].Path.empty()) continue;
            SongSlot& slot = tables.List(list.Index).Songs[static_cast<std::size_t>(snapshot.Songs[k].Slot)];
            // The lock was free since the copy was made: a slot that has been given a file
            // meanwhile must stay used, so the live slot is asked again.
            if (slot.Used && slot.Path.empty()) slot.Used = false;
        }
    }
}

}  // namespace

// Needs Selection filled in beforehand. Speakers and group names are copied whether selected or
// not, because the member lines and group blocks of a selected playlist refer to them.
void api_snapshot(const MusicTables& tables, ApiSnapshot& snapshot) {
    for (int s = 0; s < kSpeakerCount; ++s) {
        const SpeakerRecord& from = tables.Speaker(s);
        ApiSnapshot::Speaker& to = snapshot.Speakers[static_cast<std::size_t>(s)];
        to.Used = from.Used;
        to.Enable = from.Enable;
        to.Alive = from.Alive;
        to.Free = from.Free;
        to.Playing = from.Call.Playing;
        to.GroupMask = from.GroupMask;
        to.User = from.User;
        to.Zid = from.Zid;
        to.Site = from.Site;
    }
    for (int g = 0; g < kGroupCount; ++g) snapshot.GroupNames[static_cast<std::size_t>(g)] = tables.Group(g).Name;
    // Resets the counts but not the vectors, whose old elements are overwritten below.
    snapshot.ListCount = 0;
    snapshot.SongCount = 0;
    for (int i = 0; i < kListCount; ++i) {
        const ListRecord& from = tables.List(i);
        if (!snapshot.Selection.Playlists[static_cast<std::size_t>(i)] || !from.Loaded || from.IsQuickList()) continue;
        // Named by its place on the page, the place the set commands find it by.
        const int row = tables.Rows().RowOf(i);
        // A list without a place on its page has no name in the text API and is left out.
        if (row < 0) continue;
        ApiSnapshot::List& to = Grown(snapshot.Lists, snapshot.ListCount++);
        to.Index = i;
        to.TabPage = from.TabPage;
        to.Row = row;
        to.Name = from.Name;
        to.Enable = from.Enable;
        to.Active = from.Active;
        to.PlayMode = from.PlayMode;
        // The reply promises 0..100: a volume of 130 is listed as 100, one of -5 as 0.
        to.Gain = std::clamp(from.Player.Gain.Volume, 0, 100);
        to.GroupMask = from.GroupMask;
        // The element may still hold the bits of an earlier reply, and the pass over the speakers
        // below sets bits but clears none.
        to.Members = {};
        // The songs of all lists lie one behind the other in Songs, so a list's range starts at
        // the count reached so far.
        to.FirstSong = snapshot.SongCount;
        for (const SongSlot& slot : from.Songs) {
            if (!slot.Used) continue;
            ApiSnapshot::Song& song = Grown(snapshot.Songs, snapshot.SongCount++);
            song.Slot = slot.Index;
            song.Enable = slot.Enable;
            song.Error = slot.Error;
            song.Path = slot.Path;
        }
        to.SongCount = snapshot.SongCount - to.FirstSong;
    }
    // Each speaker's membership bytes lie together: one pass over them for every list.
    for (int s = 0; s < kSpeakerCount; ++s) {
        const auto& membership = tables.Speaker(s).ListMembership;
        const std::uint64_t bit = std::uint64_t{1} << (s % 64);
        for (std::size_t n = 0; n < snapshot.ListCount; ++n) {
            ApiSnapshot::List& list = snapshot.Lists[n];
            // Speaker 70 is bit 6 of Members[1], as 70 / 64 = 1 and 70 % 64 = 6. Four words have
            // room for 256 speakers.
            if (membership[static_cast<std::size_t>(list.Index)] != 0) list.Members[static_cast<std::size_t>(s / 64)] |= bit;
        }
    }
}

bool api_take(MusicTables& tables, std::string_view text, ApiSnapshot& snapshot, std::uint64_t* version) {
    // The snapshot may be a reused one; what the last text selected must not show up in this
    // reply.
    snapshot.Selection = ApiSelection();
    std::lock_guard lock(tables.Mutex());
    if (const std::size_t n = text_find("get?", text); n != 0) {
        api_get(tables, text.substr(n), snapshot.Selection);
        tables.Mutex().ListedUnchanged();
    } else if (const std::size_t m = text_find("set?", text); m != 0) {
        api_set(tables, text.substr(m), snapshot.Selection);
    } else {
        tables.Mutex().ListedUnchanged();
        return false;
    }
    // Copied in the same hold as the command, so the reply to a "set?" shows the tables as that
    // command left them, before another thread can change them.
    api_snapshot(tables, snapshot);
    // Read while the lock is still held, so that it belongs to this very copy. Read later it could
    // already be newer, and the cache would give out an old text as current.
    if (version != nullptr) *version = tables.Mutex().Version();
    return true;
}

std::size_t api_get_users(const ApiSnapshot& snapshot, std::string& out) {
    const std::size_t before = out.size();
    std::string line;
    for (int i = 0; i < kSpeakerCount; ++i) {
        const ApiSnapshot::Speaker& speaker = snapshot.Speakers[static_cast<std::size_t>(i)];
        if (!snapshot.Selection.Users[static_cast<std::size_t>(i)] || !speaker.Used) continue;
        line.clear();
        AppendSpeaker(i, speaker, line);
        line += ',';
        AppendNumber(line, "enable=", speaker.Enable ? 1 : 0, ",");
        AppendNumber(line, "alive=", speaker.Alive ? 1 : 0, ",");
        AppendNumber(line, "free=", speaker.Free ? 1 : 0, ",");
        AppendNumber(line, "playing=", speaker.Playing ? 1 : 0);
        line += ")\r\n";
        // The line is complete before it is offered; the first one that is not accepted ends the
        // section, even if a later one were shorter.
        if (!api_append_within(out, line)) break;
    }
    return out.size() - before;
}

std::size_t api_get_playlists(const ApiSnapshot& snapshot, std::string& out, std::size_t& listsWritten) {
    const std::size_t before = out.size();
    // The count line and the empty line always fit.
    constexpr std::size_t kTail = 32;
    int listed = 0;
    listsWritten = 0;
    RenderedRecords records(snapshot);
    std::string block;
    for (std::size_t n = 0; n < snapshot.ListCount; ++n) {
        const ApiSnapshot::List& list = snapshot.Lists[n];
        // Set before the size check, so the list that no longer fits counts as got to and has its
        // empty slots cleared. If the third list is too long, listsWritten is 3 but "total.list="
        // says 2.
        listsWritten = n + 1;
        block.clear();
        AppendNumber(block, "playlist", list.TabPage + 1);
        AppendNumber(block, "-", list.Row + 1, ".(\r\n");
        AppendQuoted(block, "name", wide_to_utf8(list.Name));
        block += "\r\n";
        AppendNumber(block, "enable=", list.Enable ? 1 : 0, "\r\n");
        AppendNumber(block, "active=", list.Active ? 1 : 0, "\r\n");
        block += "mode=" + wide_to_utf8(play_mode_short_name(list.PlayMode)) + "\r\n";
        AppendNumber(block, "gain=", list.Gain, "\r\n");
        records.api_get_list_members(list, block);
        records.api_get_list_groups(list, block);
        api_get_list_songs(snapshot, list, block);
        block += ")\r\n";
        // The tail needs at most 25 of the 32 bytes: 11 for "total.list=", up to 10 digits and two
        // line ends.
        if (out.size() + block.size() + kTail > kApiBodyLimit) break;
        out += block;
        ++listed;
    }
    // Written even when no list was selected or fitted, as "total.list=0".
    AppendNumber(out, "total.list=", listed, "\r\n");
    out += "\r\n";
    return out.size() - before;
}

std::size_t api_get_groups(const ApiSnapshot& snapshot, std::string& out) {
    const std::size_t before = out.size();
    RenderedRecords records(snapshot);
    std::string block;
    for (int g = 0; g < kGroupCount; ++g) {
        if (!snapshot.Selection.Groups[static_cast<std::size_t>(g)]) continue;
        // A copy, because the empty line added next belongs to this section and not to the block
        // kept in `records`.
        block = records.Group(g);
        block += "\r\n";
        if (!api_append_within(out, block)) break;
    }
    return out.size() - before;
}

std::string api_reply_body(MusicTables& tables, const ApiSnapshot& snapshot) {
    std::string body;
    std::size_t listsWritten = 0;
    api_get_users(snapshot, body);
    api_get_playlists(snapshot, body, listsWritten);
    api_get_groups(snapshot, body);
    // Comes after the playlists section, which sets listsWritten.
    ClearEmptySongs(tables, snapshot, listsWritten);
    return body;
}

std::shared_ptr<const std::string> ApiReplyCache::Find(std::uint64_t version, std::string_view text) {
    std::lock_guard lock(entriesLock_);
    for (Entry& entry : entries_) {
        // An entry never filled has version 0 and an empty text, which could match; its missing
        // Reply rules it out.
        if (entry.Reply && entry.Version == version && entry.Text == text) {
            entry.LastUse = ++uses_;
            // The caller shares ownership, so the reply stays alive when its entry is overwritten
            // while it is being sent.
            return entry.Reply;
        }
    }
    return nullptr;
}

// Looks for a kept reply, then waits for makeLock_ and looks again before it makes one. The text
// must begin with "get?", which http_handle_get has checked; api_take then has no reason to return
// false.
std::shared_ptr<const std::string> ApiReplyCache::Get(MusicTables& tables, std::string_view text) {
    const bool keep = text.size() <= kLongestText;
    if (keep) {
        if (auto reply = Find(tables.Mutex().Version(), text)) return reply;
    }
    // Also guards snapshot_, which is filled and read until the reply is finished. entriesLock_ is
    // held just for the look-up and the storing, so kept replies can be found while another is
    // being made.
    std::lock_guard make(makeLock_);
    // Made meanwhile by the request this one waited for.
    if (keep) {
        if (auto reply = Find(tables.Mutex().Version(), text)) return reply;
    }
    std::uint64_t version = 0;
    api_take(tables, text, snapshot_, &version);
    auto reply = std::make_shared<const std::string>(
        http_send_reply("200 OK", api_reply_body(tables, snapshot_), "text/plain", false, true));
    if (keep) {
        std::lock_guard lock(entriesLock_);
        // An older reply to the same text is replaced first, so a text has one entry. Otherwise
        // the least recently used one goes: with LastUse 7, 3, 9, 5 the second. Entries not yet
        // filled have 0 and go first.
        Entry* slot = &entries_[0];
        for (Entry& entry : entries_) {
            if (entry.Text == text) {
                slot = &entry;
                break;
            }
            if (entry.LastUse < slot->LastUse) slot = &entry;
        }
        *slot = Entry{version, std::string(text), reply, ++uses_};
    }
    return reply;
}

}  // namespace sonvira
