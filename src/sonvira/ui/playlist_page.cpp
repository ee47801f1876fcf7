/*
 * Shows the playlists in one list view per tab, beside the songs, group marks or audio input of
 * the selected list. The engine's row model owns the order: an operation changes it under the
 * table mutex, then SyncRows copies it into the views and Reselect restores the selection by list
 * number, since row numbers have shifted. SelectRow is where a new current row reaches the side
 * views, the volume slider and the source buttons. The members tab_, row_ and list_ describe what
 * is shown, and currentRows_ remembers the current row of each tab.
 */
#include "sonvira/ui/playlist_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSlider>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>

#include "sonvira/engine/base/text.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/tables/cfg_files.h"
#include "sonvira/ui/list_dialogs.h"

namespace sonvira::ui {
namespace {

// The widest caption of a playlist tab: a longer name ends in "…".
constexpr int kTabCaptionWidth = 160;

// Builds the file key of a tab name from the zero-based number: tab 3 gives "tab_0003". Files
// already saved depend on this form.
std::string TabKey(int tab) {
    char key[16];
    format_into(key, sizeof key, "tab_%04d", tab);
    return key;
}

}  // namespace

// Builds the side views and the lists before the tab bar, then the splitter, whose moves run
// Layout over those widgets. Rows are filled in and a tab is selected only at the end, when
// everything SelectRow touches exists.
PlaylistPage::PlaylistPage(QWidget* parent, UiContext& context, const platform::IniDocument& windowFile)
    : QWidget(parent), context_(context) {
    setObjectName("DlgPlaylist");
    Texts texts(context.LanguageFile, "DlgPlaylist");
    nextText_ = texts.Control("Next", u"Next");
    texts.Control("PlayList", u"PlayList");
    groupCaption_ = new QLabel(texts.Control("Group", u"Group"), this);
    groupCaption_->setObjectName("Group415");
    songList_ = new QRadioButton(texts.Control("SongList", u"SongList"), this);
    songList_->setObjectName("SongList419");
    audioIn_ = new QRadioButton(texts.Control("Audio_In", u"Audio In"), this);
    audioIn_->setObjectName("AudioIn421");
    volumeIcon_ = new QLabel(this);
    volumeIcon_->setObjectName("VolumeIcon411");
    volumeIcon_->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(32, 32));
    volume_ = new QSlider(Qt::Horizontal, this);
    volume_->setObjectName("Volume412");
    volume_->setRange(0, 100);
    volume_->setTickInterval(4);
    volume_->setTickPosition(QSlider::TicksBelow);
    next_ = new QPushButton(nextText_, this);
    next_->setObjectName("Next413");

    audio_ = std::make_unique<AudioInView>(this, context, windowFile, false);
    songs_ = std::make_unique<SongView>(this, context, windowFile, false);
    groups_ = std::make_unique<GroupMarksView>(this, context, windowFile, false);

    // The tabs share one set of columns and one layout key, so their column widths are saved and
    // restored as one. The lambdas capture t to know which tab they serve.
    for (int t = 0; t < kPlaylistTabCount; ++t) {
        auto* view = new ListBox(this, QString("Playlist%1").arg(t + 1), context.LanguageFile, "LvPlaylist",
                                 {{"No", u"*", 32, 0}, {"name", u"name", 200, 0}, {"date", u"date", 64, 2},
                                  {"start", u"start", 64, 2}, {"repeat", u"repeat", 64, 2}, {"gain", u"gain", 64, 2},
                                  {"mode", u"mode", 64, 2}, {"idata", u"idata", 50, 2}},
                                 windowFile, "LvPlaylist");
        views_[static_cast<std::size_t>(t)] = view;
        // Reads the table afresh for each cell, so a redraw is enough to show a change. It takes
        // the table mutex itself, which is why the methods below release theirs before they
        // refresh a view.
        view->Model()->Cell = [this, t](int list, int row, int column) -> QString {
            if (!ValidList(list)) return {};
            std::lock_guard lock(context_.Tables.Mutex());
            MusicTables& tables = context_.Tables;
            ListRecord& l = tables.List(list);
            switch (column) {
                case 0: return QString::number(row + 1);
                case 1: return ToQ(l.Name);
                case 2: return ToQ(tables.ListStartDateText(l));
                case 3: return ToQ(tables.ListStartTimeText(l));
                case 4: return ToQ(tables.ListRepeatText(l));
                case 5: return QString::number(std::clamp(l.Player.Gain.Volume, 0, 100));
                case 6: return ToQ(play_mode_short_name(l.PlayMode));
                // The current row of the tab has its list number in brackets: list index 4 shows
                // as "[5]" when current and as "5" otherwise.
                case 7:
                    return row == currentRows_[static_cast<std::size_t>(t)] ? QString("[%1]").arg(list + 1)
                                                                             : QString::number(list + 1);
                default: return {};
            }
        };
        view->Model()->Image = [this](int list, int) {
            if (!ValidList(list)) return -1;
            std::lock_guard lock(context_.Tables.Mutex());
            return context_.Tables.List(list).Enable ? 1 : 0;
        };
        view->Model()->Colours = [this](int list, int) -> std::optional<RowColours> {
            if (!ValidList(list)) return std::nullopt;
            std::lock_guard lock(context_.Tables.Mutex());
            const bool active = context_.Tables.List(list).Active;
            // An active list keeps its own text colour even when it is the shown one; being shown
            // changes only its background. The plain highlight applies to a shown list that is not
            // active.
            if (active) return RowColours{Bgr(0x0000E6), Bgr(list == list_ ? 0xE6E6D4 : 0xC8E6D4)};
            if (list == list_) return RowColours{Bgr(0x000000), Bgr(0xDEDEDE)};
            return std::nullopt;
        };
        // Hidden views can change their current row too, for instance when the constructor focuses
        // row 0 in each of them. Only the visible tab may drive the side views.
        view->CurrentChanged = [this, t](int row) {
            if (t == tab_) SelectRow(row);
        };
        view->Clicked = [this](int row, int column) {
            if (column == 0) ToggleEnable(row, false);
        };
        // In column 0 a double click goes to the enable flag; in the other columns it opens the
        // settings of the list. The row is redrawn however the dialog ends.
        view->DoubleClicked = [this, view](int row, int column) {
            const int list = view->Model()->Param(row);
            if (!ValidList(list)) return;
            if (column == 0) {
                ToggleEnable(row, true);
                return;
            }
            PlaylistSettingDialog dialog(this, context_, list, false);
            RunDialog(dialog);
            view->Model()->RefreshRow(row);
        };
        view->HeaderClicked = [this](int column) { SortColumn(column); };
        view->AllowRowDrag();
        // The selection and the focused list are noted as list numbers before the move, because
        // the same row numbers mean other lists afterwards. Reselect runs even if SyncRows finds
        // the order unchanged.
        view->Model()->RowsDropped = [this, t](const std::vector<int>& rows, int before) {
            const std::vector<int> selected = SelectedLists(t);
            const int focus = View(t)->Model()->Param(View(t)->CurrentRow());
            list_rows_drop(context_.Tables, t, rows, before);
            SyncRows();
            Reselect(t, selected, focus);
        };
        view->SetMenu(context.LanguageFile, "LvPlaylist",
                      {{4036, {"MoveUp", u"Move Up"}},
                       {4037, {"MoveDown", u"Move Down"}},
                       {-1, {"", u""}},
                       {4034, {"EnableSelected", u"Enable Selected"}},
                       {4035, {"DisableSelected", u"Disable Selected"}},
                       {-1, {"", u""}},
                       {4032, {"AddNew", u"Add New"}},
                       {4033, {"DelectSelected", u"Delect Selected"}},
                       {-1, {"", u""}},
                       {4038, {"SetDateSelected", u"Set Date of Selected "}}},
                      [this](int id) { Command(id); });
        // Sample texts for the column widths, including the short names of modes 0 to 6. The name
        // column is left out, as names have no fixed longest text.
        QStringList modes;
        for (int m = 0; m <= 6; ++m) modes << ToQ(play_mode_short_name(m));
        view->FitTexts(0, {"256"});
        view->FitTexts(2, {"0000/00/00"});
        view->FitTexts(3, {"00:00:00"});
        view->FitTexts(4, {"000/000"});
        view->FitTexts(5, {"100"});
        view->FitTexts(6, modes);
        view->FitTexts(7, {"[256]"});
        // -1 means that the tab has no current row yet.
        currentRows_[static_cast<std::size_t>(t)] = -1;
    }

    // A bare tab bar without pages: SelectTab decides which view is visible.
    tabs_ = new QTabBar(this);
    tabs_->setObjectName("TabPlaylist");
    tabs_->setExpanding(false);
    // Tabs that do not fit scroll; none is shortened to make room for the others.
    tabs_->setElideMode(Qt::ElideNone);
    tabs_->setStyleSheet("QTabBar::tab { color: #444444; } QTabBar::tab:selected { color: #000050; background: #AFEEEE; }");
    // Read once for the whole loop; the TabName overload without a document would read the file
    // again for each tab.
    const platform::IniDocument tabNames = platform::IniFile(context_.Paths.PlaylistFile).Read();
    for (int t = 0; t < kPlaylistTabCount; ++t) {
        tabs_->addTab(QString());
        ShowTabName(t, TabName(t, tabNames));
    }
    tabs_->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* tabMenu = new QMenu(this);
    tabMenu->setObjectName("TabPlaylistMenu");
    QAction* rename = tabMenu->addAction(Texts(context.LanguageFile, "TabPlaylist").Control("Rename", u"Rename"));
    rename->setObjectName("Rename");
    connect(rename, &QAction::triggered, this, [this] {
        TabRenameDialog dialog(this, context_.LanguageFile, tabNames_[static_cast<std::size_t>(tab_)]);
        if (RunDialog(dialog) == QDialog::Accepted) RenameTab(tab_, dialog.Name());
    });
    connect(tabs_, &QTabBar::customContextMenuRequested, this, [this, tabMenu](const QPoint& at) {
        tabMenu->popup(tabs_->mapToGlobal(at));
    });

    splitter_ = new SplitterBar(this, "Splitter414", 168, 800, 342);
    splitter_->Moved = [this] { Layout(); };
    // The saved splitter position is used, or 342 when there is none.
    splitter_->SetPosition(windowFile.ReadInteger("DlgPlaylist", "split1", 342), 342);

    // The list is changed first and its gain cell redrawn after the lock is released, since the
    // cell callback locks the same mutex. SelectRow blocks this signal while it loads another
    // list's volume.
    connect(volume_, &QSlider::valueChanged, this, [this](int value) {
        if (!ValidList(list_)) return;
        {
            std::lock_guard lock(context_.Tables.Mutex());
            context_.Tables.ApplyGain(context_.Tables.List(list_).Player.Gain, value);
        }
        View(tab_)->Model()->RefreshCell(row_, 5);
    });
    connect(next_, &QPushButton::clicked, this, [this] {
        if (!ValidList(list_)) return;
        std::lock_guard lock(context_.Tables.Mutex());
        context_.Tables.ListStopRequest(context_.Tables.List(list_));
    });
    // The clicked signal is used because setChecked does not send it. SelectRow can therefore set
    // the buttons for another list without writing LiveInput back.
    connect(songList_, &QRadioButton::clicked, this, [this] { ShowSource(false); });
    connect(audioIn_, &QRadioButton::clicked, this, [this] { ShowSource(true); });

    SyncRows();
    int count = windowFile.ReadInteger("tabplaylist", "nTab", 0);
    int current = windowFile.ReadInteger("tabplaylist", "iTab", 0);
    // The saved tab is taken only if it is below both the saved count and the number of tabs.
    // Without saved values 0 >= 0 holds and tab 0 is chosen.
    if (current >= count || current < 0 || current >= kPlaylistTabCount) current = 0;
    for (int t = 0; t < kPlaylistTabCount; ++t) View(t)->FocusRow(0);
    // The index is set before the signal is connected and SelectTab is then called directly.
    // Selecting tab 0 on a bar that already stands at 0 sends no signal, so the page would
    // otherwise stay unprepared.
    tabs_->setCurrentIndex(current);
    connect(tabs_, &QTabBar::currentChanged, this, [this](int t) { SelectTab(t); });
    SelectTab(current);
}

QString PlaylistPage::TabName(int tab) const {
    return TabName(tab, platform::IniFile(context_.Paths.PlaylistFile).Read());
}

QString PlaylistPage::TabName(int tab, const platform::IniDocument& file) const {
    WideString name;
    // The default name counts from 1 while the key counts from 0: with the built-in text, tab 0 is
    // "list1" under the key "tab_0000".
    const QString fallback = Texts(context_.LanguageFile, "TabPlaylist").Control("tab_defname", u"list") + QString::number(tab + 1);
    ini_read_utf8_fixed(name, "tabname", TabKey(tab), ToWide(fallback), file);
    return ToQ(name);
}

// Cuts the name to 62 characters, shows it and stores that same shortened text, so the tab looks
// alike after a restart. Within the file just the one key is updated.
void PlaylistPage::RenameTab(int tab, const QString& name) {
    if (tab < 0 || tab >= kPlaylistTabCount) return;
    const QString kept = name.left(62);
    ShowTabName(tab, kept);
    platform::IniFile file(context_.Paths.PlaylistFile);
    file.Update([&](platform::IniDocument& doc) { return ini_write_utf8("tabname", TabKey(tab), ToWide(kept), doc); });
}

// The full name is kept in tabNames_ because the caption may be shortened, and the rename dialog
// must start from the full one. The tooltip is set only when something was cut off.
void PlaylistPage::ShowTabName(int tab, const QString& name) {
    tabNames_[static_cast<std::size_t>(tab)] = name;
    const QString shown = ElidedText(tabs_->fontMetrics(), name, kTabCaptionWidth);
    tabs_->setTabText(tab, shown);
    tabs_->setTabToolTip(tab, shown == name ? QString() : name);
}

// Brings the views in line with the engine's rows. It must be called without the table mutex, as
// it locks for each tab, and after each change to the row model, before RowOf is asked about the
// new order.
void PlaylistPage::SyncRows() {
    for (int t = 0; t < kPlaylistTabCount; ++t) {
        std::vector<int> rows;
        {
            std::lock_guard lock(context_.Tables.Mutex());
            rows = context_.Tables.Rows().PlaylistRows(t);
        }
        ListBox* view = View(t);
        // An unchanged tab is left alone, so frequent calls do not disturb its selection.
        if (rows == view->Model()->Params()) continue;
        const std::vector<int> selected = SelectedLists(t);
        const int focus = view->Model()->Param(view->CurrentRow());
        view->Model()->SetParams(rows);
        Reselect(t, selected, focus);
    }
}

// Translates selected rows into list numbers, which stay valid when rows move. Call it before
// SetParams replaces the rows.
std::vector<int> PlaylistPage::SelectedLists(int tab) const {
    std::vector<int> lists;
    for (int row : View(tab)->SelectedRows()) lists.push_back(View(tab)->Model()->Param(row));
    return lists;
}

void PlaylistPage::Reselect(int tab, const std::vector<int>& lists, int focusList) {
    const int focus = ReselectLists(View(tab), lists, focusList);
    // ReselectLists holds the view's signals back, so CurrentChanged does not run and the
    // remembered rows have to be updated here.
    currentRows_[static_cast<std::size_t>(tab)] = focus;
    if (tab == tab_) {
        row_ = focus;
        // If the shown list has left this tab and nothing took the focus, the side views would go
        // on showing a list that is gone; SelectRow(-1) clears them.
        if (focus < 0 && ValidList(list_) && View(tab)->Model()->RowOf(list_) < 0) SelectRow(-1);
    }
}

void PlaylistPage::SelectTab(int tab) {
    if (tab < 0 || tab >= kPlaylistTabCount) return;
    // tab_ is set first because SelectRow works on the view of tab_.
    tab_ = tab;
    for (int t = 0; t < kPlaylistTabCount; ++t) View(t)->setVisible(t == tab);
    Layout();
    SelectRow(View(tab)->CurrentRow());
}

// Makes a row current and loads its list into the side views and controls. A row of -1 stands for
// no list: the button then reads "(0)", and the song view is shown with nothing in it.
void PlaylistPage::SelectRow(int row) {
    ListBox* view = View(tab_);
    const int list = view->Model()->Param(row);
    const int before = currentRows_[static_cast<std::size_t>(tab_)];
    currentRows_[static_cast<std::size_t>(tab_)] = row;
    // Without a valid list the group marks keep the last list, while the song and audio views are
    // told about the change in either case.
    if (ValidList(list)) groups_->Show(list);
    songs_->Show(list);
    audio_->Show(list);
    row_ = row;
    list_ = list;
    next_->setText(QString("%1 (%2)").arg(nextText_).arg(row + 1));
    bool live = false;
    if (ValidList(list)) {
        int gain = 0;
        {
            std::lock_guard lock(context_.Tables.Mutex());
            const ListRecord& l = context_.Tables.List(list);
            // The values are copied under the lock and the widgets set after it, which keeps the
            // engine's wait short.
            gain = std::clamp(l.Player.Gain.Volume, 0, 100);
            live = l.Player.LiveInput;
        }
        // Without the blocker, setValue would run the slider's handler and apply a gain to the
        // list although the user had not moved anything.
        const QSignalBlocker block(volume_);
        volume_->setValue(gain);
    }
    songList_->setChecked(!live);
    audioIn_->setChecked(live);
    audio_->Box()->setVisible(live);
    songs_->Box()->setVisible(!live);
    // Both rows need a redraw: the brackets and the highlight leave the old one and appear on the
    // new one.
    view->Model()->RefreshRow(before);
    view->Model()->RefreshRow(row);
}

// Stores the choice in the shown list and swaps the two views, which occupy the same place. With
// no valid list only the views change.
void PlaylistPage::ShowSource(bool live) {
    if (ValidList(list_)) {
        std::lock_guard lock(context_.Tables.Mutex());
        context_.Tables.List(list_).Player.LiveInput = live;
    }
    audio_->Box()->setVisible(live);
    songs_->Box()->setVisible(!live);
}

void PlaylistPage::ToggleEnable(int row, bool doubleClick) {
    if (list_click_toggle(context_.Tables, View(tab_)->Model()->Param(row), doubleClick)) View(tab_)->Model()->RefreshRow(row);
}

// Returns the index of the new list, or -1 for a bad tab or when none could be created; the reason
// then goes to the debug trace.
int PlaylistPage::NewList(int tab) {
    if (tab < 0 || tab >= kPlaylistTabCount) return -1;
    int index = -1;
    {
        std::lock_guard lock(context_.Tables.Mutex());
        MusicTables::ListCreateFault fault{};
        index = context_.Tables.ListCreate(PageKind::Playlist, tab, fault);
        if (index < 0) {
            if (fault == MusicTables::ListCreateFault::TooMany) {
                debug_trace("Too many Playlists ! max is %d.", kListCount);
            } else if (fault == MusicTables::ListCreateFault::NoneFree) {
                debug_trace("not any Playlist is empty! max is %d.", kListCount);
            } else {
                debug_trace("Create new playlist view fail !.");
            }
            return -1;
        }
    }
    // The new row has to be in the view before RowOf can find it.
    SyncRows();
    // On the visible tab, focusing the row makes the new list the shown one. On another tab
    // Reselect marks it quietly, so the side views keep the list they are showing.
    if (tab == tab_) {
        View(tab)->FocusRow(View(tab)->Model()->RowOf(index));
    } else {
        Reselect(tab, {index}, index);
    }
    return index;
}

void PlaylistPage::SortColumn(int column) {
    // The row number and list number columns do not sort.
    if (column < 1 || column > 6) return;
    // Each column has its own flag, flipped per click, so repeated clicks on one header alternate
    // between the two directions.
    const bool descending = sortFlags_[static_cast<std::size_t>(column)];
    sortFlags_[static_cast<std::size_t>(column)] = !descending;
    const std::vector<int> selected = SelectedLists(tab_);
    const int focus = View(tab_)->Model()->Param(View(tab_)->CurrentRow());
    {
        std::lock_guard lock(context_.Tables.Mutex());
        MusicTables& tables = context_.Tables;
        std::vector<int> rows = tables.Rows().PlaylistRows(tab_);
        // Names, dates, start times and modes compare as their displayed text, without regard to
        // case.
        auto key = [&](int i) -> QString {
            ListRecord& l = tables.List(i);
            switch (column) {
                case 1: return ToQ(l.Name);
                case 2: return ToQ(tables.ListStartDateText(l));
                case 3: return ToQ(tables.ListStartTimeText(l));
                default: return ToQ(play_mode_short_name(l.PlayMode));
            }
        };
        // Repeat count and gain compare as numbers: 9 comes before 10, where text order would put
        // "10" first.
        auto number = [&](int i) {
            const ListRecord& l = tables.List(i);
            return column == 4 ? l.Repeat.Count : std::clamp(l.Player.Gain.Volume, 0, 100);
        };
        // A stable sort keeps equal lists in their previous order, so sorting by name and then by
        // mode leaves the names in order within each mode. The comparison is strict in both
        // directions, as std::stable_sort requires.
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
            int c = 0;
            if (column == 4 || column == 5) {
                c = number(a) < number(b) ? -1 : (number(b) < number(a) ? 1 : 0);
            } else {
                c = QString::compare(key(a), key(b), Qt::CaseInsensitive);
            }
            return descending ? c > 0 : c < 0;
        });
        // The order is read, sorted and written back under one lock, so no list can be added or
        // removed in between.
        tables.RowReorder(tab_, rows);
    }
    SyncRows();
    Reselect(tab_, selected, focus);
    View(tab_)->Model()->RefreshAll();
}

void PlaylistPage::Command(int id) {
    ListBox* view = View(tab_);
    RowModel* model = view->Model();
    switch (id) {
        case 4032: NewList(tab_); return;
        case 4033: {
            const int focus = model->Param(view->CurrentRow());
            {
                std::lock_guard lock(context_.Tables.Mutex());
                // The view still holds the old rows during this loop, so its row numbers stay
                // valid while lists leave the engine's model. SyncRows updates the view
                // afterwards.
                for (int row : view->SelectedRows()) {
                    const int list = model->Param(row);
                    if (!ValidList(list)) continue;
                    context_.Tables.List(list).Loaded = false;
                    context_.Tables.RowRemove(list);
                }
            }
            SyncRows();
            // If the focused list survived, as it can when it was not selected, it keeps the
            // focus. Otherwise the view's current row is loaded directly, because SyncRows held
            // back the signal that would have done so.
            const int row = model->RowOf(focus);
            if (row >= 0) {
                view->FocusRow(row);
            } else {
                SelectRow(view->CurrentRow());
            }
            return;
        }
        case 4034:
        case 4035: {
            std::lock_guard lock(context_.Tables.Mutex());
            for (int row : view->SelectedRows()) {
                const int list = model->Param(row);
                if (!ValidList(list)) continue;
                ListRecord& l = context_.Tables.List(list);
                // Lists in modes 1 to 5 take the new flag; a list in another mode, such as 0 or 6,
                // keeps its own.
                if (l.PlayMode >= 1 && l.PlayMode <= 5) l.Enable = id == 4034;
            }
        }
            model->RefreshAll();
            return;
        case 4036:
        case 4037: {
            const std::vector<int> selectedRows = view->SelectedRows();
            if (selectedRows.empty()) return;
            const std::vector<int> selected = SelectedLists(tab_);
            const int focus = model->Param(view->CurrentRow());
            {
                std::lock_guard lock(context_.Tables.Mutex());
                MusicTables& tables = context_.Tables;
                std::vector<int> rows = tables.Rows().PlaylistRows(tab_);
                // The marks move together with the rows, so the loops can tell selected rows from
                // the others after each swap.
                std::vector<bool> marked(rows.size(), false);
                for (int r : selectedRows) {
                    if (r >= 0 && r < static_cast<int>(rows.size())) marked[static_cast<std::size_t>(r)] = true;
                }
                auto swap = [&](std::size_t a, std::size_t b) {
                    std::swap(rows[a], rows[b]);
                    const bool held = marked[a];
                    marked[a] = marked[b];
                    marked[b] = held;
                };
                // Each selected row swaps with the one above it, from the top down. With A B C D
                // and C, D selected, the first swap gives A C B D and the second A C D B, so the
                // block stays together.
                if (id == 4036) {
                    // Row 0 among the selected rows: nothing moves.
                    for (std::size_t r = static_cast<std::size_t>(selectedRows.front()); r >= 1 && r < rows.size();) {
                        swap(r - 1, r);
                        std::size_t next = r + 1;
                        while (next < rows.size() && !marked[next]) ++next;
                        r = next;
                    }
                } else {
                    // Works from the bottom up, so a moved row is not met again. With A B C D and
                    // B, C selected it gives A B D C, then A D B C. The decrement in the test lets
                    // the unsigned index reach 0 without wrapping inside the body.
                    for (std::size_t r = rows.size(); r-- > 0;) {
                        if (!marked[r]) continue;
                        // A selected last row has nowhere to go, and stopping here leaves the
                        // whole selection in place.
                        if (r + 1 == rows.size()) break;
                        swap(r, r + 1);
                    }
                }
                tables.RowReorder(tab_, rows);
            }
            SyncRows();
            Reselect(tab_, selected, focus);
            // The shown list may have moved although it stays shown; the volume slider uses row_
            // to redraw the right gain cell.
            row_ = model->RowOf(list_);
            model->RefreshAll();
            return;
        }
        case 4038: {
            std::vector<int> lists = SelectedLists(tab_);
            // With nothing selected there are no lists to give a date, so the dialog does not
            // open.
            if (lists.empty()) return;
            DateSettingDialog dialog(this, context_, lists);
            RunDialog(dialog);
            model->RefreshAll();
            return;
        }
        default: return;
    }
}

// The rows are synchronised first because the change may have added, removed or moved the list.
// The tab holding it is not known here, so each tab is searched and its row redrawn.
void PlaylistPage::ListChanged(int list) {
    SyncRows();
    if (list == groups_->ShownList()) groups_->Refresh();
    for (int t = 0; t < kPlaylistTabCount; ++t) View(t)->Model()->RefreshRow(View(t)->Model()->RowOf(list));
}

void PlaylistPage::ListPageChanged(int list) {
    if (list == songs_->ShownList()) songs_->Refresh();
    ListChanged(list);
}

void PlaylistPage::SongChanged(int list, int slot) {
    if (list == songs_->ShownList()) songs_->NoteChanged(slot);
}

void PlaylistPage::Save(platform::IniDocument& windowFile) {
    audio_->Box()->SaveWidths(windowFile);
    songs_->Box()->SaveWidths(windowFile);
    groups_->Box()->SaveWidths(windowFile);
    // View 0 stands for all tabs, as they share one layout key.
    View(0)->SaveWidths(windowFile);
    {
        // Order and lists are saved under one lock, so the file cannot mix two states. The
        // playlist file is written here, while the layout keys only go into the document for the
        // caller to write.
        std::lock_guard lock(context_.Tables.Mutex());
        const std::vector<int> order = context_.Tables.Rows().PlaylistOrder();
        playlist_cfg_save(context_.Tables, context_.Paths.PlaylistFile, order);
    }
    windowFile.WriteInteger("tabplaylist", "iTab", tab_);
    windowFile.WriteInteger("tabplaylist", "nTab", kPlaylistTabCount);
    windowFile.WriteInteger("DlgPlaylist", "split1", splitter_->Position());
}

void PlaylistPage::resizeEvent(QResizeEvent*) { Layout(); }

// Places the widgets from the page size and the splitter position. With a width of 870 and the
// splitter at 342, the lists get l = 332, the group marks g = 885 * 175 / 885 = 175, and the songs
// start at x = 527 with r = 338.
void PlaylistPage::Layout() {
    const int w = width();
    const int h = height();
    const int s = splitter_->Position();
    const int l = s - 10;
    const int g = (w + 15) * 175 / 885;
    const int x = l + g + 20;
    const int r = w - x - 5;
    // The 111 pixels cover the 28 of the tab bar and a strip below the lists for the volume slider
    // and the "Next" button.
    const int p = h - 111;
    splitter_->setGeometry(s - 3, 28, 6, p);
    tabs_->setGeometry(5, 0, l, 28);
    for (ListBox* view : views_) view->setGeometry(5, 28, l, p);
    groups_->Box()->setGeometry(l + 15, 28, g, 360);
    // The song and audio views share their left edge, top and width; SelectRow and ShowSource keep
    // one of them hidden.
    songs_->Box()->setGeometry(x, 28, r, h - 33);
    audio_->Box()->setGeometry(x, 28, r, 360);
    groupCaption_->setGeometry(l + 25, 9, 50, 16);
    songList_->setGeometry(x + 10, 9, 100, 16);
    audioIn_->setGeometry(x + 110, 9, 100, 16);
    // "Next" keeps its right edge and widens for a longer text; the slider gives way.
    const int nw = std::max(72, TextButtonWidth(*next_, QString("%1 (000)").arg(nextText_)));
    // With l = 332 and nw = 72 the button spans 255 to 327. The slider starts at 49 and is 332 -
    // 64 - 72 = 196 wide, ending at 245, 10 pixels before the button.
    next_->setGeometry(l - 5 - nw, p + 56, nw, 28);
    volumeIcon_->setGeometry(13, p + 52, 32, 32);
    volume_->setGeometry(49, p + 56, l - 64 - nw, 28);
}

// Limits the name to 62 characters, the same length RenameTab keeps, so what the user sees in the
// field is what gets stored. The OK button accepts; closing the box another way leaves the name
// unchanged.
TabRenameDialog::TabRenameDialog(QWidget* parent, const std::string& languageFile, const QString& name) : QDialog(parent) {
    setObjectName("TabRenameBox");
    Texts texts(languageFile, "TabRenameBox");
    setWindowTitle(texts.Get("TabRename", u"Tab Rename"));
    auto* label = new QLabel(texts.Control("TabName", u"Tab Name"), this);
    label->setObjectName("TabName751");
    auto* edit = new QLineEdit(name.left(62), this);
    edit->setObjectName("TabName752");
    edit->setMaxLength(62);
    auto* ok = new QPushButton(texts.Control("OK", u"OK"), this);
    ok->setObjectName("OK");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Finds the field by its object name, so the name given in the constructor must stay the same as
// the one here.
QString TabRenameDialog::Name() const { return findChild<QLineEdit*>("TabName752")->text().left(62); }

}  // namespace sonvira::ui
