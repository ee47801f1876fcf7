/*
 * Shows the quick lists as rows of one table, and beside it the selected list's group marks, audio
 * input, songs and volume sliders. The engine's tables own both the list data and the row order: a
 * drop, move, sort, new list or removal goes to the tables first, and SyncRows then copies the
 * resulting order into the view. SelectRow sets list_ and row_, which the slider handlers and the
 * cell and colour callbacks read to know which list is shown. Where a control panel exists, its
 * buttons are brought in line after the rows have changed.
 */
#include "sonvira/ui/quicklist_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QResizeEvent>
#include <QSlider>
#include <QStyle>
#include <algorithm>

#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/tables/cfg_files.h"
#include "sonvira/ui/control_panel.h"
#include "sonvira/ui/list_dialogs.h"

namespace sonvira::ui {
namespace {

// The range 0 to 100 matches the clamp applied wherever a volume is read for display. The tick
// interval only spaces the drawn marks, 25 steps across the range; it does not limit the values
// that can be set.
QSlider* Slider(QWidget* parent, const char* name) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(name);
    slider->setRange(0, 100);
    slider->setTickInterval(4);
    slider->setTickPosition(QSlider::TicksBelow);
    return slider;
}

QLabel* Icon(QWidget* parent, const char* name) {
    auto* icon = new QLabel(parent);
    icon->setObjectName(name);
    icon->setPixmap(parent->style()->standardIcon(QStyle::SP_MediaVolume).pixmap(32, 32));
    return icon;
}

}  // namespace

QuickListPage::QuickListPage(QWidget* parent, UiContext& context, const platform::IniDocument& windowFile)
    : QWidget(parent), context_(context) {
    setObjectName("DlgQuicklist");
    // The captions are looked up under "DlgPlaylist", although the widget's own object name is
    // "DlgQuicklist".
    Texts texts(context.LanguageFile, "DlgPlaylist");
    listCaption_ = new QLabel(texts.Control("PlayList", u"PlayList"), this);
    listCaption_->setObjectName("PlayList401");
    groupCaption_ = new QLabel(texts.Control("Group", u"Group"), this);
    groupCaption_->setObjectName("Group415");
    audioCaption_ = new QLabel(texts.Control("Audio_In", u"Audio In"), this);
    audioCaption_->setObjectName("AudioIn451");
    gainIcon_ = Icon(this, "Icon452");
    gain_ = Slider(this, "Gain453");
    cue_ = new QCheckBox(texts.Control("Cue_Sound", u"Cue Sound"), this);
    cue_->setObjectName("CueSound454");
    cueIcon_ = Icon(this, "Icon455");
    cueGain_ = Slider(this, "CueGain456");

    audio_ = std::make_unique<AudioInView>(this, context, windowFile, true);
    songs_ = std::make_unique<SongView>(this, context, windowFile, true);
    groups_ = std::make_unique<GroupMarksView>(this, context, windowFile, true);
    // A column's position here is the number that the Cell switch, FitTexts, RefreshCell,
    // SortColumn and the click handlers use, so inserting or moving a column means renumbering all
    // of them.
    view_ = new ListBox(this, "QvPlaylist", context.LanguageFile, "QvPlaylist",
                        {{"No", u"*", 32, 0}, {"name", u"name", 200, 0}, {"gain", u"gain", 64, 2}, {"cue", u"cue", 64, 2},
                         {"idata", u"idata", 50, 2}},
                        windowFile, "QvPlaylist");
    // The model passes the list index and the row separately: column 0 counts rows, while column 4
    // shows the list's own number. List 4 in row 0 reads "1" in the first column and "5" in the
    // last, or "[5]" while that row is the selected one.
    view_->Model()->Cell = [this](int list, int row, int column) -> QString {
        if (!ValidList(list)) return {};
        std::lock_guard lock(context_.Tables.Mutex());
        const ListRecord& l = context_.Tables.List(list);
        switch (column) {
            case 0: return QString::number(row + 1);
            case 1: return ToQ(l.Name);
            case 2: return QString::number(std::clamp(l.Player.Gain.Volume, 0, 100));
            case 3: return list == 0 ? QString::number(std::clamp(l.Player.CueGain.Volume, 0, 100)) : QString();
            case 4: return row == row_ ? QString("[%1]").arg(list + 1) : QString::number(list + 1);
            default: return {};
        }
    };
    view_->Model()->Image = [this](int list, int) {
        if (!ValidList(list)) return -1;
        std::lock_guard lock(context_.Tables.Mutex());
        return context_.Tables.List(list).Enable ? 1 : 0;
    };
    // The shown list's colours win over those of an active list, so a list that is both gets the
    // selection pair. Rows that are neither return nullopt and set no colours of their own.
    view_->Model()->Colours = [this](int list, int) -> std::optional<RowColours> {
        if (!ValidList(list)) return std::nullopt;
        if (list == list_) return RowColours{Bgr(0x80FFFF), Bgr(0xA05000)};
        std::lock_guard lock(context_.Tables.Mutex());
        if (context_.Tables.List(list).Active) return RowColours{Bgr(0x0000E6), Bgr(0xC8E6D4)};
        return std::nullopt;
    };
    view_->FitTexts(0, {"16"});
    view_->FitTexts(2, {"100"});
    view_->FitTexts(3, {"100"});
    view_->FitTexts(4, {"[16]"});
    view_->CurrentChanged = [this](int row) { SelectRow(row); };
    view_->Clicked = [this](int row, int column) {
            if (column == 0) ToggleEnable(row, false);
    };
    view_->DoubleClicked = [this](int row, int column) {
        const int list = view_->Model()->Param(row);
        if (!ValidList(list)) return;
        if (column == 0) {
                ToggleEnable(row, true);
                return;
            }
        PlaylistSettingDialog dialog(this, context_, list, true);
        RunDialog(dialog);
        // The dialog's result is not looked at: the row is refreshed after a cancel too.
        // RowRefresh also brings the group marks and the panel button up to date.
        RowRefresh(list);
    };
    view_->HeaderClicked = [this](int column) { SortColumn(column); };
    view_->AllowRowDrag();
    // The engine's order is changed first and then read back, so the view never reorders rows by
    // itself. All rows are repainted because the numbers in column 0 depend on position.
    view_->Model()->RowsDropped = [this](const std::vector<int>& rows, int before) {
        list_rows_drop(context_.Tables, -1, rows, before);
        SyncRows();
        view_->Model()->RefreshAll();
        RelabelButtons();
    };
    // The ids are the cases handled in Command; an entry added here does nothing until it has a
    // case there.
    view_->SetMenu(context.LanguageFile, "QvPlaylist",
                   {{4036, {"MoveUp", u"Move Up"}},
                    {4037, {"MoveDown", u"Move Down"}},
                    {-1, {"", u""}},
                    {4032, {"AddNew", u"Add New"}},
                    {4033, {"DelectSelected", u"Delect Selected"}}},
                   [this](int id) { Command(id); });

    // Runs on every value change, which is why SelectRow blocks this signal while it loads a
    // list's gain. The lock ends before the cell is refreshed, since the Cell callback takes the
    // same mutex.
    connect(gain_, &QSlider::valueChanged, this, [this](int value) {
        if (!ValidList(list_)) return;
        {
            std::lock_guard lock(context_.Tables.Mutex());
            context_.Tables.ApplyGain(context_.Tables.List(list_).Player.Gain, value);
        }
        view_->Model()->RefreshCell(row_, 2);
    });
    connect(cueGain_, &QSlider::valueChanged, this, [this](int value) {
        if (!ValidList(list_)) return;
        int first = -1;
        {
            std::lock_guard lock(context_.Tables.Mutex());
            MusicTables& tables = context_.Tables;
            tables.ApplyGain(tables.List(list_).Player.CueGain, value);
            first = tables.Rows().QuickAt(0);
            if (ValidList(first)) tables.ApplyGain(tables.List(first).Player.CueGain, value);
        }
        view_->Model()->RefreshCell(row_, 3);
        view_->Model()->RefreshCell(view_->Model()->RowOf(first), 3);
    });
    // Uses clicked, which setChecked does not emit, so SelectRow can set the box without writing
    // to the tables. Song slots 0 and 1 are switched on or off together with the cue flag, hence
    // the refresh of the song view when it shows this list.
    connect(cue_, &QCheckBox::clicked, this, [this](bool on) {
        if (!ValidList(list_)) return;
        {
            std::lock_guard lock(context_.Tables.Mutex());
            ListRecord& l = context_.Tables.List(list_);
            l.CueSound = on;
            l.Songs[0].Enable = on;
            l.Songs[1].Enable = on;
        }
        if (songs_->ShownList() == list_) songs_->Refresh();
    });

    // This has to come last: SelectRow calls Show on the three sub-views and sets the sliders and
    // the check box, so all of them must exist by now.
    SyncRows();
    view_->FocusRow(0);
    SelectRow(view_->CurrentRow());
}

// Brings the view's rows in line with the engine's order. The selection and focus are remembered
// as list indices, not row numbers, because the rows are about to change under them. list_ stays
// as it was and only row_ is looked up again: if the shown list moves from row 2 to row 0, row_
// becomes 0. A caller that removed the shown list must call SelectRow afterwards.
void QuickListPage::SyncRows() {
    std::vector<int> rows;
    {
        std::lock_guard lock(context_.Tables.Mutex());
        rows = context_.Tables.Rows().QuickRows();
    }
    // With the order unchanged, the model and the selection are left untouched, so calling this
    // often costs little.
    if (rows == view_->Model()->Params()) return;
    std::vector<int> selected;
    for (int row : view_->SelectedRows()) selected.push_back(view_->Model()->Param(row));
    const int focus = view_->Model()->Param(view_->CurrentRow());
    view_->Model()->SetParams(rows);
    ReselectLists(view_, selected, focus);
    row_ = view_->Model()->RowOf(list_);
}

int QuickListPage::ListAt(int k) const {
    const int list = view_->Model()->Param(k);
    return ValidList(list) ? list : -1;
}

// Makes the list in this row the shown one. row_ and list_ are set before anything is repainted,
// since the callbacks read them for the brackets and colours; the old row is refreshed as well so
// that it loses both. A row without a valid list gives list_ = -1: songs and audio input are then
// shown for -1, while the group marks and sliders keep their last state.
void QuickListPage::SelectRow(int row) {
    const int before = row_;
    const int list = view_->Model()->Param(row);
    row_ = row;
    list_ = ValidList(list) ? list : -1;
    if (list_ >= 0) groups_->Show(list_);
    songs_->Show(list_);
    audio_->Show(list_);
    if (list_ >= 0) {
        int gain = 0;
        int cueGain = 0;
        bool cue = false;
        {
            std::lock_guard lock(context_.Tables.Mutex());
            const ListRecord& l = context_.Tables.List(list_);
            gain = std::clamp(l.Player.Gain.Volume, 0, 100);
            cue = l.CueSound;
            cueGain = std::clamp(context_.Tables.List(0).Player.CueGain.Volume, 0, 100);
        }
        // Without the blockers, setValue would run the valueChanged handlers and write the values
        // just read back into the tables.
        const QSignalBlocker a(gain_);
        const QSignalBlocker b(cueGain_);
        gain_->setValue(gain);
        cueGain_->setValue(cueGain);
        cue_->setChecked(cue);
    }
    view_->Model()->RefreshRow(before);
    view_->Model()->RefreshRow(row);
}

// Copies the on/off state out under the lock and calls the panel after releasing it. Does nothing
// without a panel or with an invalid list.
void QuickListPage::ButtonsFollow(int row, int list) {
    if (context_.Panel == nullptr || !ValidList(list)) return;
    bool enable = false;
    {
        std::lock_guard lock(context_.Tables.Mutex());
        enable = context_.Tables.List(list).Enable;
    }
    context_.Panel->ButtonRefresh(list, row);
    // Only one quick list at a time is started from the panel.
    context_.Panel->EnableOthers(row, !enable);
}

void QuickListPage::RelabelButtons() {
    if (context_.Panel != nullptr) context_.Panel->RefreshAll();
}

// A press steps through the list's states: off turns on; on with live input drops the live input
// but stays on; on without it turns off. Starting from on with live input, three presses give on,
// off, on. Returns the list index, or -1 when row k holds no list or the list is not loaded.
int QuickListPage::ButtonPress(int k) {
    const int list = ListAt(k);
    if (list < 0) return -1;
    {
        std::lock_guard lock(context_.Tables.Mutex());
        ListRecord& l = context_.Tables.List(list);
        if (!l.Loaded) return -1;
        if (!l.Enable) {
            l.Enable = true;
        } else if (l.Player.LiveInput) {
            l.Player.LiveInput = false;
        } else {
            l.Enable = false;
        }
    }
    view_->Model()->RefreshRow(k);
    ButtonsFollow(k, list);
    return list;
}

void QuickListPage::ToggleEnable(int row, bool doubleClick) {
    const int list = view_->Model()->Param(row);
    if (!list_click_toggle(context_.Tables, list, doubleClick)) return;
    view_->Model()->RefreshRow(row);
    // Only rows 0 to 15 are passed on to the panel; rows further down change in the table alone.
    if (row < 16) ButtonsFollow(row, list);
}

// Creates a list in the tables, then shows and focuses its row. SyncRows must run before RowOf,
// because the model does not know the new index until then. On failure the reason is traced, the
// view is left alone and -1 is returned.
int QuickListPage::NewList() {
    int index = -1;
    {
        std::lock_guard lock(context_.Tables.Mutex());
        MusicTables& tables = context_.Tables;
        MusicTables::ListCreateFault fault{};
        index = tables.ListCreate(PageKind::QuickList, 0, fault);
        if (index < 0) {
            if (fault == MusicTables::ListCreateFault::TooMany) {
                debug_trace("Too many quicklist ! max is %d.", kQuickListCount);
            } else if (fault == MusicTables::ListCreateFault::NoneFree) {
                debug_trace("quicklist space is full !.");
            } else {
                debug_trace("Create new quicklist view fail !.");
            }
            return -1;
        }
        // Every quick list starts with list 0's cue songs.
        if (index != 0) tables.ListCopyCue(tables.List(index), tables.List(0));
    }
    SyncRows();
    view_->FocusRow(view_->Model()->RowOf(index));
    RelabelButtons();
    return index;
}

// Sorts by name, gain or list number; other columns are ignored. The column's flag gives the
// direction for this click and is flipped for the next one. The result is stored as the engine's
// row order, so it is also the order that Save writes.
void QuickListPage::SortColumn(int column) {
    if (column != 1 && column != 2 && column != 4) return;
    const bool descending = sortFlags_[static_cast<std::size_t>(column)];
    sortFlags_[static_cast<std::size_t>(column)] = !descending;
    {
        std::lock_guard lock(context_.Tables.Mutex());
        MusicTables& tables = context_.Tables;
        std::vector<int> rows = tables.Rows().QuickRows();
        // Both directions use a strict comparison, so lists that tie keep their present order
        // either way. Gains 30, 80, 30 for lists a, b, c sort to a, c, b ascending and to b, a, c
        // descending.
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
            const ListRecord& x = tables.List(a);
            const ListRecord& y = tables.List(b);
            int c = 0;
            if (column == 1) {
                c = QString::compare(ToQ(x.Name), ToQ(y.Name), Qt::CaseInsensitive);
            } else {
                const int p = column == 2 ? std::clamp(x.Player.Gain.Volume, 0, 100) : a;
                const int q = column == 2 ? std::clamp(y.Player.Gain.Volume, 0, 100) : b;
                c = p < q ? -1 : (q < p ? 1 : 0);
            }
            return descending ? c > 0 : c < 0;
        });
        tables.RowReorder(-1, rows);
    }
    SyncRows();
    view_->Model()->RefreshAll();
    RelabelButtons();
}

void QuickListPage::Command(int id) {
    RowModel* model = view_->Model();
    switch (id) {
        case 4032: NewList(); return;
        case 4033: {
            {
                std::lock_guard lock(context_.Tables.Mutex());
                // The selected rows are resolved through the view's model, which keeps its old
                // order until SyncRows. Removing rows from the tables inside the loop therefore
                // does not shift the row numbers still to come.
                for (int row : view_->SelectedRows()) {
                    const int list = model->Param(row);
                    if (!ValidList(list)) continue;
                    context_.Tables.List(list).Loaded = false;
                    context_.Tables.RowRemove(list);
                }
            }
            SyncRows();
            // SyncRows leaves list_ alone, so the shown list may be one that was just removed;
            // selecting the current row again replaces it.
            SelectRow(view_->CurrentRow());
            RelabelButtons();
            return;
        }
        case 4036:
        case 4037: {
            const std::vector<int> selected = view_->SelectedRows();
            if (selected.empty()) return;
            // Only the first entry of the selection moves, by one row. Move Up on row 3 gives
            // target 2 and an offset of -1; a move past either end is ignored.
            const int r = selected.front();
            const int target = id == 4036 ? r - 1 : r + 1;
            if (target < 0 || target >= model->rowCount()) return;
            {
                std::lock_guard lock(context_.Tables.Mutex());
                context_.Tables.RowMove(model->Param(r), target - r);
            }
            SyncRows();
            view_->FocusRow(target);
            model->RefreshAll();
            RelabelButtons();
            return;
        }
        default: return;
    }
}

// Returns the list's row, -1 when it has none, or -2 when the index is out of range. The order is
// synced first, so a list that the engine has just added or moved is found in its right row.
int QuickListPage::RowRefresh(int list) {
    if (list < 0 || list >= kListCount) return -2;
    SyncRows();
    const int row = view_->Model()->RowOf(list);
    if (row < 0) return -1;
    view_->Model()->RefreshRow(row);
    // The text API changes a list's groups with a row refresh.
    if (list == groups_->ShownList()) groups_->Refresh();
    if (row < 16 && context_.Panel != nullptr) context_.Panel->ButtonRefresh(list, row);
    return row;
}

// Only refreshes the display after the change; the list's Enable flag is not written here.
void QuickListPage::SwitchedOff(int list) {
    const int row = view_->Model()->RowOf(list);
    if (row < 0) return;
    view_->Model()->RefreshRow(row);
    // A press may have started it again before this arrived: the buttons follow its
    // state now.
    if (row < 16) ButtonsFollow(row, list);
}

void QuickListPage::ListPageChanged(int list) {
    if (list == songs_->ShownList()) songs_->Refresh();
    RowRefresh(list);
}

void QuickListPage::SongChanged(int list, int slot) {
    if (list == songs_->ShownList()) songs_->NoteChanged(slot);
}

void QuickListPage::Save(platform::IniDocument& windowFile) {
    audio_->Box()->SaveWidths(windowFile);
    songs_->Box()->SaveWidths(windowFile);
    groups_->Box()->SaveWidths(windowFile);
    view_->SaveWidths(windowFile);
    // The lock is held from reading the order until the file function returns, so order and list
    // contents belong together.
    std::lock_guard lock(context_.Tables.Mutex());
    const std::vector<int> order = context_.Tables.Rows().QuickRows();
    quicklist_cfg_save(context_.Tables, context_.Paths.QuickListFile, order);
}

// Splits the width into list, group marks and a right-hand column that takes the rest. At w = 870,
// a is 885, so q = 325, g = 175, x = 520 and r = 345. Multiplying before dividing keeps the
// integer arithmetic from rounding the shares to zero. Only the list's height follows the window;
// the other heights and vertical positions are fixed.
void QuickListPage::resizeEvent(QResizeEvent* event) {
    const int w = event->size().width();
    const int h = event->size().height();
    const int a = w + 15;
    const int q = a * 325 / 885;
    const int g = a * 175 / 885;
    const int x = q + g + 20;
    const int r = w - x - 5;
    view_->setGeometry(5, 28, q, h - 111);
    listCaption_->setGeometry(15, 9, 100, 16);
    groups_->Box()->setGeometry(q + 15, 28, g, 360);
    groupCaption_->setGeometry(q + 25, 9, 100, 16);
    audioCaption_->setGeometry(q + g + 35, 9, 100, 16);
    audio_->Box()->setGeometry(x, 28, r, 180);
    gainIcon_->setGeometry(x + 5, 213, 32, 32);
    gain_->setGeometry(x + 40, 217, r - 37, 24);
    cue_->setGeometry(x + 5, 269, 120, 24);
    songs_->Box()->setGeometry(x, 293, r, 120);
    cueIcon_->setGeometry(x + 5, 418, 32, 32);
    cueGain_->setGeometry(x + 40, 422, r - 37, 24);
}

}  // namespace sonvira::ui
