/*
 * Shows and edits one list record through three views, for its songs, its group marks and its
 * audio input, with helpers that toggle, reorder and reselect whole lists. Each view keeps the
 * list number given to its Show, -1 for none. The model callbacks read the record under the
 * tables' mutex when a row is drawn, and clicks and menu commands write it under the same mutex.
 * Changes made outside the views reach the screen through StatusTick and Tick. Rows are refreshed
 * only after the lock is released, because the callbacks that fill them take it again.
 */
#include "sonvira/ui/list_page_parts.h"

#include <QMenu>
#include <QSignalBlocker>
#include <algorithm>

#include "sonvira/engine/base/utility.h"

namespace sonvira::ui {
namespace {

// The most devices AudioInView::Show lists; Choose stores a device name only for a number below
// it.
constexpr int kAudioSlots = 16;

// The words the song loader and the pages write into a song's note: the note keeps the
// word, the view shows it in the window's language.
constexpr std::pair<const char*, const char16_t*> kSongStates[] = {
    {"taking", u"taking"}, {"playing", u"playing"}, {"error1", u"error1"}, {"error2", u"error2"}};

// Reads the record without locking, so the caller holds the tables' mutex.
bool LiveRunning(const ListRecord& list) { return list.Player.LiveInput && list.Active; }

// The part of a path before its last '/' (or '\\' in a path an older file holds).
QString FolderOf(const QString& path) {
    // lastIndexOf gives -1 for a missing separator, so max picks the later of the two, and -1
    // means neither is there: "music/a.wav" gives "music", "a.wav" gives an empty text.
    const qsizetype cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    return cut < 0 ? QString() : path.left(cut);
}

}  // namespace

// Flips the list's Enable and returns true only if it did. ClickPlaylist picks the gesture: 1
// reacts to the single click, 2 to the double click, and another value to neither.
bool list_click_toggle(MusicTables& tables, int list, bool doubleClick) {
    if (!ValidList(list)) return false;
    std::lock_guard lock(tables.Mutex());
    if (tables.Settings().ClickPlaylist != (doubleClick ? 2 : 1)) return false;
    ListRecord& l = tables.List(list);
    // Lists with PlayMode 0 react to the click only when ClickListOnce is set as well.
    if (l.PlayMode == 0 && !tables.Settings().ClickListOnce) return false;
    l.Enable = !l.Enable;
    return true;
}

// Moves the dragged rows as one block in front of row `before`, counted in the old order; a
// negative tab means the quick list. With order A B C D, rows {0, 2} and before 3, the kept lists
// are B D, one of them (B) stood above row 3, and the result is B A C D.
void list_rows_drop(MusicTables& tables, int tab, const std::vector<int>& rows, int before) {
    std::lock_guard lock(tables.Mutex());
    const std::vector<int>& order = tab < 0 ? tables.Rows().QuickRows() : tables.Rows().PlaylistRows(tab);
    std::vector<int> moved;
    std::vector<int> kept;
    int insertAt = 0;
    for (int r = 0; r < static_cast<int>(order.size()); ++r) {
        // Walking the order rather than `rows` keeps the dragged lists in their present sequence,
        // whatever the order of `rows`; duplicates and row numbers outside the order have no
        // effect.
        const bool dragged = std::find(rows.begin(), rows.end(), r) != rows.end();
        (dragged ? moved : kept).push_back(order[static_cast<std::size_t>(r)]);
        // Counts only kept rows, since the position is used in `kept`, where the dragged rows are
        // gone. The count can't pass the size of `kept`, so a `before` past the end appends.
        if (!dragged && r < before) ++insertAt;
    }
    kept.insert(kept.begin() + insertAt, moved.begin(), moved.end());
    tables.RowReorder(tab, kept);
}

// Restores selection and focus by list number after rows may have moved. Lists without a row are
// skipped; the result is the row of focusList, negative when it has none.
int ReselectLists(ListBox* view, const std::vector<int>& lists, int focusList) {
    RowModel* model = view->Model();
    // Keeps selection handlers from running on the half-built states between clear() and the last
    // select(). They don't run for the final state either, so the caller must do what they would
    // have done.
    const QSignalBlocker block(view->selectionModel());
    view->selectionModel()->clear();
    const int focus = model->RowOf(focusList);
    // NoUpdate sets the current row without selecting it; the selection comes from `lists` alone.
    if (focus >= 0) view->selectionModel()->setCurrentIndex(model->index(focus, 0), QItemSelectionModel::NoUpdate);
    for (int list : lists) {
        const int row = model->RowOf(list);
        if (row >= 0) view->selectionModel()->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    return focus;
}

// Each row's model parameter is a song slot, not a row number, and the callbacks below translate
// or check it before touching the record. They capture `this`, so the view must stay at its
// address for as long as the box can call them.
SongView::SongView(QWidget* page, UiContext& context, const platform::IniDocument& windowFile, bool quick)
    : context_(context), quick_(quick) {
    const char* section = quick ? "QvSongList" : "LvSongList";
    box_ = new ListBox(page, section, context.LanguageFile, section,
                       {{"No", u"*", 32, 0}, {"filename", u"filename", 178, 0}, {"Status", u"Status", 75, 2},
                        {"length", u"length", 75, 2}, {"idata", u"idata", 42, 2}},
                       windowFile, section);
    Texts states(context.LanguageFile, "DlgPlaylist");
    // Pairs the fixed word kept in a note with its translated text, for NoteText. The lookup is
    // done once, here.
    for (const auto& [key, word] : kSongStates) states_.emplace_back(word, states.Control(key, word));
    // Column 0 numbers the rows from 1 without gaps, while column 4 shows the real slot, so the
    // two can differ by more than one when slots in between are unused.
    box_->Model()->Cell = [this](int slot, int row, int column) -> QString {
        if (!ValidList(list_) || slot < 0 || slot >= kSongSlotCount) return {};
        std::lock_guard lock(context_.Tables.Mutex());
        const SongSlot& song = context_.Tables.List(list_).Songs[static_cast<std::size_t>(slot)];
        switch (column) {
            case 0:
                if (!quick_) return QString::number(row + 1);
                return slot == 0 ? QString::fromUtf8("前奏音") : (slot == 1 ? QString::fromUtf8("後奏音") : QString());
            case 1: return song.Used ? ToQ(song.Path) : QString();
            case 2: return NoteText(song.Note);
            case 4: return QString::number(slot);
            default: return {};
        }
    };
    // In the quick list the mark follows CueSound, which belongs to the whole list, so both sounds
    // show the same state; in a playlist it is the song's own Enable.
    box_->Model()->Image = [this](int slot, int) {
        if (!ValidList(list_) || slot < 0 || slot >= kSongSlotCount) return -1;
        std::lock_guard lock(context_.Tables.Mutex());
        const ListRecord& list = context_.Tables.List(list_);
        return (quick_ ? list.CueSound : list.Songs[static_cast<std::size_t>(slot)].Enable) ? 1 : 0;
    };
    // The CueSound test comes first, so a quick list with its sounds off keeps the off colours
    // even for the current song.
    box_->Model()->Colours = [this](int slot, int) -> std::optional<RowColours> {
        if (!ValidList(list_)) return std::nullopt;
        std::lock_guard lock(context_.Tables.Mutex());
        const ListRecord& list = context_.Tables.List(list_);
        if (quick_ && !list.CueSound) return RowColours{Bgr(0x505050), Bgr(0xC8D0D4)};
        // The quick list goes by the flag StatusTick keeps, so its highlight follows the tick; a
        // playlist reads the loader state directly.
        const bool playing = quick_ ? showingTime_ : list.Player.LoaderByte;
        if (playing && slot == list.CurrentSong) return RowColours{Bgr(0x0000E6), Bgr(0xC8E6D4)};
        return std::nullopt;
    };
    // The samples are the widest texts expected: "128" here but "127" for column 4, as rows count
    // from 1 and slots from 0.
    box_->FitTexts(0, quick ? QStringList{QString::fromUtf8("前奏音"), QString::fromUtf8("後奏音")} : QStringList{"128"});
    // The notes of the loader and the play times of the status tick.
    QStringList notes{"-00:00:00", "-00.0"};
    // A translated state word may be wider than the play times, so the status column is fitted to
    // both.
    for (const auto& state : states_) notes << state.second;
    box_->FitTexts(2, notes);
    box_->FitTexts(4, {"127"});
    box_->Clicked = [this](int row, int column) {
        const int slot = box_->Model()->Param(row);
        if (column != 0 || !ValidList(list_) || slot < 0 || slot >= kSongSlotCount) return;
        {
            std::lock_guard lock(context_.Tables.Mutex());
            SongSlot& song = context_.Tables.List(list_).Songs[static_cast<std::size_t>(slot)];
            song.Enable = !song.Enable;
        }
        box_->Model()->RefreshRow(row);
    };
    box_->DoubleClicked = [this](int row, int) { DoubleClick(row); };
    box_->AcceptFiles([this](const QStringList& files) { Drop(files); });
    // The ids are the ones Command switches on; a new entry needs a case there, as an unknown id
    // does nothing.
    box_->SetMenu(context.LanguageFile, section,
                  {{4039, {"MoveUp", u"move up"}},
                   {4040, {"MoveDown", u"move down"}},
                   {-1, {"", u""}},
                   {4042, {"OpenThisFolder", u"open this folder"}},
                   {4041, {"TestThisSong", u"test this song"}},
                   {-1, {"", u""}},
                   {4044, {"EnableAll", u"Enable All"}},
                   {4046, {"DisableAll", u"Disable All"}},
                   {-1, {"", u""}},
                   {4047, {"DeleteSelected", u"Delete Selected"}},
                   {4048, {"DeleteAll", u"Delete All"}}},
                  [this](int id) { Command(id); });
}

// Switches the view to a list and returns the number of songs shown. An invalid number is stored
// as -1, which empties the view.
int SongView::Show(int list) {
    list_ = ValidList(list) ? list : -1;
    if (list_ < 0) {
        showingTime_ = false;
        box_->Model()->SetParams({});
        return 0;
    }
    return Refresh();
}

// Rebuilds the rows from the used slots in slot order. It must run after each change that adds,
// moves or removes songs.
int SongView::Refresh() {
    std::vector<int> rows;
    if (ValidList(list_)) {
        std::lock_guard lock(context_.Tables.Mutex());
        for (SongSlot& song : context_.Tables.List(list_).Songs) {
            // A slot without a path can't be a song, so its Used flag is corrected in the record
            // itself, not just hidden from the view.
            if (song.Path.empty()) song.Used = false;
            if (song.Used) rows.push_back(song.Index);
        }
    }
    box_->Model()->SetParams(rows);
    // Songs may have changed slots, so the remembered one is dropped; otherwise the next tick
    // could clear the note of a different song.
    lastDrawn_ = -1;
    return static_cast<int>(rows.size());
}

void SongView::Drop(const QStringList& files) {
    if (!ValidList(list_)) return;
    {
        std::lock_guard lock(context_.Tables.Mutex());
        ListRecord& list = context_.Tables.List(list_);
        // A full list takes the files that fit and ignores the rest without a message.
        for (const QString& file : files) {
            if (context_.Tables.SongAppend(list, ToWide(file), true, 0) < 0) break;
        }
    }
    Refresh();
}

// Makes the song the next one to play: it is enabled even if it was unticked, and the running song
// is asked to stop.
void SongView::DoubleClick(int row) {
    const int slot = box_->Model()->Param(row);
    if (!ValidList(list_) || slot < 0 || slot >= kSongSlotCount) return;
    {
        std::lock_guard lock(context_.Tables.Mutex());
        ListRecord& list = context_.Tables.List(list_);
        SongSlot& song = list.Songs[static_cast<std::size_t>(slot)];
        song.Enable = true;
        // The untranslated word goes into the note; NoteText turns it into the window's language
        // when the row is drawn.
        song.Note = u"taking";
        // Set before the stop request and under the same lock, so code that takes the lock to act
        // on the stop already finds the new slot.
        list.NextSong = slot;
        context_.Tables.ListStopRequest(list);
    }
    box_->Model()->RefreshRow(row);
}

// Moves the first selected row by one place; further selected rows stay where they are. A move
// past either end does nothing.
void SongView::MoveFocused(int delta) {
    const std::vector<int> selected = box_->SelectedRows();
    if (selected.empty() || !ValidList(list_)) return;
    const int r = selected.front();
    const int rows = box_->Model()->rowCount();
    const int target = r + delta;
    if (target < 0 || target >= rows) return;
    {
        std::lock_guard lock(context_.Tables.Mutex());
        // Row numbers go through Param because neighbouring rows need not be neighbouring slots.
        context_.Tables.SongSwap(list_, box_->Model()->Param(r), box_->Model()->Param(target));
    }
    Refresh();
    // The refresh rebuilds the rows, so focus is set afterwards, on the row the song now holds;
    // repeated moves then carry the same song along.
    box_->FocusRow(target);
}

void SongView::Command(int id) {
    if (!ValidList(list_)) return;
    switch (id) {
        case 4039: MoveFocused(-1); return;
        case 4040: MoveFocused(1); return;
        case 4041:
        case 4042: {
            const int row = box_->CurrentRow();
            const int slot = box_->Model()->Param(row);
            // Also covers a current row that has no slot.
            if (slot < 0 || slot >= kSongSlotCount) return;
            // A song is tested through the program's own player; a path is never handed
            // to the desktop's "open" action, only its folder.
            if (id == 4041 && context_.TestSong && context_.TestSong(list_, slot)) return;
            // Reached for "open this folder", and for "test this song" when there is no TestSong
            // callback or it returns false. The path is copied under the lock, so the desktop call
            // runs without it.
            QString path;
            {
                std::lock_guard lock(context_.Tables.Mutex());
                path = ToQ(context_.Tables.List(list_).Songs[static_cast<std::size_t>(slot)].Path);
            }
            const QString folder = FolderOf(path.left(quick_ ? 255 : path.size()));
            if (!folder.isEmpty()) context_.Desk.OpenFolder(folder);
            return;
        }
        case 4044:
        case 4046: {
            std::lock_guard lock(context_.Tables.Mutex());
            ListRecord& list = context_.Tables.List(list_);
            // Both commands share this line: 4044 ticks the songs, 4046 unticks them. Only slots
            // that have a row are changed.
            for (int slot : box_->Model()->Params()) list.Songs[static_cast<std::size_t>(slot)].Enable = id == 4044;
        }
            // Stands outside the braces so the lock is already released when the rows are redrawn.
            box_->Model()->RefreshAll();
            return;
        case 4047:
        case 4048: {
            std::lock_guard lock(context_.Tables.Mutex());
            ListRecord& list = context_.Tables.List(list_);
            // Only clears Used and leaves the song in its slot, so the slot numbers of the
            // remaining rows stay right while the loop runs.
            auto drop = [&](int slot) {
                if (slot < 0 || slot >= kSongSlotCount) return;
                // The current song of an active list is kept, by "Delete All" too, since the
                // player is still using that slot.
                if (list.Active && slot == list.CurrentSong) return;
                list.Songs[static_cast<std::size_t>(slot)].Used = false;
            };
            if (id == 4047) {
                for (int row : box_->SelectedRows()) drop(box_->Model()->Param(row));
            } else {
                for (int slot = 0; slot < kSongSlotCount; ++slot) drop(slot);
            }
            // Runs once, after the last drop: compacting inside the loop could move songs to other
            // slots, and the selected rows would then name the wrong ones.
            context_.Tables.SongsCompact(list);
        }
            Refresh();
            return;
        default: return;
    }
}

// Only a note that equals a known word is translated; play times and other texts pass through
// unchanged.
QString SongView::NoteText(WideView note) const {
    for (const auto& [word, shown] : states_) {
        if (note == word) return shown;
    }
    return ToQ(note);
}

void SongView::NoteChanged(int slot) { box_->Model()->RefreshRow(box_->Model()->RowOf(slot)); }

// Writes the running time into the notes, in order of precedence: the wait for the next repeat,
// then the playing song, then one clean-up after playback ends. Changed slots are collected under
// the lock and redrawn after it.
void SongView::StatusTick() {
    if (!ValidList(list_)) return;
    std::vector<int> redraw;
    {
        std::lock_guard lock(context_.Tables.Mutex());
        MusicTables& tables = context_.Tables;
        ListRecord& list = tables.List(list_);
        // The wait ends only once PassTime is past NextDue, not when they are equal. The same tick
        // then goes on to the playing or clean-up branch below. The casts make a negative time
        // count as a very large one.
        if (list.Repeat.Waiting && static_cast<std::uint64_t>(list.PassTime) > static_cast<std::uint64_t>(list.Repeat.NextDue)) {
            list.Repeat.Waiting = false;
        }
        if (list.Repeat.Waiting) {
            // The wait for the next repeat, shown on the first row.
            LocalFileTime wait = (list.Repeat.NextDue - list.PassTime) / kFileTimeSecond;
            // The division keeps whole seconds: 65.9 s left shows as 65, and less than one second
            // as 0.
            if (wait < 1) wait = 0;
            const int first = box_->Model()->Param(0);
            // The time has moved to another row, so the old row's note is emptied first; otherwise
            // two rows would show a time.
            if (lastDrawn_ >= 0 && lastDrawn_ != first) {
                tables.SongNoteSet(u"", lastDrawn_, list);
                redraw.push_back(lastDrawn_);
            }
            if (first >= 0) {
                tables.SongElapsedText(list, static_cast<int>(wait), first);
                SongSlot& song = list.Songs[static_cast<std::size_t>(first)];
                // The minus sign tells a countdown from a play time; it goes in front of the text
                // SongElapsedText has just produced.
                song.Note = u"-" + song.Note;
                redraw.push_back(first);
                lastDrawn_ = first;
            }
        } else if (list.Player.LoaderByte) {
            // PlayPosition counts 16000 units to the second, so 960000 gives 60.
            const int seconds = static_cast<int>(list.Player.PlayPosition / 16000);
            // On a song change the previous song's note is emptied; lastDrawn_ is negative after a
            // refresh, when there is nothing to clear.
            if (list.CurrentSong != lastDrawn_) {
                if (lastDrawn_ >= 0) {
                    tables.SongNoteSet(u"", lastDrawn_, list);
                    redraw.push_back(lastDrawn_);
                }
                lastDrawn_ = list.CurrentSong;
            }
            // While a first delay is left, the note counts that down instead of showing the play
            // time.
            if (list.FirstDelay != 0) {
                tables.SongCountdownText(list, list.FirstDelay, list.CurrentSong);
            } else {
                tables.SongElapsedText(list, seconds, list.CurrentSong);
            }
            redraw.push_back(list.CurrentSong);
            // Tells a later tick that a time is left to clear, and turns on the quick list's
            // highlight.
            showingTime_ = true;
        } else if (showingTime_) {
            // Cleared before the redraw below, so the quick list's row also loses its highlight.
            // With the flag off, later idle ticks do nothing.
            showingTime_ = false;
            if (lastDrawn_ >= 0) {
                tables.SongNoteSet(u"", lastDrawn_, list);
                redraw.push_back(lastDrawn_);
            }
        }
    }
    for (int slot : redraw) box_->Model()->RefreshRow(box_->Model()->RowOf(slot));
}

// The rows are fixed, one per group and the same for each list, so row number and group number are
// equal and the click handler uses the row directly.
GroupMarksView::GroupMarksView(QWidget* page, UiContext& context, const platform::IniDocument& windowFile, bool quick)
    : context_(context) {
    const char* section = quick ? "QvListGroup" : "LvPLstGroup";
    box_ = new ListBox(page, section, context.LanguageFile, section,
                       {{"No", u"*", 46, 0}, {"name", u"name", 200, 0}, {"user", u"user", 46, 2}}, windowFile,
                       quick ? "QvListGroup" : "LvPLGrp");
    std::vector<int> rows(kGroupCount);
    for (int g = 0; g < kGroupCount; ++g) rows[static_cast<std::size_t>(g)] = g;
    box_->Model()->SetParams(rows);
    box_->Model()->Cell = [this](int g, int, int column) -> QString {
        if (g < 0 || g >= kGroupCount) return {};
        std::lock_guard lock(context_.Tables.Mutex());
        if (column == 0) return QString::asprintf("%02d", g + 1);
        if (column == 1) return ToQ(context_.Tables.Group(g).Name);
        if (column == 2) return ToQ(context_.Tables.GroupMemberCountText(g));
        return {};
    };
    box_->Model()->Image = [this](int g, int) {
        if (!ValidList(list_) || g < 0 || g >= kGroupCount) return 0;
        std::lock_guard lock(context_.Tables.Mutex());
        // Bit g of GroupMask stands for group g: a mask of 5 (binary 101) marks the rows shown as
        // 01 and 03.
        return (context_.Tables.List(list_).GroupMask >> g) & 1u ? 1 : 0;
    };
    box_->FitTexts(0, {"32"});
    box_->FitTexts(2, {"256"});
    box_->Clicked = [this](int row, int column) {
        if (column != 0 || !ValidList(list_) || row < 0 || row >= kGroupCount) return;
        {
            std::lock_guard lock(context_.Tables.Mutex());
            // Flips this group's bit and leaves the others. kGroupCount must not exceed 32, the
            // width of the shifted value.
            context_.Tables.List(list_).GroupMask ^= 1u << row;
        }
        box_->Model()->RefreshRow(row);
    };
    box_->SetMenu(context.LanguageFile, section, {{4050, {"UnselectAll", u"Unselect All"}}, {4049, {"SelectAll", u"Select All"}}},
                  [this](int id) {
                      if (!ValidList(list_)) return;
                      {
                          std::lock_guard lock(context_.Tables.Mutex());
                          context_.Tables.List(list_).GroupMask = id == 4049 ? 0xFFFFFFFFu : 0u;
                      }
                      box_->Model()->RefreshAll();
                  });
}

// Only the marks depend on the list, so a redraw is enough; with no valid list they all show as
// off.
void GroupMarksView::Show(int list) {
    list_ = ValidList(list) ? list : -1;
    box_->Model()->RefreshAll();
}

// Row parameters are device numbers. The mark shows the device chosen for the list, while "on" and
// the highlight also need its live input to be running.
AudioInView::AudioInView(QWidget* page, UiContext& context, const platform::IniDocument& windowFile, bool quick)
    : context_(context), quick_(quick) {
    const char* section = quick ? "QvAudioIn" : "LvAudioIn";
    box_ = new ListBox(page, section, context.LanguageFile, section,
                       {{"No", u"*", 32, 0}, {"Status", u"Status", 75, 2}, {"devname", u"devname", 178, 0}}, windowFile, section);
    box_->Model()->Cell = [this](int number, int, int column) -> QString {
        if (column == 0) return QString::number(number + 1);
        if (column == 2) return number >= 0 && number < static_cast<int>(devices_.size()) ? ToQ(devices_[static_cast<std::size_t>(number)]) : QString();
        if (column != 1 || !ValidList(list_)) return {};
        std::lock_guard lock(context_.Tables.Mutex());
        const ListRecord& list = context_.Tables.List(list_);
        return number == list.Player.WaveInDevId && LiveRunning(list) ? QString("on") : QString();
    };
    box_->Model()->Image = [this](int number, int) {
        if (!ValidList(list_)) return 0;
        std::lock_guard lock(context_.Tables.Mutex());
        return number == context_.Tables.List(list_).Player.WaveInDevId ? 1 : 0;
    };
    box_->Model()->Colours = [this](int number, int) -> std::optional<RowColours> {
        if (!ValidList(list_)) return std::nullopt;
        std::lock_guard lock(context_.Tables.Mutex());
        const ListRecord& list = context_.Tables.List(list_);
        if (number == list.Player.WaveInDevId && LiveRunning(list)) return RowColours{Bgr(0x0000E6), Bgr(0xC8E6D4)};
        return std::nullopt;
    };
    box_->FitTexts(0, {"16"});
    box_->FitTexts(1, {"on"});
    box_->DoubleClicked = [this](int row, int column) {
        // In a playlist only a double click on the first column chooses the device; in the quick
        // list a double click on the other columns does too.
        if (column == 0 || quick_) Choose(row);
    };
}

// Fetches the device names anew on each call, so the rows match the devices present at that
// moment.
void AudioInView::Show(int list) {
    list_ = ValidList(list) ? list : -1;
    devices_.clear();
    if (context_.CaptureDevices) devices_ = context_.CaptureDevices();
    std::vector<int> rows;
    // Stops at the first empty name, so row and device numbers stay equal: the names "A", "", "B"
    // give a single row.
    for (std::size_t n = 0; n < devices_.size() && n < kAudioSlots && !devices_[n].empty(); ++n) rows.push_back(static_cast<int>(n));
    box_->Model()->SetParams(rows);
    std::lock_guard lock(context_.Tables.Mutex());
    // Takes the present state as the baseline, so the first Tick redraws only what has changed
    // since.
    if (list_ >= 0) {
        const ListRecord& l = context_.Tables.List(list_);
        lastMarked_ = l.Player.WaveInDevId;
        lastRunning_ = LiveRunning(l);
    }
}

// Stores the row's device as the list's input, number and name together under one lock, so a
// reader that locks never sees one without the other.
void AudioInView::Choose(int row) {
    const int number = box_->Model()->Param(row);
    if (!ValidList(list_) || number < 0) return;
    int before = -1;
    {
        std::lock_guard lock(context_.Tables.Mutex());
        PlayerPart& player = context_.Tables.List(list_).Player;
        // Choosing the marked device again leaves the stored name as it is.
        if (player.WaveInDevId == number) return;
        before = player.WaveInDevId;
        player.WaveInDevName = number < kAudioSlots && number < static_cast<int>(devices_.size()) ? devices_[static_cast<std::size_t>(number)] : WideString();
        player.WaveInDevId = number;
        // Records the change as already drawn, so the next Tick doesn't redraw both rows again.
        lastMarked_ = number;
    }
    // The old device's row loses its mark, the new one gains it.
    box_->Model()->RefreshRow(box_->Model()->RowOf(before));
    box_->Model()->RefreshRow(row);
}

// Catches changes made outside this view, such as the live input starting or stopping, by
// comparing with the last state seen.
void AudioInView::Tick() {
    if (!ValidList(list_)) return;
    int marked = 0;
    bool running = false;
    {
        std::lock_guard lock(context_.Tables.Mutex());
        const ListRecord& l = context_.Tables.List(list_);
        marked = l.Player.WaveInDevId;
        running = LiveRunning(l);
    }
    RowModel* model = box_->Model();
    // A new device redraws the old and the new row, which covers a change of the running state as
    // well; if only that state changed, the chosen row is enough.
    if (marked != lastMarked_) {
        model->RefreshRow(model->RowOf(lastMarked_));
        model->RefreshRow(model->RowOf(marked));
    } else if (running != lastRunning_) {
        model->RefreshRow(model->RowOf(marked));
    }
    lastMarked_ = marked;
    lastRunning_ = running;
}

}  // namespace sonvira::ui
