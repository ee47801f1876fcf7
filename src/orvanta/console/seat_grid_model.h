// The seat grid's model: one row per seat of the chosen page (15 rows), the seat number,
// the caller leg's state and the state of each of the K called legs. Every 400 ms the
// monitor reads the seats' state bytes into it; only the cells whose state changed are
// reported to the view, so a page of 4,500 steady legs costs a comparison each and no
// repaint.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <vector>

#include "orvanta/sip/sip_dialog.h"

namespace orvanta {

// What the grid reads of the seats (the seat pool in the program; a table in tests).
class SeatStateSource {
public:
    virtual ~SeatStateSource() = default;
    virtual std::int32_t SeatCount() const = 0;
    virtual bool HasSeat(std::int32_t index) const = 0;
    virtual SipUaState CallerState(std::int32_t index) const = 0;
    virtual SipUaState CalledState(std::int32_t index, std::int32_t leg) const = 0;
};

class SeatGridModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int kRowsPerPage = 15;

    explicit SeatGridModel(QObject* parent = nullptr);

    // K + 2 columns: "Seat", "CallerStat", "CalledState0" ... "CalledState<K-1>".
    void SetCalledLegs(std::int32_t legs);
    std::int32_t CalledLegs() const { return legs_; }

    // The page selector's choice: rows within the page get their seat numbers, "IDLE"
    // and "NO"; the rows beyond it are emptied (columns 0 to 4).
    void SelectPage(std::int32_t page, std::int32_t seatCount);
    // The seat number shown in `row` (0 to 14); 0 when the row has no seat.
    std::int32_t SeatNumber(int row) const;

    // The seat-display tick: the states of every row that shows a seat. Returns how many
    // cells changed.
    int Refresh(const SeatStateSource& seats);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    // A state cell: -1 empty, 0 to 13 a SipUaState, kNo the page change's "NO".
    static constexpr std::int8_t kEmpty = -1;
    static constexpr std::int8_t kNo = 14;

    std::int8_t& Cell(int row, int column) { return cells_[static_cast<std::size_t>(row * (legs_ + 1) + column - 1)]; }
    std::int8_t Cell(int row, int column) const {
        return cells_[static_cast<std::size_t>(row * (legs_ + 1) + column - 1)];
    }
    void SetCell(int row, int column, std::int8_t value, int& firstChanged, int& lastChanged, int& changes);

    std::int32_t legs_ = 0;
    std::vector<std::int32_t> seatNumbers_;  // per row
    std::vector<std::int8_t> cells_;         // per row, columns 1 to K + 1
};

}  // namespace orvanta
