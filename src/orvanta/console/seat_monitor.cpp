/*
 * Drives the seat monitoring page: a page selector, the seat grid, four detail lists and a pop-up
 * menu with shortcuts. On each tick RefreshSeats lets the grid model read the seat pool through a
 * SeatStateSource adapter, then rewrites the detail lists for the seat in the current row. The
 * finds by seat, account and called number end in ShowFoundSeat, which picks the page and then the
 * row. Seat numbers count from 1 on the screen and pool indexes from 0, so the code shifts by one
 * wherever it passes from one to the other. With no page picked, the selector's index is -1 and
 * the detail lists stay empty.
 */
#include "orvanta/console/seat_monitor.h"

#include <QAction>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "orvanta/console/message_boxes.h"
#include "orvanta/control/console_status.h"
#include "orvanta/control/run_time_records.h"
#include "orvanta/seat/seat_pool.h"
#include "orvanta/seat/call_session.h"

namespace orvanta {
namespace {

// The seat pool as the grid reads it.
class SeatPoolStates final : public SeatStateSource {
public:
    SeatPoolStates(const RunTimeRecords& records, const SeatPool& pool) : records_(records), pool_(pool) {}
    std::int32_t SeatCount() const override {
        // A configured count below 0 reads as 0 and one above the pool's size as kSize, so a seat
        // number checked against it stays within the pool.
        return std::clamp(records_.MiscInfo.GetSeatCount(), 0, SeatPool::kSize);
    }
    // Ask this before CallerState or CalledState: both use the pool's pointer directly and need
    // the seat to exist.
    bool HasSeat(std::int32_t index) const override { return pool_.Get(index) != nullptr; }
    SipUaState CallerState(std::int32_t index) const override { return pool_.Get(index)->GetCallerState(); }
    SipUaState CalledState(std::int32_t index, std::int32_t leg) const override {
        return pool_.Get(index)->GetCalledState(leg);
    }

private:
    const RunTimeRecords& records_;
    const SeatPool& pool_;
};

// "yyyy/m/d h:nn:ss" of a stored "yyyy/mm/dd hh:nn:ss" plus `seconds`.
QString DateTimeText(const std::string& stored, std::int64_t seconds) {
    // The offset is added to the parsed time, so it carries over minutes, days and months: a
    // stored 09:07:58 plus 5 seconds shows as 9:08:03. Text that does not parse is shown as it was
    // stored, without the offset.
    const QDateTime start = QDateTime::fromString(QString::fromStdString(stored), "yyyy/MM/dd hh:mm:ss");
    if (!start.isValid()) return QString::fromStdString(stored);
    return start.addSecs(seconds).toString("yyyy/M/d h:mm:ss");
}

// The numbers are RTP's static payload types. One outside these four leaves the label alone, for
// example "CallerCodec:".
QString CodecLine(const char* prefix, std::uint8_t codec) {
    const QString label = QString(prefix) + "Codec:";
    switch (codec) {
        case 0:
            return label + " G711U";
        case 8:
            return label + " G711A";
        case 18:
            return label + " G729";
        case 4:
            return label + " G723";
        default:
            return label;
    }
}

// The prefix is put straight before each name, as in "CallerLocalPort: ". The local port is handed
// in because the caller works it out from the settings; the other values come from the dialog.
QStringList MediaLines(const char* prefix, std::int32_t localPort, const SipUaDialogState& dialog) {
    const QString p(prefix);
    return {p + "LocalPort: " + QString::number(localPort),
            p + "RemoteIp: " + QString::fromStdString(dialog.GetRemoteRtpIp()),
            p + "RemotePort: " + QString::number(dialog.GetRemoteRtpPort()),
            p + "SentPackets: " + QString::number(dialog.GetSentPackets()),
            p + "ReceivedPackets: " + QString::number(dialog.GetReceivedPackets()),
            CodecLine(prefix, dialog.GetCodec())};
}

// Refills a list only when its lines changed, so a steady seat costs no repaint.
void SetLines(QListWidget* list, const QStringList& lines) {
    // The counts are compared first, so the loop asks only for items that exist. The first
    // differing line ends the loop and the whole list is refilled.
    bool same = list->count() == lines.size();
    for (int i = 0; same && i < lines.size(); ++i) same = list->item(i)->text() == lines[i];
    if (same) return;
    list->clear();
    list->addItems(lines);
}

}  // namespace

void SeatPageSelector::showPopup() {
    // Emitted before the list opens, so a directly connected listener has run by the time it is on
    // the screen.
    emit DropDown();
    QComboBox::showPopup();
}

void SeatPageSelector::hidePopup() {
    // Also called while the selector itself is hidden or destroyed: only a list that was
    // open closes up.
    const QWidget* list = view() != nullptr ? view()->window() : nullptr;
    // Read before the base class hides the list; afterwards it would be hidden in either case and
    // CloseUp would not be sent.
    const bool open = list != nullptr && list->isVisible();
    QComboBox::hidePopup();
    if (open) emit CloseUp();
}

// The records, pool, status and boxes are kept as references, so they must outlive the page. The
// widgets, the model and the menu are children of the page and are deleted with it.
TSeatMonitorPage::TSeatMonitorPage(const RunTimeRecords& records, const SeatPool& pool, ConsoleStatus& status,
                                   MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent),
      records_(records),
      pool_(pool),
      status_(status),
      boxes_(boxes),
      seats_(std::make_unique<SeatPoolStates>(records, pool)) {
    setObjectName("MonitorSheet");
    Label13 = new QLabel("Class:", this);
    Label13->setObjectName("Label13");
    ComboBox2 = new SeatPageSelector(this);
    ComboBox2->setObjectName("ComboBox2");
    ComboBox2->setMinimumContentsLength(16);
    model_ = new SeatGridModel(this);
    StringGrid1 = new QTableView(this);
    StringGrid1->setObjectName("StringGrid1");
    StringGrid1->setModel(model_);
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->verticalHeader()->hide();
    // All 15 rows in view at 768 lines of screen.
    StringGrid1->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    StringGrid1->horizontalHeader()->setStyleSheet("QHeaderView::section { color: white; background-color: navy; }");
    StringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);

    const char* listNames[4] = {"ListBox1", "ListBox2", "ListBox3", "ListBox4"};
    const char* hints[4] = {"Caller information", "called information", "", ""};
    auto* details = new QHBoxLayout;
    for (std::size_t i = 0; i < lists_.size(); ++i) {
        lists_[i] = new QListWidget(this);
        lists_[i]->setObjectName(listNames[i]);
        if (*hints[i] != '\0') lists_[i]->setToolTip(hints[i]);
        details->addWidget(lists_[i]);
    }
    auto* selector = new QHBoxLayout;
    selector->addWidget(Label13);
    selector->addWidget(ComboBox2);
    selector->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(selector);
    // The stretch factors 5 and 2 share the height between the grid and the detail lists.
    layout->addWidget(StringGrid1, 5);
    layout->addLayout(details, 2);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    // One row per menu entry; the loop below turns it into an action, a shortcut and a connection,
    // so a new entry needs only a new row and its handler.
    struct Item {
        const char* Name;
        const char* Caption;
        Qt::Key Key;
        void (TSeatMonitorPage::*Handler)();
    };
    const Item items[] = {{"Clear1", "Reset", Qt::Key_F2, &TSeatMonitorPage::Clear1Click},
                          {"FindBySeat1", "Find By Seat", Qt::Key_F3, &TSeatMonitorPage::FindBySeat1Click},
                          {"FindByAccount1", "Find By Account", Qt::Key_F4, &TSeatMonitorPage::FindByAccount1Click},
                          {"FindByCalled1", "Find By Called", Qt::Key_F5, &TSeatMonitorPage::FindByCalled1Click},
                          {"FindProgress1", "Find Progress", Qt::Key_F6, &TSeatMonitorPage::FindProgress1Click}};
    for (const Item& item : items) {
        QAction* action = PopupMenu1->addAction(item.Caption);
        action->setObjectName(item.Name);
        action->setShortcut(item.Key);
        // The keys work while the focus is in the page or one of its children, so they do not act
        // from other pages. Adding the action to the page as well as to the menu makes them work
        // with the menu closed.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, item.Handler);
    }
    connect(StringGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(StringGrid1->viewport()->mapToGlobal(at)); });
    // Directly connected slots run in the order of connection: the model has the new page's rows
    // before ViewChanged tells others to look at them.
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, &TSeatMonitorPage::ComboBox2Change);
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, &TSeatMonitorPage::ViewChanged);
    // The selection model is created by setModel, so this connection has to come after it.
    connect(StringGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TSeatMonitorPage::ViewChanged);
    connect(ComboBox2, &SeatPageSelector::DropDown, this, &TSeatMonitorPage::DropDown);
    connect(ComboBox2, &SeatPageSelector::CloseUp, this, &TSeatMonitorPage::CloseUp);
}

TSeatMonitorPage::~TSeatMonitorPage() = default;

// The model gets its columns first, since the widths apply to columns that exist. With 4 called
// legs the loop covers columns 1 to 5: the caller and called legs 0 to 3.
void TSeatMonitorPage::SetupSeatGrid(std::int32_t calledLegs) {
    model_->SetCalledLegs(calledLegs);
    StringGrid1->setColumnWidth(0, 45);
    for (std::int32_t column = 1; column < calledLegs + 2; ++column) StringGrid1->setColumnWidth(column, 100);
}

void TSeatMonitorPage::AddSeatBlockItem(const QString& text) {
    // The first item added to an empty combo box becomes the current one and signals a change. The
    // blocker keeps that, and the return to -1, from reaching ComboBox2Change and ViewChanged.
    const QSignalBlocker quiet(ComboBox2);
    ComboBox2->addItem(text);
    // A pick list stays empty until the operator picks a page.
    ComboBox2->setCurrentIndex(-1);
}

void TSeatMonitorPage::ComboBox2Change() {
    const int page = ComboBox2->currentIndex();
    if (page < 0) return;
    model_->SelectPage(page, seats_->SeatCount());
}

// The detail is brought up to date even with no page picked, because ShowSeatStatus then clears
// lists left from before.
void TSeatMonitorPage::RefreshSeats() {
    if (ComboBox2->currentIndex() >= 0) model_->Refresh(*seats_);
    ShowSeatStatus();
}

std::int32_t TSeatMonitorPage::CurrentSeatNumber() const {
    const QModelIndex current = StringGrid1->currentIndex();
    return current.isValid() ? model_->SeatNumber(current.row()) : 0;
}

bool TSeatMonitorPage::ShowsBusySeats() const {
    if (ComboBox2->currentIndex() < 0) return false;
    const SeatStatusCounts counts = status_.CountSeatStates();
    return counts.Conn + counts.Progress > 0;
}

void TSeatMonitorPage::ShowSeatStatus() {
    const std::int32_t number = ComboBox2->currentIndex() >= 0 ? CurrentSeatNumber() : 0;
    // A row can still show a seat that has left the pool or lies beyond a lowered seat count. Its
    // detail is cleared then, so the lists do not keep old values.
    if (number > 0 && seats_->HasSeat(number - 1) && number <= seats_->SeatCount()) {
        FillDetail(number - 1);
        return;
    }
    for (QListWidget* list : lists_) {
        if (list->count() > 0) list->clear();
    }
}

// Needs a seat at `index`, which ShowSeatStatus has checked. The customer data is copied once, so
// its lines in both lists belong to the same moment.
void TSeatMonitorPage::FillDetail(std::int32_t index) {
    const CallSession& seat = *pool_.Get(index);
    const CallSessionCustomerInfo info = seat.CustomerInfoSnapshot();
    // `base` and `at` are seconds on the same scale, and only their difference is added to the
    // stored text. With base 500 and at 530 the line shows 30 seconds after `start`; an `at` of 0
    // means no time yet and gives the bare label.
    const auto timed = [](const char* label, const std::string& start, std::int64_t base, std::int64_t at) {
        return at != 0 ? QString(label) + DateTimeText(start, at - base) : QString(label);
    };
    SetLines(lists_[0],
             {"Group: " + QString::fromStdString(seat.GetDirectTargetIDs()),
              "CustomerNo: " + QString::fromStdString(info.CallerCustomerNo),
              "UserInfo: " + QString::fromStdString(info.CallerUserInfo),
              info.EnterSeconds != 0 ? "EnterDateTime: " + DateTimeText(info.EnterDateTime, 0) : "EnterDateTime:",
              timed("StartBillingTime:", info.EnterDateTime, info.EnterSeconds, info.StartBillingSeconds),
              timed("LeaveTime:", info.EnterDateTime, info.EnterSeconds, info.LeaveSeconds),
              "FlowState: " + QString::number(seat.GetFlow()), "CallerDTMF: "});
    const bool calledOut = !info.CalloutDateTime.empty();
    SetLines(lists_[1], {"CustomerNo: " + QString::fromStdString(info.CalledCustomerNo),
                         "UserInfo: " + QString::fromStdString(info.CalledUserInfo),
                         calledOut ? "CalloutDateTime: " + DateTimeText(info.CalloutDateTime, 0) : "CalloutDateTime:",
                         "StartBillingTime:", "LeaveTime:", "CalledDTMF: "});
    const MiscellaneousInfo& settings = records_.MiscInfo;
    // Each seat's caller leg takes a step of two ports: index 3 shows the base port plus 6.
    SetLines(lists_[2], MediaLines("Caller", settings.GetCallerRtpBasePort() + 2 * index, seat.CallerUaDialog()));
    // Seats lie 2 * K ports apart here, K being the called legs: index 2 with 3 legs gives the
    // base port plus 12. The list shows called leg 0 only.
    SetLines(lists_[3], MediaLines("Called", settings.GetCalledRtpBasePort() + 2 * index * model_->CalledLegs(),
                                   seat.CalledUaDialog(0)));
}

void TSeatMonitorPage::Clear1Click() {
    // Read once before the question, so the seat named in the text is the one reset, even if the
    // current row moves while the box is open.
    const std::int32_t number = CurrentSeatNumber();
    if (number == 0) return;
    const QString text = "Seat:" + QString::number(number) + " Data lost,Are you sure?";
    if (!boxes_.OkCancel(this, text, "Orvanta")) return;
    status_.ResetSeat(number);
}

void TSeatMonitorPage::ShowFoundSeat(std::int32_t number) {
    // Seat 30 gives page 29 / 15 = 1 and row 29 % 15 = 14; seat 31 gives page 2 and row 0. A page
    // the selector does not have is ignored.
    const int page = (number - 1) / SeatGridModel::kRowsPerPage;
    if (page >= ComboBox2->count()) return;
    {
        // Without the blocker, ViewChanged would go out while the old row is still current.
        // ComboBox2Change is called by hand instead, which also refills the rows when the page was
        // already the chosen one, and only then is the row set.
        const QSignalBlocker quiet(ComboBox2);
        ComboBox2->setCurrentIndex(page);
    }
    ComboBox2Change();
    StringGrid1->setCurrentIndex(model_->index((number - 1) % SeatGridModel::kRowsPerPage, 0));
}

void TSeatMonitorPage::FindBySeat1Click() {
    const std::optional<QString> text = boxes_.InputText(this, "Find A Seat.", "Find A Seat.", QString());
    if (!text || text->isEmpty()) return;
    bool whole = false;
    // Spaces around the number are accepted, while "12a" or "1.5" is refused and quoted back as
    // typed. A whole number outside 1 to the seat count does nothing.
    const int number = text->trimmed().toInt(&whole);
    if (!whole) {
        boxes_.Show(this, MessageKind::Error, "'" + *text + "' is not a valid integer value");
        return;
    }
    if (number >= 1 && number <= seats_->SeatCount()) ShowFoundSeat(number);
}

void TSeatMonitorPage::FindByAccount1Click() { FindByCustomer(false); }

void TSeatMonitorPage::FindByCalled1Click() { FindByCustomer(true); }

void TSeatMonitorPage::FindByCustomer(bool called) {
    // A reference to the remembered text of this kind of search, so the two searches offer their
    // own last entry. An emptied box is remembered too but starts no search; a cancelled one
    // changes nothing.
    QString& last = called ? LastCalledSearch : LastAccountSearch;
    const char* caption = called ? "Find a Called." : "Find an Account.";
    const char* prompt = called ? "Find an Called." : "Find an Account.";
    const std::optional<QString> text = boxes_.InputText(this, caption, prompt, last);
    if (!text) return;
    last = *text;
    if (text->isEmpty()) return;
    // The result is a pool index from 0, negative when no seat matches, hence the + 1 for
    // ShowFoundSeat.
    const std::int32_t index = status_.FindSeatByCustomer(text->toStdString(), called);
    if (index < 0) {
        boxes_.Show(this, called ? MessageKind::Plain : MessageKind::Error, *text + " can not find.");
        return;
    }
    ShowFoundSeat(index + 1);
}

}  // namespace orvanta
