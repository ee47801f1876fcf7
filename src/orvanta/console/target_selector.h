// StationSelectorheet: the targets of the schedule row being edited, chosen by dragging
// groups or stations between the chosen (left) and the other (right) list. It returns to
// the sheet that opened it and writes nothing to the database. Window thread only.
#pragma once

#include <QListWidget>
#include <QWidget>
#include <functional>
#include <vector>

#include "orvanta/schedules/plan_sheets.h"

class QGroupBox;
class QPushButton;

namespace orvanta {

struct RunTimeRecords;
class TPlanSheet;

// A list that takes items dragged from the other list of the selector.
class TSelectorList final : public QListWidget {
    Q_OBJECT

public:
    explicit TSelectorList(QWidget* parent);
    std::function<void()> Dropped;  // items of the other list were dropped here
    // Enter: this list's selected items go to the other list, as a drag there takes them.
    std::function<void()> SendAcross;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class TStationSelectorSheet final : public QWidget {
    Q_OBJECT

public:
    TStationSelectorSheet(RunTimeRecords& records, QWidget* parent);

    // A "..." button of `caller`: kind 0 groups, 1 stations.
    void Open(TPlanSheet& caller, int kind);
    void StationSelectorheetShow();
    void spSkinListBox3ListBoxDragDrop();  // the selected right items to the left
    void spSkinListBox4ListBoxDragDrop();  // the selected left items to the right
    void spSkinButton67Click();            // Confirm
    void spSkinButton68Click();            // Cancel

    std::function<void(QWidget* page)> ShowPage;

private:
    static void Move(QListWidget& from, std::vector<SelectorItem>& fromItems, QListWidget& to,
                     std::vector<SelectorItem>& toItems);

    RunTimeRecords& records_;
    TPlanSheet* caller_ = nullptr;
    int kind_ = 0;
    QString targetIds_;
    std::vector<SelectorItem> selected_;
    std::vector<SelectorItem> unselected_;

    QGroupBox* selectedFrame_ = nullptr;
    QGroupBox* unselectedFrame_ = nullptr;
    TSelectorList* spSkinListBox3 = nullptr;
    TSelectorList* spSkinListBox4 = nullptr;
    QPushButton* spSkinButton67 = nullptr;
    QPushButton* spSkinButton68 = nullptr;
};

}  // namespace orvanta
