// The fixed-date sheet (PlanOne): one broadcast at one date and time.
#pragma once

#include "orvanta/console/plan_sheet.h"

namespace orvanta {

// Three schedule sheets that share one editor, grid and set of buttons and differ in how they say
// when a broadcast is due. The base class drives them: it asks for the columns and time editors
// while building, passes the selected row's cells to the time editors, and on saving calls the
// period check, the time check, the time values and the conflict queries in that order. The weekly
// and monthly sheets also check a period and render cells of their own, which the fixed-date sheet
// leaves to the base.
class TPlanOneSheet final : public TPlanSheet {
    Q_OBJECT

public:
    TPlanOneSheet(const PlanSheetParts& parts, MessageBoxes& boxes, QWidget* parent);

private:
    std::vector<PlanColumn> Columns() const override;
    void BuildTimeEditors(QGridLayout& grid, int row) override;
    void ClearTimeEditors() override;
    void NewTimeEditors() override;
    void TimeCellsToEditors(const QStringList& cells) override;
    PlanRefusal CheckTimes() const override;
    QWidget* PeriodEditor() const override;
    std::vector<ConflictQuery> ConflictQueries(const QString& ids, int targetType, std::int64_t logId) const override;
    std::vector<PlanColumnValue> TimeValues() const override;
    std::optional<BilingualText> ModifyLog() const override {
        return BilingualText{"Modify Fixed Date Schedule.", "修改特定日排程."};
    }

    QLineEdit* dateEdit_ = nullptr;
    QLineEdit* timeEdit_ = nullptr;
};

// The weekly sheet (PlanDay): a time of day on the ticked weekdays of a period.
class TPlanDaySheet final : public TPlanSheet {
    Q_OBJECT

public:
    TPlanDaySheet(const PlanSheetParts& parts, MessageBoxes& boxes, QWidget* parent);

private:
    std::vector<PlanColumn> Columns() const override;
    void BuildTimeEditors(QGridLayout& grid, int row) override;
    void ClearTimeEditors() override;
    void NewTimeEditors() override;
    void TimeCellsToEditors(const QStringList& cells) override;
    QString RenderExtraCell(const SqlRow& row, const PlanColumn& column) const override;
    PlanRefusal CheckPeriod() const override;
    PlanRefusal CheckTimes() const override;
    QWidget* PeriodEditor() const override;
    std::vector<ConflictQuery> ConflictQueries(const QString& ids, int targetType, std::int64_t logId) const override;
    std::vector<PlanColumnValue> TimeValues() const override;
    // With no text here, SaveClick writes no system log entry after a weekly row is modified; the
    // other two sheets supply one.
    std::optional<BilingualText> ModifyLog() const override { return std::nullopt; }
    // The Period cell: the first of the sheet's own columns.
    PlanField KeyField() const override { return PlanField::Extra; }

    QLineEdit* startEdit_ = nullptr;
    // Inside this class the name hides the base sheet's own endEdit_, which holds the file of the
    // closing sound.
    QLineEdit* endEdit_ = nullptr;
    QLineEdit* timeEdit_ = nullptr;
    // Monday first.
    std::array<QCheckBox*, 7> dayBoxes_{};
};

// The monthly sheet (PlanMonthy): a time of day on one day of every month of a period.
class TPlanMonthySheet final : public TPlanSheet {
    Q_OBJECT

public:
    TPlanMonthySheet(const PlanSheetParts& parts, MessageBoxes& boxes, QWidget* parent);

private:
    std::vector<PlanColumn> Columns() const override;
    void BuildTimeEditors(QGridLayout& grid, int row) override;
    void ClearTimeEditors() override;
    void NewTimeEditors() override;
    void TimeCellsToEditors(const QStringList& cells) override;
    QString RenderExtraCell(const SqlRow& row, const PlanColumn& column) const override;
    PlanRefusal CheckPeriod() const override;
    PlanRefusal CheckTimes() const override;
    QWidget* PeriodEditor() const override;
    std::vector<ConflictQuery> ConflictQueries(const QString& ids, int targetType, std::int64_t logId) const override;
    std::vector<PlanColumnValue> TimeValues() const override;
    std::optional<BilingualText> ModifyLog() const override {
        return BilingualText{"Modify Monthy Schedule.", "修改月排程."};
    }
    // A row whose day cell is empty is treated as no row: it cannot be selected, modified, stopped
    // or deleted.
    PlanField KeyField() const override { return PlanField::DayOfMonth; }

    QLineEdit* startEdit_ = nullptr;
    // As in the weekly sheet, this hides the endEdit_ of TPlanSheet, a different widget.
    QLineEdit* endEdit_ = nullptr;
    QComboBox* dayCombo_ = nullptr;
    QLineEdit* timeEdit_ = nullptr;
};

}  // namespace orvanta
