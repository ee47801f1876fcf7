#include "orvanta/console/plan_time_sheets.h"

#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "orvanta/console/widget_helpers.h"

namespace orvanta {
namespace {

constexpr PlanSheetNames kPlanTodayNames{
    .Sheet = "PlanTodaySheet", .EditorFrame = "spSkinGroupBox6", .NameLabel = "spSkinLabel23",
    .NameEdit = "spSkinEdit31", .TargetFrame = "spSkinGroupBox25", .GroupRadio = "spSkinRadioButton19",
    .GroupEdit = "spSkinEdit75", .GroupButton = "RzButton11", .StationRadio = "spSkinRadioButton20",
    .StationEdit = "spSkinEdit76", .StationButton = "RzButton12", .PromptLabel = "spSkinLabel31",
    .PromptEdit = "spSkinEdit33", .EndLabel = "spSkinLabel52", .EndEdit = "spSkinEdit32",
    .RemarkLabel = "spSkinLabel51", .RemarkEdit = "spSkinEdit34", .EnableLabel = "spSkinLabel37",
    .EnableBox = "spSkinCheckBox14", .VolumeFrame = "spSkinGroupBox26", .DefaultVolumeRadio = "spSkinRadioButton21",
    .SettingVolumeRadio = "spSkinRadioButton22", .VolumeBar = "spSkinTrackBar8", .SourceFrame = "RzRadioGroup3",
    .FileRadio = "spSkinRadioButton23", .Music1Edit = "spSkinEdit35", .Music2Label = "spSkinStdLabel43",
    .Music2Edit = "spSkinEdit63", .Music3Label = "spSkinStdLabel44", .Music3Edit = "spSkinEdit64",
    .DelayLabel = "spSkinStdLabel19", .DelaySpin = "spSkinSpinEdit9", .DelayUnit = "spSkinStdLabel20",
    .RepeatLabel = "spSkinStdLabel23", .RepeatSpin = "spSkinSpinEdit11", .RepeatUnit = "spSkinStdLabel24",
    .MicrophoneRadio = "spSkinRadioButton24", .MicrophoneCombo = "spSkinComboBox13",
    .PlayTimeLabel = "spSkinStdLabel21", .PlayTimeSpin = "spSkinSpinEdit10", .PlayTimeUnit = "spSkinStdLabel22",
    .NewButton = "spSkinButton5", .ModifyButton = "spSkinButton22", .SaveButton = "spSkinButton18",
    .CancelButton = "spSkinButton20", .DeleteButton = "spSkinButton21", .RefreshButton = "spSkinButton19",
    .StopButton = "spSkinButton71", .GridFrame = "spSkinGroupBox27", .Grid = "spSkinStringGrid3"};

}  // namespace

TPlanTodaySheet::TPlanTodaySheet(RunTimeControl& control, MessageBoxes& boxes, QWidget* parent)
    : TPlanSheet(kPlanTodayNames, PlanTable::PlanToday, control, boxes, parent) {
    Build();
}

void TPlanTodaySheet::BuildTimeEditors(QGridLayout& grid, int row) {
    timeEdit_ = NewTimeEdit("spSkinTimeEdit3");
    grid.addWidget(Named<QLabel>("spSkinLabel36", editorFrame_), row, 0);
    grid.addWidget(timeEdit_, row, 1);
}

void TPlanTodaySheet::ClearTimeEditors() { timeEdit_->setText("00:00:00"); }

void TPlanTodaySheet::NewTimeEditors() { timeEdit_->setText(QDateTime::currentDateTime().toString("HH:mm:ss")); }

void TPlanTodaySheet::TimeCellsToEditors(const QStringList& cells) { timeEdit_->setText(cells.value(1)); }

QString TPlanTodaySheet::CheckTimes() const {
    return IsCompleteTime(timeEdit_->text().toStdString()) ? QString() : IncompleteDateTime();
}

std::vector<ConflictQuery> TPlanTodaySheet::ConflictQueries(const QString& ids, int targetType,
                                                            std::int64_t logId) const {
    const std::string time = timeEdit_->text().toStdString();
    const std::string target = ids.toStdString();
    return {{.Table = ConflictTable::Weekly, .Time = time, .Ids = target, .TargetType = targetType},
            {.Table = ConflictTable::Monthly, .Time = time, .Ids = target, .TargetType = targetType},
            {.Table = ConflictTable::FixedDate, .Time = time, .Ids = target, .TargetType = targetType},
            {.Table = ConflictTable::Today, .Time = time, .Ids = target, .TargetType = targetType, .LogId = logId}};
}

// Every save stamps the row with the day of the save: the runner plays it on that day only.
std::vector<PlanColumnValue> TPlanTodaySheet::TimeValues() const {
    return {{"PlanDateTime", SqlText(timeEdit_->text().toStdString())},
            {"PlanDate", SqlText(QDate::currentDate().toString("yyyy/MM/dd").toStdString())}};
}

}  // namespace orvanta
