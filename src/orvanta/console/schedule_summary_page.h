// PlanSummarySheet: the schedules still due and those the seats broadcast now, in one
// grid rebuilt on every show and by Refresh. Window thread only.
#pragma once

#include <QWidget>

class QTableWidget;

namespace orvanta {

class MessageBoxes;
class SeatPool;
struct RunTimeRecords;

class TPlanSummarySheet final : public QWidget {
    Q_OBJECT

public:
    TPlanSummarySheet(RunTimeRecords& records, const SeatPool& seats, MessageBoxes& boxes, QWidget* parent);
    void PlanSummarySheetShow();
    void spSkinButton74Click() { PlanSummarySheetShow(); }

private:
    RunTimeRecords& records_;
    const SeatPool& seats_;
    MessageBoxes& boxes_;
    QTableWidget* spSkinStringGrid13 = nullptr;
};

}  // namespace orvanta
