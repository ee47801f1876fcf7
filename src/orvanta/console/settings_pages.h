// EqWarningSheet and NTPSheet: the earthquake-warning settings and the time servers. Both
// browse with their fields disabled; Modify enables them, Save stores them in
// "history.ini" and in the record the schedule runner (or the time-synchronisation
// thread) reads, Cancel puts the record back into the fields. Window thread.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>

#include "orvanta/runtime/sntp.h"
#include "orvanta/store/earthquake_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace orvanta {

class MessageBoxes;
struct RunTimeRecords;

class TEqWarningSheet final : public QWidget {
    Q_OBJECT

public:
    TEqWarningSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent);

    void EqWarningSheetShow();
    void spSkinButton77Click();  // Modify
    void spSkinButton78Click();  // Save
    void spSkinButton79Click();  // Cancel
    void spSkinEdit80DblClick();  // the alarm folder picker
    void spSkinEdit79DblClick();  // the alarm sound picker
    // The alarm folder's state as the start-up found it, in the interface language.
    void ShowPresence(bool presence, std::int32_t languageIndex);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetEditing(bool editing);
    // The record into the fields (the group list as it stands).
    void ShowRecord(const EARTHQUAKE_WARNING& warning);

    RunTimeRecords& records_;
    MessageBoxes& boxes_;
    QLabel* spSkinLabel82 = nullptr;
    QLineEdit* spSkinEdit80 = nullptr;  // alarm folder
    QLineEdit* spSkinEdit79 = nullptr;  // alarm sound
    QCheckBox* spSkinCheckBox34 = nullptr;
    QComboBox* spSkinComboBox22 = nullptr;
    QLabel* spSkinLabel85 = nullptr;
    // Sunday to Saturday (Day1 to Day7).
    std::array<QCheckBox*, 7> dayBoxes_{};
    QLineEdit* spSkinMaskEdit1 = nullptr;  // OnTime
    QLineEdit* spSkinMaskEdit2 = nullptr;  // OffTime
    QPushButton* spSkinButton77 = nullptr;
    QPushButton* spSkinButton78 = nullptr;
    QPushButton* spSkinButton79 = nullptr;
    QList<QWidget*> fields_;
};

class TNTPSheet final : public QWidget {
    Q_OBJECT

public:
    TNTPSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent);

    void NTPSheetShow() {}
    void spSkinButton80Click();  // Modify
    void spSkinButton81Click();  // Save
    void spSkinButton82Click();  // Cancel
    void ShowSettings(const SNTP_SETTINGS& settings);
    // The display timer's "Last Updated On:" text.
    void ShowLastSync(const QString& text);

private:
    void SetEditing(bool editing);

    RunTimeRecords& records_;
    MessageBoxes& boxes_;
    QLineEdit* spSkinEdit82 = nullptr;
    QLineEdit* spSkinEdit81 = nullptr;
    QCheckBox* spSkinCheckBox42 = nullptr;
    QSpinBox* spSkinNumericEdit2 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* spSkinButton80 = nullptr;
    QPushButton* spSkinButton81 = nullptr;
    QPushButton* spSkinButton82 = nullptr;
};

}  // namespace orvanta
