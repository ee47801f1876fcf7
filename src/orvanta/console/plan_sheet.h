// The schedule sheets: one table of "Config.a" in a grid, one row at a time in the editor
// frame above it (New, Modify, Save, Cancel, Delete, Refresh). TPlanSheet holds what the
// five sheets share; each sheet adds its time editors, its grid columns and its checks.
// Window thread only.
#pragma once

#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "orvanta/schedules/plan_sheets.h"
#include "orvanta/store/store_texts.h"
#include "platform/clock.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTableWidget;

namespace orvanta {

class ConsoleOptions;
class MessageBoxes;
class OperatorLogin;
struct RunTimeRecords;

// What a schedule sheet uses of the run time.
struct PlanSheetParts {
    RunTimeRecords& Records;
    ConsoleOptions& Options;
    OperatorLogin& Operator;
    // Stop Task: the seats that broadcast the row (`kind` its PlanKind) end, and an
    // occurrence still waiting for a seat is not started.
    std::function<void(std::int32_t kind, std::int64_t logId)> StopPlan;
    // The schedule runner's clock: what "today" and "still to come" mean for a row.
    const platform::Clock& RunnerClock;
};

// The component names of the controls every sheet has.
struct PlanSheetNames {
    const char* Sheet;
    const char* EditorFrame;
    const char* NameLabel;
    const char* NameEdit;
    const char* TargetFrame;
    const char* GroupRadio;
    const char* GroupEdit;
    const char* GroupButton;
    const char* StationRadio;
    const char* StationEdit;
    const char* StationButton;
    const char* PromptLabel;
    const char* PromptEdit;
    const char* EndLabel;
    const char* EndEdit;
    const char* RemarkLabel;
    const char* RemarkEdit;
    const char* EnableLabel;  // nullptr: the sheet has no Enable box
    const char* EnableBox;
    const char* VolumeFrame;
    const char* DefaultVolumeRadio;
    const char* SettingVolumeRadio;
    const char* VolumeBar;
    const char* SourceFrame;
    const char* FileRadio;
    const char* Music1Edit;
    const char* Music2Label;
    const char* Music2Edit;
    const char* Music3Label;
    const char* Music3Edit;
    const char* DelayLabel;
    const char* DelaySpin;
    const char* DelayUnit;
    const char* RepeatLabel;
    const char* RepeatSpin;
    const char* RepeatUnit;
    const char* MicrophoneRadio;
    const char* MicrophoneCombo;
    const char* PlayTimeLabel;
    const char* PlayTimeSpin;
    const char* PlayTimeUnit;
    const char* NewButton;
    const char* ModifyButton;
    const char* SaveButton;
    const char* CancelButton;
    const char* DeleteButton;
    const char* RefreshButton;
    const char* StopButton;
    const char* GridFrame;
    const char* Grid;
    const char* RestartButton = nullptr;  // the immediate sheet's "Restart"
};

// What a grid column shows; the common editors take their values back by it.
enum class PlanField {
    Name, Time, TargetKind, Targets, Source, Prompt, Music1, Music2, Music3, End, Delay, Repeat,
    Microphone, PlayTime, DefaultVolume, Volume, Enable, Remark, Run, Extra, DayOfMonth
};
struct PlanColumn {
    BilingualText Header;
    int Width;
    PlanField Field;
    int RowIndex;  // position of the value in the table's "select *" row
    bool UpperNo = false;  // 'false' shows as "NO" rather than "No"
};

// A save's refusal: the message, and the editor it is about (it takes the focus).
struct PlanRefusal {
    QString Text;
    QWidget* Field = nullptr;
    bool Refused() const { return !Text.isEmpty(); }
};

// The columns of the fixed-date and today tables, whose rows share their order up to PlanMusic3.
std::vector<PlanColumn> SingleTimeColumns();

class TPlanSheet : public QWidget {
    Q_OBJECT

public:
    // What the target selector does for a "..." button: kind 0 groups, 1 stations.
    using TargetPicker = std::function<void(TPlanSheet& sheet, int kind)>;

    void SheetShow();                  // load
    void SelectCell(int row);          // row to editors (0: first data row)
    void NewClick();
    void ModifyClick();
    void SaveClick();
    void CancelClick();
    void DeleteClick();
    void RefreshClick() { SheetShow(); }
    void StopClick();  // "Stop Task": ends the seats' broadcast of the selected row
    void VolumeChange();

    // The selector's answer: the chosen ids and their names into the kind's name edit.
    void SetTargets(const QString& ids, const QString& names, int kind);
    const QString& TargetIds() const { return targetIds_; }
    int EditMode() const { return editMode_; }
    TargetPicker PickTargets;

protected:
    TPlanSheet(const PlanSheetNames& names, PlanTable table, const PlanSheetParts& parts, MessageBoxes& boxes,
               QWidget* parent);
    // Builds the controls; the sheet's own editors go into `timeRow` of the editor grid.
    void Build();

    virtual std::vector<PlanColumn> Columns() const = 0;
    virtual void BuildTimeEditors(QGridLayout& grid, int row) = 0;
    virtual void ClearTimeEditors() = 0;
    virtual void NewTimeEditors() = 0;
    // Cells of the Time and Extra columns into the sheet's own editors.
    virtual void TimeCellsToEditors(const QStringList& cells) = 0;
    virtual QString RenderExtraCell(const SqlRow& row, const PlanColumn& column) const;
    // A validation refusal after the common target check, or none.
    virtual PlanRefusal CheckPeriod() const { return {}; }
    // A validation refusal after the source checks, or none.
    virtual PlanRefusal CheckTimes() const = 0;
    // The checks the save runs (none for a sheet that is never compared).
    virtual std::vector<ConflictQuery> ConflictQueries(const QString& ids, int targetType, std::int64_t logId) const = 0;
    virtual std::vector<PlanColumnValue> TimeValues() const = 0;
    // The editor a row's period (or date, or time) starts with: it takes the focus when the
    // operator chooses not to save a row that would never fall due.
    virtual QWidget* PeriodEditor() const { return nullptr; }
    // The "Restart" button's click.
    virtual void RestartClick() {}
    // The column whose empty cell makes a grid row unselectable (and Modify, Delete and
    // Stop Task do nothing).
    virtual PlanField KeyField() const { return PlanField::Time; }
    // The system-log line of a modification; nothing: the sheet writes none.
    virtual std::optional<BilingualText> ModifyLog() const = 0;

    std::int32_t Language() const;
    // The LogID of the selected data row, -1 without one.
    std::int64_t SelectedLogId() const;
    // "Yes" for 'true', otherwise "No" (or "NO").
    static QString YesNo(const std::string& value, std::int32_t language, bool upperNo = false);
    static bool IsYes(const QString& cell);
    // The refusal of a date or time that is not complete and zero-padded: the first of
    // `dates`, then of `times`, that is not; none when all are.
    PlanRefusal IncompleteDateTime(std::initializer_list<QLineEdit*> dates, std::initializer_list<QLineEdit*> times) const;
    // The date and time editors: masked, their texts "yyyy/mm/dd" and "hh:nn:ss".
    QLineEdit* NewDateEdit(const char* name);
    QLineEdit* NewTimeEdit(const char* name);
    const PlanSheetParts parts_;
    MessageBoxes& boxes_;
    const PlanSheetNames& names_;
    const PlanTable table_;
    QGroupBox* editorFrame_ = nullptr;
    QTableWidget* grid_ = nullptr;

private:
    void SetBrowseButtons(bool browsing);
    void GroupRadioClick();
    void StationRadioClick();
    void SourceRadioClick();
    void VolumeRadioClick();
    void PickFile(QLineEdit* edit);
    void FillMicrophones();
    QString Cell(int row, PlanField field) const;
    void RowToEditors(int row);
    int SelectedDataRow() const;
    // Asks before a row that would never fall due is saved; true to save it.
    bool AcceptNeverDue(const std::vector<PlanColumnValue>& values);

    int editMode_ = 0;
    std::int64_t editLogId_ = -1;
    QString targetIds_;
    QStringList logIdList_;
    QStringList targetIdList_;
    std::vector<PlanColumn> columns_;

    QLineEdit* nameEdit_ = nullptr;
    QRadioButton* groupRadio_ = nullptr;
    QLineEdit* groupEdit_ = nullptr;
    QPushButton* groupButton_ = nullptr;
    QRadioButton* stationRadio_ = nullptr;
    QLineEdit* stationEdit_ = nullptr;
    QPushButton* stationButton_ = nullptr;
    QLineEdit* promptEdit_ = nullptr;
    QLineEdit* endEdit_ = nullptr;
    QLineEdit* remarkEdit_ = nullptr;
    QCheckBox* enableBox_ = nullptr;
    QRadioButton* defaultVolumeRadio_ = nullptr;
    QRadioButton* settingVolumeRadio_ = nullptr;
    QSlider* volumeBar_ = nullptr;
    QRadioButton* fileRadio_ = nullptr;
    std::array<QLineEdit*, 3> musicEdits_{};
    QSpinBox* delaySpin_ = nullptr;
    QSpinBox* repeatSpin_ = nullptr;
    QRadioButton* microphoneRadio_ = nullptr;
    QComboBox* microphoneCombo_ = nullptr;
    QSpinBox* playTimeSpin_ = nullptr;
    QPushButton* newButton_ = nullptr;
    QPushButton* modifyButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
};

}  // namespace orvanta
