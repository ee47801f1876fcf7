/*
 * Two console pages over the same group records: one edits the group names in a table, the other
 * moves stations in and out of a group. On the first, a finished cell edit goes straight to the
 * database, with a flag keeping the page's own loading from being taken for an edit. On the
 * second, picking a group fills two lists, and a drop on either one raises a signal that ends in
 * ListBoxDragDrop, which stores the new membership before it moves any rows. Both pages derive a
 * group's id from its position, so row or combo index 0 is group "01".
 */
#include "orvanta/console/group_pages.h"

#include <QComboBox>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "orvanta/console/message_boxes.h"
#include "orvanta/console/widget_helpers.h"
#include "orvanta/control/run_time_records.h"
#include "orvanta/store/accounts.h"
#include "orvanta/store/station_accounts.h"
#include "orvanta/store/station_views.h"

namespace orvanta {
namespace {

constexpr int kGroups = 16;
constexpr std::size_t kEveryGroup = 1000000;
constexpr BilingualText kGroupHeader{"Group Broad.", "群組"};
constexpr BilingualText kGroupNameHeader{"Group Name", "名稱"};

// Pads to two digits, so 3 gives "03" and 16 gives "16". Both pages use this text as the database
// key, so the width matters.
QString GroupId(int n) { return QString("%1").arg(n, 2, 10, QChar('0')); }

}  // namespace

TGroupInfoSheet::TGroupInfoSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent), records_(records), boxes_(boxes) {
    setObjectName("GroupInfoSheet");
    spSkinStringGrid6 = Named<QTableWidget>("spSkinStringGrid6", this);
    spSkinStringGrid6->setColumnCount(2);
    spSkinStringGrid6->setRowCount(kGroups);
    spSkinStringGrid6->verticalHeader()->hide();
    for (int row = 0; row < kGroups; ++row) {
        auto* id = new QTableWidgetItem(GroupId(row + 1));
        // Enabled but not editable: spSkinStringGrid6SetEditText reads the id back from this cell
        // as the key to write under.
        id->setFlags(Qt::ItemIsEnabled);
        spSkinStringGrid6->setItem(row, 0, id);
        spSkinStringGrid6->setItem(row, 1, new QTableWidgetItem);
    }
    (new QVBoxLayout(this))->addWidget(spSkinStringGrid6);
    // itemChanged also fires when code sets a text, so loading_ has to screen out the names that
    // LoadGroupInfo puts in.
    connect(spSkinStringGrid6, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!loading_) spSkinStringGrid6SetEditText(item->column(), item->row(), item->text());
    });
}

void TGroupInfoSheet::GroupInfoSheetShow() {
    const std::int32_t language = records_.Language();
    spSkinStringGrid6->setHorizontalHeaderLabels({PickQ(kGroupHeader, language), PickQ(kGroupNameHeader, language)});
    spSkinStringGrid6->setColumnWidth(0, 150);
    spSkinStringGrid6->setColumnWidth(1, 300);
    LoadGroupInfo();
}

void TGroupInfoSheet::LoadGroupInfo() {
    const GroupRead groups = ReadGroupNames(records_.Database);
    // A read with fewer than sixteen entries leaves the names on screen as they are, and the loop
    // below can index each row without a further check.
    if (groups.Entries.size() >= kGroups) {
        // Without the flag each setText would come back through itemChanged and write the name
        // just read to the database again.
        loading_ = true;
        for (int row = 0; row < kGroups; ++row) {
            spSkinStringGrid6->item(row, 1)->setText(QString::fromStdString(groups.Entries[row].Caption));
        }
        loading_ = false;
    }
    ShowIfAny(boxes_, this, groups.Message);
}

void TGroupInfoSheet::spSkinStringGrid6SetEditText(int column, int row, const QString& text) {
    // Only the name column is stored. The row check comes before item(row, 0) is used, which would
    // be null outside the table.
    if (column != 1 || row < 0 || row >= kGroups) return;
    const std::string id = spSkinStringGrid6->item(row, 0)->text().toStdString();
    ShowIfAny(boxes_, this, WriteGroupName(records_.Database, id, text.toStdString()));
}

StationListBox::StationListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
}

// Drags are accepted here whatever their source; ListBoxDragDrop is where a foreign source is
// turned away.
void StationListBox::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }
void StationListBox::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

// With a move action the source view would delete its dragged rows by itself once the drag ends,
// leaving Ids out of step with the rows. Ignoring the action while accepting the event prevents
// that. The cast yields null when the drag did not start in a station list.
void StationListBox::dropEvent(QDropEvent* event) {
    // The lists themselves move the entries (and their ids) and rewrite the membership.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    emit Dropped(qobject_cast<StationListBox*>(event->source()));
}

TDeviceGroupSheet::TDeviceGroupSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent), records_(records), boxes_(boxes) {
    setObjectName("DeviceGroupSheet");
    spSkinComboBox3 = Named<QComboBox>("spSkinComboBox3", this);
    auto* choice = new QHBoxLayout;
    choice->addWidget(Named<QLabel>("spSkinLabel12", this));
    choice->addWidget(spSkinComboBox3, 1);
    auto* lists = new QHBoxLayout;
    // The order of the names matters: groupStations_ is still null on the first pass and takes
    // spSkinListBox1, so the second pass fills availableStations_.
    for (const char* name : {"spSkinListBox1", "spSkinListBox2"}) {
        auto* frame = Named<QGroupBox>(name, this);
        auto* box = new StationListBox(frame);
        box->setObjectName("Stations");
        (new QVBoxLayout(frame))->addWidget(box);
        lists->addWidget(frame);
        (groupStations_ == nullptr ? groupStations_ : availableStations_) = box;
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choice);
    layout->addLayout(lists, 1);
    // activated fires for a choice by the user and not for setCurrentIndex, so the reset in
    // DeviceGroupSheetShow does not start a load.
    connect(spSkinComboBox3, &QComboBox::activated, this, &TDeviceGroupSheet::spSkinComboBox3Change);
    connect(groupStations_, &StationListBox::Dropped, this,
            [this](StationListBox* source) { ListBoxDragDrop(groupStations_, source); });
    connect(availableStations_, &StationListBox::Dropped, this,
            [this](StationListBox* source) { ListBoxDragDrop(availableStations_, source); });
}

void TDeviceGroupSheet::DeviceGroupSheetShow() {
    const std::optional<std::vector<ListEntry>> groups = ReadGroups(records_.Database, kEveryGroup);
    // A failed or empty read keeps the groups already in the combo box.
    if (groups && !groups->empty()) {
        spSkinComboBox3->clear();
        for (const ListEntry& group : *groups) spSkinComboBox3->addItem(QString::fromStdString(group.Caption));
    }
    // The page opens with no group chosen, so both lists are emptied along with their ids.
    spSkinComboBox3->setCurrentIndex(-1);
    for (StationListBox* box : {groupStations_, availableStations_}) {
        box->clear();
        box->Ids.clear();
    }
}

void TDeviceGroupSheet::spSkinComboBox3Change() {
    const std::string groupId = GroupId(spSkinComboBox3->currentIndex() + 1).toStdString();
    // Rows and Ids are filled side by side, as a row number is later used to index both.
    const auto fill = [](StationListBox* box, const GroupRead& read) {
        box->clear();
        box->Ids.clear();
        for (const ListEntry& entry : read.Entries) {
            box->addItem(QString::fromStdString(entry.Caption));
            box->Ids.push_back(entry.Id);
        }
    };
    const GroupRead members = ReadGroupMembers(records_.Database, groupId);
    fill(groupStations_, members);
    ShowIfAny(boxes_, this, members.Message);
    const GroupRead available = ReadAvailableStations(records_.Database, groupId);
    fill(availableStations_, available);
    ShowIfAny(boxes_, this, available.Message);
}

void TDeviceGroupSheet::ListBoxDragDrop(StationListBox* target, StationListBox* source) {
    if (source == nullptr || source == target || (source != groupStations_ && source != availableStations_)) return;
    // Collected in ascending order before anything moves; the removal at the end depends on that
    // order.
    std::vector<int> selected;
    for (int row = 0; row < source->count(); ++row) {
        if (source->item(row)->isSelected()) selected.push_back(row);
    }
    // The membership is rewritten first: when that fails the lists keep showing what is
    // stored, and the drag can be made again.
    if (spSkinComboBox3->currentIndex() >= 0) {
        // Builds the whole membership rather than a difference. With A, B, C in the group,
        // dragging B out writes A, C, while dragging D in writes A, B, C, D. With no group chosen
        // nothing is written and the rows only move on screen.
        std::vector<std::string> members;
        for (int row = 0; row < groupStations_->count(); ++row) {
            const bool leaves = source == groupStations_ && std::ranges::find(selected, row) != selected.end();
            if (!leaves) members.push_back(groupStations_->Ids[static_cast<std::size_t>(row)]);
        }
        if (target == groupStations_) {
            for (int row : selected) members.push_back(source->Ids[static_cast<std::size_t>(row)]);
        }
        const std::string groupId = GroupId(spSkinComboBox3->currentIndex() + 1).toStdString();
        const std::string failed = WriteGroupMembers(records_.Database, groupId, members);
        if (!failed.empty()) {
            ShowIfAny(boxes_, this, failed);
            return;
        }
    }
    // Copies first and removes afterwards, since the row numbers in selected refer to the source
    // list as it stood before the drop.
    for (int row : selected) {
        target->addItem(source->item(row)->text());
        target->Ids.push_back(source->Ids[static_cast<std::size_t>(row)]);
    }
    // Goes from the highest row down so that the remaining numbers stay valid: with rows 1 and 3,
    // taking 3 first leaves row 1 in place. takeItem hands over ownership, hence the delete.
    for (auto row = selected.rbegin(); row != selected.rend(); ++row) {
        delete source->takeItem(*row);
        source->Ids.erase(source->Ids.begin() + *row);
    }
}

}  // namespace orvanta
