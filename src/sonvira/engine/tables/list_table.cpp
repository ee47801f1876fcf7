// The list table: list records, song slots, enabling, the voice-button steps, the
// repeat timer and the texts of the list views.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "sonvira/engine/base/commands.h"
#include "sonvira/engine/base/local_time.h"
#include "sonvira/engine/base/text.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {
namespace {

bool ValidSlot(int slot) { return slot >= 0 && slot < kSongSlotCount; }

// Formats into a fixed buffer, so a text longer than 63 bytes is cut; a formatting error gives an
// empty string.
__attribute__((format(printf, 1, 2))) WideString Printed(const char* format, ...) {
    char text[64];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return n < 0 ? WideString() : utf8_to_wide(text);
}

// Everything of a slot but its index and its note text.
void CopySlotContent(SongSlot& to, const SongSlot& from) {
    // The owner's index is copied too. That is harmless within one list, but a copy between lists
    // must set ListIndex again afterwards, as ListCopyCue does.
    to.ListIndex = from.ListIndex;
    to.Used = from.Used;
    to.Enable = from.Enable;
    to.Value = from.Value;
    to.Error = from.Error;
    to.Path = from.Path;
    to.Folder = from.Folder;
}

}  // namespace

void MusicTables::ApplyGain(GainRecord& gain, int volume) const {
    volume_to_gain(volume, lists_.Settings.RangeMinDb, lists_.Settings.RangeMaxDb, gain);
}

void MusicTables::ListTableInit() {
    // The settings come before the records because ListInit computes gains from their decibel
    // range.
    lists_.Settings = ListSettings{};
    for (WideString& name : lists_.TabNames) name.clear();
    lists_.Spare = ListRecord{};
    lists_.NextListCursor = 0;
    ListRecordsInit();
    rows_.Clear();
}

void MusicTables::ListRecordsInit() {
    // A record's kind follows from its index: the first kQuickListCount records are quick lists,
    // the rest playlists. ListNew keeps the kind, so ListTakeFree can search by it.
    for (int i = 0; i < kListCount; ++i) ListInit(i, i < kQuickListCount ? PageKind::QuickList : PageKind::Playlist);
}

void MusicTables::ListInit(int index, PageKind kind) {
    if (index < 0 || index >= kListCount) return;
    ListRecord& list = lists_.Lists[static_cast<std::size_t>(index)];
    // This wipes the whole record, including the indexes its slots and player carry, so all of
    // them are set again below.
    list = ListRecord{};
    list.Index = index;
    list.Kind = kind;
    for (int s = 0; s < kSongSlotCount; ++s) {
        SongSlot& slot = list.Songs[static_cast<std::size_t>(s)];
        slot.Index = s;
        slot.ListIndex = index;
    }
    list.Player.ListIndex = index;
    list.Player.IsQuickList = kind == PageKind::QuickList;
    ListDefaultDates(list);
    ApplyGain(list.Player.Gain, 50);
    ApplyGain(list.Player.CueGain, 50);
}

void MusicTables::ListDefaultDates(ListRecord& list) {
    const platform::LocalDateTime now = clock_.LocalNow();
    list.Weekly.fill(true);
    for (DateBound* bound : {&list.StartDate, &list.EndDate}) {
        // Both bounds get the same moment, but only the start is active. The loop tells the two
        // apart by address.
        bound->Active = bound == &list.StartDate;
        bound->Second = false;
        bound->Year = static_cast<std::uint16_t>(now.year);
        bound->Month = static_cast<std::uint16_t>(now.month);
        bound->Day = static_cast<std::uint16_t>(now.day);
        bound->DayOfWeek = static_cast<std::uint16_t>(now.weekday);
    }
    for (TimeBound* bound : {&list.StartTime, &list.EndTime}) {
        bound->Active = bound == &list.StartTime;
        bound->Second = false;
        bound->Hour = static_cast<std::uint16_t>(now.hour);
        bound->Minute = static_cast<std::uint16_t>(now.minute);
        bound->Seconds = static_cast<std::uint16_t>(now.second);
    }
}

// Reuses the record without wiping it: Kind and TabPage stay, and the song slots are only marked
// unused, so old paths remain in them until SongAppend overwrites them.
void MusicTables::ListNew(int index, int slot) {
    if (index < 0 || index >= kListCount) return;
    ListRecord& list = lists_.Lists[static_cast<std::size_t>(index)];
    list.Loaded = true;
    list.GroupMask = 0;
    list.PlayMode = list.IsQuickList() ? static_cast<int>(PlayMode::VoiceButton) : static_cast<int>(PlayMode::ListLoopNext);
    // Speakers store their membership by list index, so without this the new list would inherit
    // the speakers of the list that had this record before.
    for (SpeakerRecord& speaker : speakers_) speaker.ListMembership[static_cast<std::size_t>(index)] = 0;
    ApplyGain(list.Player.Gain, 50);
    char name[32];
    // The shown number is one above the index: record 0 is named "(new-1)".
    format_into(name, sizeof name, "(%s-%d)", "new", index + 1);
    list.Name = utf8_to_wide(name);
    ListDefaultDates(list);
    for (SongSlot& song : list.Songs) {
        song.Used = false;
        song.Enable = false;
        song.Value = 0;
    }
    list.Id = NewUuid();
    list.Slot = slot;
}

int MusicTables::ListTakeFree(PageKind kind) {
    for (int tried = 0; tried < kListCount; ++tried) {
        // The search starts at the cursor and wraps once round the table, so with the cursor at 5
        // records 0 to 4 are tried last. Both kinds share the one cursor.
        const int n = (lists_.NextListCursor + tried) % kListCount;
        const ListRecord& list = lists_.Lists[static_cast<std::size_t>(n)];
        // A list closed through the text API keeps its row and its settings until it is
        // opened again; its record is not free.
        if (list.Loaded || list.Kind != kind || rows_.RowOf(n) >= 0) continue;
        lists_.NextListCursor = (n + 1) % kListCount;
        return n;
    }
    return -1;
}

int MusicTables::ListCreate(PageKind kind, int tab, ListCreateFault& fault) {
    const bool quick = kind == PageKind::QuickList;
    const int rows = static_cast<int>(quick ? rows_.QuickRows().size() : rows_.PlaylistRows(tab).size());
    // For a playlist the limit applies to the rows of the one tab, not to all tabs together.
    if (rows >= (quick ? kQuickListCount : kListCount)) {
        fault = ListCreateFault::TooMany;
        return -1;
    }
    const int index = ListTakeFree(kind);
    if (index < 0) {
        fault = ListCreateFault::NoneFree;
        return -1;
    }
    ListRecord& list = lists_.Lists[static_cast<std::size_t>(index)];
    // The tab has to be set before Append, which picks the page from TabPage.
    if (!quick) list.TabPage = tab;
    // ListNew must run before Append, which refuses a record that is not Loaded. `rows` was
    // counted before the list was added, so it is already the row at the end.
    ListNew(index, rows);
    list.Enable = false;
    if (!rows_.Append(lists_, index)) {
        // Clearing Loaded gives the record back: it has no row either, so ListTakeFree can hand it
        // out again.
        list.Loaded = false;
        fault = ListCreateFault::NoRow;
        return -1;
    }
    return index;
}

ListRecord* MusicTables::ListFindByUuid(const Uuid& id) {
    // A null id never matches, even if a loaded record carries one.
    if (id.IsNull()) return nullptr;
    for (ListRecord& list : lists_.Lists) {
        if (list.Loaded && list.Id == id) return &list;
    }
    return nullptr;
}

void MusicTables::ListEnable(ListRecord& list) {
    list.Enable = true;
    ListRefreshRow(list);
}

void MusicTables::ListDisable(ListRecord& list) {
    list.Enable = false;
    ListRefreshRow(list);
}

void MusicTables::ListSwitchOff(ListRecord& list) {
    list.Enable = false;
    ListRefreshRow(list);
    if (list.IsQuickList()) view_.QuickListSwitchedOff(list.Index);
}

// Rewinds a voice-button quick list to its first step and loads its two cue slots: slot 0 plays
// before the live input, slot 1 after it. Other lists are left untouched. Source and destination
// may be the same record; then only the rewind, the enable flags and the gain apply.
void MusicTables::ListCopyCue(ListRecord& destination, const ListRecord& source) {
    if (!destination.IsQuickList() || destination.PlayMode != static_cast<int>(PlayMode::VoiceButton)) return;
    destination.Player.LiveInput = false;
    destination.CurrentSong = 0;
    destination.NextSong = 0;
    destination.ButtonStep = 0;
    if (&destination != &source) {
        for (std::size_t s = 0; s < 2; ++s) CopySlotContent(destination.Songs[s], source.Songs[s]);
        // The copy brought the source's list index along; the slots must name the list they now
        // belong to.
        destination.Songs[0].ListIndex = destination.Index;
        destination.Songs[1].ListIndex = destination.Index;
    }
    // Whether the cues sound is the destination's own choice, whatever the source slots had
    // enabled.
    destination.Songs[0].Enable = destination.CueSound;
    destination.Songs[1].Enable = destination.CueSound;
    ApplyGain(destination.Player.CueGain, std::clamp(source.Player.CueGain.Volume, 0, 100));
}

// Advances a voice-button list by one step per call: opening cue, live input, closing cue, off.
// True means CurrentSong was just set to a cue slot, false that the list went live or ended. Any
// other list gets true with nothing changed. ListCopyCue sets the step back to 0 for the next run.
bool MusicTables::ListVoiceButtonStep(ListRecord& list) {
    if (!list.IsQuickList() || list.PlayMode != static_cast<int>(PlayMode::VoiceButton)) return true;
    switch (list.ButtonStep) {
        case 0:
            list.CurrentSong = 0;
            list.ButtonStep = 1;
            return true;
        case 1:
            list.Player.LiveInput = true;
            list.ButtonStep = 2;
            view_.ControlPanelListChanged(list.Index);
            return false;
        case 2:
            list.CurrentSong = 1;
            list.ButtonStep = 3;
            return true;
        default:
            ListSwitchOff(list);
            return false;
    }
}

// Gaps below the last used slot are not looked at, so the result is a position and not a count:
// with slots 0 and 3 used it is 3.
int MusicTables::ListLastSong(const ListRecord& list) const {
    for (int s = kSongSlotCount - 1; s >= 0; --s) {
        if (list.Songs[static_cast<std::size_t>(s)].Used) return s;
    }
    return -1;
}

int MusicTables::SongAppend(ListRecord& list, WideView path, bool enable, int error) {
    const int last = ListLastSong(list);
    // Songs go behind the last used slot and never into a gap. With the final slot used the list
    // counts as full even if earlier ones are free; SongsCompact closes such gaps.
    if (last >= kSongSlotCount - 1) return -1;
    SongSlot& slot = list.Songs[static_cast<std::size_t>(last + 1)];
    slot.Used = true;
    slot.Path.assign(path);
    slot.Error = error;
    slot.Enable = enable;
    ++list.TotalSongs;
    return last + 1;
}

bool MusicTables::SongSwap(int index, int a, int b) {
    if (index < 0 || index >= kListCount || !ValidSlot(a) || !ValidSlot(b) || a == b) return false;
    ListRecord& list = lists_.Lists[static_cast<std::size_t>(index)];
    SongSlot& first = list.Songs[static_cast<std::size_t>(a)];
    SongSlot& second = list.Songs[static_cast<std::size_t>(b)];
    // A full copy is needed because the next line overwrites `first`. Index and Note are not
    // exchanged: they belong to the position.
    SongSlot held = first;
    CopySlotContent(first, second);
    CopySlotContent(second, held);
    // The current song is followed to its new slot. Swapping 2 and 5 while 2 is current makes 5
    // current; NextSong is then 5 again for SongRepeatNext, otherwise the slot after it, wrapping
    // to 0.
    if (list.CurrentSong == a || list.CurrentSong == b) {
        list.CurrentSong = list.CurrentSong == a ? b : a;
        list.NextSong = list.PlayMode == static_cast<int>(PlayMode::SongRepeatNext) ? list.CurrentSong
                                                                                     : (list.CurrentSong + 1) % kSongSlotCount;
    }
    return true;
}

// Closes gaps in one pass while keeping the songs in order: `write` walks the slots and `read`
// finds the next used one behind it. With slots 1 and 3 used, slot 0 takes 1, slot 1 takes 3, and
// at slot 2 nothing is left. True when a song moved.
bool MusicTables::SongsCompact(ListRecord& list) {
    bool moved = false;
    int read = 0;
    for (int write = 0; write < kSongSlotCount - 1; ++write) {
        SongSlot& to = list.Songs[static_cast<std::size_t>(write)];
        if (to.Used) continue;
        // `read` never goes back, since every slot between `write` and it is already known to be
        // unused.
        read = std::max(read, write + 1);
        while (read < kSongSlotCount && !list.Songs[static_cast<std::size_t>(read)].Used) ++read;
        if (read >= kSongSlotCount) break;
        SongSlot& from = list.Songs[static_cast<std::size_t>(read)];
        to.Used = true;
        to.Enable = from.Enable;
        to.Value = from.Value;
        to.Error = from.Error;
        to.Path = from.Path;
        // The emptied slot becomes a gap itself, which a later `write` fills.
        from.Used = false;
        if (list.CurrentSong == read) {
            list.CurrentSong = write;
            list.NextSong = (write + 1) % kSongSlotCount;
        }
        moved = true;
    }
    return moved;
}

WideString MusicTables::SongFolder(SongSlot& slot) {
    const std::size_t cut = slot.Path.rfind(u'/');
    // "/music/a/x.mp3" gives "/music/a"; a path without a slash is kept whole. The result is also
    // stored in the slot.
    slot.Folder = cut == WideString::npos ? slot.Path : slot.Path.substr(0, cut);
    return slot.Folder;
}

void MusicTables::ListStopRequest(ListRecord& list) {
    // A list waiting for its next repeat is stopped by ending the wait, with no message; otherwise
    // the loader is asked to stop the song.
    if (list.Repeat.Waiting) {
        list.Repeat.Waiting = false;
    } else {
        PostToLoader(kStopSong, list.Index);
    }
}

WideString play_mode_short_name(int mode) {
    // The position in the array is the mode number, so another mode needs a name here and a higher
    // bound below.
    static constexpr const char16_t* kNames[] = {u"LOO", u"LLR", u"LLN", u"SRN", u"LOT", u"SOT", u"BTN"};
    return mode >= 0 && mode <= 6 ? WideString(kNames[mode]) : WideString();
}

bool uuid_is_null(const Uuid& id) { return id.IsNull(); }

WideString MusicTables::ListStartDateText(ListRecord& list) {
    // Only modes 1 to 5 show a start. For the others the dash is returned but the stored Text
    // keeps its last value.
    if (list.PlayMode < 1 || list.PlayMode > 5) return u"-";
    list.StartDate.Text = Printed("%04d/%02d/%02d", list.StartDate.Year, list.StartDate.Month, list.StartDate.Day);
    return list.StartDate.Text;
}

WideString MusicTables::ListStartTimeText(ListRecord& list) {
    if (list.PlayMode < 1 || list.PlayMode > 5) return u"-";
    list.StartTime.Text = Printed("%02d:%02d:%02d", list.StartTime.Hour, list.StartTime.Minute, list.StartTime.Seconds);
    return list.StartTime.Text;
}

WideString MusicTables::ListRepeatText(ListRecord& list) {
    // Here the dash is stored as well. Modes 1 and 4 show passes done over passes wanted, such as
    // "2/5", or nothing while repeating is off.
    if (list.PlayMode != 1 && list.PlayMode != 4) {
        list.Repeat.Text = u"-";
    } else if (list.Repeat.Enable) {
        char text[32];
        format_into(text, sizeof text, "%d/%d", list.Repeat.Done, list.Repeat.Count);
        list.Repeat.Text = utf8_to_wide(text);
    } else {
        list.Repeat.Text.clear();
    }
    return list.Repeat.Text;
}

void MusicTables::SongElapsedText(ListRecord& list, int seconds, int slot) {
    if (!ValidSlot(slot)) return;
    // 3725 seconds give "1:02:05" and 65 give "1:05"; the hours appear only from one hour up.
    const int hours = seconds / 3600;
    list.Songs[static_cast<std::size_t>(slot)].Note =
        hours > 0 ? Printed("%d:%02d:%02d", hours, seconds / 60 % 60, seconds % 60)
                  : Printed("%d:%02d", seconds / 60, seconds % 60);
}

void MusicTables::SongCountdownText(ListRecord& list, int ticks, int slot) {
    if (!ValidSlot(slot)) return;
    // A tick is 200 ms, so 7 ticks are 1400 ms and show as "-1.4".
    const int ms = ticks * 200;
    list.Songs[static_cast<std::size_t>(slot)].Note = Printed("-%d.%d", ms / 1000, ms % 1000 / 100);
}

void MusicTables::SongNoteSet(WideView text, int slot, ListRecord& list) {
    if (ValidSlot(slot)) list.Songs[static_cast<std::size_t>(slot)].Note.assign(text);
}

WideString MusicTables::ListRunLabel(ListRecord& list) {
    const platform::LocalDateTime& t = list.CreationTime;
    char text[64];
    format_into(text, sizeof text, "PL%02d-%04d-%02d%02d-%02d%02d%02d", list.Index + 1, t.year, t.month, t.day, t.hour,
                t.minute, t.second);
    list.RunLabel = utf8_to_wide(text);
    return list.RunLabel;
}

// The order of the tests is the priority: an unloaded list gets its colour even if enabled, and a
// live one gets the live colour only when FirstDelay is 0.
std::uint32_t MusicTables::ListRowColour(const ListRecord& list) const {
    if (!list.Loaded) return kRowColourUnloaded;
    if (!list.Enable) return kRowColourDisabled;
    if (list.Player.LiveInput && list.FirstDelay == 0) return kRowColourLive;
    return kRowColourEnabled;
}

// Sets when the next repeat is due, counted from the last pass, from a fixed grid of periods, or
// from the activation, depending on WaitMode and PlayMode.
void MusicTables::RepeatDueTime(ListRecord& list) {
    RepeatPart& repeat = list.Repeat;
    repeat.Waiting = true;
    const LocalFileTime period = static_cast<LocalFileTime>(repeat.Period) * kFileTimeSecond;
    const LocalFileTime interval = static_cast<LocalFileTime>(repeat.Interval) * kFileTimeSecond;
    const LocalFileTime pass = list.PassTime;
    // Periods under 10 seconds use the interval after the pass instead. This also keeps a period
    // of zero away from the division below.
    if (repeat.WaitMode == 1 || (repeat.WaitMode == 0 && repeat.Period < 10)) {
        repeat.NextDue = pass + interval;
    } else if (repeat.WaitMode == 0 && (list.PlayMode == 1 || list.PlayMode == 4)) {
        // The grid begins on the day of activation at the list's start time, with milliseconds
        // cleared so that due times fall on whole seconds.
        platform::LocalDateTime start = FromLocalFileTime(list.ActivationTime);
        start.hour = list.StartTime.Hour;
        start.minute = list.StartTime.Minute;
        start.second = list.StartTime.Seconds;
        start.millisecond = 0;
        const LocalFileTime t0 = ToLocalFileTime(start);
        // Rounds up to the next grid point, but a pass less than one second beyond a point still
        // counts for that point. With a 60 s period, 125 s after t0 gives (125 + 59) / 60 = 3, due
        // at 180 s; exactly 120 s gives 2, due at once.
        const LocalFileTime n = (pass - t0 + period - kFileTimeSecond) / period;
        repeat.NextDue = t0 + n * period;
    } else if (repeat.WaitMode == 0) {
        // Modes without the grid are due one period after activation, whatever the time of the
        // last pass.
        repeat.NextDue = list.ActivationTime + period;
    }
}

// The refresh calls pass indexes and not records, so no reference into the table leaves through
// them.
void MusicTables::ListRefreshRow(const ListRecord& list) { view_.ListRowChanged(list.Index); }
void MusicTables::ListRefreshPage(const ListRecord& list) { view_.ListPageChanged(list.Index); }
void MusicTables::ListRefreshSongRow(const ListRecord& list, int slot) { view_.ListSongRowChanged(list.Index, slot); }

}  // namespace sonvira
