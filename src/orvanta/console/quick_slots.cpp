/*
 * Builds the slot buttons for both live pages and turns clicks and menu choices on them into store
 * updates or broadcasts. A left or right click first records the button in current_, and the menu
 * handlers work out the slot, and for memorising the page, from it. ShortCutClick reads the slot's
 * record from the store and either presses the microphone of the running broadcast's page or hands
 * the ids to RunStations or RunGroups. These fill the page's choice and press its microphone
 * button, with running_ tying the broadcast to its slot. SetPages has to come before such clicks,
 * because the page pointers are used unchecked.
 */
#include "orvanta/console/quick_slots.h"

#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "orvanta/console/live_pages.h"
#include "orvanta/console/message_boxes.h"
#include "orvanta/console/widget_helpers.h"
#include "orvanta/control/console_texts.h"
#include "orvanta/control/live_broadcasts.h"
#include "orvanta/control/quick_slot_store.h"
#include "orvanta/control/run_time_records.h"
#include "orvanta/runtime/helpers.h"
#include "orvanta/store/station_views.h"
#include "platform/datetime.h"

namespace orvanta {
namespace {

constexpr BilingualText kRenameCaption{"Cahnege Name", "變更名稱"};
constexpr BilingualText kRenamePrompt{"Please Enter a new name", "請輸入新的名稱"};
constexpr BilingualText kRenameSave{"Save", "確定"};
constexpr BilingualText kRenameCancel{"Cancel", "取消"};
constexpr BilingualText kNothingToMemorise{"No broadcasting data.Please choose a object.",
                                           "無廣播資料可以記憶,請先選擇廣播對象"};
constexpr BilingualText kConfirmMemorise{"Data will be Saved,Are you sure?", "廣播資料將被記憶，您確定嗎?"};
constexpr BilingualText kConfirmClear{"Existing data will be cleared,Are you sure?", "廣播資料將被清除，您確定嗎?"};
constexpr BilingualText kAnotherRunning{"A broadcasting is progressing. You can't run another.", "已經廣播中,不能再次啟動"};

// The ids and captions of the rows, each joined by ','.
std::pair<QString, QString> Joined(const std::vector<ListEntry>& rows) {
    QStringList ids;
    QStringList names;
    for (const ListEntry& row : rows) {
        ids << QString::fromStdString(row.Id);
        names << QString::fromStdString(row.Caption);
    }
    // Rows with ids 3 and 7 and captions A and B give "3,7" and "A,B"; no rows give two empty
    // strings.
    return {ids.join(','), names.join(',')};
}

}  // namespace

TQuickSlots::TQuickSlots(QuickSlotStore& store, LiveBroadcasts& live, RunTimeRecords& records, MessageBoxes& boxes,
                         QWidget* owner)
    : QObject(owner), store_(store), live_(live), records_(records), boxes_(boxes), owner_(owner) {
    setObjectName("QuickSlots");
    // The menu belongs to the owner widget, as this object does, so neither needs deleting here.
    // One menu serves all the buttons, which is why its handlers depend on current_.
    menu_ = new QMenu(owner);
    menu_->setObjectName("spSkinPopupMenu1");
    QMenu* name = menu_->addMenu(QString());
    name->setObjectName("N48");
    const auto add = [this](QMenu* menu, const char* objectName, void (TQuickSlots::*handler)()) {
        QAction* action = menu->addAction(QString());
        action->setObjectName(objectName);
        connect(action, &QAction::triggered, this, handler);
    };
    add(name, "N49", &TQuickSlots::N49Click);
    name->addSeparator();
    add(name, "N50", &TQuickSlots::N50Click);
    menu_->addSeparator();
    add(menu_, "N52", &TQuickSlots::N52Click);
    menu_->addSeparator();
    add(menu_, "N55", &TQuickSlots::N55Click);
}

// Call it once per page: the page number picks the object names and the half of buttons_ that is
// filled. Slot 3 becomes ShortCut3 at entry 2 on page 0, and ShortCut23 at entry 14 on page 1.
QWidget* TQuickSlots::NewColumn(int page, QWidget* parent) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(page == 0 ? "spSkinPanel18" : "spSkinPanel19");
    panel->setFixedWidth(133);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(1, 0, 1, 0);
    layout->setSpacing(0);
    for (int slot = 1; slot <= 12; ++slot) {
        auto* button = new TElidedButton(panel);
        button->setObjectName(QString("ShortCut%1").arg(page == 0 ? slot : slot + 20));
        // SlotOf reads this property back. It holds 1 to 12 on both pages, so the two buttons of a
        // slot lead to the same record.
        button->setProperty("Tag", slot);
        button->setFixedSize(131, slot > 10 ? 43 : 42);
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QPushButton::clicked, this, [this, button] { ShortCutClick(button); });
        connect(button, &QPushButton::customContextMenuRequested, this, [this, button](const QPoint& at) {
            // The button has to be recorded before the menu opens, since the actions carry no slot
            // of their own.
            PopupOn(button);
            menu_->popup(button->mapToGlobal(at));
        });
        layout->addWidget(button);
        buttons_[static_cast<std::size_t>(page * 12 + slot - 1)] = button;
        // This follows the store into buttons_, because Colour finds the button there. While the
        // first column is built the other page's entry is still null, and Colour skips it.
        Colour(slot, kIdleColour);
    }
    layout->addStretch();
    return panel;
}

void TQuickSlots::SetPages(TLiveBroadcastPage* group, TLiveBroadcastPage* station,
                           std::function<void(QWidget*)> showPage) {
    group_ = group;
    station_ = station;
    showPage_ = std::move(showPage);
}

// Returns 0 for a null button or one without the property, so callers can treat anything below 1
// as no slot.
int TQuickSlots::SlotOf(const QPushButton* button) const {
    return button != nullptr ? button->property("Tag").toInt() : 0;
}

void TQuickSlots::Colour(int slot, const QColor& colour) {
    // The two entries are twelve apart: slot 3 gives 2 and 14. The slot must be 1 to 12, as the
    // array access is not checked here.
    for (int entry : {slot - 1, slot + 11}) {
        QPushButton* button = buttons_[static_cast<std::size_t>(entry)];
        if (button == nullptr) continue;
        button->setProperty("Colour", colour);
        button->setStyleSheet(QString("background-color: %1;").arg(colour.name()));
    }
}

void TQuickSlots::ColourRunning(const QColor& colour) {
    // Both 0 (before the first run) and -1 (after a reset) mean that no slot runs.
    if (running_ > 0) Colour(running_, colour);
}

void TQuickSlots::ResetRunning() {
    // The repaint needs the old slot number, so it comes before running_ is overwritten.
    if (running_ > 0) Colour(running_, kIdleColour);
    running_ = -1;
}

void TQuickSlots::SetSlotCaption(int slot, const QString& caption) {
    for (int entry : {slot - 1, slot + 11}) {
        if (TElidedButton* button = buttons_[static_cast<std::size_t>(entry)]) button->SetCaption(caption);
    }
}

void TQuickSlots::SetCaptions(const std::array<std::string, 12>& names) {
    for (int slot = 1; slot <= 12; ++slot) {
        SetSlotCaption(slot, QString::fromStdString(names[static_cast<std::size_t>(slot - 1)]));
    }
}

void TQuickSlots::PopupOn(QPushButton* button) { current_ = button; }

void TQuickSlots::N49Click() {
    const int slot = SlotOf(current_);
    // Without a recorded button or an AskName callback there is nothing to rename. Calling an
    // empty std::function would throw.
    if (slot <= 0 || !AskName) return;
    const std::int32_t language = records_.Language();
    const QString name = AskName(PickQ(kRenameCaption, language), PickQ(kRenamePrompt, language), current_->text(),
                                 PickQ(kRenameSave, language), PickQ(kRenameCancel, language));
    // Cancelling and entering an empty name look the same here, and both keep the old name.
    if (name.isEmpty()) return;
    SetSlotCaption(slot, name);
    store_.RenameQuickSlot(slot, name.toStdString());
}

void TQuickSlots::N50Click() {
    const int slot = SlotOf(current_);
    if (slot <= 0) return;
    // The caption goes first because the next statement stores what the button's text() then
    // returns.
    SetSlotCaption(slot, QString::fromStdString(DefaultQuickSlotName(slot, records_.Language())));
    store_.RenameQuickSlot(slot, current_->text().toStdString());
}

void TQuickSlots::N52Click() {
    const auto entry = std::find(buttons_.begin(), buttons_.end(), current_);
    // The null test matters even after the search: a null current_ would match an entry of
    // buttons_ that has not been filled yet.
    if (current_ == nullptr || entry == buttons_.end()) return;
    // The position tells which page was right-clicked, which the slot number alone cannot. Entry 2
    // takes the group page's choice and entry 14 the station page's, both for slot 3.
    const bool groupPage = entry - buttons_.begin() < 12;
    const QString source = (groupPage ? group_ : station_)->ChosenIds();
    const std::int32_t language = records_.Language();
    if (source.isEmpty()) {
        boxes_.Show(owner_, MessageKind::Plain, PickQ(kNothingToMemorise, language));
        return;
    }
    if (!boxes_.OkCancel(owner_, PickQ(kConfirmMemorise, language), QString::fromUtf8(texts::kProgramCaption))) return;
    // The kind stored here, 1 for groups and 0 for stations, is the TargetType that ShortCutClick
    // later uses to choose the page.
    store_.MemoriseQuickSlot(SlotOf(current_), groupPage ? 1 : 0, source.toStdString());
}

void TQuickSlots::N55Click() {
    const int slot = SlotOf(current_);
    if (slot <= 0) return;
    const std::int32_t language = records_.Language();
    if (!boxes_.OkCancel(owner_, PickQ(kConfirmClear, language), QString::fromUtf8(texts::kProgramCaption))) return;
    // Only the store is told; the captions, the colours and running_ are not touched here.
    store_.ClearQuickSlot(slot);
}

void TQuickSlots::ShortCutClick(QPushButton* button) {
    current_ = button;
    const int slot = SlotOf(button);
    // The check guards the array index below: slot 1 reads element 0 and slot 12 element 11.
    if (slot < 1 || slot > 12) return;
    const SHORT_DATA record = store_.GetQuickSlots()[static_cast<std::size_t>(slot - 1)];
    // While either kind of live broadcast runs, a click never starts another. A broadcast started
    // without a slot leaves running_ at 0 or -1, so every slot then gets the refusal message.
    if (live_.GetGroupBroadcasting() || live_.GetStationBroadcasting()) {
        TLiveBroadcastPage* page = record.TargetType == 0 ? station_ : record.TargetType == 1 ? group_ : nullptr;
        if (slot != running_) {
            boxes_.Show(owner_, MessageKind::Plain, PickQ(kAnotherRunning, records_.Language()));
        } else if (page != nullptr) {
            showPage_(page);
            page->MicrophoneClick();
        }
        return;
    }
    // A slot with nothing memorised ends here without a message.
    if (record.TargetType == -1 || record.Target.empty()) return;
    const std::vector<std::string> ids = SplitIds(record.Target);
    if (record.TargetType == 0) RunStations(slot, ids);
    if (record.TargetType == 1) RunGroups(slot, ids);
}

void TQuickSlots::RunStations(int slot, const std::vector<std::string>& ids) {
    // The page comes to the front before the read, so it is shown even when nothing can be
    // started.
    showPage_(station_);
    const auto rows =
        ReadChosenStations(records_.Database, ids, platform::NowText(platform::kDateTimePattern));
    // Stations now offline, or a failed read: this run starts nothing, silently.
    if (!rows || rows->empty()) return;
    // The choice is built from the rows just read, not from the memorised ids, so an id without a
    // row drops out and captions are current.
    const auto [chosen, names] = Joined(*rows);
    station_->SetChosen(chosen, names);
    // Set before the microphone click, because ColourRunning does nothing while no slot is
    // recorded.
    running_ = slot;
    station_->SheetShow();
    station_->MicrophoneClick();
    // A start the page refused leaves no slot running.
    if (station_->PageState() == TLiveBroadcastPage::State::Idle) ResetRunning();
}

// Same sequence as RunStations for the group page, but the group read takes no current time.
void TQuickSlots::RunGroups(int slot, const std::vector<std::string>& ids) {
    showPage_(group_);
    const auto rows = ReadChosenGroups(records_.Database, ids);
    if (!rows || rows->empty()) return;
    const auto [chosen, names] = Joined(*rows);
    // The choice must be in place before MicrophoneClick, which starts the page's broadcast
    // without being passed any targets.
    group_->SetChosen(chosen, names);
    running_ = slot;
    emit group_->StationViewRefresh();
    group_->TargetList()->setFocus();
    group_->MicrophoneClick();
    // A page still idle after the click has started nothing, so the slot is released and its
    // buttons go back to the idle colour.
    if (group_->PageState() == TLiveBroadcastPage::State::Idle) ResetRunning();
}

}  // namespace orvanta
