/*
 * Runs the console pages that edit the peer hosts and the ATA accounts kept in the database.
 * TCallerSheet builds the grid, editor and buttons from a set of widget names and reaches storage
 * through the functions in ops_, so the derived pages supply mainly names, header texts and those
 * functions. editMode_ steers the page: 0 is browsing, where the selected row fills the editor, 1
 * is entering a new row and 2 is changing an existing one. SheetShow rereads the rows and returns
 * to browsing; Cancel and successful writes go through it. passwordList_ runs parallel to the grid
 * rows, because the grid itself shows only a mask for a password.
 */
#include "orvanta/console/caller_pages.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTableWidget>
#include <QVBoxLayout>

#include "orvanta/console/message_boxes.h"
#include "orvanta/console/widget_helpers.h"
#include "orvanta/control/config_texts.h"
#include "orvanta/control/console_texts.h"
#include "orvanta/control/run_time_records.h"
#include "orvanta/store/accounts.h"
#include "orvanta/store/credentials.h"

namespace orvanta {
namespace {

// Slider position while no row is behind the editor: at construction, in SheetShow before a row is
// selected, and for a new row.
constexpr std::int32_t kNewRowVolume = 35;

// The columns after the key (and password) and the name, with their widths.
constexpr BilingualText kCommonHeaders[] = {{"Enable", "啟用"},         {"Presage Tone", "排程前奏音"},
                                            {"Terminate Tone", "排程結束音"}, {"Default Vol.", "預設音量"},
                                            {"Setting Vol.", "指定音量"},   {"Remark", "備註"}};
// Parallel to kCommonHeaders: SheetShow reads both with one index. A further column needs an entry
// in each, a Column value, and changes to the loop's 6 and the column count of 8.
constexpr int kCommonWidths[] = {120, 250, 250, 80, 80, 150};
// The password and name columns share this width.
constexpr int kKeyWidth = 120;
constexpr BilingualText kPasswordHeader{"Password", "登入密碼"};

// Grid columns, counted after the key and its optional password column.
enum Column { kName = 1, kEnable, kPrompt, kEnd, kDefaultVolume, kVolume, kRemark };

}  // namespace

// A null PasswordEdit name means a page without passwords: columnOffset_ is then 0 instead of 1,
// the password widgets are not built, and later code tests passwordEdit_ for null before using it.
TCallerSheet::TCallerSheet(const CallerSheetNames& names, CallerSheetOps ops, RunTimeRecords& records,
                           MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent), records_(records), boxes_(boxes), names_(names), ops_(std::move(ops)),
      columnOffset_(names.PasswordEdit != nullptr ? 1 : 0) {
    setObjectName(names.Sheet);
    auto* list = Named<QGroupBox>(names.ListFrame, this);
    grid_ = NewGrid(names.Grid, list, QAbstractItemView::SingleSelection);

    editorFrame_ = Named<QGroupBox>(names.EditorFrame, this);
    keyEdit_ = Named<QLineEdit>(names.KeyEdit, editorFrame_);
    nameEdit_ = Named<QLineEdit>(names.NameEdit, editorFrame_);
    enableBox_ = Named<QCheckBox>(names.EnableBox, editorFrame_);
    remarkEdit_ = Named<QLineEdit>(names.RemarkEdit, editorFrame_);
    promptEdit_ = Named<QLineEdit>(names.PromptEdit, editorFrame_);
    endEdit_ = Named<QLineEdit>(names.EndEdit, editorFrame_);
    auto* editor = new QGridLayout(editorFrame_);
    // The next free row of the editor's layout; addRow advances it after placing the field.
    int line = 0;
    auto addRow = [&](const char* label, QWidget* field) {
        editor->addWidget(Named<QLabel>(label, editorFrame_), line, 0, Qt::AlignRight);
        editor->addWidget(field, line++, 1);
    };
    addRow(names.KeyLabel, keyEdit_);
    if (names.PasswordEdit != nullptr) {
        passwordEdit_ = Named<QLineEdit>(names.PasswordEdit, editorFrame_);
        showPasswordBox_ = NewShowPasswordBox(names.ShowPasswordBox, editorFrame_, passwordEdit_);
        // Placed before addRow moves line on, so the box lands in the same row as the password
        // field.
        editor->addWidget(showPasswordBox_, line, 2);
        addRow(names.PasswordLabel, passwordEdit_);
    }
    addRow(names.NameLabel, nameEdit_);
    addRow(names.EnableLabel, enableBox_);
    addRow(names.RemarkLabel, remarkEdit_);
    addRow(names.PromptLabel, promptEdit_);
    addRow(names.EndLabel, endEdit_);
    editor->setColumnStretch(1, 1);

    auto* volumes = Named<QGroupBox>(names.VolumeFrame, editorFrame_);
    defaultVolumeRadio_ = Named<QRadioButton>(names.DefaultVolumeRadio, volumes);
    settingVolumeRadio_ = Named<QRadioButton>(names.SettingVolumeRadio, volumes);
    trackBar_ = NewVolumeBar(names.TrackBar, volumes, 64, kNewRowVolume);
    auto* volumeLayout = new QVBoxLayout(volumes);
    volumeLayout->addWidget(defaultVolumeRadio_);
    volumeLayout->addWidget(settingVolumeRadio_);
    volumeLayout->addWidget(trackBar_);
    volumeLayout->addStretch();
    // By now line equals the number of rows filled, 6 without a password and 7 with one, so the
    // volume frame spans the full height of the editor.
    editor->addWidget(volumes, 0, 3, line, 1);
    editor->setColumnStretch(3, 1);

    add_ = Named<QPushButton>(names.Add, this);
    modify_ = Named<QPushButton>(names.Modify, this);
    save_ = Named<QPushButton>(names.Save, this);
    cancel_ = Named<QPushButton>(names.Cancel, this);
    delete_ = Named<QPushButton>(names.Delete, this);
    refresh_ = Named<QPushButton>(names.Refresh, this);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {add_, modify_, save_, cancel_, delete_, refresh_}) buttons->addWidget(button);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addWidget(editorFrame_);
    layout->addLayout(buttons);

    connect(add_, &QPushButton::clicked, this, &TCallerSheet::AddClick);
    connect(modify_, &QPushButton::clicked, this, &TCallerSheet::ModifyClick);
    connect(save_, &QPushButton::clicked, this, &TCallerSheet::SaveClick);
    connect(cancel_, &QPushButton::clicked, this, &TCallerSheet::CancelClick);
    connect(delete_, &QPushButton::clicked, this, &TCallerSheet::DeleteClick);
    connect(refresh_, &QPushButton::clicked, this, &TCallerSheet::SheetShow);
    connect(defaultVolumeRadio_, &QRadioButton::clicked, this, &TCallerSheet::DefaultVolumeClick);
    connect(settingVolumeRadio_, &QRadioButton::clicked, this, &TCallerSheet::SettingVolumeClick);
    connect(trackBar_, &QSlider::valueChanged, this, &TCallerSheet::TrackBarChange);
    // Only the first argument of the signal, the new current row, is used. Qt also emits it when
    // the current cell moves within a row, which simply loads the same row again.
    connect(grid_, &QTableWidget::currentCellChanged, this, [this](int row) { SelectCell(row); });
    // QLineEdit has no double-click signal, so an event filter catches the double click that opens
    // the sound file picker.
    promptEdit_->installEventFilter(this);
    endEdit_->installEventFilter(this);
    // Also writes the caption of the volume radio button, which the slider alone would not do
    // until it moves.
    SetTrackBar(kNewRowVolume);
    // Starts in the browsing state; the first SheetShow sets the complete state and loads the
    // rows.
    save_->setEnabled(false);
    cancel_->setEnabled(false);
    editorFrame_->setEnabled(false);
}

// Lets a double click on either tone field pick a sound file. Returning true consumes the click,
// so the line edit does not also select the word under the mouse; other events go on to QWidget.
bool TCallerSheet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick && (watched == promptEdit_ || watched == endEdit_)) {
        const QString file = PickSoundFile(boxes_, this, records_);
        // An empty result keeps the name already in the field. The cast holds because the test
        // above admits only the two line edits.
        if (!file.isEmpty()) static_cast<QLineEdit*>(watched)->setText(file);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Switches between browsing and editing: Save, Cancel and the editor are enabled exactly when the
// other four buttons are not. The grid is left alone, so its selection may still move during an
// edit; SelectCell and editKey_ allow for that.
void TCallerSheet::SetButtons(bool browsing) {
    for (QPushButton* button : {add_, modify_, delete_, refresh_}) button->setEnabled(browsing);
    save_->setEnabled(!browsing);
    cancel_->setEnabled(!browsing);
    editorFrame_->setEnabled(!browsing);
}

// Moves the slider from code, while TrackBarChange answers the slider's own signal; the two use
// different caption texts.
void TCallerSheet::SetTrackBar(int value) {
    {
        // Without the blocker, valueChanged would run TrackBarChange in the middle of this call.
        const QSignalBlocker quiet(trackBar_);
        trackBar_->setValue(value);
    }
    // The caption is written even if the value did not change, since the language may have. It
    // reads the slider back because QSlider clamps a value outside its range, so the caption shows
    // the position really taken.
    SetVolumeCaption(settingVolumeRadio_, texts::kStationVolumeLabel, records_.Language(), trackBar_->value());
}

void TCallerSheet::TrackBarChange() {
    SetVolumeCaption(settingVolumeRadio_, texts::kPbxVolumeCaption, records_.Language(), trackBar_->value());
}

// Used by both the radio buttons and the code. setChecked emits toggled but not clicked, so the
// click handlers that call this are not entered again.
void TCallerSheet::ChooseDefaultVolume(bool chosen) {
    (chosen ? defaultVolumeRadio_ : settingVolumeRadio_)->setChecked(true);
    // The slider is locked under the default volume but keeps its value, which EditorValues still
    // hands to the write.
    trackBar_->setEnabled(!chosen);
}

void TCallerSheet::DefaultVolumeClick() { ChooseDefaultVolume(true); }

void TCallerSheet::SettingVolumeClick() { ChooseDefaultVolume(false); }

// passwordEdit_ is in the list but null on a page without passwords, hence the test.
void TCallerSheet::ClearEditor() {
    for (QLineEdit* edit : {keyEdit_, passwordEdit_, nameEdit_, remarkEdit_, promptEdit_, endEdit_}) {
        if (edit != nullptr) edit->clear();
    }
}

// Rebuilds the page from the database: headers in the current language, an empty editor in
// browsing mode, then one grid row per caller with the first one selected. Anything typed but not
// saved is lost, which is what CancelClick relies on.
void TCallerSheet::SheetShow() {
    const std::int32_t language = records_.Language();
    // Holds back currentCellChanged while rows are removed and added; otherwise SelectCell could
    // run on a half-filled grid and a passwordList_ that does not match it.
    const QSignalBlocker quiet(grid_);
    // The key plus the seven Column values. With a password column the count is 9 and the remark
    // sits at 1 + 7 = 8, the last index.
    const int columns = 8 + columnOffset_;
    grid_->setColumnCount(columns);
    auto header = [&](int column, const BilingualText& text, int width) {
        SetGridHeader(grid_, column, PickQ(text, language), width);
    };
    header(0, names_.KeyHeader, kKeyWidth);
    if (columnOffset_ == 1) header(1, kPasswordHeader, kKeyWidth);
    header(columnOffset_ + kName, names_.NameHeader, kKeyWidth);
    for (int i = 0; i < 6; ++i) header(columnOffset_ + kEnable + i, kCommonHeaders[i], kCommonWidths[i]);

    // Like the station page, showing the page returns it to browsing.
    editMode_ = 0;
    SetButtons(true);
    // ModifyClick locks the key field; it is released here, so a later Add can type into it.
    keyEdit_->setEnabled(true);
    ClearEditor();
    enableBox_->setChecked(false);
    // Qt does not let the checked button of an exclusive group be unchecked, so exclusivity is
    // lifted for a moment to leave neither volume choice marked when there are no rows.
    for (QRadioButton* radio : {defaultVolumeRadio_, settingVolumeRadio_}) {
        radio->setAutoExclusive(false);
        radio->setChecked(false);
        radio->setAutoExclusive(true);
    }
    SetTrackBar(kNewRowVolume);

    // The grid and passwordList_ are emptied together and filled together, so that a row number is
    // also the index of its password.
    grid_->setRowCount(0);
    passwordList_.clear();
    const CallerList callers = ops_.ReadRows();
    for (const CallerRow& caller : callers.Rows) {
        const int row = grid_->rowCount();
        grid_->insertRow(row);
        auto set = [&](int column, const std::string& text) {
            grid_->setItem(row, column, new QTableWidgetItem(QString::fromStdString(text)));
        };
        set(0, caller.Key);
        // Only the mask goes into the grid; SelectCell takes the real password from passwordList_.
        if (columnOffset_ == 1) set(1, kPasswordMask);
        set(columnOffset_ + kName, caller.Name);
        set(columnOffset_ + kEnable, PickText(caller.Enabled ? texts::kYes : texts::kNo, language));
        set(columnOffset_ + kPrompt, caller.PromptMusic);
        set(columnOffset_ + kEnd, caller.EndMusic);
        set(columnOffset_ + kDefaultVolume, PickText(caller.DefaultVolume ? texts::kYes : texts::kNo, language));
        set(columnOffset_ + kVolume, caller.Volume);
        set(columnOffset_ + kRemark, caller.NoteText);
        // Added for each row, even on a page without passwords, to keep the index equal to the
        // row.
        passwordList_.push_back(caller.StoredPassword);
    }
    FitColumns(grid_);
    grid_->setEnabled(grid_->rowCount() > 0);
    if (grid_->rowCount() > 0) {
        // The grid's signals are still blocked here, so choosing the cell does not fill the editor
        // and SelectCell has to be called directly.
        grid_->setCurrentCell(0, 0);
        SelectCell(0);
    }
    // Shown last, when the rows that could be read are already in place.
    ShowIfAny(boxes_, this, callers.Message);
}

// A cell without an item reads as empty text.
QString TCallerSheet::Cell(int row, int column) const {
    const QTableWidgetItem* item = grid_->item(row, column);
    return item != nullptr ? item->text() : QString();
}

// Fills the editor from the grid's own text, without another database read. Does nothing during an
// edit, so a click in the grid cannot overwrite what is being typed, and nothing for a row out of
// range, such as the -1 Qt reports when no cell is current.
void TCallerSheet::SelectCell(int row) {
    if (editMode_ != 0 || row < 0 || row >= grid_->rowCount()) return;
    keyEdit_->setText(Cell(row, 0));
    nameEdit_->setText(Cell(row, columnOffset_ + kName));
    remarkEdit_->setText(Cell(row, columnOffset_ + kRemark));
    promptEdit_->setText(Cell(row, columnOffset_ + kPrompt));
    endEdit_->setText(Cell(row, columnOffset_ + kEnd));
    if (passwordEdit_ != nullptr) {
        // Stored passwords are kept as read and turned into plain text only for the selected row.
        passwordEdit_->setText(
            QString::fromStdString(UnprotectSecret(passwordList_[static_cast<std::size_t>(row)]).Text));
    }
    // The flags come back from the words SheetShow wrote into the cells, so both places must keep
    // using kYes.
    enableBox_->setChecked(IsWord(Cell(row, columnOffset_ + kEnable), texts::kYes));
    ChooseDefaultVolume(IsWord(Cell(row, columnOffset_ + kDefaultVolume), texts::kYes));
    // The volume is held as text and may not be a number: "35" moves the slider to 35, while an
    // empty or non-numeric cell brings the error box. By then the other fields are filled, and the
    // slider stays where it was.
    const QString volume = Cell(row, columnOffset_ + kVolume);
    bool integer = false;
    const int value = volume.toInt(&integer);
    if (!integer) {
        boxes_.Show(this, MessageKind::Error, "'" + volume + "' is not a valid integer value");
        return;
    }
    SetTrackBar(value);
}

// Empty when no row is current; Modify and Delete take that as nothing to do.
QString TCallerSheet::CurrentKey() const {
    const int row = grid_->currentRow();
    if (row < 0 || row >= grid_->rowCount()) return {};
    return Cell(row, 0);
}

// Collects the editor as one record for the checks and writes. The volume is always the slider's
// position, even when the default volume is chosen, and the password is empty on a page that has
// none.
CallerEdit TCallerSheet::EditorValues() const {
    return {.Key = keyEdit_->text().toStdString(),
            .Password = passwordEdit_ != nullptr ? passwordEdit_->text().toStdString() : std::string(),
            .Enabled = enableBox_->isChecked(),
            .Name = nameEdit_->text().toStdString(),
            .NoteText = remarkEdit_->text().toStdString(),
            .PromptMusic = promptEdit_->text().toStdString(),
            .EndMusic = endEdit_->text().toStdString(),
            .Volume = trackBar_->value(),
            .DefaultVolume = defaultVolumeRadio_->isChecked()};
}

// Starts a new row, enabled and at the default volume. The editor is switched on early because a
// disabled field cannot take the focus at the end.
void TCallerSheet::AddClick() {
    editMode_ = 1;
    SetButtons(false);
    ClearEditor();
    enableBox_->setChecked(true);
    SetTrackBar(kNewRowVolume);
    ChooseDefaultVolume(true);
    // TATASheet fills in a login ID and a password here. It must follow ClearEditor, which would
    // wipe them, and precede the focus choice, which looks at whether the key is filled.
    ProposeNew();
    // A proposed account number leaves the name as the first thing to type.
    FocusField(keyEdit_->text().isEmpty() ? keyEdit_ : nameEdit_);
}

// Does not load the row again: the editor already holds it from SelectCell.
void TCallerSheet::ModifyClick() {
    const QString key = CurrentKey();
    if (key.isEmpty()) return;
    editMode_ = 2;
    // Remembers which row is being changed, since the grid's selection may move before Save.
    editKey_ = key.toStdString();
    SetButtons(false);
    // The key identifies the row in the update, so it cannot be edited.
    keyEdit_->setEnabled(false);
    FocusField(nameEdit_);
}

// Drops the entries by rereading the rows, which also puts the selection back on the first one.
void TCallerSheet::CancelClick() {
    editMode_ = 0;
    SetButtons(true);
    keyEdit_->setEnabled(true);
    SheetShow();
    FocusList(grid_, add_);
}

// Checks, writes, then refreshes, in that order. The functions in ops_ answer with a message,
// empty meaning success; a refusal or a failed write returns with editMode_ and the entries
// untouched, so the operator can correct them and save again.
void TCallerSheet::SaveClick() {
    const std::int32_t language = records_.Language();
    // Taken before SheetShow, which empties the editor; the key is needed afterwards to find the
    // new row.
    const CallerEdit edit = EditorValues();
    if (editMode_ == 1) {
        const std::string refused = ops_.CheckNew(edit);
        if (!refused.empty()) {
            FocusRefused(refused);
            boxes_.Show(this, MessageKind::Plain, QString::fromStdString(refused));
            return;
        }
        // A write that failed leaves the page in new mode with what was entered.
        const std::string failed = ops_.Insert(edit);
        if (!failed.empty()) {
            ShowIfAny(boxes_, this, failed);
            return;
        }
        SheetShow();
        // SheetShow selected the first row, so the new one is looked up by its key. Signals are
        // live again here, so setCurrentCell fills the editor through SelectCell. If no cell
        // matches the typed key exactly, the first row stays selected.
        for (int row = 0; row < grid_->rowCount(); ++row) {
            if (Cell(row, 0).toStdString() == edit.Key) grid_->setCurrentCell(row, 0);
        }
        FocusList(grid_, add_);
        ShowIfAny(boxes_, this, PickText(texts::kSuccessfullyCreated, language));
    } else if (editMode_ == 2) {
        const std::string refused = ops_.CheckModify(edit);
        if (!refused.empty()) {
            FocusRefused(refused);
            boxes_.Show(this, MessageKind::Plain, QString::fromStdString(refused));
            return;
        }
        // Uses the key remembered by ModifyClick, not the grid's current row.
        const std::string failed = ops_.Update(editKey_, edit);
        if (failed.empty()) {
            SheetShow();
            FocusList(grid_, add_);
        }
        // One call reports both ends: the success text after the page has been refreshed, or the
        // failure text over a page still in edit mode.
        ShowIfAny(boxes_, this, failed.empty() ? PickText(texts::kSuccessfullyModified, language) : failed);
    }
}

// Every check is about the address or login ID, except the empty password.
void TCallerSheet::FocusRefused(const std::string& refused) {
    // A refusal arrives only as text, so the field is found by comparing it with kPasswordEmpty in
    // the current language. A check that worded the empty password differently would send the
    // focus to the key.
    const bool password = passwordEdit_ != nullptr && refused == PickText(texts::kPasswordEmpty, records_.Language());
    FocusField(password ? passwordEdit_ : keyEdit_);
}

// Works on the grid's selected row. Only a successful removal rereads the rows; after a failure
// the grid and its selection stay as they were, and the reason is shown.
void TCallerSheet::DeleteClick() {
    const QString key = CurrentKey();
    if (key.isEmpty()) return;
    const std::string failed = ops_.Remove(key.toStdString());
    if (failed.empty()) SheetShow();
    ShowIfAny(boxes_, this,
              failed.empty() ? PickText(texts::kSuccessfullyDeleted, records_.Language()) : failed);
}

// ---------------------------------------------------------------------------------------

TP2PSheet::TP2PSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent)
    : TCallerSheet({.Sheet = "P2PSheet",
                    .ListFrame = "spSkinGroupBox38",
                    .Grid = "spSkinStringGrid9",
                    .EditorFrame = "spSkinGroupBox37",
                    .KeyEdit = "spSkinEdit48",
                    .KeyLabel = "spSkinLabel67",
                    .PasswordEdit = nullptr,
                    .PasswordLabel = nullptr,
                    .ShowPasswordBox = nullptr,
                    .NameEdit = "spSkinEdit49",
                    .NameLabel = "spSkinLabel68",
                    .EnableBox = "spSkinCheckBox16",
                    .EnableLabel = "spSkinLabel70",
                    .RemarkEdit = "spSkinEdit51",
                    .RemarkLabel = "spSkinLabel71",
                    .PromptEdit = "spSkinEdit52",
                    .PromptLabel = "spSkinLabel72",
                    .EndEdit = "spSkinEdit53",
                    .EndLabel = "spSkinLabel73",
                    .VolumeFrame = "spSkinGroupBox39",
                    .DefaultVolumeRadio = "spSkinRadioButton37",
                    .SettingVolumeRadio = "spSkinRadioButton38",
                    .TrackBar = "spSkinTrackBar11",
                    .Add = "spSkinButton52",
                    .Save = "spSkinButton53",
                    .Refresh = "spSkinButton54",
                    .Cancel = "spSkinButton55",
                    .Delete = "spSkinButton56",
                    .Modify = "spSkinButton57",
                    .KeyHeader = {"Peer IP", "廣播點IP"},
                    .NameHeader = {"Peer Name", "廣播點名稱"}},
                   {.ReadRows = [&records] { return ListPeerHosts(records.Database); },
                    .CheckNew = [&records](const CallerEdit& edit) {
                        // This check is handed the address and the language but no database; what
                        // the write itself refuses comes back as the message from Insert. These
                        // functions hold records by reference, so it must outlive the page.
                        return CheckPeerHostAddress(edit.Key, records.Language());
                    },
                    // The address of an existing row cannot change: only its presence is checked.
                    .CheckModify = [&records](const CallerEdit& edit) {
                        return edit.Key.empty() ? PickText(texts::kPeerIpEmpty, records.Language())
                                                : std::string();
                    },
                    .Insert = [&records](const CallerEdit& edit) { return AddPeerHost(records.Database, edit); },
                    .Update = [&records](const std::string& key, const CallerEdit& edit) {
                        // Here key is the address remembered when Modify was pressed.
                        return ModifyPeerHost(records.Database, key, edit);
                    },
                    .Remove = [&records](const std::string& key) {
                        return DeletePeerHost(records.Database, key);
                    }},
                   records, boxes, parent) {}

// ---------------------------------------------------------------------------------------

TATASheet::TATASheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent)
    : TCallerSheet({.Sheet = "ATASheet",
                    .ListFrame = "spSkinGroupBox42",
                    .Grid = "spSkinStringGrid10",
                    .EditorFrame = "spSkinGroupBox40",
                    .KeyEdit = "spSkinEdit50",
                    .KeyLabel = "spSkinLabel69",
                    .PasswordEdit = "spSkinEdit58",
                    .PasswordLabel = "spSkinLabel79",
                    .ShowPasswordBox = "ShowAtaPasswordBox",
                    .NameEdit = "spSkinEdit54",
                    .NameLabel = "spSkinLabel74",
                    .EnableBox = "spSkinCheckBox17",
                    .EnableLabel = "spSkinLabel75",
                    .RemarkEdit = "spSkinEdit55",
                    .RemarkLabel = "spSkinLabel76",
                    .PromptEdit = "spSkinEdit56",
                    .PromptLabel = "spSkinLabel77",
                    .EndEdit = "spSkinEdit57",
                    .EndLabel = "spSkinLabel78",
                    .VolumeFrame = "spSkinGroupBox41",
                    .DefaultVolumeRadio = "spSkinRadioButton39",
                    .SettingVolumeRadio = "spSkinRadioButton40",
                    .TrackBar = "spSkinTrackBar12",
                    .Add = "spSkinButton58",
                    .Save = "spSkinButton59",
                    .Refresh = "spSkinButton60",
                    .Cancel = "spSkinButton61",
                    .Delete = "spSkinButton62",
                    .Modify = "spSkinButton63",
                    .KeyHeader = {"Login ID", "登入帳號"},
                    .NameHeader = {"ATA Name", "廣播點名稱"}},
                   {.ReadRows = [&records] { return ListAtaAccounts(records.Database); },
                    .CheckNew = [&records](const CallerEdit& edit) {
                        // Unlike the peer host check, this one is given the database and the
                        // password along with the key.
                        return CheckNewAccount(records.Database, edit.Key, edit.Password,
                                               records.Language());
                    },
                    .CheckModify = [&records](const CallerEdit& edit) {
                        // The login ID is locked during a change, so only the password is checked.
                        // FocusRefused recognises this same text and moves to the password field.
                        return edit.Password.empty() ? PickText(texts::kPasswordEmpty, records.Language())
                                                     : std::string();
                    },
                    .Insert = [&records](const CallerEdit& edit) {
                        return AddAtaAccount(records.Database, edit, records.Language());
                    },
                    .Update = [&records](const std::string& key, const CallerEdit& edit) {
                        return ModifyAtaAccount(records.Database, key, edit);
                    },
                    .Remove = [&records](const std::string& key) {
                        return DeleteAtaAccount(records.Database, key);
                    }},
                   records, boxes, parent) {}

// Proposes a login ID and a password for a new account. Both are only text in the editor: the
// operator may overwrite them, Cancel drops them, and the account is added by Save after
// CheckNewAccount has accepted them.
void TATASheet::ProposeNew() {
    const NextCustomerNo next = GetNextCustomerNo(records_.Database);
    // A message from the lookup is shown but does not stop the proposal.
    if (!next.Message.empty()) boxes_.Show(this, MessageKind::Information, QString::fromStdString(next.Message));
    // When the lookup gives no number, the proposal falls back to kFirstCustomerNo, so the key
    // field is not left blank.
    keyEdit_->setText(QString::fromStdString(next.Number.empty() ? std::string(kFirstCustomerNo) : next.Number));
    passwordEdit_->setText(QString::fromStdString(GenerateAccountPassword()));
}

}  // namespace orvanta
