// The today sheet (PlanToday): a time of day on the day the row was last saved.
#pragma once

#include "orvanta/console/plan_sheet.h"

namespace orvanta {

class TPlanTodaySheet final : public TPlanSheet {
    Q_OBJECT

public:
    TPlanTodaySheet(const PlanSheetParts& parts, MessageBoxes& boxes, QWidget* parent);

private:
    std::vector<PlanColumn> Columns() const override { return SingleTimeColumns(); }
    void BuildTimeEditors(QGridLayout& grid, int row) override;
    void ClearTimeEditors() override;
    void NewTimeEditors() override;
    void TimeCellsToEditors(const QStringList& cells) override;
    PlanRefusal CheckTimes() const override;
    QWidget* PeriodEditor() const override;
    std::vector<ConflictQuery> ConflictQueries(const QString& ids, int targetType, std::int64_t logId) const override;
    std::vector<PlanColumnValue> TimeValues() const override;
    std::optional<BilingualText> ModifyLog() const override {
        return BilingualText{"Modify Today Schedule.", "修改當日排程."};
    }

    QLineEdit* timeEdit_ = nullptr;
};

// The immediate sheet (PlanNow): broadcasts the runner starts at its next pass after the
// save, or after "Restart". No time, no enable flag, never compared.
class TPlanNowSheet final : public TPlanSheet {
    Q_OBJECT

public:
    TPlanNowSheet(const PlanSheetParts& parts, MessageBoxes& boxes, QWidget* parent);
    void RestartClick() override;

private:
    std::vector<PlanColumn> Columns() const override;
    void BuildTimeEditors(QGridLayout&, int) override {}
    void ClearTimeEditors() override {}
    void NewTimeEditors() override {}
    void TimeCellsToEditors(const QStringList&) override {}
    PlanRefusal CheckTimes() const override { return {}; }
    std::vector<ConflictQuery> ConflictQueries(const QString&, int, std::int64_t) const override { return {}; }
    std::vector<PlanColumnValue> TimeValues() const override { return {}; }
    PlanField KeyField() const override { return PlanField::TargetKind; }
    std::optional<BilingualText> ModifyLog() const override {
        return BilingualText{"Modify Immediately Schedule.", "修改立即執行排程."};
    }
};

}  // namespace orvanta
