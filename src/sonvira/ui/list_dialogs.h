// The Playlist Setting dialog (one list's name, enable, play mode, weekdays, date and
// time windows, repeat and call mode; a quick-list variant without the checks) and the
// Date Setting dialog (the date window of every selected playlist). Both write straight
// into the list records.
#pragma once

#include <QAbstractSpinBox>
#include <QDialog>
#include <array>
#include <vector>

#include "sonvira/ui/ui_context.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QTimeEdit;

namespace sonvira::ui {

// The repeat count: one field with up and down arrows. The arrows step within 1..999;
// the field takes any digits, and none counts as 0.
class RepeatCountBox final : public QAbstractSpinBox {
public:
    explicit RepeatCountBox(QWidget* parent);
    void SetCount(unsigned count);
    // The number in the field, 0 when there is none.
    unsigned Count() const;
    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    // Room for a four-digit count beside the arrows.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    StepEnabled stepEnabled() const override;
};

class PlaylistSettingDialog final : public QDialog {
    Q_OBJECT
public:
    PlaylistSettingDialog(QWidget* parent, UiContext& context, int list, bool quickList);
    // OK: checks (playlist variant) and stores; false when a check failed (the dialog
    // stays open and nothing is stored).
    bool Ok();
    // The controls' enabled states for the selected mode.
    void ModeEnabling();

private:
    UiContext& context_;
    int list_;
    bool quick_;
    QLineEdit* name_;
    QCheckBox* enable_;
    QComboBox* mode_;
    QDateEdit* startDate_;
    QCheckBox* startDateOn_;
    QDateEdit* endDate_;
    QCheckBox* endDateOn_;
    std::array<QCheckBox*, 7> weekly_{};
    QTimeEdit* startTime_;
    QCheckBox* startTimeOn_;
    QTimeEdit* endTime_;
    QCheckBox* endTimeOn_;
    QGroupBox* repeatBox_;
    QCheckBox* repeatEnable_;
    QRadioButton* interval_;
    QRadioButton* period_;
    QTimeEdit* intervalTime_;
    QTimeEdit* periodTime_;
    RepeatCountBox* count_;
    QCheckBox* priority_;
};

class DateSettingDialog final : public QDialog {
    Q_OBJECT
public:
    // `lists`: the lists of the selected rows, in row order (at least one).
    DateSettingDialog(QWidget* parent, UiContext& context, std::vector<int> lists);
    bool Ok();

private:
    UiContext& context_;
    std::vector<int> lists_;
    QDateEdit* startDate_;
    QCheckBox* startDateOn_;
    QDateEdit* endDate_;
    QCheckBox* endDateOn_;
};

// The date check of both dialogs: an empty text when the window is fine, else the message.
QString date_window_error(bool startOn, const QDate& start, bool endOn, const QDate& end);

}  // namespace sonvira::ui
