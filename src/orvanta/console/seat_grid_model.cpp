/*
 * Serves one page of seats to a Qt table view: the seat number, the caller's state and one state
 * per called leg. SetCalledLegs sizes the table and blanks it, SelectPage then assigns seats to
 * the rows, and Refresh copies their current states in. Cells hold small state codes that data()
 * turns into text, so a refresh can compare numbers and report only what changed.
 */
#include "orvanta/console/seat_grid_model.h"

#include <QColor>
#include <array>

namespace orvanta {
namespace {

// A cell's code is the index into this list, so the order must follow the numeric values of
// SipUaState. Refresh stores codes up to 13 only, so it never produces the last text, "NO".
const std::array<QString, 15>& CellTexts() {
    static const std::array<QString, 15> texts = {
        "IDLE",      "CALL_OUT",  "INCOMING",   "PROCEEDING", "PROGRESS",  "ALERTING",      "CALL_ERROR", "CANCELLING",
        "CANCELED",  "TERMINATED", "CONNECTING", "CONNECTED",  "DISCONNECTING", "REGISTING", "NO"};
    return texts;
}

}  // namespace

SeatGridModel::SeatGridModel(QObject* parent) : QAbstractTableModel(parent) {
    seatNumbers_.assign(kRowsPerPage, 0);
}

// Changes the column count, hence the full model reset. Seat numbers return to 0 as well, so rows
// stay blank and Refresh skips them until SelectPage runs again.
void SeatGridModel::SetCalledLegs(std::int32_t legs) {
    beginResetModel();
    legs_ = std::max(legs, 0);
    // Column 0 is not stored here, so four legs need five cells per row: the caller and the four
    // legs.
    cells_.assign(static_cast<std::size_t>(kRowsPerPage * (legs_ + 1)), kEmpty);
    seatNumbers_.assign(kRowsPerPage, 0);
    endResetModel();
}

std::int32_t SeatGridModel::SeatNumber(int row) const {
    return row >= 0 && row < kRowsPerPage ? seatNumbers_[static_cast<std::size_t>(row)] : 0;
}

void SeatGridModel::SetCell(int row, int column, std::int8_t value, int& firstChanged, int& lastChanged,
                            int& changes) {
    // SelectPage writes columns 1 to 4 whatever the leg count; with one leg, columns 3 and 4 do
    // not exist and are dropped here.
    if (column > legs_ + 1) return;
    std::int8_t& cell = Cell(row, column);
    if (cell == value) return;
    ++changes;
    cell = value;
    if (firstChanged < 0) firstChanged = column;
    lastChanged = column;
}

// Pages count from 0 and seat numbers from 1. With three seats more than one full page, page 1 has
// three rows in use, and the rest get number 0 and empty cells.
void SeatGridModel::SelectPage(std::int32_t page, std::int32_t seatCount) {
    const int pages = (seatCount + kRowsPerPage - 1) / kRowsPerPage;
    const bool last = page == pages - 1;
    // A remainder of 0 means that the last page is full, not empty.
    const int rows = last && seatCount % kRowsPerPage != 0 ? seatCount % kRowsPerPage : kRowsPerPage;
    for (int row = 0; row < kRowsPerPage; ++row) {
        const bool within = row < rows;
        seatNumbers_[static_cast<std::size_t>(row)] = within ? page * kRowsPerPage + row + 1 : 0;
        int first = -1;
        int lastColumn = -1;
        int changes = 0;
        SetCell(row, 1, within ? static_cast<std::int8_t>(SipUaState::IDLE) : kEmpty, first, lastColumn, changes);
        SetCell(row, 2, within ? kNo : kEmpty, first, lastColumn, changes);
        SetCell(row, 3, kEmpty, first, lastColumn, changes);
        SetCell(row, 4, kEmpty, first, lastColumn, changes);
        // Columns from 5 on keep their texts until the next tick rewrites them.
        emit dataChanged(index(row, 0), index(row, std::min(4, legs_ + 1)));
    }
}

int SeatGridModel::Refresh(const SeatStateSource& seats) {
    int changes = 0;
    for (int row = 0; row < kRowsPerPage; ++row) {
        const std::int32_t number = seatNumbers_[static_cast<std::size_t>(row)];
        if (number == 0) continue;
        const std::int32_t seat = number - 1;
        // A row whose seat does not exist keeps its present texts.
        if (!seats.HasSeat(seat)) continue;
        // One report per run of neighbouring changed cells.
        int first = -1;
        int last = -1;
        // Reports the open run and closes it. If columns 1, 2 and 4 changed, views get two
        // signals, 1 to 2 and 4 to 4.
        const auto flush = [&] {
            if (first < 0) return;
            emit dataChanged(index(row, first), index(row, last), {Qt::DisplayRole});
            first = -1;
        };
        const auto visit = [&](int column, SipUaState state) {
            // Another value leaves the cell as it is.
            if (static_cast<int>(state) > 13) {
                // The open run must end here, or it would stretch over this untouched cell.
                flush();
                return;
            }
            const auto value = static_cast<std::int8_t>(state);
            std::int8_t& cell = Cell(row, column);
            const bool changed = cell != value;
            if (changed) {
                ++changes;
                cell = value;
            }
            if (changed) {
                if (first < 0) first = column;
                last = column;
            } else {
                flush();
            }
        };
        visit(1, seats.CallerState(seat));
        // Leg 0 is column 2. Visiting the columns in ascending order is what keeps each run
        // contiguous.
        for (std::int32_t leg = 0; leg < legs_; ++leg) visit(leg + 2, seats.CalledState(seat, leg));
        // Without this, a run reaching the last column would go unreported.
        flush();
    }
    return changes;
}

// A valid parent gets 0 rows and columns, as Qt expects of a flat table.
int SeatGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kRowsPerPage; }

int SeatGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : legs_ + 2; }

QVariant SeatGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    const int row = index.row();
    if (index.column() == 0) {
        const std::int32_t number = seatNumbers_[static_cast<std::size_t>(row)];
        return number == 0 ? QString() : QString::number(number);
    }
    const std::int8_t cell = Cell(row, index.column());
    // The empty code is tested first because it has no text in the list.
    if (cell == kEmpty) return QString();
    return CellTexts()[static_cast<std::size_t>(cell)];
}

QVariant SeatGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) {
        if (section == 0) return QStringLiteral("Seat");
        if (section == 1) return QStringLiteral("CallerStat");
        // Legs are numbered from 0, so column 2 is headed CalledState0.
        return QStringLiteral("CalledState") + QString::number(section - 2);
    }
    return {};
}

}  // namespace orvanta
