/*
 * Runs the live broadcast pages, one class serving both the group and the station kind. The chosen
 * targets live in two comma-joined strings, ids_ and names_, and the list's selection is only a
 * picture of them that MarkChosen redraws. A microphone click passes the ids and settings to the
 * shared LiveBroadcasts object and takes the page from idle to waiting; BroadcastOnLine takes it
 * on line. It returns to idle through the stop timer, a reported end, a cut, or the seat watch.
 * Settings are stored as they are changed and read back when the page is shown or refreshed.
 */
#include "orvanta/console/live_pages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSet>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "orvanta/console/console_icons.h"
#include "orvanta/console/message_boxes.h"
#include "orvanta/console/widget_helpers.h"
#include "orvanta/console/quick_slots.h"
#include "orvanta/control/config_texts.h"
#include "orvanta/control/console_texts.h"
#include "orvanta/control/live_broadcasts.h"
#include "orvanta/control/run_time_records.h"
#include "orvanta/seat/seat_pool.h"
#include "orvanta/store/history_settings.h"
#include "platform/datetime.h"

namespace orvanta {
namespace {

constexpr BilingualText kNoObjects{"No Objects for broadcasting", "沒有資料可以廣播"};
constexpr BilingualText kNoResource{"There is not enough resource for broadcasting.", "沒有足夠系統空間可以廣播"};
constexpr BilingualText kPushIcon{"Push the icon to broadcast.", "請按下麥克風圖示進行廣播"};
constexpr BilingualText kGroupWaiting{"Waiting for connection.", "廣播點接通中..."};
constexpr BilingualText kStationWaiting{"Waiting for connection...", "廣播點接通中..."};
constexpr BilingualText kPushAgain{"Re-push the icon to turn off.", "再按一次麥克風圖示可結束廣播"};

const QColor kBlue(0x00, 0x00, 0xFF);
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kGreen(0x00, 0x80, 0x00);
// The start-up frames never get narrower than this beside the quick-slot column.
constexpr int kFrameMinimumWidth = 868;

// The components of each page by their names.
struct PageNames {
    const char* Sheet;
    const char* Microphone;
    const char* Status;
    const char* Hint;
    const char* PromptLabel;
    const char* Prompt;
    const char* EndLabel;
    const char* End;
    const char* Settings;
    const char* DefaultVolume;
    const char* SettingVolume;
    const char* Volume;
    const char* Single;
    const char* Multiple;
    const char* All;
    const char* None;
    const char* Keep;
    const char* Beep;
    const char* TargetList;
    const char* TargetCaption;
    const char* TargetLabel;
    const char* StartFrame;
    const char* ListFrame;
};

// Designated initialisers have to follow the field order of PageNames, and a field left out would
// be a null name. BuildControls picks one of the two tables by the page's kind.
constexpr PageNames kGroupNames{
    .Sheet = "DirectBroadcastSheet", .Microphone = "spSkinSpeedButton2", .Status = "spSkinLabel17",
    .Hint = "spSkinLabel33", .PromptLabel = "spSkinStdLabel2", .Prompt = "spSkinEdit9",
    .EndLabel = "spSkinStdLabel3", .End = "spSkinEdit30", .Settings = "spSkinGroupBox21",
    .DefaultVolume = "spSkinRadioButton9", .SettingVolume = "spSkinRadioButton10", .Volume = "spSkinTrackBar1",
    .Single = "RzButton3", .Multiple = "RzButton4", .All = "Button4", .None = "Button5", .Keep = "spSkinCheckBox28",
    .Beep = "spSkinCheckBox44", .TargetList = "spSkinListView1", .TargetCaption = "spSkinStdLabel51",
    .TargetLabel = "spSkinStdLabel52", .StartFrame = "spSkinGroupBox7", .ListFrame = "spSkinGroupBox8"};
constexpr PageNames kStationNames{
    .Sheet = "DirectBroadcastDeviceSheet", .Microphone = "spSkinSpeedButton4", .Status = "spSkinLabel16",
    .Hint = "spSkinLabel18", .PromptLabel = "spSkinStdLabel4", .Prompt = "spSkinEdit21",
    .EndLabel = "spSkinStdLabel1", .End = "spSkinEdit12", .Settings = "spSkinGroupBox20",
    .DefaultVolume = "spSkinRadioButton7", .SettingVolume = "spSkinRadioButton8", .Volume = "spSkinTrackBar4",
    .Single = "RzButton1", .Multiple = "RzButton2", .All = "Button2", .None = "Button3", .Keep = "spSkinCheckBox29",
    .Beep = "spSkinCheckBox43", .TargetList = "spSkinListView3", .TargetCaption = "spSkinStdLabel50",
    .TargetLabel = "spSkinStdLabel49", .StartFrame = "spSkinGroupBox16", .ListFrame = "spSkinGroupBox17"};

// Changes a copy of the label's palette and sets it back, so only the text colour of this one
// label differs.
void SetFontColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

}  // namespace

// Static movement and no edit triggers keep the user from dragging or renaming the icons. Multiple
// selection matches the mode button that BuildControls ticks first.
QListWidget* NewIconList(const char* name, QWidget* parent) {
    auto* list = Named<QListWidget>(name, parent);
    list->setViewMode(QListView::IconMode);
    list->setResizeMode(QListView::Adjust);
    list->setMovement(QListView::Static);
    list->setIconSize(QSize(32, 32));
    list->setGridSize(QSize(112, 64));
    list->setWordWrap(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    return list;
}

namespace {

QString ItemId(const QListWidgetItem* item) { return item->data(Qt::UserRole).toString(); }
// An item whose id was not set yet returns an invalid variant, which is different from an empty
// id. The group items are in that state until SheetShow fills them.
bool HasId(const QListWidgetItem* item) { return item->data(Qt::UserRole).isValid(); }

int IndexOf(const QStringList& list, const QString& text, Qt::CaseSensitivity cs) {
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].compare(text, cs) == 0) return i;
    }
    return -1;
}

// Takes one entry out of a comma-joined text: "a,b,c" with index 1 gives "a,c". The index must be
// in range; ListMouseDown passes only what IndexOf found.
QString Without(const QString& joined, int index) {
    QStringList list = joined.split(',');
    list.removeAt(index);
    QString rest = list.join(',');
    // An empty last entry would leave a dangling comma: "a,,b" without index 2 joins to "a,",
    // which is cut to "a".
    if (rest.endsWith(',')) rest.chop(1);
    return rest;
}

// Goes by the last extension only, in either case, so "Bell.WAV" passes. The contents are not
// looked at.
bool IsMusicFile(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == "wav" || suffix == "mp3";
}

}  // namespace

// Brings the list in line with the entries without clearing it, so a periodic refresh does not
// rebuild items that stay. Showing A, B, C and given C, B, D, it removes A, appends D to get B, C,
// D, and then rewrites captions and ids by position to C, B, D.
void SyncListItems(QListWidget& list, const std::vector<ListEntry>& entries) {
    QSet<QString> listed;
    for (const ListEntry& entry : entries) listed.insert(QString::fromStdString(entry.Id));
    QSet<QString> shown;
    // The row advances only when an item stays, because taking one out moves the next item into
    // the same row.
    for (int row = 0; row < list.count();) {
        QListWidgetItem* item = list.item(row);
        // Items without an id are dropped as well, as they cannot be matched to an entry.
        if (!HasId(item) || !listed.contains(ItemId(item))) {
            delete list.takeItem(row);
            continue;
        }
        shown.insert(ItemId(item));
        ++row;
    }
    for (const ListEntry& entry : entries) {
        const QString id = QString::fromStdString(entry.Id);
        if (shown.contains(id)) continue;
        // The icon comes from the property BuildControls puts on each list, so this function need
        // not know which kind of target it shows.
        auto* item = new QListWidgetItem(list.property("itemIcon").value<QIcon>(), QString::fromStdString(entry.Caption));
        item->setData(Qt::UserRole, id);
        item->setToolTip(item->text());
        list.addItem(item);
        shown.insert(id);
    }
    // Texts and ids are moved between items here, but the selection stays with the position. A
    // list whose selection matters therefore needs MarkChosen afterwards, as ShowStations does.
    for (int i = 0; i < static_cast<int>(entries.size()) && i < list.count(); ++i) {
        QListWidgetItem* item = list.item(i);
        const QString caption = QString::fromStdString(entries[static_cast<std::size_t>(i)].Caption);
        const QString id = QString::fromStdString(entries[static_cast<std::size_t>(i)].Id);
        if (item->text() != caption) {
            item->setText(caption);
            item->setToolTip(caption);
        }
        if (ItemId(item) != id) item->setData(Qt::UserRole, id);
    }
    // Ids listed twice leave a surplus at the end.
    while (list.count() > static_cast<int>(entries.size())) delete list.takeItem(list.count() - 1);
}

// BuildControls has to come first, since ResetToIdle writes to the labels, the microphone button
// and the settings box it creates.
TLiveBroadcastPage::TLiveBroadcastPage(LivePageKind kind, LiveBroadcasts& live, RunTimeRecords& records,
                                       const SeatPool& seats, MessageBoxes& boxes, TQuickSlots& quickSlots,
                                       QWidget* parent)
    : QWidget(parent), kind_(kind), live_(live), records_(records), seats_(seats), boxes_(boxes), slots_(quickSlots) {
    BuildControls();
    stopWait_ = new QTimer(this);
    stopWait_->setSingleShot(true);
    // A stop is finished by FinishStop 800 ms after the click, unless BroadcastEnded or CutReset
    // stops the timer earlier.
    stopWait_->setInterval(800);
    connect(stopWait_, &QTimer::timeout, this, &TLiveBroadcastPage::FinishStop);
    ResetToIdle();
}

void TLiveBroadcastPage::BuildControls() {
    const PageNames& n = kind_ == LivePageKind::Group ? kGroupNames : kStationNames;
    setObjectName(n.Sheet);

    auto* column = new QWidget(this);
    column->setMinimumWidth(kFrameMinimumWidth);
    auto* start = Named<QGroupBox>(n.StartFrame, column);
    microphone_ = Named<QToolButton>(n.Microphone, start);
    microphone_->setIconSize(QSize(48, 48));
    microphone_->setAutoRaise(true);
    status_ = Named<QLabel>(n.Status, start);
    hint_ = Named<QLabel>(n.Hint, start);
    for (QLabel* label : {status_, hint_}) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    prompt_ = Named<QLineEdit>(n.Prompt, start);
    end_ = Named<QLineEdit>(n.End, start);
    auto* promptLabel = Named<QLabel>(n.PromptLabel, start);
    auto* endLabel = Named<QLabel>(n.EndLabel, start);
    promptLabel->setBuddy(prompt_);
    endLabel->setBuddy(end_);
    auto* startLayout = new QGridLayout(start);
    startLayout->addWidget(microphone_, 0, 0, 2, 1);
    startLayout->addWidget(status_, 0, 1, 1, 2);
    startLayout->addWidget(hint_, 1, 1, 1, 2);
    startLayout->addWidget(promptLabel, 2, 0);
    startLayout->addWidget(prompt_, 2, 1, 1, 2);
    startLayout->addWidget(endLabel, 3, 0);
    startLayout->addWidget(end_, 3, 1, 1, 2);
    startLayout->setColumnStretch(2, 1);

    settings_ = Named<QGroupBox>(n.Settings, column);
    defaultVolume_ = Named<QRadioButton>(n.DefaultVolume, settings_);
    settingVolume_ = Named<QRadioButton>(n.SettingVolume, settings_);
    defaultVolume_->setChecked(true);
    volume_ = NewVolumeBar(n.Volume, settings_, 64, 35);
    volume_->setToolTip("35");
    // "Default Vol." is ticked from the start.
    volume_->setEnabled(false);
    single_ = Named<QToolButton>(n.Single, settings_);
    multiple_ = Named<QToolButton>(n.Multiple, settings_);
    // A button group is exclusive by default, so ticking one mode unticks the other and SetMode
    // only has to check one of them.
    auto* modes = new QButtonGroup(this);
    for (QToolButton* mode : {single_, multiple_}) {
        mode->setCheckable(true);
        modes->addButton(mode);
    }
    multiple_->setChecked(true);
    auto* all = Named<QPushButton>(n.All, settings_);
    auto* none = Named<QPushButton>(n.None, settings_);
    keep_ = Named<QCheckBox>(n.Keep, settings_);
    beep_ = Named<QCheckBox>(n.Beep, settings_);
    keep_->setChecked(true);
    beep_->setChecked(true);
    auto* volumeRow = new QHBoxLayout;
    volumeRow->addWidget(defaultVolume_);
    volumeRow->addWidget(settingVolume_);
    volumeRow->addWidget(volume_, 1);
    auto* choiceRow = new QHBoxLayout;
    for (QWidget* widget : {static_cast<QWidget*>(single_), static_cast<QWidget*>(multiple_),
                            static_cast<QWidget*>(all), static_cast<QWidget*>(none)}) {
        choiceRow->addWidget(widget);
    }
    choiceRow->addSpacing(24);
    choiceRow->addWidget(keep_);
    choiceRow->addWidget(beep_);
    choiceRow->addStretch();
    auto* settingsLayout = new QVBoxLayout(settings_);
    settingsLayout->addLayout(volumeRow);
    settingsLayout->addLayout(choiceRow);

    auto* listFrame = Named<QGroupBox>(n.ListFrame, column);
    targetList_ = NewIconList(n.TargetList, listFrame);
    targetList_->setProperty("itemIcon", kind_ == LivePageKind::Group ? GroupItemIcon() : StationItemIcon());
    // Mouse presses reach the viewport while key presses reach the list itself, so the filter is
    // needed on both.
    targetList_->viewport()->installEventFilter(this);
    targetList_->installEventFilter(this);
    // The list shows the choice and nothing else: whatever else selects an item (a drag
    // over the items, an arrow key in single mode, typing a name) is undone at once.
    connect(targetList_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // MarkChosen changes the selection too; without the flag its own changes would call it
        // again.
        if (!marking_) MarkChosen();
    });
    auto* targetCaption = Named<QLabel>(n.TargetCaption, listFrame);
    targetLabel_ = Named<QLabel>(n.TargetLabel, listFrame);
    SetFontColour(targetLabel_, kGreen);
    targetLabel_->setWordWrap(true);
    auto* targets = new QHBoxLayout;
    targets->addWidget(targetCaption);
    targets->addWidget(targetLabel_, 1);
    auto* listLayout = new QVBoxLayout(listFrame);
    listLayout->addWidget(targetList_, 1);
    listLayout->addLayout(targets);

    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->addWidget(start);
    columnLayout->addWidget(settings_);
    if (kind_ == LivePageKind::Group) {
        // 16 groups from design time; the show handler names them from GroupInfo.
        for (int i = 1; i <= 16; ++i) {
            // These items have a caption but no id, so until SheetShow supplies one a click can
            // add a name to the choice but no target.
            targetList_->addItem(new QListWidgetItem(GroupItemIcon(), QString::number(i)));
        }
        // Three rows of the 64-pixel grid set in NewIconList, plus the frame above and below and 4
        // pixels to spare: a frame width of 1 gives 192 + 2 + 4 = 198.
        targetList_->setFixedHeight(3 * 64 + 2 * targetList_->frameWidth() + 4);
        columnLayout->addWidget(listFrame);
        auto* stationsFrame = Named<QGroupBox>("spSkinGroupBox9", column);
        groupStations_ = NewIconList("spSkinListView2", stationsFrame);
        groupStations_->setProperty("itemIcon", StationItemIcon());
        // This list only shows which stations the chosen groups contain. Its item count also
        // decides whether a group broadcast may start.
        groupStations_->setSelectionMode(QAbstractItemView::NoSelection);
        (new QVBoxLayout(stationsFrame))->addWidget(groupStations_);
        columnLayout->addWidget(stationsFrame, 1);
    } else {
        columnLayout->addWidget(listFrame, 1);
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 0, 2);
    layout->addWidget(column, 1);
    layout->addWidget(slots_.NewColumn(kind_ == LivePageKind::Group ? 0 : 1, this));

    connect(microphone_, &QToolButton::clicked, this, &TLiveBroadcastPage::MicrophoneClick);
    connect(single_, &QToolButton::clicked, this, &TLiveBroadcastPage::SingleClick);
    connect(multiple_, &QToolButton::clicked, this, &TLiveBroadcastPage::MultipleClick);
    connect(all, &QPushButton::clicked, this, &TLiveBroadcastPage::SelectAllClick);
    connect(none, &QPushButton::clicked, this, &TLiveBroadcastPage::DeselectAllClick);
    // valueChanged and textChanged fire for changes made by code as well, so LoadSettings blocks
    // them. The radio buttons and the beep box use clicked, which setChecked does not raise.
    connect(volume_, &QSlider::valueChanged, this, &TLiveBroadcastPage::VolumeChange);
    connect(defaultVolume_, &QRadioButton::clicked, this, &TLiveBroadcastPage::DefaultVolumeClick);
    connect(settingVolume_, &QRadioButton::clicked, this, &TLiveBroadcastPage::SettingVolumeClick);
    connect(beep_, &QCheckBox::clicked, this, &TLiveBroadcastPage::BeepClick);
    // Stored at each change of the text, which is also how a file chosen through PickMusic gets
    // saved.
    connect(prompt_, &QLineEdit::textChanged, this, [this] { WriteSetting("PromptMusic", prompt_->text().toStdString()); });
    connect(end_, &QLineEdit::textChanged, this, [this] { WriteSetting("EndMusic", end_->text().toStdString()); });
    prompt_->installEventFilter(this);
    end_->installEventFilter(this);
}

// Returning true keeps an event from the watched widget. That is how the page replaces the list's
// own selection by mouse, Space and Select All with the rules of ListMouseDown and ChooseAll.
bool TLiveBroadcastPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick && (watched == prompt_ || watched == end_)) {
        PickMusic(static_cast<QLineEdit*>(watched));
        return true;
    }
    if (watched == targetList_->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Other buttons go on to the list; if they select something, the selectionChanged handler
        // puts the marks back.
        if (mouse->button() != Qt::LeftButton) return false;
        // The choice decides the selection, not the list's own handling of the press.
        QListWidgetItem* item = targetList_->itemAt(mouse->position().toPoint());
        // A double click arrives as a press followed by a double-click event. Only the press
        // changes the choice, so the item is not chosen and at once taken out again.
        if (event->type() == QEvent::MouseButtonPress) {
            // A press on empty space passes -1, which clears the choice.
            ListMouseDown(item != nullptr ? targetList_->row(item) : -1);
            // The arrow keys go on from the item clicked.
            if (item != nullptr) {
                targetList_->selectionModel()->setCurrentIndex(targetList_->indexFromItem(item),
                                                               QItemSelectionModel::NoUpdate);
            }
        }
        // On the station page this resynchronises the list and may delete items, so the item
        // pointer must not be used after this call.
        ListClick();
        targetList_->setFocus();
        return true;
    }
    if (watched == targetList_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Space (with any modifier) chooses the item under the cursor as a click does; the
        // arrow keys only move the cursor.
        if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Select) {
            // The row is -1 while the list has no current item; the key is still swallowed then.
            if (const int row = targetList_->currentRow(); row >= 0) {
                ListMouseDown(row);
                ListClick();
            }
            return true;
        }
        if (key->matches(QKeySequence::SelectAll)) {
            // As the "Select All" button, which is not there while a broadcast runs.
            if (settings_->isEnabled()) SelectAllClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Asks the shared broadcast object and not state_, which only tells what the page displays.
bool TLiveBroadcastPage::Broadcasting() const {
    return kind_ == LivePageKind::Group ? live_.GetGroupBroadcasting() : live_.GetStationBroadcasting();
}

// Updates the label but not the marks in the list; those follow at the next MarkChosen, which
// RefreshStationView brings about on both kinds of page.
void TLiveBroadcastPage::SetChosen(const QString& ids, const QString& names) {
    ids_ = ids;
    names_ = names;
    SetTargetLabel();
}

void TLiveBroadcastPage::SetTargetLabel() { targetLabel_->setText(names_); }

// ---------------------------------------------------------------------------------------
// Showing and refreshing

void TLiveBroadcastPage::LoadSettings() {
    const std::string& folder = records_.Database.ProgramFolder();
    const platform::IniFile history = HistoryFile(folder);
    // Without a history file the controls keep what they show.
    if (!history.Exists()) return;
    const HistorySettings all = LoadHistorySettings(history, folder, records_.Language());
    const DIRECT_BROADCAST_SETTINGS& s = kind_ == LivePageKind::Group ? all.DirectBroadcast : all.DirectBroadcastDevice;
    // What was read is what is stored: the controls take it without writing it back.
    const QSignalBlocker quietPrompt(prompt_);
    const QSignalBlocker quietEnd(end_);
    const QSignalBlocker quietVolume(volume_);
    // Setting an equal text would still move the cursor to the end, which would disturb typing
    // during the periodic refresh.
    if (prompt_->text() != QString::fromStdString(s.PromptMusic)) prompt_->setText(QString::fromStdString(s.PromptMusic));
    if (end_->text() != QString::fromStdString(s.EndMusic)) end_->setText(QString::fromStdString(s.EndMusic));
    // setChecked does not raise clicked, so the click handlers do not run and the slider has to be
    // enabled or disabled by hand below.
    defaultVolume_->setChecked(s.DefaultVolume);
    settingVolume_->setChecked(!s.DefaultVolume);
    // As a click on the radio button that was ticked would.
    volume_->setEnabled(!s.DefaultVolume);
    volume_->setValue(s.Volume);
    // The slider's signal is blocked, so VolumeChange does not run and the caption is brought up
    // to date here.
    ShowVolumeCaption();
    beep_->setChecked(s.PromptBeepTone);
}

void TLiveBroadcastPage::SheetShow() {
    LoadSettings();
    if (kind_ == LivePageKind::Group) {
        // Groups are matched to the items by position, and this is where the items get their ids.
        // A failed read leaves them unchanged.
        if (const auto groups = ReadGroups(records_.Database, 16)) {
            for (std::size_t r = 0; r < groups->size() && static_cast<int>(r) < targetList_->count(); ++r) {
                QListWidgetItem* item = targetList_->item(static_cast<int>(r));
                item->setText(QString::fromStdString((*groups)[r].Caption));
                item->setToolTip(item->text());
                item->setData(Qt::UserRole, QString::fromStdString((*groups)[r].Id));
            }
        }
    } else {
        ShowStations();
    }
    targetList_->setFocus();
}

void TLiveBroadcastPage::RefreshStationView() {
    if (kind_ == LivePageKind::Station) {
        // Every two seconds: without taking the focus from an edit being typed in.
        LoadSettings();
        ShowStations();
        return;
    }
    MarkChosen();
    // Splitting an empty text gives one empty entry, not none, so an empty choice has to clear the
    // station list instead of being looked up.
    if (!ids_.isEmpty()) {
        ShowStations();
    } else {
        ClearStations();
    }
}

void TLiveBroadcastPage::ShowStations() {
    ConfigDatabase& database = records_.Database;
    const std::string now = platform::NowText(platform::kDateTimePattern);
    if (kind_ == LivePageKind::Group) {
        std::vector<std::string> groups;
        for (const QString& id : ids_.split(',')) groups.push_back(id.toStdString());
        // A failed read counts as an empty list, so old stations do not stay on screen. On the
        // group page MicrophoneClick then refuses to start.
        SyncListItems(*groupStations_, ReadGroupStations(database, groups, now).value_or(std::vector<ListEntry>{}));
        return;
    }
    SyncListItems(*targetList_, ReadOnlineStations(database, now).value_or(std::vector<ListEntry>{}));
    // Needed after the sync, which may have moved ids between items. A chosen station that has
    // gone off line stays in ids_, and is marked again when it returns.
    MarkChosen();
}

void TLiveBroadcastPage::ClearStations() {
    (kind_ == LivePageKind::Group ? groupStations_ : targetList_)->clear();
}

// Redraws the selection from ids_ alone. Items without an id come out unselected even when their
// name is in the label.
void TLiveBroadcastPage::MarkChosen() {
    // Restores the former value on leaving, so the selectionChanged handler stays quiet exactly as
    // long as the marks are being set.
    const QScopedValueRollback marking(marking_, true);
    const QStringList chosen = ids_.isEmpty() ? QStringList() : ids_.split(',');
    for (int row = 0; row < targetList_->count(); ++row) {
        QListWidgetItem* item = targetList_->item(row);
        const bool selected = HasId(item) && chosen.contains(ItemId(item));
        if (item->isSelected() != selected) item->setSelected(selected);
    }
}

// ---------------------------------------------------------------------------------------
// Choosing targets

void TLiveBroadcastPage::ListMouseDown(int row) {
    // The choice is frozen during a broadcast because the stop in MicrophoneClick passes ids_ on,
    // and these must still be the targets that were started.
    if (Broadcasting()) return;
    QListWidgetItem* item = row >= 0 ? targetList_->item(row) : nullptr;
    if (item == nullptr) {
        ids_.clear();
        names_.clear();
        SetTargetLabel();
        MarkChosen();
        return;
    }
    const QString caption = item->text();
    const QString id = ItemId(item);
    const bool hasId = HasId(item);
    // An empty choice or single mode replaces what was chosen, so a second click in single mode
    // leaves the item chosen. In multiple mode, clicking 01 and then 03 gives "01,03", and
    // clicking 01 again leaves "03".
    if (ids_.isEmpty() || single_->isChecked()) {
        names_ = caption;
        if (hasId) ids_ = id;
    } else if (const int index = IndexOf(ids_.split(','), id, Qt::CaseInsensitive); index < 0 || !hasId) {
        names_ += "," + caption;
        if (hasId) ids_ += "," + id;
    } else {
        // A second click takes the item out of the choice.
        if (const int name = IndexOf(names_.split(','), caption, Qt::CaseSensitive); name >= 0) {
            // The name is looked up by its caption and not by the index of the id, because items
            // without an id add a name only and the two texts can then differ in length.
            names_ = Without(names_, name);
        }
        // Taking out the only id leaves an empty text, which the rest of the page reads as nothing
        // chosen.
        ids_ = Without(ids_, index);
    }
    SetTargetLabel();
    MarkChosen();
}

// The station page reloads itself, while the group page signals that the stations shown below need
// refreshing.
void TLiveBroadcastPage::ListClick() {
    if (kind_ == LivePageKind::Station) {
        SheetShow();
    } else {
        emit StationViewRefresh();
    }
}

// Changing the mode drops the whole choice, even when the mode was already set. It does not ask
// whether a broadcast runs: the mode buttons sit in the settings box, which is disabled from the
// start until the reset to idle.
void TLiveBroadcastPage::SetMode(bool single) {
    (single ? single_ : multiple_)->setChecked(true);
    // The list has to allow several selected items before MarkChosen can show a choice of more
    // than one.
    targetList_->setSelectionMode(single ? QAbstractItemView::SingleSelection : QAbstractItemView::MultiSelection);
    ids_.clear();
    names_.clear();
    SetTargetLabel();
    MarkChosen();
}

void TLiveBroadcastPage::SingleClick() {
    SetMode(true);
    ListClick();
}

void TLiveBroadcastPage::MultipleClick() {
    SetMode(false);
    ListClick();
}

// Goes through SetMode first, which empties the choice and switches to multiple mode, so selecting
// all also works from single mode. With all false the loop does not run and the choice stays
// empty.
void TLiveBroadcastPage::ChooseAll(bool all) {
    SetMode(false);
    for (int row = 0; all && row < targetList_->count(); ++row) {
        const QListWidgetItem* item = targetList_->item(row);
        names_ += (names_.isEmpty() ? "" : ",") + item->text();
        // The comma is added only once there is something before it, so ids 01, 02 and 03 give
        // "01,02,03".
        if (HasId(item)) ids_ += (ids_.isEmpty() ? "" : ",") + ItemId(item);
    }
    SetTargetLabel();
    MarkChosen();
    if (kind_ == LivePageKind::Group) emit StationViewRefresh();
    targetList_->setFocus();
}

void TLiveBroadcastPage::SelectAllClick() { ChooseAll(true); }

void TLiveBroadcastPage::DeselectAllClick() { ChooseAll(false); }

// ---------------------------------------------------------------------------------------
// Settings

void TLiveBroadcastPage::WriteSetting(const char* key, const std::string& value) {
    platform::IniFile history = HistoryFile(records_.Database.ProgramFolder());
    // Both kinds of page use the same keys and are told apart by the section alone.
    history.WriteString(DirectBroadcastSection(kind_ == LivePageKind::Group ? DirectBroadcastPage::Group
                                                                            : DirectBroadcastPage::Station),
                        key, value);
}

void TLiveBroadcastPage::WriteSetting(const char* key, std::int32_t value) {
    WriteSetting(key, std::to_string(value));
}

void TLiveBroadcastPage::ShowVolumeCaption() {
    const std::int32_t language = records_.Language();
    // The caption is rewritten for languages 0 and 1 only; the tool tip follows the slider in any
    // language.
    if (language == 0 || language == 1) {
        SetVolumeCaption(settingVolume_, texts::kStationVolumeLabel, language, volume_->value());
    }
    volume_->setToolTip(QString::number(volume_->value()));
}

void TLiveBroadcastPage::VolumeChange() {
    WriteSetting("Volume", volume_->value());
    ShowVolumeCaption();
}

void TLiveBroadcastPage::DefaultVolumeClick() {
    volume_->setEnabled(false);
    // The button's new state is already in place when clicked arrives. Both radio handlers write
    // this one key, with 1 for the default volume and 0 for the slider.
    WriteSetting("DefaultVolume", defaultVolume_->isChecked() ? 1 : 0);
}

void TLiveBroadcastPage::SettingVolumeClick() {
    volume_->setEnabled(true);
    WriteSetting("DefaultVolume", defaultVolume_->isChecked() ? 1 : 0);
}

void TLiveBroadcastPage::BeepClick() { WriteSetting("PromptBeepTone", beep_->isChecked() ? 1 : 0); }

// An empty result or a name that is not a music file leaves the edit as it was. A new text raises
// textChanged, which stores it.
void TLiveBroadcastPage::PickMusic(QLineEdit* edit) {
    const QString file = PickSoundFile(boxes_, this, records_);
    // A name typed into the picker could be anything: only music files are taken.
    if (file.isEmpty() || !IsMusicFile(file)) return;
    edit->setText(file);
}

void TLiveBroadcastPage::PromptDblClick() { PickMusic(prompt_); }

void TLiveBroadcastPage::EndDblClick() { PickMusic(end_); }

// ---------------------------------------------------------------------------------------
// Start and stop

void TLiveBroadcastPage::SetState(State state) {
    // Compared before state_ is overwritten. The image is set even without a change, so the
    // constructor's reset gives the button its first icon, while the signal goes out only on a
    // real change.
    const bool changed = state != state_;
    state_ = state;
    // The numeric value of the state picks the image, so the order of the State values has to
    // match MicrophoneImage.
    microphone_->setIcon(MicrophoneImage(static_cast<int>(state)));
    microphone_->setProperty("image", static_cast<int>(state));
    if (changed) emit StateChanged();
}

// BroadcastEnded uses this for the ordinary end as well, so a call does not have to mean a
// failure.
void TLiveBroadcastPage::ShowError(const QString& text) { boxes_.Show(this, MessageKind::Error, text); }

void TLiveBroadcastPage::MicrophoneClick() {
    const std::int32_t language = records_.Language();
    // Runs on every way out, so the focus goes back to the target list whether the click started,
    // stopped or was refused.
    const auto focus = qScopeGuard([this] { targetList_->setFocus(); });
    // While a stop is waiting for its timer further clicks are ignored, so the same broadcast is
    // not freed twice and no new one starts before FinishStop.
    if (!records_.MiscInfo.GetReady() || stopping_) return;
    if (Broadcasting()) {
        // A stop; while the stations are still being called it cancels the start.
        live_.PostDirectCallFree(TargetType(), ids_.toStdString());
        stopping_ = true;
        // The page keeps its present look until the timer fires; FinishStop then does the reset.
        stopWait_->start();
        return;
    }
    // A group may be chosen and still have no station to call, so ids_ alone does not settle
    // whether there is a target on the group page.
    const bool noStations = kind_ == LivePageKind::Group && groupStations_->count() == 0;
    if (ids_.isEmpty() || noStations) {
        ShowError(PickQ(kNoObjects, language));
        return;
    }
    // The page shows waiting and locks its settings before the start is tried; if the start is
    // refused, ResetToIdle undoes all of it.
    SetState(State::Waiting);
    SetFontColour(status_, kRed);
    slots_.ColourRunning(TQuickSlots::kWaitingColour);
    status_->setText(PickQ(kind_ == LivePageKind::Group ? kGroupWaiting : kStationWaiting, language));
    settings_->setEnabled(false);
    prompt_->setEnabled(false);
    seatMissingTicks_ = 0;

    LiveBroadcasts::LiveBroadcastRequest request;
    request.TargetType = TargetType();
    request.TargetIds = ids_.toStdString();
    request.PromptMusic = prompt_->text().toStdString();
    request.EndMusic = end_->text().toStdString();
    request.BeepTone = beep_->isChecked();
    // -1 stands for the default volume. Otherwise the slider's value is sent, for example 35.
    request.Volume = defaultVolume_->isChecked() ? -1 : volume_->value();
    if (live_.StartLiveBroadcast(request) != LiveBroadcasts::LiveStart::Started) {
        ResetToIdle();
        ShowError(PickQ(kNoResource, language));
    }
}

// The end of a stop the user asked for. stopping_ is cleared first, then the broadcast object is
// told, and only then does the page go idle and apply the keep setting to the choice.
void TLiveBroadcastPage::FinishStop() {
    stopping_ = false;
    live_.EndLiveStop(TargetType());
    ResetToIdle();
    SelectionAfterStop();
}

// Restores the look and unlocks the settings, but leaves the choice, stopping_ and the stop timer
// alone. A caller that ends a running stop has to clear those itself.
void TLiveBroadcastPage::ResetToIdle() {
    SetState(State::Idle);
    SetFontColour(status_, kBlue);
    slots_.ResetRunning();
    status_->setText(PickQ(kPushIcon, records_.Language()));
    SetFontColour(hint_, kGreen);
    hint_->clear();
    settings_->setEnabled(true);
    prompt_->setEnabled(true);
    seatMissingTicks_ = 0;
}

// With the keep box unticked the choice is dropped after a stop. The group page then asks for a
// refresh so that its station list follows the choice.
void TLiveBroadcastPage::SelectionAfterStop() {
    if (!keep_->isChecked()) {
        ids_.clear();
        names_.clear();
        MarkChosen();
    }
    SetTargetLabel();
    if (kind_ == LivePageKind::Group) emit StationViewRefresh();
}

void TLiveBroadcastPage::BroadcastEnded(bool failed) {
    // If the timer were left running, FinishStop would fire later and could reset a broadcast
    // started in the meantime.
    stopWait_->stop();
    stopping_ = false;
    // Unlike FinishStop and CutReset, this way out does not call SelectionAfterStop, so the choice
    // remains even with the keep box unticked.
    ResetToIdle();
    const std::int32_t language = records_.Language();
    const bool group = kind_ == LivePageKind::Group;
    const BilingualText& text = failed ? (group ? texts::kGroupBroadcastFailed : texts::kStationBroadcastFailed)
                                       : (group ? texts::kGroupBroadcastOver : texts::kStationBroadcastOver);
    ShowError(PickQ(text, language));
}

void TLiveBroadcastPage::BroadcastOnLine() {
    // A report that comes in after the user pressed stop, or once the broadcast is gone, must not
    // put the page back on line.
    if (!Broadcasting() || stopping_) return;
    const std::int32_t language = records_.Language();
    SetState(State::OnLine);
    SetFontColour(status_, kGreen);
    slots_.ColourRunning(TQuickSlots::kOnLineColour);
    status_->setText(PickQ(texts::kBroadcastingOnLine, language));
    SetFontColour(hint_, kGreen);
    hint_->setText(PickQ(kPushAgain, language));
}

// Resets as FinishStop does but without calling EndLiveStop, and it cancels a stop still waiting
// so that the reset does not happen twice.
void TLiveBroadcastPage::CutReset() {
    stopWait_->stop();
    stopping_ = false;
    ResetToIdle();
    SelectionAfterStop();
}

void TLiveBroadcastPage::WatchSeat() {
    // A seat that is found, an idle page or a stop in progress sets the count back, so only misses
    // in direct succession add up.
    if (state_ == State::Idle || stopping_ || seats_.FindDirectBroadcast(TargetType()) >= 0) {
        seatMissingTicks_ = 0;
        return;
    }
    // Two ticks in a row: a seat's own report, posted as it went idle, comes first.
    if (++seatMissingTicks_ < 2) return;
    const bool group = kind_ == LivePageKind::Group;
    // The broadcast object is told before the page resets and shows its message. ResetToIdle then
    // zeroes the count and sets the state to idle, so one lost seat is reported once.
    live_.OnSeatMessage(group ? WM_GROUP_BROADCAST_FAILED : WM_STATION_BROADCAST_FAILED);
    BroadcastEnded(true);
}

}  // namespace orvanta
