// DeviceListSheet: the station accounts. A grid of DeviceLists, an editor enabled only
// while a station is added or modified, and Add, Modify, Save, Cancel, Delete, Refresh.
// The password is masked in the editor and shown only on demand; the grid never shows it.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTableWidget;

namespace orvanta {

class MessageBoxes;
struct RunTimeRecords;

class TDeviceListSheet final : public QWidget {
    Q_OBJECT

public:
    TDeviceListSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent);

    void DeviceListSheetShow();
    void spSkinButton12Click();  // Add
    void spSkinButton17Click();  // Modify
    void spSkinButton13Click();  // Save
    void spSkinButton15Click();  // Cancel
    void spSkinButton16Click();  // Delete
    void spSkinButton14Click();  // Refresh
    void spSkinStringGrid2SelectCell(int row);
    void spSkinTrackBar7Change();
    // The rows were written meanwhile (a station registered): the grid shows them as they
    // are now, keeping the current row and what the editor holds. Nothing is shown when
    // they cannot be read; the next change or Refresh tries again.
    void FollowStationRows();

    std::int32_t DeviceEditMode() const { return deviceEditMode_; }

private:
    void SetButtons(bool browsing);
    // The selected station's login ID, or empty when no station row is current.
    QString CurrentLoginId() const;

    RunTimeRecords& records_;
    MessageBoxes& boxes_;
    std::int32_t deviceEditMode_ = 0;
    std::string deviceEditKey_;
    std::vector<std::string> devicePasswordList_;

    QTableWidget* spSkinStringGrid2 = nullptr;
    QGroupBox* spSkinGroupBox4 = nullptr;
    QLineEdit* spSkinEdit5 = nullptr;
    QLineEdit* spSkinEdit6 = nullptr;
    QCheckBox* ShowPasswordBox = nullptr;
    QLineEdit* spSkinEdit7 = nullptr;
    QCheckBox* spSkinCheckBox2 = nullptr;
    QLineEdit* spSkinEdit8 = nullptr;
    QSlider* spSkinTrackBar7 = nullptr;
    QLabel* spSkinLabel43 = nullptr;
    QPushButton* spSkinButton12 = nullptr;
    QPushButton* spSkinButton17 = nullptr;
    QPushButton* spSkinButton13 = nullptr;
    QPushButton* spSkinButton15 = nullptr;
    QPushButton* spSkinButton16 = nullptr;
    QPushButton* spSkinButton14 = nullptr;
};

}  // namespace orvanta
