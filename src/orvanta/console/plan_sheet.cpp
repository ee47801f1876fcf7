/*
 * Runs the common life of a schedule sheet: it builds the widgets, loads the table into the grid,
 * copies the selected row into the editors, and checks and stores what the operator enters. The
 * derived sheet fills in the date and time parts through virtual methods. The state is editMode_:
 * 0 while browsing, 1 for a new row, 2 while changing the record in editLogId_. SheetShow does
 * nothing unless the mode is 0, so whoever ends an edit must reset the mode before reloading. The
 * record ids and target ids sit beside the grid in logIdList_ and targetIdList_, indexed by grid
 * row.
 */
#include "orvanta/console/plan_sheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "orvanta/console/message_boxes.h"
#include "orvanta/console/widget_helpers.h"
#include "orvanta/control/config_texts.h"
#include "orvanta/control/console_texts.h"
#include "orvanta/control/console_options.h"
#include "orvanta/control/operator_login.h"
#include "orvanta/control/run_time_records.h"
#include "orvanta/schedules/schedule_summary.h"
#include "platform/datetime.h"

namespace orvanta {
namespace {

// These words do double duty: SheetShow writes them into the cells, and RowToEditors recognises
// kGroup and kFile in the cell text to set the radios again.
constexpr BilingualText kStation{"Station", "帳號"};
constexpr BilingualText kGroup{"Group", "群組"};
constexpr BilingualText kMicrophone{"Microphone", "麥克風"};
constexpr BilingualText kFile{"File", "音檔"};
// Replaces the ordinary no in columns marked UpperNo. Reading back is unaffected, because IsYes
// compares with the yes word alone.
constexpr BilingualText kUpperNo{"NO", "不啟用"};
constexpr BilingualText kNoTarget{"Please choose a Broadcast. Object.", "不能沒有廣播對象"};
constexpr BilingualText kNoFile{"Please enter a Identity Contents.", "不能沒有播放音"};
constexpr BilingualText kNoMicrophone{"Please pick up a Microphone source.", "不能沒有選擇音效裝置音源"};
// An incomplete date or time never equals the runner's clock text: the row would never run.
constexpr BilingualText kIncompleteDateTime{"Please enter a complete date (yyyy/mm/dd) and time (hh:nn:ss).",
                                            "請輸入完整的日期(yyyy/mm/dd)與時間(hh:nn:ss)"};
// A row whose times never come round in its period is most likely a slip (a new row
// proposes a one-day period, today): the operator is asked before it is stored.
constexpr BilingualText kNeverDue{
    "This schedule will never run: its period holds no day and time still to come. Save it anyway?",
    "此排程的有效期間內已沒有尚未到來的執行日期與時間，永遠不會執行。仍要儲存嗎?"};

// A file edit that opens the picker on a double click.
class FileEdit final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    // Build sets this to open the sound picker; while it is empty the edit behaves as a plain
    // QLineEdit.
    std::function<void()> DoubleClicked;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (DoubleClicked && isEnabled()) {
            DoubleClicked();
            return;
        }
        QLineEdit::mouseDoubleClickEvent(event);
    }
};

// The range has to be set before values are loaded, since a spin box clamps what setValue gives
// it. Qt's default upper limit of 99 would turn a stored delay of 300 into 99.
QSpinBox* NewSpin(const char* name, QWidget* parent, int low, int high) {
    auto* spin = Named<QSpinBox>(name, parent);
    spin->setRange(low, high);
    return spin;
}

}  // namespace

// Creates no widgets. Build does that later, because it calls virtual methods, and a call made
// while the base is being constructed would not reach the derived sheet's overrides.
TPlanSheet::TPlanSheet(const PlanSheetNames& names, PlanTable table, const PlanSheetParts& parts, MessageBoxes& boxes,
                       QWidget* parent)
    : QWidget(parent), parts_(parts), boxes_(boxes), names_(names), table_(table) {
    setObjectName(names.Sheet);
}

std::int32_t TPlanSheet::Language() const { return parts_.Records.Language(); }

// Exactly "true" counts as yes, the spelling SaveClick stores; "True", "1" and an empty value all
// show as no.
QString TPlanSheet::YesNo(const std::string& value, std::int32_t language, bool upperNo) {
    if (value == "true") return PickQ(texts::kYes, language);
    return PickQ(upperNo ? kUpperNo : texts::kNo, language);
}

// The way back from YesNo, working on the shown cell text instead of the stored value. An empty
// cell counts as no.
bool TPlanSheet::IsYes(const QString& cell) { return IsWord(cell, texts::kYes); }

// Goes through the dates first and then the times, in the order given, and stops at the first
// incomplete one so that its edit can take the focus. An empty refusal means that all were
// complete.
PlanRefusal TPlanSheet::IncompleteDateTime(std::initializer_list<QLineEdit*> dates,
                                           std::initializer_list<QLineEdit*> times) const {
    for (QLineEdit* date : dates) {
        if (!IsCompleteDate(date->text().toStdString())) return {PickQ(kIncompleteDateTime, Language()), date};
    }
    for (QLineEdit* time : times) {
        if (!IsCompleteTime(time->text().toStdString())) return {PickQ(kIncompleteDateTime, Language()), time};
    }
    return {};
}

// The edit becomes a child of editorFrame_, so this may be called from BuildTimeEditors, which
// Build runs after creating the frame, but not earlier.
QLineEdit* TPlanSheet::NewDateEdit(const char* name) {
    auto* edit = Named<QLineEdit>(name, editorFrame_);
    // The mask keeps the slashes in place and admits digits, but does not force the field to be
    // filled. An untouched edit reads "//", so isEmpty would not notice it; IncompleteDateTime
    // tests for completeness instead.
    edit->setInputMask("9999/99/99");
    return edit;
}

QLineEdit* TPlanSheet::NewTimeEdit(const char* name) {
    auto* edit = Named<QLineEdit>(name, editorFrame_);
    edit->setInputMask("99:99:99");
    return edit;
}

// Must run once, before the other methods touch a widget. The signals are connected last, so
// setting ranges and starting states here does not trigger the handlers.
void TPlanSheet::Build() {
    // The order of this list is the order of the grid columns. SheetShow fills the grid by it and
    // Cell searches it, so it must stay unchanged while the grid holds rows.
    columns_ = Columns();
    editorFrame_ = Named<QGroupBox>(names_.EditorFrame, this);
    auto* editor = new QGridLayout(editorFrame_);
    const auto label = [this](const char* name) { return Named<QLabel>(name, editorFrame_); };
    const auto fileEdit = [this](const char* name) {
        auto* edit = Named<FileEdit>(name, editorFrame_);
        // The handler is stored in the very edit it captures, so the captured pointer cannot
        // outlive its widget.
        edit->DoubleClicked = [this, edit] { PickFile(edit); };
        return edit;
    };

    nameEdit_ = Named<QLineEdit>(names_.NameEdit, editorFrame_);
    editor->addWidget(label(names_.NameLabel), 0, 0);
    editor->addWidget(nameEdit_, 0, 1);
    // The derived sheet gets grid row 1 for its date and time editors; the target box follows at
    // row 2.
    BuildTimeEditors(*editor, 1);

    auto* targets = Named<QGroupBox>(names_.TargetFrame, editorFrame_);
    auto* targetGrid = new QGridLayout(targets);
    // A radio, its names edit and its "..." button; the two radios form one choice by hand.
    const auto targetRow = [targets, targetGrid](int row, const char* radioName, const char* editName,
                                                 const char* buttonName, QRadioButton*& radio, QLineEdit*& edit,
                                                 QPushButton*& button) {
        radio = Named<QRadioButton>(radioName, targets);
        // Qt refuses to uncheck the checked radio of an auto-exclusive set, but SheetShow has to
        // leave both unchecked when there is no row to show. Switching exclusivity off makes that
        // possible and leaves the pairing to the two click handlers.
        radio->setAutoExclusive(false);
        edit = Named<QLineEdit>(editName, targets);
        // Names come from the selector together with their ids. Typed names would have no matching
        // ids in targetIds_, which is what gets stored.
        edit->setReadOnly(true);
        button = Named<QPushButton>(buttonName, targets);
        button->setText("...");
        targetGrid->addWidget(radio, row, 0);
        targetGrid->addWidget(edit, row, 1);
        targetGrid->addWidget(button, row, 2);
    };
    targetRow(0, names_.GroupRadio, names_.GroupEdit, names_.GroupButton, groupRadio_, groupEdit_, groupButton_);
    targetRow(1, names_.StationRadio, names_.StationEdit, names_.StationButton, stationRadio_, stationEdit_,
              stationButton_);
    editor->addWidget(targets, 2, 0, 1, 2);

    promptEdit_ = fileEdit(names_.PromptEdit);
    endEdit_ = fileEdit(names_.EndEdit);
    remarkEdit_ = Named<QLineEdit>(names_.RemarkEdit, editorFrame_);
    editor->addWidget(label(names_.PromptLabel), 3, 0);
    editor->addWidget(promptEdit_, 3, 1);
    editor->addWidget(label(names_.EndLabel), 4, 0);
    editor->addWidget(endEdit_, 4, 1);
    editor->addWidget(label(names_.RemarkLabel), 5, 0);
    editor->addWidget(remarkEdit_, 5, 1);
    // A sheet without a name for this box has no enable state. The pointer then stays null, every
    // later use tests it, and SaveClick leaves UseState out of the values.
    if (names_.EnableBox != nullptr) {
        enableBox_ = Named<QCheckBox>(names_.EnableBox, editorFrame_);
        editor->addWidget(label(names_.EnableLabel), 6, 0);
        editor->addWidget(enableBox_, 6, 1);
    }

    auto* volume = Named<QGroupBox>(names_.VolumeFrame, editorFrame_);
    auto* volumeLayout = new QVBoxLayout(volume);
    defaultVolumeRadio_ = Named<QRadioButton>(names_.DefaultVolumeRadio, volume);
    settingVolumeRadio_ = Named<QRadioButton>(names_.SettingVolumeRadio, volume);
    volumeBar_ = NewVolumeBar(names_.VolumeBar, volume, 64, 0);
    volumeLayout->addWidget(defaultVolumeRadio_);
    volumeLayout->addWidget(settingVolumeRadio_);
    volumeLayout->addWidget(volumeBar_);
    editor->addWidget(volume, 0, 2, 3, 1);

    auto* source = Named<QGroupBox>(names_.SourceFrame, editorFrame_);
    auto* sourceGrid = new QGridLayout(source);
    fileRadio_ = Named<QRadioButton>(names_.FileRadio, source);
    // The fileEdit helper parents the edits to editorFrame_; adding them to sourceGrid below moves
    // them into the source box.
    musicEdits_[0] = fileEdit(names_.Music1Edit);
    musicEdits_[1] = fileEdit(names_.Music2Edit);
    musicEdits_[2] = fileEdit(names_.Music3Edit);
    sourceGrid->addWidget(fileRadio_, 0, 0);
    sourceGrid->addWidget(musicEdits_[0], 0, 1, 1, 3);
    sourceGrid->addWidget(Named<QLabel>(names_.Music2Label, source), 1, 0);
    sourceGrid->addWidget(musicEdits_[1], 1, 1, 1, 3);
    sourceGrid->addWidget(Named<QLabel>(names_.Music3Label, source), 2, 0);
    sourceGrid->addWidget(musicEdits_[2], 2, 1, 1, 3);
    delaySpin_ = NewSpin(names_.DelaySpin, source, 0, 999);
    repeatSpin_ = NewSpin(names_.RepeatSpin, source, 0, 999);
    sourceGrid->addWidget(Named<QLabel>(names_.DelayLabel, source), 3, 0);
    sourceGrid->addWidget(delaySpin_, 3, 1);
    sourceGrid->addWidget(Named<QLabel>(names_.DelayUnit, source), 3, 2);
    sourceGrid->addWidget(Named<QLabel>(names_.RepeatLabel, source), 4, 0);
    sourceGrid->addWidget(repeatSpin_, 4, 1);
    sourceGrid->addWidget(Named<QLabel>(names_.RepeatUnit, source), 4, 2);
    microphoneRadio_ = Named<QRadioButton>(names_.MicrophoneRadio, source);
    microphoneCombo_ = Named<QComboBox>(names_.MicrophoneCombo, source);
    // Being editable lets the box show a stored device name that is not in the list, such as one
    // whose device is not connected now.
    microphoneCombo_->setEditable(true);
    // Play time is in seconds, from 1 up to 43200, which is 12 hours.
    playTimeSpin_ = NewSpin(names_.PlayTimeSpin, source, 1, 43200);
    sourceGrid->addWidget(microphoneRadio_, 5, 0);
    sourceGrid->addWidget(microphoneCombo_, 5, 1, 1, 3);
    sourceGrid->addWidget(Named<QLabel>(names_.PlayTimeLabel, source), 6, 0);
    sourceGrid->addWidget(playTimeSpin_, 6, 1);
    sourceGrid->addWidget(Named<QLabel>(names_.PlayTimeUnit, source), 6, 2);
    // The right-hand column holds the volume box in rows 0 to 2 and this box in rows 3 to 7,
    // beside the fields on the left.
    editor->addWidget(source, 3, 2, 5, 1);

    newButton_ = Named<QPushButton>(names_.NewButton, this);
    modifyButton_ = Named<QPushButton>(names_.ModifyButton, this);
    saveButton_ = Named<QPushButton>(names_.SaveButton, this);
    cancelButton_ = Named<QPushButton>(names_.CancelButton, this);
    deleteButton_ = Named<QPushButton>(names_.DeleteButton, this);
    refreshButton_ = Named<QPushButton>(names_.RefreshButton, this);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {newButton_, modifyButton_, saveButton_, cancelButton_, deleteButton_, refreshButton_}) {
        buttons->addWidget(button);
    }
    if (names_.RestartButton != nullptr) {
        auto* restart = Named<QPushButton>(names_.RestartButton, this);
        buttons->addWidget(restart);
        connect(restart, &QPushButton::clicked, this, &TPlanSheet::RestartClick);
    }
    // The button is kept in a local variable, so SetBrowseButtons never disables it. Stopping
    // stays possible during an edit and acts on the row current in the grid, not on the record
    // being edited.
    if (names_.StopButton != nullptr) {
        auto* stop = Named<QPushButton>(names_.StopButton, this);
        buttons->addWidget(stop);
        connect(stop, &QPushButton::clicked, this, &TPlanSheet::StopClick);
    }
    buttons->addStretch();

    auto* gridFrame = Named<QGroupBox>(names_.GridFrame, this);
    grid_ = NewGrid(names_.Grid, gridFrame, QAbstractItemView::SingleSelection);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(editorFrame_);
    layout->addLayout(buttons);
    layout->addWidget(gridFrame, 1);

    // The sheet starts in the browsing state, the same one SetBrowseButtons(true) gives.
    saveButton_->setEnabled(false);
    cancelButton_->setEnabled(false);
    editorFrame_->setEnabled(false);

    connect(newButton_, &QPushButton::clicked, this, &TPlanSheet::NewClick);
    connect(modifyButton_, &QPushButton::clicked, this, &TPlanSheet::ModifyClick);
    connect(saveButton_, &QPushButton::clicked, this, &TPlanSheet::SaveClick);
    connect(cancelButton_, &QPushButton::clicked, this, &TPlanSheet::CancelClick);
    connect(deleteButton_, &QPushButton::clicked, this, &TPlanSheet::DeleteClick);
    connect(refreshButton_, &QPushButton::clicked, this, &TPlanSheet::RefreshClick);
    connect(volumeBar_, &QSlider::valueChanged, this, &TPlanSheet::VolumeChange);
    // These two listen to clicked, which setChecked does not emit. Their handlers set the radios
    // themselves, and code that selects a target kind calls the handlers directly.
    connect(groupRadio_, &QRadioButton::clicked, this, &TPlanSheet::GroupRadioClick);
    connect(stationRadio_, &QRadioButton::clicked, this, &TPlanSheet::StationRadioClick);
    // Here toggled is used, so setChecked from code also updates the enabling. One connection
    // serves both source radios: they are auto-exclusive, and checking the microphone unchecks
    // this one.
    connect(fileRadio_, &QRadioButton::toggled, this, &TPlanSheet::SourceRadioClick);
    connect(defaultVolumeRadio_, &QRadioButton::toggled, this, &TPlanSheet::VolumeRadioClick);
    connect(groupButton_, &QPushButton::clicked, this, [this] {
        // Kind 0 stands for groups and 1 for stations, the same numbers SetTargets and the stored
        // TargetType use.
        if (PickTargets) PickTargets(*this, 0);
    });
    connect(stationButton_, &QPushButton::clicked, this, [this] {
        if (PickTargets) PickTargets(*this, 1);
    });
    // The signal carries the new and the old cell; the lambda takes just the first argument, the
    // new row.
    connect(grid_, &QTableWidget::currentCellChanged, this, [this](int row) { SelectCell(row); });
}

// Switches the widgets but not editMode_, so callers must change both together. The grid stays
// enabled while editing, which is why SelectCell has to check the mode.
void TPlanSheet::SetBrowseButtons(bool browsing) {
    for (QPushButton* button : {newButton_, modifyButton_, deleteButton_, refreshButton_}) button->setEnabled(browsing);
    saveButton_->setEnabled(!browsing);
    cancelButton_->setEnabled(!browsing);
    editorFrame_->setEnabled(!browsing);
}

// Selecting a target radio from code follows its enabling; the two radios are one choice.
void TPlanSheet::GroupRadioClick() {
    // Clicking a radio that is already checked unchecks it first, since the pair is not
    // auto-exclusive. Checking it again here keeps one kind chosen.
    groupRadio_->setChecked(true);
    stationRadio_->setChecked(false);
    groupEdit_->setEnabled(true);
    groupButton_->setEnabled(true);
    stationEdit_->setEnabled(false);
    stationButton_->setEnabled(false);
}

void TPlanSheet::StationRadioClick() {
    stationRadio_->setChecked(true);
    groupRadio_->setChecked(false);
    stationEdit_->setEnabled(true);
    stationButton_->setEnabled(true);
    groupEdit_->setEnabled(false);
    groupButton_->setEnabled(false);
}

// Enables the fields of the chosen source and disables those of the other. Disabled fields keep
// their contents, and SaveClick stores them too.
void TPlanSheet::SourceRadioClick() {
    const bool files = fileRadio_->isChecked();
    // The braced list needs a single element type, so the edits and the spin boxes are cast to
    // their common base.
    for (QWidget* widget : {static_cast<QWidget*>(musicEdits_[0]), static_cast<QWidget*>(musicEdits_[1]),
                            static_cast<QWidget*>(musicEdits_[2]), static_cast<QWidget*>(delaySpin_),
                            static_cast<QWidget*>(repeatSpin_)}) {
        widget->setEnabled(files);
    }
    microphoneCombo_->setEnabled(!files);
    playTimeSpin_->setEnabled(!files);
}

// With the default volume chosen the bar is disabled but keeps its value, which is stored along
// with the DefaultVolume flag.
void TPlanSheet::VolumeRadioClick() { volumeBar_->setEnabled(!defaultVolumeRadio_->isChecked()); }

// Also called directly after setValue elsewhere: valueChanged is not emitted when the value stays
// the same, yet the caption may still have to be written.
void TPlanSheet::VolumeChange() {
    SetVolumeCaption(settingVolumeRadio_, texts::kStationVolumeLabel, Language(), volumeBar_->value());
    volumeBar_->setToolTip(QString::number(volumeBar_->value()));
}

void TPlanSheet::PickFile(QLineEdit* edit) {
    const QString file = PickSoundFile(boxes_, this, parts_.Records);
    // An empty answer from the picker leaves the file chosen before in place.
    if (!file.isEmpty()) edit->setText(file);
}

// Refills the device list and leaves no device chosen. It also wipes the text of the box, so a
// caller that needs the current name must save it first, as ModifyClick does.
void TPlanSheet::FillMicrophones() {
    microphoneCombo_->clear();
    for (const std::string& device : parts_.Options.GetCaptureDeviceNames()) {
        microphoneCombo_->addItem(QString::fromStdString(device));
    }
    // Qt makes the first item added to an empty combo box current. Without this reset the first
    // device would look chosen and would pass the microphone check in SaveClick.
    microphoneCombo_->setCurrentIndex(-1);
    microphoneCombo_->setEditText({});
}

// Takes the selector's result. The ids are what gets stored; the names are for display and for the
// check that a target was chosen. The edit of the other kind is emptied so that it shows no stale
// names.
void TPlanSheet::SetTargets(const QString& ids, const QString& names, int kind) {
    targetIds_ = ids;
    groupEdit_->setText(kind == 0 ? names : QString());
    stationEdit_->setText(kind == 0 ? QString() : names);
}

// The plain rendering, used by a sheet that does not override it: the stored text unchanged.
QString TPlanSheet::RenderExtraCell(const SqlRow& row, const PlanColumn& column) const {
    return QString::fromStdString(ColumnText(row, column.RowIndex));
}

// Reloads the sheet from the database in steps: headers, blank editors, rows, then the first row
// into the editors. The previous selection is not restored.
void TPlanSheet::SheetShow() {
    // A reload during an edit would overwrite what the operator has typed, so it is refused.
    if (editMode_ != 0) return;
    const std::int32_t language = Language();
    // Read once for the whole reload, then used to turn the ids of every row into names.
    const TargetNames targetNames = ReadTargetNames(parts_.Records.Database);

    // Rebuilding the grid would otherwise emit currentCellChanged while cells and id lists are
    // still incomplete. The blocker lasts to the end of the method, so the first row has to be put
    // into the editors by an explicit call below.
    const QSignalBlocker quiet(grid_);
    grid_->clear();
    grid_->setColumnCount(static_cast<int>(columns_.size()));
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        SetGridHeader(grid_, static_cast<int>(i), PickQ(columns_[i].Header, language), columns_[i].Width);
    }
    editorFrame_->setEnabled(false);

    // If the table turns out to be empty, no row will overwrite the editors, so the old contents
    // must go here.
    for (QLineEdit* edit : {nameEdit_, groupEdit_, stationEdit_, promptEdit_, musicEdits_[0], musicEdits_[1],
                            musicEdits_[2], endEdit_, remarkEdit_}) {
        edit->clear();
    }
    microphoneCombo_->setEditText({});
    ClearTimeEditors();
    groupRadio_->setChecked(false);
    stationRadio_->setChecked(false);
    volumeBar_->setValue(34);
    VolumeChange();
    defaultVolumeRadio_->setChecked(true);
    if (enableBox_ != nullptr) enableBox_->setChecked(false);
    delaySpin_->setValue(0);
    repeatSpin_->setValue(0);
    playTimeSpin_->setValue(30);
    grid_->setRowCount(0);
    // Both lists are indexed by grid row and therefore have to be emptied and refilled together
    // with the rows.
    targetIdList_.clear();
    logIdList_.clear();

    const PlanRows rows = LoadPlanRows(parts_.Records.Database, table_);
    grid_->setRowCount(static_cast<int>(rows.Rows.size()));
    int r = 0;
    for (const SqlRow& row : rows.Rows) {
        // Index 0 of a loaded row is its record id. It gets no grid column and is kept in this
        // list instead.
        logIdList_ << QString::fromStdString(ColumnText(row, 0));
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            const PlanColumn& column = columns_[c];
            const std::string value = ColumnText(row, column.RowIndex);
            QString cell;
            switch (column.Field) {
                case PlanField::TargetKind: cell = PickQ(value == "1" ? kStation : kGroup, language); break;
                case PlanField::Source: cell = PickQ(value == "1" ? kMicrophone : kFile, language); break;
                case PlanField::DefaultVolume:
                case PlanField::Enable: cell = YesNo(value, language, column.UpperNo); break;
                case PlanField::Extra: cell = RenderExtraCell(row, column); break;
                default: cell = QString::fromStdString(value); break;
            }
            if (column.Field == PlanField::Targets) {
                // The target type is expected directly before the target ids in the loaded row. In
                // SingleTimeColumns the ids are at index 4 and the type at 3; a new column layout
                // has to keep them adjacent.
                const std::int32_t type = ColumnText(row, column.RowIndex - 1) == "1" ? 1 : 0;
                cell = QString::fromStdString(RenderTargetNames(value, type, targetNames));
                // The ids are lost from the cell once it shows names, so they are kept here for
                // ModifyClick. One entry is added per Targets column, so the list matches the grid
                // rows as long as a sheet has exactly one such column.
                targetIdList_ << QString::fromStdString(value);
            }
            // The table takes ownership of the item and deletes it when the cells are cleared.
            grid_->setItem(r, static_cast<int>(c), new QTableWidgetItem(cell));
        }
        ++r;
    }
    FitColumns(grid_);
    grid_->setEnabled(!rows.Rows.empty());
    if (!rows.Rows.empty()) {
        grid_->setCurrentCell(0, 0);
        RowToEditors(0);
    }
    if (!rows.Message.empty()) boxes_.Show(this, MessageKind::Information, QString::fromStdString(rows.Message));
}

// Looks a cell up by meaning, so callers do not depend on the column order of a sheet. If several
// columns carry the same field, the first one counts. A missing column or item gives an empty
// string.
QString TPlanSheet::Cell(int row, PlanField field) const {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        if (columns_[c].Field != field) continue;
        const QTableWidgetItem* item = grid_->item(row, static_cast<int>(c));
        return item != nullptr ? item->text() : QString();
    }
    return {};
}

void TPlanSheet::SelectCell(int row) {
    // Qt reports row -1 when no cell is current, and a row with an empty key cell holds no record;
    // neither may reach the editors.
    if (row < 0 || row >= grid_->rowCount() || Cell(row, KeyField()).isEmpty()) return;
    // During an edit the selection may move in the grid, but the editors keep what is being
    // entered.
    if (editMode_ == 0) RowToEditors(row);
}

// Fills the editors from the text of the grid cells, without reading the database again. Whatever
// SheetShow writes into a cell must therefore be convertible back here. The time cells go to the
// derived sheet as a full list in column order.
void TPlanSheet::RowToEditors(int row) {
    QStringList cells;
    for (int c = 0; c < grid_->columnCount(); ++c) {
        const QTableWidgetItem* item = grid_->item(row, c);
        cells << (item != nullptr ? item->text() : QString());
    }
    nameEdit_->setText(Cell(row, PlanField::Name));
    TimeCellsToEditors(cells);
    // Anything other than the group word, even an empty cell, selects the station side.
    if (IsWord(Cell(row, PlanField::TargetKind), kGroup)) {
        GroupRadioClick();
        groupEdit_->setText(Cell(row, PlanField::Targets));
        stationEdit_->clear();
    } else {
        StationRadioClick();
        groupEdit_->clear();
        stationEdit_->setText(Cell(row, PlanField::Targets));
    }
    const bool files = IsWord(Cell(row, PlanField::Source), kFile);
    // Both calls are needed. For a microphone row, unchecking a checked file radio has no effect
    // in an auto-exclusive pair; it is checking the microphone radio that unchecks it and triggers
    // SourceRadioClick.
    fileRadio_->setChecked(files);
    microphoneRadio_->setChecked(!files);
    promptEdit_->setText(Cell(row, PlanField::Prompt));
    musicEdits_[0]->setText(Cell(row, PlanField::Music1));
    musicEdits_[1]->setText(Cell(row, PlanField::Music2));
    musicEdits_[2]->setText(Cell(row, PlanField::Music3));
    endEdit_->setText(Cell(row, PlanField::End));
    delaySpin_->setValue(Cell(row, PlanField::Delay).toInt());
    repeatSpin_->setValue(Cell(row, PlanField::Repeat).toInt());
    microphoneCombo_->setEditText(Cell(row, PlanField::Microphone));
    // Text that is no number becomes 0, which the spin box raises to its minimum: an empty play
    // time shows as 1.
    playTimeSpin_->setValue(Cell(row, PlanField::PlayTime).toInt());
    const bool defaultVolume = IsYes(Cell(row, PlanField::DefaultVolume));
    defaultVolumeRadio_->setChecked(defaultVolume);
    settingVolumeRadio_->setChecked(!defaultVolume);
    volumeBar_->setValue(Cell(row, PlanField::Volume).toInt());
    // Needed when the new row has the same volume as the last one, because setValue then emits
    // nothing.
    VolumeChange();
    remarkEdit_->setText(Cell(row, PlanField::Remark));
    if (enableBox_ != nullptr) enableBox_->setChecked(IsYes(Cell(row, PlanField::Enable)));
}

// Gives the current grid row if it holds a record, otherwise -1. Checking against logIdList_ as
// well as the grid lets callers index that list with the result.
int TPlanSheet::SelectedDataRow() const {
    const int row = grid_->currentRow();
    if (grid_->rowCount() < 1 || row < 0 || row >= logIdList_.size() || Cell(row, KeyField()).isEmpty()) {
        return -1;
    }
    return row;
}

// Returns -1 when no record is selected, which StopClick takes as nothing to do.
std::int64_t TPlanSheet::SelectedLogId() const {
    const int row = SelectedDataRow();
    return row < 0 ? -1 : logIdList_[row].toLongLong();
}

// Quiet: nothing is reported, and the sheet is not reloaded.
void TPlanSheet::StopClick() {
    const std::int64_t logId = SelectedLogId();
    if (logId >= 0) parts_.StopPlan(static_cast<std::int32_t>(table_), logId);
}

void TPlanSheet::NewClick() {
    editMode_ = 1;
    // Ids left from an earlier edit would otherwise be stored with the new row if no target were
    // picked.
    targetIds_.clear();
    // The editor frame has to be enabled before the name edit is given the focus, since a disabled
    // widget cannot take it.
    SetBrowseButtons(false);
    nameEdit_->clear();
    NewTimeEditors();
    GroupRadioClick();
    groupEdit_->clear();
    stationEdit_->clear();
    fileRadio_->setChecked(true);
    FillMicrophones();
    for (QLineEdit* edit : {promptEdit_, musicEdits_[0], musicEdits_[1], musicEdits_[2], endEdit_, remarkEdit_}) {
        edit->clear();
    }
    volumeBar_->setValue(35);
    VolumeChange();
    if (enableBox_ != nullptr) enableBox_->setChecked(true);
    defaultVolumeRadio_->setChecked(true);
    delaySpin_->setValue(0);
    repeatSpin_->setValue(0);
    playTimeSpin_->setValue(30);
    FocusField(nameEdit_);
}

// The editors already show the selected row, so only what the grid cells cannot supply is fetched:
// the record id, the target ids and the device list.
void TPlanSheet::ModifyClick() {
    const int row = SelectedDataRow();
    if (row < 0) return;
    editMode_ = 2;
    // The id is fixed when the edit begins. Moving the grid selection afterwards does not change
    // which record is saved.
    editLogId_ = logIdList_[row].toLongLong();
    // Unlike the index operator, value gives an empty string when the list has no such row.
    targetIds_ = targetIdList_.value(row);
    SetBrowseButtons(false);
    // FillMicrophones clears the text of the box, so the row's device name is kept aside and put
    // back.
    const QString microphone = microphoneCombo_->currentText();
    FillMicrophones();
    microphoneCombo_->setEditText(microphone);
    FocusField(nameEdit_);
}

void TPlanSheet::CancelClick() {
    // The mode must be reset before SheetShow, which would otherwise return at once and leave the
    // abandoned entries on screen.
    editMode_ = 0;
    SetBrowseButtons(true);
    SheetShow();
    FocusList(grid_, newButton_);
}

// Returns true if saving may go on, either because the schedule still has a due moment or because
// the operator wants it stored anyway. On a no the focus goes to the period editor and the sheet
// stays in its edit mode.
bool TPlanSheet::AcceptNeverDue(const std::vector<PlanColumnValue>& values) {
    // The clock gives nanoseconds, and integer division drops the fraction: 2500000000 becomes 2
    // seconds.
    const std::int64_t now = parts_.RunnerClock.WallNs() / 1000000000;
    if (HasDueMoment(table_, values, now)) return true;
    if (boxes_.YesNo(this, PickQ(kNeverDue, Language()))) return true;
    FocusField(PeriodEditor());
    return false;
}

// Checks the entries, gathers the column values, asks about a schedule that is never due, looks
// for conflicts and then writes the row. Up to the write, each early return leaves the mode and
// the entries untouched, so the operator can correct them and save again.
void TPlanSheet::SaveClick() {
    if (editMode_ == 0) return;
    const std::int32_t language = Language();
    PlanRefusal problem;
    if (groupEdit_->text().isEmpty() && stationEdit_->text().isEmpty()) {
        // The names come from the selector: its button of the chosen kind.
        problem = {PickQ(kNoTarget, language), stationRadio_->isChecked() ? stationButton_ : groupButton_};
    }
    // The checks run in a fixed order: target, period, sound source, times. Each is skipped once
    // one has refused, so the operator sees one message for the first problem.
    if (!problem.Refused()) problem = CheckPeriod();
    // One file in any of the three edits is enough, and the check applies only while files are the
    // chosen source.
    if (!problem.Refused() && fileRadio_->isChecked() && musicEdits_[0]->text().isEmpty() &&
        musicEdits_[1]->text().isEmpty() && musicEdits_[2]->text().isEmpty()) {
        problem = {PickQ(kNoFile, language), musicEdits_[0]};
    }
    if (!problem.Refused() && microphoneRadio_->isChecked() && microphoneCombo_->currentText().isEmpty()) {
        problem = {PickQ(kNoMicrophone, language), microphoneCombo_};
    }
    if (!problem.Refused()) problem = CheckTimes();
    if (problem.Refused()) {
        FocusField(problem.Field);
        boxes_.Show(this, MessageKind::Plain, problem.Text);
        return;
    }

    const int targetType = groupRadio_->isChecked() ? 0 : 1;
    // Kept in a local because editMode_ is already back to 0 when the message, the row selection
    // and the log entry are chosen below.
    const int mode = editMode_;
    std::vector<PlanColumnValue> values{{"PlanName", SqlText(nameEdit_->text().toStdString())}};
    for (PlanColumnValue& value : TimeValues()) values.push_back(std::move(value));
    const auto text = [](const QLineEdit* edit) { return SqlText(edit->text().toStdString()); };
    values.push_back({"TargetType", SqlInt(targetType)});
    values.push_back({"TargetID", SqlText(targetIds_.toStdString())});
    if (enableBox_ != nullptr) values.push_back({"UseState", SqlText(enableBox_->isChecked() ? "true" : "false")});
    values.push_back({"PromptMusic", text(promptEdit_)});
    values.push_back({"PlanMusic", text(musicEdits_[0])});
    values.push_back({"EndMusic", text(endEdit_)});
    values.push_back({"NoteText", text(remarkEdit_)});
    values.push_back({"Volume", SqlInt(volumeBar_->value())});
    values.push_back({"DefaultVolume", SqlText(defaultVolumeRadio_->isChecked() ? "true" : "false")});
    values.push_back({"DelayPlayTime", SqlInt(delaySpin_->value())});
    values.push_back({"RepeatTime", SqlInt(repeatSpin_->value())});
    // SheetShow reads this number back: 1 is a microphone and other values are files. The fields
    // of both sources are stored whichever is chosen.
    values.push_back({"PlaySource", SqlInt(fileRadio_->isChecked() ? 0 : 1)});
    values.push_back({"MicrophoneSource", SqlText(microphoneCombo_->currentText().toStdString())});
    values.push_back({"PlayMicrophoneTime", SqlInt(playTimeSpin_->value())});
    values.push_back({"PlanMusic2", text(musicEdits_[1])});
    values.push_back({"PlanMusic3", text(musicEdits_[2])});

    if (!AcceptNeverDue(values)) return;

    // One slot per schedule table, indexed by the numeric value of PlanTable, which must therefore
    // stay below 4. Tables that are not compared keep an empty result.
    std::array<std::string, 4> results;
    const TargetNames targetNames = ReadTargetNames(parts_.Records.Database);
    const std::string now = platform::NowText(platform::kDateTimePattern);
    // A new row has no id yet, so -1 is passed; a modified row passes its own.
    const std::vector<ConflictQuery> queries = ConflictQueries(targetIds_, targetType, mode == 2 ? editLogId_ : -1);
    for (const ConflictQuery& query : queries) {
        // A conflict does not stop the save. The results are just added to the closing message,
        // and they describe the tables as they stood before this write.
        results[static_cast<std::size_t>(query.Table)] = CheckConflict(parts_.Records.Database, query, targetNames, now);
    }
    // A sheet that is never compared shows its result alone.
    const std::string tips = queries.empty() ? std::string() : " " + ConflictTips(results, language);

    // The missing id marks a new row; with an id the existing record is the one written.
    const PlanWrite write = SavePlanRow(parts_.Records.Database, table_,
                                        mode == 2 ? std::optional<std::int64_t>(editLogId_) : std::nullopt, values);
    // A write that failed leaves the sheet editing what was entered, to be saved again;
    // only a stored change is reloaded and logged.
    std::string message = write.Message;
    if (write.Done) {
        editMode_ = 0;
        SetBrowseButtons(true);
        SheetShow();
        message = PickText(mode == 1 ? texts::kSuccessfullyCreated : texts::kSuccessfullyModified, language);
        // SheetShow has just made row 0 current. The new record is taken to be the last one
        // loaded, so this depends on the row order LoadPlanRows returns.
        if (mode == 1 && grid_->rowCount() > 0) {
            grid_->setCurrentCell(grid_->rowCount() - 1, 0);
            SelectCell(grid_->rowCount() - 1);
        }
        // Modifications are logged here and new rows are not. A sheet whose ModifyLog is empty
        // writes nothing.
        if (mode == 2 && ModifyLog()) parts_.Operator.WriteSystemLog(PickText(*ModifyLog(), language));
        FocusList(grid_, newButton_);
    }
    // Any conflict text follows the result, and this also holds when the write failed and its own
    // message is shown.
    boxes_.Show(this, MessageKind::Information, QString::fromStdString(message + tips));
}

// The button is disabled during an edit, so the mode is 0 here and the reload after a delete goes
// through. If the delete fails, the grid stays as it was and the message tells why.
void TPlanSheet::DeleteClick() {
    const int row = SelectedDataRow();
    if (row < 0) return;
    const PlanWrite write = DeletePlanRow(parts_.Records.Database, table_, logIdList_[row].toLongLong());
    std::string message = write.Message;
    if (write.Done) {
        message = PickText(texts::kSuccessfullyDeleted, Language());
        SheetShow();
    }
    boxes_.Show(this, MessageKind::Information, QString::fromStdString(message));
}

// Each entry gives the two header texts, the width, the field and the index in the loaded row.
// Grid order and row order are independent: the source is the fifth column but is read from index
// 15. An index must match the column order of the rows LoadPlanRows returns, where index 0 is the
// record id. Moving an entry changes just the display, while changing its number changes which
// value is shown.
std::vector<PlanColumn> SingleTimeColumns() {
    return {{{"S.B. Name", "排程名稱"}, 120, PlanField::Name, 1},
            {{"Enable Time", "預定時間"}, 120, PlanField::Time, 2},
            {{"Broadcast. Type", "廣播類型"}, 120, PlanField::TargetKind, 3},
            {{"Broadcast. Object", "廣播對象"}, 120, PlanField::Targets, 4},
            {{"Broadcast. Source", "播放來源"}, 120, PlanField::Source, 15},
            {{"Presage Tone", "排程前奏音"}, 250, PlanField::Prompt, 7},
            {{"Identity Contents1", "播放音檔選擇1"}, 250, PlanField::Music1, 8},
            {{"Identity Contents2", "音檔選擇2"}, 250, PlanField::Music2, 18},
            {{"Identity Contents3", "音檔選擇3"}, 250, PlanField::Music3, 19},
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

}  // namespace orvanta
