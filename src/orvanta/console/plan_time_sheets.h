// The today sheet (PlanToday): a time of day on the day the row was last saved.
#pragma once

#include "orvanta/console/plan_sheet.h"

namespace orvanta {

class TPlanTodaySheet final : public TPlanSheet {
    Q_OBJECT

public:
    TPlanTodaySheet(RunTimeControl& control, MessageBoxes& boxes, QWidget* parent);

private:
    std::vector<PlanColumn> Columns() const override { return SingleTimeColumns(); }
    void BuildTimeEditors(QGridLayout& grid, int row) override;
    void ClearTimeEditors() override;
    void NewTimeEditors() override;
    void TimeCellsToEditors(const QStringList& cells) override;
    QString CheckTimes() const override;
    std::vector<ConflictQuery> ConflictQueries(const QString& ids, int targetType, std::int64_t logId) const override;
    std::vector<PlanColumnValue> TimeValues() const override;
    std::optional<BilingualText> ModifyLog() const override {
        return BilingualText{"Modify Today Schedule.", "修改當日排程."};
    }

    QLineEdit* timeEdit_ = nullptr;
};

}  // namespace orvanta
