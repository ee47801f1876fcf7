// SystemLogsSheet and BroadcastLogSheet: the system log and the broadcast log as grids
// read from "Config.a", with deletion of the selected rows; the broadcast log also
// exports what its grid shows as a CSV file.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "orvanta/control/log_records.h"
#include "orvanta/store/store_texts.h"

class QGroupBox;
class QPushButton;
class QTableWidget;

namespace orvanta {

class MessageBoxes;
struct RunTimeRecords;

// The design both sheets share. Window thread.
class TLogSheet : public QWidget {
    Q_OBJECT

public:
    QTableWidget* Grid() const { return grid_; }

    // The show handler, also run by Refresh and after a deletion.
    void SheetShow();
    // Deletes the selected rows after the operator confirms.
    void DeleteSelected();

    // What tells the two sheets apart.
    struct Design {
        const char* Sheet;
        const char* Group;
        const char* Grid;
        const char* Refresh;
        const char* Delete;
        LogTable Table;
        const BilingualText* Headers;  // four
        int Widths[4];
        BilingualText Confirmation;
    };

protected:
    TLogSheet(const Design& design, RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent);

    // The grid's header texts in the interface language.
    LogCells HeaderTexts() const;
    // The cells of every grid row, top to bottom.
    std::vector<LogCells> GridRows() const;

    RunTimeRecords& records_;
    MessageBoxes& boxes_;
    QGroupBox* group_ = nullptr;
    QWidget* buttons_ = nullptr;

private:
    // Loads the grid; the database's message, empty when it read.
    std::string Reload();

    const Design& design_;
    QTableWidget* grid_ = nullptr;
    std::vector<std::string> logIdList_;
};

class TSystemLogsSheet final : public TLogSheet {
    Q_OBJECT

public:
    TSystemLogsSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent);

    void SystemLogsSheetShow() { SheetShow(); }
};

class TBroadcastLogSheet final : public TLogSheet {
    Q_OBJECT

public:
    TBroadcastLogSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent);

    void BroadcastLogSheetShow() { SheetShow(); }
    void spSkinButton66Click();  // Export Record
};

}  // namespace orvanta
