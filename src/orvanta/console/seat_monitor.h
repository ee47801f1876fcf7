// MonitorSheet: the seat grid with its page selector, the four detail lists of the seat
// in the grid's current row, and the grid's pop-up menu (reset, finds).
#pragma once

#include <QComboBox>
#include <QWidget>
#include <memory>

#include "orvanta/console/seat_grid_model.h"

class QListWidget;
class QMenu;
class QTableView;
class QLabel;

namespace orvanta {

class ConsoleStatus;
class MessageBoxes;
class SeatPool;
struct RunTimeRecords;

// The page selector: a pick list that tells when its list opens and closes.
class SeatPageSelector final : public QComboBox {
    Q_OBJECT

public:
    using QComboBox::QComboBox;
    void showPopup() override;
    void hidePopup() override;

signals:
    void DropDown();
    void CloseUp();
};

class TSeatMonitorPage final : public QWidget {
    Q_OBJECT

public:
    TSeatMonitorPage(const RunTimeRecords& records, const SeatPool& pool, ConsoleStatus& status, MessageBoxes& boxes,
                     QWidget* parent);
    ~TSeatMonitorPage() override;

    void SetupSeatGrid(std::int32_t calledLegs);
    void AddSeatBlockItem(const QString& text);
    SeatGridModel& Model() { return *model_; }

    // The seat-display tick's part: the chosen page's rows, then the detail.
    void RefreshSeats();
    void ShowSeatStatus();
    void ComboBox2Change();
    void Clear1Click();
    void FindBySeat1Click();
    void FindByAccount1Click();
    void FindByCalled1Click();
    void FindProgress1Click() {}
    // Selects the page and row of seat `number` (from 1).
    void ShowFoundSeat(std::int32_t number);
    // The seat number in the grid's current row; 0 when none.
    std::int32_t CurrentSeatNumber() const;
    // A page of seats is chosen and a seat is busy: its detail (packet counters) moves
    // without its states changing, so the seat display keeps ticking.
    bool ShowsBusySeats() const;

signals:
    void DropDown();
    void CloseUp();
    // The operator chose another page of seats or another row: the display follows.
    void ViewChanged();

private:
    void FillDetail(std::int32_t index);
    void FindByCustomer(bool called);

    const RunTimeRecords& records_;
    const SeatPool& pool_;
    ConsoleStatus& status_;
    MessageBoxes& boxes_;
    std::unique_ptr<SeatStateSource> seats_;
    SeatGridModel* model_ = nullptr;
    QLabel* Label13 = nullptr;
    SeatPageSelector* ComboBox2 = nullptr;
    QTableView* StringGrid1 = nullptr;
    std::array<QListWidget*, 4> lists_{};
    QMenu* PopupMenu1 = nullptr;
    QString LastAccountSearch;
    QString LastCalledSearch;
};

}  // namespace orvanta
