/*
 * Lets the operator choose a plan's groups or stations by moving items between a selected and an
 * unselected list. Open notes the calling sheet, the kind and its present target IDs;
 * StationSelectorheetShow then reads the items and divides them between the lists. Each list is
 * backed by a vector in the same order, and Move is the one place that shifts items in both.
 * Drops, the Enter key and the two list handlers all end there. One button hands the joined result
 * to the caller, the other returns without it.
 */
#include "orvanta/console/target_selector.h"

#include <QDragEnterEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "orvanta/console/plan_sheet.h"
#include "orvanta/console/widget_helpers.h"
#include "orvanta/control/run_time_records.h"

namespace orvanta {
namespace {

// The first index is kind_, 0 for groups and 1 for stations; the second is 0 for the selected list
// and 1 for the unselected one.
constexpr BilingualText kCaptions[2][2] = {
    {{"Selected Groups:", "已選群組:"}, {"Unselected Groups:", "可選群組:"}},
    {{"Selected Stations:", "已選廣播點:"}, {"Unselected Stations:", "可選廣播點:"}}};

// An item without a name is shown by its ID, so no row is blank merely because the name is
// missing.
QString Shown(const SelectorItem& item) { return QString::fromStdString(item.Name.empty() ? item.Id : item.Name); }

}  // namespace

TSelectorList::TSelectorList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
}

void TSelectorList::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

void TSelectorList::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void TSelectorList::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && SendAcross) {
        SendAcross();
        return;
    }
    QListWidget::keyPressEvent(event);
}

// The lists move their items themselves: a drop only says where they go.
void TSelectorList::dropEvent(QDropEvent* event) {
    // A drop on the list where the drag began changes nothing.
    if (event->source() != this && Dropped) Dropped();
    // Qt's item view removes the dragged rows itself when a drag ends as a move. Reporting no
    // action prevents that, since the callback has already taken them out.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

TStationSelectorSheet::TStationSelectorSheet(RunTimeRecords& records, QWidget* parent)
    : QWidget(parent), records_(records) {
    setObjectName("StationSelectorheet");
    selectedFrame_ = Named<QGroupBox>("spSkinListBox3Caption", this);
    unselectedFrame_ = Named<QGroupBox>("spSkinListBox4Caption", this);
    spSkinListBox3 = new TSelectorList(selectedFrame_);
    spSkinListBox3->setObjectName("spSkinListBox3");
    spSkinListBox4 = new TSelectorList(unselectedFrame_);
    spSkinListBox4->setObjectName("spSkinListBox4");
    (new QVBoxLayout(selectedFrame_))->addWidget(spSkinListBox3);
    (new QVBoxLayout(unselectedFrame_))->addWidget(spSkinListBox4);
    spSkinButton67 = Named<QPushButton>("spSkinButton67", this);
    spSkinButton68 = Named<QPushButton>("spSkinButton68", this);
    auto* bar = new QVBoxLayout;
    bar->addWidget(spSkinButton67);
    bar->addWidget(spSkinButton68);
    bar->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(selectedFrame_, 1);
    layout->addWidget(unselectedFrame_, 1);
    layout->addLayout(bar);

    // Each handler is named after the list that receives the items. A drop therefore calls the
    // list's own handler, while Enter, which sends items away, calls the other list's.
    spSkinListBox3->Dropped = [this] { spSkinListBox3ListBoxDragDrop(); };
    spSkinListBox4->Dropped = [this] { spSkinListBox4ListBoxDragDrop(); };
    spSkinListBox3->SendAcross = [this] { spSkinListBox4ListBoxDragDrop(); };
    spSkinListBox4->SendAcross = [this] { spSkinListBox3ListBoxDragDrop(); };
    connect(spSkinButton67, &QPushButton::clicked, this, &TStationSelectorSheet::spSkinButton67Click);
    connect(spSkinButton68, &QPushButton::clicked, this, &TStationSelectorSheet::spSkinButton68Click);
}

// The kind and the IDs must be stored before the page is shown, because filling the lists depends
// on both. The caller is kept as a plain pointer and must outlive its use here.
void TStationSelectorSheet::Open(TPlanSheet& caller, int kind) {
    caller_ = &caller;
    kind_ = kind;
    targetIds_ = caller.TargetIds();
    if (ShowPage) ShowPage(this);
}

void TStationSelectorSheet::StationSelectorheetShow() {
    // kind_ indexes kCaptions, which has two rows; for another value the lists stay as they were.
    if (kind_ != 0 && kind_ != 1) return;
    const std::int32_t language = records_.Language();
    selectedFrame_->setTitle(PickQ(kCaptions[kind_][0], language));
    unselectedFrame_->setTitle(PickQ(kCaptions[kind_][1], language));
    spSkinListBox3->clear();
    spSkinListBox4->clear();
    selected_.clear();
    unselected_.clear();
    // "101,205" gives two IDs, compared whole and without regard to case. An empty text gives one
    // empty entry, which matches no item that has an ID.
    const QStringList current = targetIds_.split(',');
    for (const SelectorItem& item : ReadSelectorItems(records_.Database, kind_)) {
        if (current.contains(QString::fromStdString(item.Id), Qt::CaseInsensitive)) {
            spSkinListBox3->addItem(Shown(item));
            selected_.push_back(item);
        } else {
            spSkinListBox4->addItem(Shown(item));
            unselected_.push_back(item);
        }
    }
}

// Copies all selected items to the end of the other list first, keeping their order, then removes
// them. With A, B, C and A and C selected, A goes at index 0, B slides into its place and is
// passed over, then C goes at index 1. The index advances only past items that stay, or the one
// after a removal would be skipped.
void TStationSelectorSheet::Move(QListWidget& from, std::vector<SelectorItem>& fromItems, QListWidget& to,
                                 std::vector<SelectorItem>& toItems) {
    for (int i = 0; i < from.count(); ++i) {
        if (!from.item(i)->isSelected()) continue;
        to.addItem(from.item(i)->text());
        toItems.push_back(fromItems[static_cast<std::size_t>(i)]);
    }
    for (int i = 0; i < from.count();) {
        if (from.item(i)->isSelected()) {
            // takeItem hands over ownership, so the item is deleted here; the vector loses the
            // same index to stay in step.
            delete from.takeItem(i);
            fromItems.erase(fromItems.begin() + i);
        } else {
            ++i;
        }
    }
}

void TStationSelectorSheet::spSkinListBox3ListBoxDragDrop() {
    Move(*spSkinListBox4, unselected_, *spSkinListBox3, selected_);
}

void TStationSelectorSheet::spSkinListBox4ListBoxDragDrop() {
    Move(*spSkinListBox3, selected_, *spSkinListBox4, unselected_);
}

void TStationSelectorSheet::spSkinButton67Click() {
    if (caller_ == nullptr) return;
    // IDs and names are joined from the same vector, so they follow the order of the selected
    // list.
    const SelectorResult result = JoinSelectorItems(selected_);
    caller_->SetTargets(QString::fromStdString(result.Ids), QString::fromStdString(result.Names), kind_);
    if (ShowPage) ShowPage(caller_);
}

// Moves so far touched only this page's lists, so going back without SetTargets leaves the
// caller's targets as they were.
void TStationSelectorSheet::spSkinButton68Click() {
    if (caller_ != nullptr && ShowPage) ShowPage(caller_);
}

}  // namespace orvanta
