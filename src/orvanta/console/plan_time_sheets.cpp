/*
 * Defines two schedule sheets on top of TPlanSheet: one for rows that play at a set time on the
 * day they were last saved, and one for rows whose broadcast can be restarted by a button. Each
 * constructor hands the base a table of component names and the database table to edit, then calls
 * Build, which lays out the shared controls and calls back for the sheet's own editors. In the
 * today sheet a single time editor carries the state: loading a row or pressing New fills it, and
 * a save reads it for the checks, the conflict queries and the stored values. The restart path
 * bypasses the editors and works on the selected row's LogID.
 */
#include "orvanta/console/plan_time_sheets.h"

#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "orvanta/console/message_boxes.h"
#include "orvanta/console/widget_helpers.h"
#include "orvanta/control/run_time_records.h"
#include "platform/datetime.h"

namespace orvanta {
namespace {

// The base keeps a reference to this table, not a copy, so it must outlive the sheet; namespace
// scope guarantees that. The designators have to follow the declaration order of PlanSheetNames.
// RestartButton is left out and so stays nullptr.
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

// Unlike the today sheet's table, this one sets both Enable names to nullptr and names a
// RestartButton. The grid columns of this sheet match that: they include no Enable column.
constexpr PlanSheetNames kPlanNowNames{
    .Sheet = "PlanNowSheet", .EditorFrame = "spSkinGroupBox28", .NameLabel = "spSkinLabel53",
    .NameEdit = "spSkinEdit36", .TargetFrame = "spSkinGroupBox29", .GroupRadio = "spSkinRadioButton25",
    .GroupEdit = "spSkinEdit69", .GroupButton = "RzButton5", .StationRadio = "spSkinRadioButton26",
    .StationEdit = "spSkinEdit70", .StationButton = "RzButton6", .PromptLabel = "spSkinLabel54",
    .PromptEdit = "spSkinEdit38", .EndLabel = "spSkinLabel58", .EndEdit = "spSkinEdit37",
    .RemarkLabel = "spSkinLabel57", .RemarkEdit = "spSkinEdit39", .EnableLabel = nullptr, .EnableBox = nullptr,
    .VolumeFrame = "spSkinGroupBox30", .DefaultVolumeRadio = "spSkinRadioButton27",
    .SettingVolumeRadio = "spSkinRadioButton28", .VolumeBar = "spSkinTrackBar9", .SourceFrame = "RzRadioGroup4",
    .FileRadio = "spSkinRadioButton29", .Music1Edit = "spSkinEdit40", .Music2Label = "spSkinStdLabel45",
    .Music2Edit = "spSkinEdit65", .Music3Label = "spSkinStdLabel46", .Music3Edit = "spSkinEdit66",
    .DelayLabel = "spSkinStdLabel25", .DelaySpin = "spSkinSpinEdit12", .DelayUnit = "spSkinStdLabel26",
    .RepeatLabel = "spSkinStdLabel29", .RepeatSpin = "spSkinSpinEdit14", .RepeatUnit = "spSkinStdLabel30",
    .MicrophoneRadio = "spSkinRadioButton30", .MicrophoneCombo = "spSkinComboBox16",
    .PlayTimeLabel = "spSkinStdLabel27", .PlayTimeSpin = "spSkinSpinEdit13", .PlayTimeUnit = "spSkinStdLabel28",
    .NewButton = "spSkinButton35", .ModifyButton = "spSkinButton43", .SaveButton = "spSkinButton37",
    .CancelButton = "spSkinButton41", .DeleteButton = "spSkinButton42", .RefreshButton = "spSkinButton39",
    .StopButton = "spSkinButton72", .GridFrame = "spSkinGroupBox31", .Grid = "spSkinStringGrid7",
    .RestartButton = "spSkinButton50"};

constexpr BilingualText kRestarted{"Successfully modified.", "執行成功"};

}  // namespace

TPlanTodaySheet::TPlanTodaySheet(const PlanSheetParts& parts, MessageBoxes& boxes, QWidget* parent)
    : TPlanSheet(kPlanTodayNames, PlanTable::PlanToday, parts, boxes, parent) {
    // Build has to run here and not in the base constructor: it needs BuildTimeEditors, and a
    // virtual call made while the base is being constructed would not reach this class's override.
    Build();
}

// Creates the editor that the other methods dereference without a null check, so it must run
// before any of them. The label and the editor share the given row, in grid columns 0 and 1.
void TPlanTodaySheet::BuildTimeEditors(QGridLayout& grid, int row) {
    timeEdit_ = NewTimeEdit("spSkinTimeEdit3");
    grid.addWidget(Named<QLabel>("spSkinLabel36", editorFrame_), row, 0);
    grid.addWidget(timeEdit_, row, 1);
}

// The cleared value is itself a complete time, midnight, so CheckTimes does not treat it as
// missing.
void TPlanTodaySheet::ClearTimeEditors() { timeEdit_->setText("00:00:00"); }

// HH gives a zero-padded 24-hour value, such as 08:05:09 or 17:30:00, which is the form CheckTimes
// requires.
void TPlanTodaySheet::NewTimeEditors() { timeEdit_->setText(QDateTime::currentDateTime().toString("HH:mm:ss")); }

// Picks the cell by position, not by PlanField, so the time must stay the second grid column. With
// a shorter list, value() yields an empty string instead of failing.
void TPlanTodaySheet::TimeCellsToEditors(const QStringList& cells) { timeEdit_->setText(cells.value(1)); }

// The date list is empty because the operator enters no date here; TimeValues supplies it.
PlanRefusal TPlanTodaySheet::CheckTimes() const { return IncompleteDateTime({}, {timeEdit_}); }

QWidget* TPlanTodaySheet::PeriodEditor() const { return timeEdit_; }

// The new time is compared with four tables, for the same targets. Only the Today query carries
// the LogID, because that is the table this sheet edits; in the others the same number could
// belong to an unrelated row. Modifying row 7 at 08:00:00 gives four queries for 08:00:00, and
// only the last has LogId 7.
std::vector<ConflictQuery> TPlanTodaySheet::ConflictQueries(const QString& ids, int targetType,
                                                            std::int64_t logId) const {
    const std::string time = timeEdit_->text().toStdString();
    const std::string target = ids.toStdString();
    return {{.Table = ConflictTable::Weekly, .Time = time, .Ids = target, .TargetType = targetType},
            {.Table = ConflictTable::Monthly, .Time = time, .Ids = target, .TargetType = targetType},
            {.Table = ConflictTable::FixedDate, .Time = time, .Ids = target, .TargetType = targetType},
            {.Table = ConflictTable::Today, .Time = time, .Ids = target, .TargetType = targetType, .LogId = logId}};
}

// Every save stamps the row with the day of the save, by the runner's clock: the runner
// plays it on that day only.
std::vector<PlanColumnValue> TPlanTodaySheet::TimeValues() const {
    // The clock value is turned into local time before the date is cut out, since around midnight
    // the local day can differ from the UTC day. A row saved on Monday and modified on Tuesday is
    // stored with Tuesday's date.
    const std::string today = platform::FormatDateTime("yyyy/mm/dd", platform::ToLocal(parts_.RunnerClock.WallNs()));
    // PlanDateTime receives only the time of day; the day goes into PlanDate.
    return {{"PlanDateTime", SqlText(timeEdit_->text().toStdString())}, {"PlanDate", SqlText(today)}};
}

TPlanNowSheet::TPlanNowSheet(const PlanSheetParts& parts, MessageBoxes& boxes, QWidget* parent)
    : TPlanSheet(kPlanNowNames, PlanTable::PlanNow, parts, boxes, parent) {
    Build();
}

// The last number of an entry is the value's position in the table row, not in the grid. The
// seventh column, Music2, reads position 16, while position 4 is shown last, as Run. Columns can
// be reordered here freely as long as each keeps its number, but a change to the table's own
// column order means renumbering.
std::vector<PlanColumn> TPlanNowSheet::Columns() const {
    return {{{"S.B. Name", "排程名稱"}, 120, PlanField::Name, 1},
            {{"Broadcast. Type", "廣播類型"}, 120, PlanField::TargetKind, 2},
            {{"Broadcast. Object", "廣播對象"}, 120, PlanField::Targets, 3},
            {{"Broadcast. Source", "播放來源"}, 120, PlanField::Source, 13},
            {{"Presage Tone", "排程前奏音"}, 250, PlanField::Prompt, 5},
            {{"Identity Contents1", "播放音檔選擇1"}, 250, PlanField::Music1, 6},
            {{"Identity Contents2", "音檔選擇2"}, 250, PlanField::Music2, 16},
            {{"Identity Contents3", "音檔選擇3"}, 250, PlanField::Music3, 17},
            {{"Terminate Tone", "排程結束音"}, 250, PlanField::End, 7},
            {{"Pre-silence", "前置靜音"}, 80, PlanField::Delay, 11},
            {{"Repeat", "重複次數"}, 80, PlanField::Repeat, 12},
            {{"Microphone", "音效裝置音源"}, 250, PlanField::Microphone, 14},
            {{"Play Time", "播放秒數"}, 80, PlanField::PlayTime, 15},
            {{"Default Vol.", "預設音量"}, 80, PlanField::DefaultVolume, 10},
            {{"Setting Vol.", "指定音量"}, 80, PlanField::Volume, 9},
            {{"Remark", "備註"}, 150, PlanField::Remark, 8},
            {{"Execution", "執行時間"}, 120, PlanField::Run, 4}};
}

// The grid is not reloaded: its last run stays shown until the next load.
void TPlanNowSheet::RestartClick() {
    // Without a selected data row this is -1, and the click ends with no message.
    const std::int64_t logId = SelectedLogId();
    if (logId < 0) return;
    // Only the LogID is passed, so the restart concerns the stored row; unsaved text in the
    // editors plays no part.
    const PlanWrite write = RestartPlanNow(parts_.Records.Database, logId);
    // Success shows the fixed text in the operator's language, while a failure passes on the
    // message that came back with the write.
    const std::string message = write.Done ? PickText(kRestarted, Language()) : write.Message;
    ShowIfAny(boxes_, this, message);
}

}  // namespace orvanta
