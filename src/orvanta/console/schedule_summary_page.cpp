/*
 * Fills one grid with the schedule summary, rebuilding it from scratch on each show or refresh
 * click. It first collects from the seat pool the log ids of scheduled broadcasts now running,
 * grouped by kind, then passes them with the current time and language to ReadScheduleSummary. The
 * returned rows go into the grid as they come, and any message is shown last.
 */
#include "orvanta/console/schedule_summary_page.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "orvanta/console/message_boxes.h"
#include "orvanta/console/widget_helpers.h"
#include "orvanta/control/run_time_records.h"
#include "orvanta/schedules/schedule_summary.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/seat_pool.h"
#include "platform/datetime.h"

namespace orvanta {
namespace {

// One grid column: its header in both languages and its width. The order of kColumns must match
// the order of the cells in a summary row, since both are addressed by the same index.
struct SummaryColumn {
    BilingualText Header;
    int Width;
};
constexpr SummaryColumn kColumns[5] = {{{"Schedule Name", "排程名稱"}, 80},
                                       {{"Schedule Type", "排程類型"}, 200},
                                       {{"scheduled Time", "排程時間"}, 80},
                                       {{"Broadcast. Object", "廣播對象"}, 200},
                                       {{"Broadcast. Source", "播放來源"}, 320}};

}  // namespace

TPlanSummarySheet::TPlanSummarySheet(RunTimeRecords& records, const SeatPool& seats, MessageBoxes& boxes,
                                     QWidget* parent)
    : QWidget(parent), records_(records), seats_(seats), boxes_(boxes) {
    setObjectName("PlanSummarySheet");
    auto* frame = Named<QGroupBox>("spSkinGroupBox47", this);
    spSkinStringGrid13 = NewGrid("spSkinStringGrid13", frame, QAbstractItemView::ExtendedSelection);
    auto* refresh = Named<QPushButton>("spSkinButton74", this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame, 1);
    layout->addWidget(refresh, 0, Qt::AlignLeft);
    connect(refresh, &QPushButton::clicked, this, &TPlanSummarySheet::spSkinButton74Click);
}

void TPlanSummarySheet::PlanSummarySheetShow() {
    // The time is read once, so the whole summary is judged against a single moment.
    const SummaryClock clock = SummaryClockOf(platform::NowText(platform::kDateTimePattern));
    const std::int32_t language = records_.Language();
    // clear() removes the header items along with the cells, so the headers are set again on every
    // rebuild, which also picks up a changed language.
    spSkinStringGrid13->clear();
    spSkinStringGrid13->setColumnCount(5);
    for (int c = 0; c < 5; ++c) SetGridHeader(spSkinStringGrid13, c, PickQ(kColumns[c].Header, language), kColumns[c].Width);

    // The scheduled broadcasts the seats run now, by their schedule kind.
    std::array<std::vector<std::int64_t>, 4> running;
    for (std::int32_t i = 0; i < seats_.Count(); ++i) {
        const CallSession* seat = seats_.Get(i);
        // A position in the pool can be without a seat.
        if (seat == nullptr) continue;
        const std::int32_t type = seat->GetBroadcastTargetType();
        const std::int32_t kind = seat->GetPlanKind();
        // The kind indexes an array of four, so it is range-checked first. A seat with target type
        // 3 and kind 2 adds its log id to running[2]; one with target type 1 adds nothing.
        if ((type == 3 || type == 4) && kind >= 0 && kind < 4) {
            running[static_cast<std::size_t>(kind)].push_back(seat->GetPlanLogID());
        }
    }
    const ScheduleSummary summary = ReadScheduleSummary(records_.Database, clock, running, language);
    spSkinStringGrid13->setRowCount(static_cast<int>(summary.Rows.size()));
    for (std::size_t r = 0; r < summary.Rows.size(); ++r) {
        for (std::size_t c = 0; c < 5; ++c) {
            // The table takes ownership of each item and deletes it on the next clear().
            spSkinStringGrid13->setItem(static_cast<int>(r), static_cast<int>(c),
                                        new QTableWidgetItem(QString::fromStdString(summary.Rows[r][c])));
        }
    }
    FitColumns(spSkinStringGrid13);
    // Selects the last row, so three rows select row 2. An empty summary is skipped, as its last
    // row would be -1.
    if (!summary.Rows.empty()) spSkinStringGrid13->setCurrentCell(static_cast<int>(summary.Rows.size()) - 1, 0);
    // Comes after the filling, so the rows are already in the grid when a message appears.
    ShowIfAny(boxes_, this, summary.Message);
}

}  // namespace orvanta
