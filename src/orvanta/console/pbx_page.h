// PBXInfoSheet: the PBX account the system registers with, and the settings of broadcasts
// that arrive through the PBX. Passwords are masked and shown only on demand.
#pragma once

#include <QWidget>
#include <cstdint>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;

namespace orvanta {

class MessageBoxes;
struct RunTimeRecords;

class TPBXInfoSheet final : public QWidget {
    Q_OBJECT

public:
    TPBXInfoSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent);

    void PBXInfoSheetShow();
    void spSkinButton40Click();  // Modify
    void spSkinButton38Click();  // Cancel
    void spSkinButton36Click();  // Save
    void spSkinTrackBar6Change();
    std::int32_t PbxEditMode() const { return pbxEditMode_; }

signals:
    // A save went through: the re-registration timer follows the new account.
    void AccountSaved(bool useState, std::int32_t intervalMs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetEditing(bool editing);

    RunTimeRecords& records_;
    MessageBoxes& boxes_;
    std::int32_t pbxEditMode_ = 0;

    QGroupBox* spSkinGroupBox19 = nullptr;
    QGroupBox* spSkinGroupBox18 = nullptr;
    QLineEdit* spSkinEdit27 = nullptr;
    QSpinBox* spSkinSpinEdit1 = nullptr;
    QLineEdit* spSkinEdit28 = nullptr;
    QLineEdit* spSkinEdit29 = nullptr;
    QCheckBox* ShowPbxPasswordBox = nullptr;
    QCheckBox* spSkinCheckBox9 = nullptr;
    QSpinBox* spSkinSpinEdit2 = nullptr;
    QLineEdit* spSkinEdit24 = nullptr;
    QLineEdit* spSkinEdit25 = nullptr;
    QCheckBox* spSkinCheckBox8 = nullptr;
    QLineEdit* spSkinEdit26 = nullptr;
    QRadioButton* spSkinRadioButton5 = nullptr;
    QRadioButton* spSkinRadioButton6 = nullptr;
    QSlider* spSkinTrackBar6 = nullptr;
    QPushButton* spSkinButton40 = nullptr;
    QPushButton* spSkinButton36 = nullptr;
    QPushButton* spSkinButton38 = nullptr;
};

}  // namespace orvanta
