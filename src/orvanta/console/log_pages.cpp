/*
 * Fills two log grids from the database, deletes selected rows and writes the broadcast log out as
 * CSV. Both sheets run the same TLogSheet code, steered by a Design record that names the table,
 * headers, widths and widgets. Reload fills the grid and logIdList_ from one load, so grid row i
 * belongs to id i, and DeleteSelected turns selected rows into ids through that list. Database
 * messages travel back as strings, so that a box opens after the database work is done. The export
 * takes its rows from the grid and does not query the table again.
 */
#include "orvanta/console/log_pages.h"

#include <QColor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <mutex>

#include "orvanta/console/message_boxes.h"
#include "orvanta/console/widget_helpers.h"
#include "orvanta/control/config_texts.h"
#include "orvanta/control/console_texts.h"
#include "orvanta/control/run_time_records.h"
#include "orvanta/store/broadcast_journal.h"
#include "orvanta/store/database.h"

namespace orvanta {
namespace {

const QColor kInterruptedColour(192, 0, 0);

// TLogSheet keeps a reference to its Design, not a copy, so these records must outlive the sheets;
// at namespace scope they do. Headers must point at four texts, one for each grid column.
const TLogSheet::Design kSystemLogs{.Sheet = "SystemLogsSheet", .Group = "spSkinGroupBox44",
                                    .Grid = "spSkinStringGrid11", .Refresh = "spSkinButton64",
                                    .Delete = "spSkinButton76", .Table = LogTable::SystemLogs,
                                    .Headers = texts::kSystemLogHeaders, .Widths = {80, 100, 100, 520},
                                    .Confirmation = texts::kConfirmDeleteSystemLogs};
const TLogSheet::Design kBroadcastLog{.Sheet = "BroadcastLogSheet", .Group = "spSkinGroupBox46",
                                      .Grid = "spSkinStringGrid12", .Refresh = "spSkinButton65",
                                      .Delete = "spSkinButton75", .Table = LogTable::BroadcastLog,
                                      .Headers = texts::kBroadcastLogHeaders, .Widths = {120, 120, 200, 200},
                                      .Confirmation = texts::kConfirmDeleteBroadcastRecords};

}  // namespace

TLogSheet::TLogSheet(const Design& design, RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent), records_(records), boxes_(boxes), design_(design) {
    setObjectName(design.Sheet);
    group_ = Named<QGroupBox>(design.Group, this);
    // DeleteSelected reads just the first selected range, so it depends on this mode: with
    // separate blocks selectable, the later ones would be passed over.
    grid_ = NewGrid(design.Grid, group_, QAbstractItemView::ContiguousSelection);
    grid_->setColumnCount(4);
    grid_->horizontalHeader()->setStretchLastSection(true);

    buttons_ = new QWidget(this);
    auto* refresh = Named<QPushButton>(design.Refresh, buttons_);
    auto* remove = Named<QPushButton>(design.Delete, buttons_);
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(refresh);
    row->addWidget(remove);
    row->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group_, 1);
    layout->addWidget(buttons_);
    connect(refresh, &QPushButton::clicked, this, &TLogSheet::SheetShow);
    connect(remove, &QPushButton::clicked, this, &TLogSheet::DeleteSelected);
}

// Reload and the CSV export both take their headers here. The language is read once per call, so
// the four texts agree with each other and follow the language set at that moment.
LogCells TLogSheet::HeaderTexts() const {
    const std::int32_t language = records_.Language();
    LogCells header;
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = PickText(design_.Headers[i], language);
    return header;
}

// A grid position without an item leaves its string empty, so a row still has its four cells and
// the columns stay aligned in the export.
std::vector<LogCells> TLogSheet::GridRows() const {
    std::vector<LogCells> rows;
    for (int row = 0; row < grid_->rowCount(); ++row) {
        LogCells cells;
        for (int column = 0; column < 4; ++column) {
            const QTableWidgetItem* item = grid_->item(row, column);
            if (item != nullptr) cells[static_cast<std::size_t>(column)] = item->text().toStdString();
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

void TLogSheet::SheetShow() { ShowIfAny(boxes_, this, Reload()); }

// Returns the database's message instead of showing it, because DeleteSelected also calls this
// while it holds the database, where a box would make other threads wait.
std::string TLogSheet::Reload() {
    const LogCells header = HeaderTexts();
    for (int column = 0; column < 4; ++column) {
        SetGridHeader(grid_, column, QString::fromStdString(header[static_cast<std::size_t>(column)]),
                      design_.Widths[column]);
    }
    // Rows and ids are emptied together before the read, so a load that throws leaves no old row
    // beside an id list that no longer matches it.
    grid_->setRowCount(0);
    logIdList_.clear();
    LogRows rows = LoadLogRows(records_.Database, design_.Table);
    grid_->setRowCount(static_cast<int>(rows.Cells.size()));
    for (std::size_t row = 0; row < rows.Cells.size(); ++row) {
        for (int column = 0; column < 4; ++column) {
            grid_->setItem(static_cast<int>(row), column,
                           new QTableWidgetItem(QString::fromStdString(rows.Cells[row][static_cast<std::size_t>(column)])));
        }
        // A broadcast the program's end cut stands out: nobody knows which stations heard it.
        if (design_.Table == LogTable::BroadcastLog && IsInterruptedMark(rows.Cells[row][3])) {
            // The loop above has just set this row's item in column 3, so item() cannot return
            // null here.
            grid_->item(static_cast<int>(row), 3)->setForeground(kInterruptedColour);
        }
    }
    logIdList_ = std::move(rows.LogIds);
    FitColumns(grid_);
    // The newly loaded last row becomes the selection: with 5 rows that is row 4. An empty grid is
    // left without a selection, and DeleteSelected then returns at once.
    if (grid_->rowCount() > 0) {
        grid_->setCurrentCell(grid_->rowCount() - 1, 0);
        grid_->selectRow(grid_->rowCount() - 1);
    }
    return rows.Message;
}

void TLogSheet::DeleteSelected() {
    const QList<QTableWidgetSelectionRange> ranges = grid_->selectedRanges();
    if (ranges.isEmpty()) return;
    const std::int32_t language = records_.Language();
    if (!boxes_.YesNo(this, PickQ(design_.Confirmation, language))) return;
    // The selection is one range of rows (contiguous selection).
    const int top = ranges.constFirst().topRow();
    const int bottom = ranges.constFirst().bottomRow();
    std::vector<std::string> ids;
    // Rows 2 to 4 selected give logIdList_[2] to logIdList_[4], three ids. The second condition
    // keeps the index inside the list if it is shorter than the grid.
    for (int row = top; row <= bottom && row < static_cast<int>(logIdList_.size()); ++row) {
        ids.push_back(logIdList_[static_cast<std::size_t>(row)]);
    }
    std::string message;
    std::string reloadMessage;
    ConfigDatabase& database = records_.Database;
    // The grid is reloaded before another thread can add a row; the boxes wait until the
    // database is left, so nobody waits for the operator's OK.
    RetryWhileBusy(database, kBusyPatienceMs, [&](DatabaseAccess&) {
        message = DeleteLogRows(database, design_.Table, ids);
        // An empty message counts as a successful deletion. After a failure the grid is not
        // reloaded, so the rows and the selection stay as they were and the operator sees the
        // reason.
        if (message.empty()) {
            message = PickText(texts::kSuccessfullyDeleted, language);
            reloadMessage = Reload();
        }
        return true;
    });
    // A failed reload is told first, then the outcome of the deletion itself; an empty text opens
    // no box.
    ShowIfAny(boxes_, this, reloadMessage);
    ShowIfAny(boxes_, this, message);
}

TSystemLogsSheet::TSystemLogsSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent)
    : TLogSheet(kSystemLogs, records, boxes, parent) {}

TBroadcastLogSheet::TBroadcastLogSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent)
    : TLogSheet(kBroadcastLog, records, boxes, parent) {
    Grid()->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    Grid()->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    auto* exportButton = Named<QPushButton>("spSkinButton66", buttons_);
    // The row holds Refresh at 0, Delete at 1 and the stretch at 2. Inserting at 2 pushes the
    // stretch to the end, so the new button stands beside the other two.
    static_cast<QHBoxLayout*>(buttons_->layout())->insertWidget(2, exportButton);
    connect(exportButton, &QPushButton::clicked, this, &TBroadcastLogSheet::spSkinButton66Click);
}

// Exports the rows as last loaded: an entry logged since then reaches the file after a Refresh.
// The grid must hold at least one row, and an empty file name from the picker ends the export
// without a box.
void TBroadcastLogSheet::spSkinButton66Click() {
    const std::int32_t language = records_.Language();
    if (Grid()->rowCount() < 1) {
        boxes_.Show(this, MessageKind::Error, PickQ(texts::kNoRecordToExport, language));
        return;
    }
    const QString file = boxes_.PickSaveFile(this, QString(), PickQ(kCsvFileFilter, language), "csv", QString());
    if (file.isEmpty()) return;
    switch (WriteLogCsv(file.toStdString(), HeaderTexts(), GridRows())) {
        case CsvWrite::CreateFailed:
            boxes_.Show(this, MessageKind::Error, PickQ(texts::kFailedToCreateFile, language));
            return;
        case CsvWrite::WriteFailed:
            boxes_.Show(this, MessageKind::Error, PickQ(texts::kFailedToWriteFile, language));
            return;
        case CsvWrite::Written:
            boxes_.Show(this, MessageKind::Information, PickQ(texts::kExportCompleted, language));
            return;
    }
}

}  // namespace orvanta
