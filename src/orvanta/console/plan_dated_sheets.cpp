/*
 * Defines the three dated plan sheets, fixed date, weekly and monthly, as variations of
 * TPlanSheet. Each one hands over its widget names and table, then supplies what differs: grid
 * columns, date and time editors, checks, conflict queries and the column values to save. A plan
 * passes from the database row through rendered grid cells into the editors, and from there
 * through TimeValues back to the table. TimeCellsToEditors finds its cells by their position in
 * Columns(), so the two must change together.
 */
#include "orvanta/console/plan_dated_sheets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "orvanta/console/widget_helpers.h"

namespace orvanta {
namespace {

// Zero-padded with the year first, so comparing two such texts compares the dates, as the
// CheckPeriod methods do. The fixed ten characters are also what the cell cutting below relies on.
QString Today() { return QDateTime::currentDateTime().toString("yyyy/MM/dd"); }
// 24-hour time in eight characters, the length TPlanOneSheet cuts from its cell.
QString TimeNow() { return QDateTime::currentDateTime().toString("HH:mm:ss"); }

// The period editors: start date, "~~", end date.
QHBoxLayout* PeriodLayout(QLineEdit* start, QLineEdit* end, const char* tildeName, QWidget* parent) {
    // Has no parent until it is added to the grid, which then takes it over. The label belongs to
    // the given parent from the start.
    auto* period = new QHBoxLayout;
    period->addWidget(start);
    auto* tilde = Named<QLabel>(tildeName, parent);
    tilde->setText("~~");
    period->addWidget(tilde);
    period->addWidget(end);
    return period;
}

// "yyyy/mm/dd~yyyy/mm/dd" of the start and end dates at `index` and the next position.
QString PeriodCell(const SqlRow& row, int index) {
    return QString::fromStdString(ColumnText(row, index) + "~" + ColumnText(row, index + 1));
}

void PeriodToEditors(const QString& cell, QLineEdit* start, QLineEdit* end) {
    // The inverse of PeriodCell: characters 0 to 9 are the start date, 10 is the "~", and 11 to 20
    // are the end date. mid() past the end gives an empty text, so a short cell leaves the end
    // editor empty instead of failing.
    start->setText(cell.mid(0, 10));
    end->setText(cell.mid(11, 10));
}

}  // namespace

// The fixed-date sheet

namespace {

// Object names of this sheet's widgets. Designated initializers must follow the member order of
// PlanSheetNames, or the table does not compile.
constexpr PlanSheetNames kPlanOneNames{
    .Sheet = "PlanOneSheet", .EditorFrame = "spSkinGroupBox10", .NameLabel = "spSkinLabel15",
    .NameEdit = "spSkinEdit10", .TargetFrame = "spSkinGroupBox12", .GroupRadio = "spSkinRadioButton1",
    .GroupEdit = "spSkinEdit77", .GroupButton = "RzButton13", .StationRadio = "spSkinRadioButton2",
    .StationEdit = "spSkinEdit78", .StationButton = "RzButton14", .PromptLabel = "spSkinLabel19",
    .PromptEdit = "spSkinEdit11", .EndLabel = "spSkinLabel24", .EndEdit = "spSkinEdit14",
    .RemarkLabel = "spSkinLabel22", .RemarkEdit = "spSkinEdit15", .EnableLabel = "spSkinLabel21",
    .EnableBox = "spSkinCheckBox4", .VolumeFrame = "spSkinGroupBox22", .DefaultVolumeRadio = "spSkinRadioButton11",
    .SettingVolumeRadio = "spSkinRadioButton12", .VolumeBar = "spSkinTrackBar2", .SourceFrame = "RzRadioGroup1",
    .FileRadio = "spSkinRadioButton15", .Music1Edit = "spSkinEdit13", .Music2Label = "spSkinStdLabel39",
    .Music2Edit = "spSkinEdit59", .Music3Label = "spSkinStdLabel40", .Music3Edit = "spSkinEdit60",
    .DelayLabel = "spSkinStdLabel7", .DelaySpin = "spSkinSpinEdit3", .DelayUnit = "spSkinStdLabel8",
    .RepeatLabel = "spSkinStdLabel11", .RepeatSpin = "spSkinSpinEdit5", .RepeatUnit = "spSkinStdLabel12",
    .MicrophoneRadio = "spSkinRadioButton16", .MicrophoneCombo = "spSkinComboBox9",
    .PlayTimeLabel = "spSkinStdLabel9", .PlayTimeSpin = "spSkinSpinEdit4", .PlayTimeUnit = "spSkinStdLabel10",
    .NewButton = "spSkinButton23", .ModifyButton = "spSkinButton28", .SaveButton = "spSkinButton24",
    .CancelButton = "spSkinButton26", .DeleteButton = "spSkinButton27", .RefreshButton = "spSkinButton25",
    .StopButton = "spSkinButton69", .GridFrame = "spSkinGroupBox11", .Grid = "spSkinStringGrid4"};

}  // namespace

TPlanOneSheet::TPlanOneSheet(const PlanSheetParts& parts, MessageBoxes& boxes, QWidget* parent)
    : TPlanSheet(kPlanOneNames, PlanTable::PlanOne, parts, boxes, parent) {
    // Called here and not in the base constructor: while that one runs, virtual calls do not yet
    // reach this class's overrides.
    Build();
}

// The shared columns must keep date and time together in cell 1, where TimeCellsToEditors looks
// for them.
std::vector<PlanColumn> TPlanOneSheet::Columns() const { return SingleTimeColumns(); }

// Date and time share one grid cell, so this sheet needs just the row it is given. The other two
// sheets also use rows 7 and 8.
void TPlanOneSheet::BuildTimeEditors(QGridLayout& grid, int row) {
    dateEdit_ = NewDateEdit("spSkinDateEdit1");
    timeEdit_ = NewTimeEdit("spSkinTimeEdit1");
    auto* times = new QHBoxLayout;
    times->addWidget(dateEdit_);
    times->addWidget(timeEdit_);
    grid.addWidget(Named<QLabel>("spSkinLabel20", editorFrame_), row, 0);
    grid.addLayout(times, row, 1);
}

void TPlanOneSheet::ClearTimeEditors() {
    // The date is left empty and not set to today, so a cleared sheet shows no day at all. The
    // time has no empty state here and goes to midnight.
    dateEdit_->clear();
    timeEdit_->setText("00:00:00");
}

void TPlanOneSheet::NewTimeEditors() {
    dateEdit_->setText(Today());
    timeEdit_->setText(TimeNow());
}

void TPlanOneSheet::TimeCellsToEditors(const QStringList& cells) {
    // The cell reads "yyyy/MM/dd HH:mm:ss": the date is characters 0 to 9 and the time 11 to 18.
    // value() gives an empty text when the cell is missing, which empties both editors.
    const QString stamp = cells.value(1);
    dateEdit_->setText(stamp.mid(0, 10));
    timeEdit_->setText(stamp.mid(11, 8));
}

// With a single date there is no order of start and end to compare, so completeness is what gets
// checked.
PlanRefusal TPlanOneSheet::CheckTimes() const { return IncompleteDateTime({dateEdit_}, {timeEdit_}); }

QWidget* TPlanOneSheet::PeriodEditor() const { return dateEdit_; }

// Looks for clashes in all four plan tables. Only the fixed-date query has the date in front of
// the time; the other three are given the time of day alone. logId goes with that same query,
// because it names a row of this sheet's own table.
std::vector<ConflictQuery> TPlanOneSheet::ConflictQueries(const QString& ids, int targetType,
                                                          std::int64_t logId) const {
    const std::string time = timeEdit_->text().toStdString();
    const std::string target = ids.toStdString();
    return {{.Table = ConflictTable::Weekly, .Time = time, .Ids = target, .TargetType = targetType},
            {.Table = ConflictTable::Monthly, .Time = time, .Ids = target, .TargetType = targetType},
            {.Table = ConflictTable::FixedDate,
             .Time = dateEdit_->text().toStdString() + " " + time,
             .Ids = target,
             .TargetType = targetType,
             .LogId = logId},
            {.Table = ConflictTable::Today, .Time = time, .Ids = target, .TargetType = targetType}};
}

std::vector<PlanColumnValue> TPlanOneSheet::TimeValues() const {
    // Date, one blank and time make up the stored value, the same layout that TimeCellsToEditors
    // takes apart.
    return {{"PlanDateTime", SqlText(dateEdit_->text().toStdString() + " " + timeEdit_->text().toStdString())}};
}

// The weekly sheet

namespace {

// Same members as in kPlanOneNames, with the weekly sheet's own object names. The weekday boxes
// are not among them; their names are in kWeekdays.
constexpr PlanSheetNames kPlanDayNames{
    .Sheet = "PlanDaySheet", .EditorFrame = "spSkinGroupBox13", .NameLabel = "spSkinLabel26",
    .NameEdit = "spSkinEdit16", .TargetFrame = "spSkinGroupBox14", .GroupRadio = "spSkinRadioButton3",
    .GroupEdit = "spSkinEdit73", .GroupButton = "RzButton9", .StationRadio = "spSkinRadioButton4",
    .StationEdit = "spSkinEdit74", .StationButton = "RzButton10", .PromptLabel = "spSkinLabel27",
    .PromptEdit = "spSkinEdit17", .EndLabel = "spSkinLabel32", .EndEdit = "spSkinEdit19",
    .RemarkLabel = "spSkinLabel30", .RemarkEdit = "spSkinEdit20", .EnableLabel = "spSkinLabel29",
    .EnableBox = "spSkinCheckBox5", .VolumeFrame = "spSkinGroupBox23", .DefaultVolumeRadio = "spSkinRadioButton13",
    .SettingVolumeRadio = "spSkinRadioButton14", .VolumeBar = "spSkinTrackBar3", .SourceFrame = "RzRadioGroup2",
    .FileRadio = "spSkinRadioButton17", .Music1Edit = "spSkinEdit18", .Music2Label = "spSkinStdLabel41",
    .Music2Edit = "spSkinEdit61", .Music3Label = "spSkinStdLabel42", .Music3Edit = "spSkinEdit62",
    .DelayLabel = "spSkinStdLabel13", .DelaySpin = "spSkinSpinEdit6", .DelayUnit = "spSkinStdLabel14",
    .RepeatLabel = "spSkinStdLabel17", .RepeatSpin = "spSkinSpinEdit8", .RepeatUnit = "spSkinStdLabel18",
    .MicrophoneRadio = "spSkinRadioButton18", .MicrophoneCombo = "spSkinComboBox10",
    .PlayTimeLabel = "spSkinStdLabel15", .PlayTimeSpin = "spSkinSpinEdit7", .PlayTimeUnit = "spSkinStdLabel16",
    .NewButton = "spSkinButton29", .ModifyButton = "spSkinButton34", .SaveButton = "spSkinButton30",
    .CancelButton = "spSkinButton32", .DeleteButton = "spSkinButton33", .RefreshButton = "spSkinButton31",
    .StopButton = "spSkinButton70", .GridFrame = "spSkinGroupBox15", .Grid = "spSkinStringGrid5"};

// The weekday boxes and columns, Monday first: box, column, position in the row.
struct Weekday {
    // Object name given to the day's check box.
    const char* Box;
    // Table column that TimeValues writes the box's state to.
    const char* Column;
    // Position in the queried row, read by RenderExtraCell. It cannot be worked out from the day:
    // Monday to Friday are 22 to 26, but Saturday is 12 and Sunday 13.
    int RowIndex;
    BilingualText Header;
};
// The order is shared: entry i belongs to dayBoxes_[i], to grid cell 3 + i and to place i of the
// Weekdays in a conflict query. Moving a day here moves it in all of them.
constexpr Weekday kWeekdays[7] = {
    {"spSkinCheckBox3", "OnMonday", 22, {"Monday", "星期一"}},
    {"spSkinCheckBox10", "OnTuesday", 23, {"Tuesday", "星期二"}},
    {"spSkinCheckBox11", "OnWednesday", 24, {"Wednesday", "星期三"}},
    {"spSkinCheckBox12", "OnThursday", 25, {"Thursday", "星期四"}},
    {"spSkinCheckBox13", "OnFriday", 26, {"Friday", "星期五"}},
    {"spSkinCheckBox6", "OnSaturday", 12, {"Saturday", "星期六"}},
    {"spSkinCheckBox7", "OnSunday", 13, {"Sunday", "星期日"}}};
// The start date is at 2 and the end date at 3. The number also tells the period column from the
// weekday columns in RenderExtraCell, so no weekday may use it.
constexpr int kPeriodIndex = 2;
constexpr BilingualText kPeriodReversed{"The period's start date is over end date.Please try again.",
                                        "有效期間的起始日不能大於結束日"};

}  // namespace

TPlanDaySheet::TPlanDaySheet(const PlanSheetParts& parts, MessageBoxes& boxes, QWidget* parent)
    : TPlanSheet(kPlanDayNames, PlanTable::PlanDay, parts, boxes, parent) {
    Build();
}

// Makes 27 columns: three leading ones, seven weekdays and seventeen more. TimeCellsToEditors
// needs the period in cell 1, the time in cell 2 and the weekdays in cells 3 to 9, so a new column
// belongs after those. The last number of an entry is a position in the queried row and is
// independent of the grid order.
std::vector<PlanColumn> TPlanDaySheet::Columns() const {
    std::vector<PlanColumn> columns{{{"S.B. Name", "排程名稱"}, 120, PlanField::Name, 1},
                                    {{"Period", "有效期間"}, 130, PlanField::Extra, kPeriodIndex},
                                    {{"Enable Time", "預定時間"}, 100, PlanField::Time, 4}};
    // Weekdays are marked as Extra like the period, which sends them through RenderExtraCell.
    for (const Weekday& day : kWeekdays) columns.push_back({day.Header, 80, PlanField::Extra, day.RowIndex});
    const std::vector<PlanColumn> rest{{{"Broadcast. Type", "廣播類型"}, 120, PlanField::TargetKind, 5},
                                       {{"Broadcast. Object", "廣播對象"}, 120, PlanField::Targets, 6},
                                       {{"Broadcast. Source", "播放來源"}, 120, PlanField::Source, 19},
                                       {{"Presage Tone", "排程前奏音"}, 250, PlanField::Prompt, 9},
                                       {{"Identity Contents1", "播放音檔選擇1"}, 250, PlanField::Music1, 10},
                                       {{"Identity Contents2", "播放音檔選擇2"}, 250, PlanField::Music2, 27},
                                       {{"Identity Contents3", "播放音檔選擇3"}, 250, PlanField::Music3, 28},
                                       {{"Terminate Tone", "排程結束音"}, 250, PlanField::End, 11},
                                       {{"Pre-silence", "前置靜音"}, 80, PlanField::Delay, 17},
                                       {{"Repeat", "重複次數"}, 80, PlanField::Repeat, 18},
                                       {{"Microphone", "音效裝置音源"}, 250, PlanField::Microphone, 20},
                                       {{"Play Time", "播放秒數"}, 80, PlanField::PlayTime, 21},
                                       {{"Default Vol.", "預設音量"}, 80, PlanField::DefaultVolume, 16, true},
                                       {{"Setting Vol.", "指定音量"}, 80, PlanField::Volume, 15},
                                       {{"Enable", "啟用狀態"}, 80, PlanField::Enable, 7, true},
                                       {{"Remark", "備註"}, 150, PlanField::Remark, 14},
                                       {{"Execution", "執行時間"}, 120, PlanField::Run, 8}};
    columns.insert(columns.end(), rest.begin(), rest.end());
    return columns;
}

// The period goes into the row passed in, while time and weekdays take rows 7 and 8. The rest of
// the editor grid has to leave those two rows free.
void TPlanDaySheet::BuildTimeEditors(QGridLayout& grid, int row) {
    startEdit_ = NewDateEdit("spSkinDateEdit2");
    endEdit_ = NewDateEdit("spSkinDateEdit3");
    timeEdit_ = NewTimeEdit("spSkinTimeEdit2");
    QHBoxLayout* period = PeriodLayout(startEdit_, endEdit_, "spSkinLabel35", editorFrame_);
    auto* days = Named<QGroupBox>("RzCheckGroup1", editorFrame_);
    auto* dayLayout = new QHBoxLayout(days);
    // dayBoxes_ sets the count and kWeekdays supplies the names, so the array must not be longer
    // than the table's seven entries.
    for (std::size_t i = 0; i < dayBoxes_.size(); ++i) {
        dayBoxes_[i] = Named<QCheckBox>(kWeekdays[i].Box, days);
        dayLayout->addWidget(dayBoxes_[i]);
    }
    grid.addWidget(Named<QLabel>("spSkinLabel34", editorFrame_), row, 0);
    grid.addLayout(period, row, 1);
    grid.addWidget(Named<QLabel>("spSkinLabel28", editorFrame_), 7, 0);
    grid.addWidget(timeEdit_, 7, 1);
    grid.addWidget(days, 8, 0, 1, 3);
}

void TPlanDaySheet::ClearTimeEditors() {
    startEdit_->clear();
    endEdit_->clear();
    timeEdit_->setText("00:00:00");
    // Clearing unticks all the days, whereas NewTimeEditors ticks them all.
    for (QCheckBox* box : dayBoxes_) box->setChecked(false);
}

void TPlanDaySheet::NewTimeEditors() {
    // A new plan starts as a period of one day, today to today, which CheckPeriod accepts.
    startEdit_->setText(Today());
    endEdit_->setText(Today());
    timeEdit_->setText(TimeNow());
    for (QCheckBox* box : dayBoxes_) box->setChecked(true);
}

// Renders the two kinds of Extra column: the period, joined from two row positions, and the
// weekdays, shown as yes or no in the current language. Any column that is not the period is taken
// for a weekday.
QString TPlanDaySheet::RenderExtraCell(const SqlRow& row, const PlanColumn& column) const {
    if (column.RowIndex == kPeriodIndex) return PeriodCell(row, kPeriodIndex);
    return YesNo(ColumnText(row, column.RowIndex), Language());
}

void TPlanDaySheet::TimeCellsToEditors(const QStringList& cells) {
    PeriodToEditors(cells.value(1), startEdit_, endEdit_);
    timeEdit_->setText(cells.value(2));
    // Reads back the text that YesNo put in the grid, not the stored "true" or "false". Monday is
    // cell 3 and Sunday cell 9.
    for (std::size_t i = 0; i < dayBoxes_.size(); ++i) dayBoxes_[i]->setChecked(IsYes(cells.value(3 + int(i))));
}

PlanRefusal TPlanDaySheet::CheckPeriod() const {
    // Compares the texts, which is right as long as both have the form yyyy/MM/dd. Equal dates
    // pass as a period of one day. An empty start date sorts before everything and passes too, so
    // CheckTimes has to catch missing dates.
    if (startEdit_->text() > endEdit_->text()) return {PickQ(kPeriodReversed, Language()), startEdit_};
    return {};
}

PlanRefusal TPlanDaySheet::CheckTimes() const { return IncompleteDateTime({startEdit_, endEdit_}, {timeEdit_}); }

QWidget* TPlanDaySheet::PeriodEditor() const { return startEdit_; }

std::vector<ConflictQuery> TPlanDaySheet::ConflictQueries(const QString& ids, int targetType,
                                                          std::int64_t logId) const {
    const std::string time = timeEdit_->text().toStdString();
    const std::string target = ids.toStdString();
    // Kept apart from the list below because its remaining members depend on whether the row is
    // new, which logId -1 stands for.
    ConflictQuery weekly{.Table = ConflictTable::Weekly, .Time = time, .Ids = target, .TargetType = targetType};
    // A new row is compared on its weekdays; a modified one with every row at that time.
    if (logId == -1) {
        std::array<bool, 7> days{};
        // Monday first, the order of kWeekdays.
        for (std::size_t i = 0; i < days.size(); ++i) days[i] = dayBoxes_[i]->isChecked();
        weekly.Weekdays = days;
    } else {
        // Weekdays is left at its default here, so the query carries no choice of days.
        weekly.LogId = logId;
    }
    // The fixed-date query gets the time alone, unlike the one TPlanOneSheet makes, because a
    // weekly plan has no single date to put in front.
    return {weekly,
            {.Table = ConflictTable::Monthly, .Time = time, .Ids = target, .TargetType = targetType},
            {.Table = ConflictTable::FixedDate, .Time = time, .Ids = target, .TargetType = targetType},
            {.Table = ConflictTable::Today, .Time = time, .Ids = target, .TargetType = targetType}};
}

std::vector<PlanColumnValue> TPlanDaySheet::TimeValues() const {
    std::vector<PlanColumnValue> values{{"StartDate", SqlText(startEdit_->text().toStdString())},
                                        {"EndDate", SqlText(endEdit_->text().toStdString())},
                                        {"PlanTime", SqlText(timeEdit_->text().toStdString())}};
    for (std::size_t i = 0; i < dayBoxes_.size(); ++i) {
        // Each box is saved as the text "true" or "false" under its own column, unticked days
        // included. Days that were unticked during a change are therefore overwritten as well.
        values.push_back({kWeekdays[i].Column, SqlText(dayBoxes_[i]->isChecked() ? "true" : "false")});
    }
    return values;
}

// The monthly sheet

namespace {

// The monthly sheet's object names, again in the member order of PlanSheetNames.
constexpr PlanSheetNames kPlanMonthyNames{
    .Sheet = "PlanMonthySheet", .EditorFrame = "spSkinGroupBox32", .NameLabel = "spSkinLabel55",
    .NameEdit = "spSkinEdit41", .TargetFrame = "spSkinGroupBox33", .GroupRadio = "spSkinRadioButton31",
    .GroupEdit = "spSkinEdit71", .GroupButton = "RzButton7", .StationRadio = "spSkinRadioButton32",
    .StationEdit = "spSkinEdit72", .StationButton = "RzButton8", .PromptLabel = "spSkinLabel56",
    .PromptEdit = "spSkinEdit43", .EndLabel = "spSkinLabel62", .EndEdit = "spSkinEdit42",
    .RemarkLabel = "spSkinLabel61", .RemarkEdit = "spSkinEdit44", .EnableLabel = "spSkinLabel60",
    .EnableBox = "spSkinCheckBox15", .VolumeFrame = "spSkinGroupBox34", .DefaultVolumeRadio = "spSkinRadioButton33",
    .SettingVolumeRadio = "spSkinRadioButton34", .VolumeBar = "spSkinTrackBar10", .SourceFrame = "RzRadioGroup5",
    .FileRadio = "spSkinRadioButton35", .Music1Edit = "spSkinEdit45", .Music2Label = "spSkinStdLabel47",
    .Music2Edit = "spSkinEdit67", .Music3Label = "spSkinStdLabel48", .Music3Edit = "spSkinEdit68",
    .DelayLabel = "spSkinStdLabel31", .DelaySpin = "spSkinSpinEdit15", .DelayUnit = "spSkinStdLabel32",
    .RepeatLabel = "spSkinStdLabel35", .RepeatSpin = "spSkinSpinEdit17", .RepeatUnit = "spSkinStdLabel36",
    .MicrophoneRadio = "spSkinRadioButton36", .MicrophoneCombo = "spSkinComboBox19",
    .PlayTimeLabel = "spSkinStdLabel33", .PlayTimeSpin = "spSkinSpinEdit16", .PlayTimeUnit = "spSkinStdLabel34",
    .NewButton = "spSkinButton44", .ModifyButton = "spSkinButton49", .SaveButton = "spSkinButton45",
    .CancelButton = "spSkinButton47", .DeleteButton = "spSkinButton48", .RefreshButton = "spSkinButton46",
    .StopButton = "spSkinButton73", .GridFrame = "spSkinGroupBox35", .Grid = "spSkinStringGrid8"};

// Start date at 19 and end date at 20. The monthly row has an order of its own, so positions from
// the weekly sheet do not apply here.
constexpr int kMonthPeriodIndex = 19;
constexpr BilingualText kMonthPeriodReversed{"The period's start date is over end date.Please retry again.",
                                             "有效期間的起始日不能大於結束日"};
// A day that is not "01" to "31" never equals the runner's day of the month.
constexpr BilingualText kIncompleteDay{"Please choose a Day of Month from 01 to 31.", "每月日期請選擇01至31"};

}  // namespace

TPlanMonthySheet::TPlanMonthySheet(const PlanSheetParts& parts, MessageBoxes& boxes, QWidget* parent)
    : TPlanSheet(kPlanMonthyNames, PlanTable::PlanMonthy, parts, boxes, parent) {
    Build();
}

// TimeCellsToEditors reads the period from cell 1, the day from cell 2 and the time from cell 3,
// so these must keep their places. The last number of each entry is the position in the monthly
// row: the day stands third in the grid but is read from position 18.
std::vector<PlanColumn> TPlanMonthySheet::Columns() const {
    return {{{"S.B. Name", "排程名稱"}, 120, PlanField::Name, 1},
            {{"Period", "有效期間"}, 130, PlanField::Extra, kMonthPeriodIndex},
            {{"Day of Month", "每月日期"}, 120, PlanField::DayOfMonth, 18},
            {{"Enable Time", "預定時間"}, 120, PlanField::Time, 2},
            {{"Broadcast. Type", "廣播類型"}, 120, PlanField::TargetKind, 3},
            {{"Broadcast. Object", "廣播對象"}, 120, PlanField::Targets, 4},
            {{"Broadcast. Source", "播放來源"}, 120, PlanField::Source, 15},
            {{"Presage Tone", "排程前奏音"}, 250, PlanField::Prompt, 7},
            {{"Identity Contents1", "播放音檔選擇1"}, 250, PlanField::Music1, 8},
            {{"Identity Contents2", "音檔選擇2"}, 250, PlanField::Music2, 21},
            {{"Identity Contents3", "音檔選擇3"}, 250, PlanField::Music3, 22},
            {{"Terminate Tone", "排程結束音"}, 250, PlanField::End, 9},
            {{"Pre-silence", "前置靜音"}, 80, PlanField::Delay, 13},
            {{"Repeat", "重複次數"}, 80, PlanField::Repeat, 14},
            {{"Microphone", "音效裝置音源"}, 250, PlanField::Microphone, 16},
            {{"Play Time", "播放秒數"}, 80, PlanField::PlayTime, 17},
            {{"Default Vol.", "預設音量"}, 80, PlanField::DefaultVolume, 12},
            {{"Setting Vol.", "指定音量"}, 80, PlanField::Volume, 11},
            {{"Enable", "啟用狀態"}, 80, PlanField::Enable, 5},
            {{"Remark", "備註"}, 150, PlanField::Remark, 10},
            {{"Execution", "執行時間"}, 120, PlanField::Run, 6}};
}

void TPlanMonthySheet::BuildTimeEditors(QGridLayout& grid, int row) {
    startEdit_ = NewDateEdit("spSkinDateEdit4");
    endEdit_ = NewDateEdit("spSkinDateEdit5");
    timeEdit_ = NewTimeEdit("spSkinTimeEdit4");
    dayCombo_ = Named<QComboBox>("spSkinComboBox20", editorFrame_);
    // Editable, so that a stored day can be shown as it is even when the list has no such entry.
    // Free text is possible for the same reason, and CheckTimes has to test it.
    dayCombo_->setEditable(true);
    // Pads to two digits with zeros, so 7 becomes "07", the form CheckTimes demands.
    for (int day = 1; day <= 31; ++day) dayCombo_->addItem(QString("%1").arg(day, 2, 10, QChar('0')));
    grid.addWidget(Named<QLabel>("spSkinLabel65", editorFrame_), row, 0);
    grid.addLayout(PeriodLayout(startEdit_, endEdit_, "spSkinLabel66", editorFrame_), row, 1);
    // Rows 7 and 8 are fixed, as in the weekly sheet, but here they hold the day and the time.
    grid.addWidget(Named<QLabel>("spSkinLabel59", editorFrame_), 7, 0);
    grid.addWidget(dayCombo_, 7, 1);
    grid.addWidget(Named<QLabel>("spSkinLabel63", editorFrame_), 8, 0);
    grid.addWidget(timeEdit_, 8, 1);
}

void TPlanMonthySheet::ClearTimeEditors() {
    startEdit_->clear();
    endEdit_->clear();
    // Empties the shown text without choosing another entry. An empty day does not pass
    // CheckTimes, so one must be entered before the plan is accepted.
    dayCombo_->setEditText({});
    timeEdit_->setText("00:00:00");
}

void TPlanMonthySheet::NewTimeEditors() {
    startEdit_->setText(Today());
    endEdit_->setText(Today());
    dayCombo_->setCurrentIndex(0);
    dayCombo_->setEditText("01");
    timeEdit_->setText(TimeNow());
}

// The period is joined from two positions of the row. Any other column gets its stored text
// unchanged, without the yes or no of the weekly sheet.
QString TPlanMonthySheet::RenderExtraCell(const SqlRow& row, const PlanColumn& column) const {
    if (column.RowIndex == kMonthPeriodIndex) return PeriodCell(row, kMonthPeriodIndex);
    return QString::fromStdString(ColumnText(row, column.RowIndex));
}

void TPlanMonthySheet::TimeCellsToEditors(const QStringList& cells) {
    PeriodToEditors(cells.value(1), startEdit_, endEdit_);
    // Set as text and not looked up in the list, so a stored value outside "01" to "31" is shown
    // as it is.
    dayCombo_->setEditText(cells.value(2));
    timeEdit_->setText(cells.value(3));
}

PlanRefusal TPlanMonthySheet::CheckPeriod() const {
    // A comparison of texts, as in the weekly sheet: it depends on the form yyyy/MM/dd and lets
    // equal dates pass.
    if (startEdit_->text() > endEdit_->text()) return {PickQ(kMonthPeriodReversed, Language()), startEdit_};
    return {};
}

PlanRefusal TPlanMonthySheet::CheckTimes() const {
    // Missing dates or times are reported before the day is looked at, so one refusal is returned
    // at a time.
    if (const PlanRefusal incomplete = IncompleteDateTime({startEdit_, endEdit_}, {timeEdit_}); incomplete.Refused()) {
        return incomplete;
    }
    const QString day = dayCombo_->currentText();
    // The length is tested first, which keeps day[0] and day[1] within the text. "07" and "31"
    // pass, "7" fails on length, "1a" on its second character, and "00" and "32" on the range.
    const bool dayOk = day.size() == 2 && day[0].isDigit() && day[1].isDigit() && day.toInt() >= 1 && day.toInt() <= 31;
    // Names the day field as the place of the refusal, where CheckPeriod names the start date.
    if (!dayOk) return {PickQ(kIncompleteDay, Language()), dayCombo_};
    return {};
}

QWidget* TPlanMonthySheet::PeriodEditor() const { return startEdit_; }

// Each query goes by the time of day; neither the day of the month nor the period is passed. logId
// belongs to the monthly query, since it names a row of this sheet's table.
std::vector<ConflictQuery> TPlanMonthySheet::ConflictQueries(const QString& ids, int targetType,
                                                             std::int64_t logId) const {
    const std::string time = timeEdit_->text().toStdString();
    const std::string target = ids.toStdString();
    return {{.Table = ConflictTable::Weekly, .Time = time, .Ids = target, .TargetType = targetType},
            {.Table = ConflictTable::Monthly, .Time = time, .Ids = target, .TargetType = targetType, .LogId = logId},
            {.Table = ConflictTable::FixedDate, .Time = time, .Ids = target, .TargetType = targetType},
            {.Table = ConflictTable::Today, .Time = time, .Ids = target, .TargetType = targetType}};
}

std::vector<PlanColumnValue> TPlanMonthySheet::TimeValues() const {
    // PlanDateTime takes only the time here, although the fixed-date sheet stores date and time
    // under the same column name. The day goes to RunDay as two-digit text.
    return {{"PlanDateTime", SqlText(timeEdit_->text().toStdString())},
            {"RunDay", SqlText(dayCombo_->currentText().toStdString())},
            {"StartDate", SqlText(startEdit_->text().toStdString())},
            {"EndDate", SqlText(endEdit_->text().toStdString())}};
}

}  // namespace orvanta
