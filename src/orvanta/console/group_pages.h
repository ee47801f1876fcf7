// GroupInfoSheet (the names of the sixteen groups) and DeviceGroupSheet (which stations
// belong to a group, moved between two lists by dragging).
#pragma once

#include <QListWidget>
#include <QWidget>
#include <string>
#include <vector>

class QComboBox;
class QTableWidget;

namespace orvanta {

class MessageBoxes;
struct RunTimeRecords;

class TGroupInfoSheet final : public QWidget {
    Q_OBJECT

public:
    TGroupInfoSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent);
    void GroupInfoSheetShow();
    void LoadGroupInfo();
    void spSkinStringGrid6SetEditText(int column, int row, const QString& text);

private:
    RunTimeRecords& records_;
    MessageBoxes& boxes_;
    QTableWidget* spSkinStringGrid6 = nullptr;
    bool loading_ = false;
};

// A station list box that takes drops from its partner list.
class StationListBox final : public QListWidget {
    Q_OBJECT

public:
    explicit StationListBox(QWidget* parent);
    std::vector<std::string> Ids;  // CustomerNO of each entry, in list order

signals:
    void Dropped(StationListBox* source);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class TDeviceGroupSheet final : public QWidget {
    Q_OBJECT

public:
    TDeviceGroupSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent);
    void DeviceGroupSheetShow();
    void spSkinComboBox3Change();
    // A drop of the source list's selected entries onto the target list.
    void ListBoxDragDrop(StationListBox* target, StationListBox* source);

    StationListBox* GroupStations() const { return groupStations_; }
    StationListBox* AvailableStations() const { return availableStations_; }

private:
    RunTimeRecords& records_;
    MessageBoxes& boxes_;
    QComboBox* spSkinComboBox3 = nullptr;
    StationListBox* groupStations_ = nullptr;      // "Stations on the group"
    StationListBox* availableStations_ = nullptr;  // "Available Stations"
};

}  // namespace orvanta
