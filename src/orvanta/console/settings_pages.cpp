/*
 * Two settings pages, one for earthquake warnings and one for network time, that work the same
 * way. Fields are locked until the edit button calls SetEditing(true); then the save and cancel
 * buttons come alive. Save gathers the fields into a new record and writes it to history.ini:
 * success locks the page again, failure shows an error naming the file and leaves the page open.
 * Cancel locks the page and fills the fields again from the record in memory. The enabled state of
 * the buttons is the only mark of the mode; no separate flag is kept.
 */
#include "orvanta/console/settings_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cstdio>

#include "orvanta/console/message_boxes.h"
#include "orvanta/console/widget_helpers.h"
#include "orvanta/control/run_time_records.h"
#include "orvanta/store/history_settings.h"
#include "orvanta/store/station_accounts.h"
#include "orvanta/store/station_views.h"

namespace orvanta {
namespace {

constexpr BilingualText kPresence{"Presence", "連線"};
constexpr BilingualText kAbsence{"Absence", "未連線"};
// Sunday to Saturday, the order of Day1 to Day7.
constexpr const char* kDayBoxes[7] = {"spSkinCheckBox36", "spSkinCheckBox37", "spSkinCheckBox38", "spSkinCheckBox39",
                                      "spSkinCheckBox40", "spSkinCheckBox41", "spSkinCheckBox35"};
// Goes with kDayBoxes index by index: entry d there is the check box for member d here. Changing
// the order of one table alone would show and save days under the wrong boxes.
constexpr bool EARTHQUAKE_WARNING::*kDays[7] = {&EARTHQUAKE_WARNING::Day1, &EARTHQUAKE_WARNING::Day2,
                                                &EARTHQUAKE_WARNING::Day3, &EARTHQUAKE_WARNING::Day4,
                                                &EARTHQUAKE_WARNING::Day5, &EARTHQUAKE_WARNING::Day6,
                                                &EARTHQUAKE_WARNING::Day7};

QLineEdit* TimeField(const char* name, const char* initial, QWidget* parent) {
    auto* field = Named<QLineEdit>(name, parent);
    // The mask is set before the text, so that the text is fitted to it: two digits between fixed
    // colons.
    field->setInputMask("99:99:99");
    field->setText(initial);
    // Wide enough for eight characters in the field's own font, plus 24 pixels for the frame and
    // margins.
    field->setMaximumWidth(field->fontMetrics().horizontalAdvance("00:00:00") + 24);
    return field;
}

// A button row: the buttons on the left.
QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons) {
    // The row has no parent yet; the page's layout takes it over in addLayout.
    auto* row = new QHBoxLayout;
    for (QPushButton* button : buttons) row->addWidget(button);
    row->addStretch();
    return row;
}

// A settings page whose history.ini could not be written.
void ShowHistoryWriteError(MessageBoxes& boxes, QWidget* page, RunTimeRecords& records) {
    // The path is built from the same program folder as in the save handlers, so the message names
    // the file that was being written.
    const std::string path = HistoryFile(records.Database.ProgramFolder()).FileName();
    boxes.Show(page, MessageKind::Error, QString::fromStdString(std::string(kWriteDataErrorText) + path));
}

}  // namespace

TEqWarningSheet::TEqWarningSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent), records_(records), boxes_(boxes) {
    setObjectName("EqWarningSheet");
    spSkinEdit80 = Named<QLineEdit>("spSkinEdit80", this);
    // Not typed into: the operator changes this path by a double click, which opens the folder
    // picker. The sound file field below can be typed into as well as picked.
    spSkinEdit80->setReadOnly(true);
    spSkinEdit79 = Named<QLineEdit>("spSkinEdit79", this);
    spSkinCheckBox34 = Named<QCheckBox>("spSkinCheckBox34", this);
    spSkinComboBox22 = Named<QComboBox>("spSkinComboBox22", this);
    spSkinComboBox22->setMinimumContentsLength(16);
    spSkinLabel85 = Named<QLabel>("spSkinLabel85", this);
    spSkinMaskEdit1 = TimeField("spSkinMaskEdit1", "00:00:00", this);
    spSkinMaskEdit2 = TimeField("spSkinMaskEdit2", "23:59:59", this);

    auto* grid = new QGridLayout;
    spSkinLabel82 = Named<QLabel>("spSkinLabel82", this);
    grid->addWidget(spSkinLabel82, 0, 0, Qt::AlignRight);
    grid->addWidget(spSkinEdit80, 0, 1);
    grid->addWidget(spSkinLabel85, 0, 2);
    grid->addWidget(Named<QLabel>("spSkinLabel81", this), 1, 0, Qt::AlignRight);
    grid->addWidget(spSkinEdit79, 1, 1);
    grid->addWidget(Named<QLabel>("spSkinLabel83", this), 2, 0, Qt::AlignRight);
    grid->addWidget(spSkinCheckBox34, 2, 1);
    grid->addWidget(Named<QLabel>("spSkinLabel84", this), 3, 0, Qt::AlignRight);
    grid->addWidget(spSkinComboBox22, 3, 1, Qt::AlignLeft);
    auto* days = new QHBoxLayout;
    // The index d picks the box name, the place in the row and, later, the day's member in kDays.
    for (std::size_t d = 0; d < dayBoxes_.size(); ++d) {
        dayBoxes_[d] = Named<QCheckBox>(kDayBoxes[d], this);
        days->addWidget(dayBoxes_[d]);
    }
    days->addStretch();
    grid->addLayout(days, 4, 1);
    auto* times = new QHBoxLayout;
    times->addWidget(spSkinMaskEdit1);
    times->addWidget(new QLabel("~", this));
    times->addWidget(spSkinMaskEdit2);
    times->addStretch();
    grid->addWidget(Named<QLabel>("spSkinLabel86", this), 5, 0, Qt::AlignRight);
    grid->addLayout(times, 5, 1);
    grid->setColumnStretch(1, 1);

    spSkinButton77 = Named<QPushButton>("spSkinButton77", this);
    spSkinButton78 = Named<QPushButton>("spSkinButton78", this);
    spSkinButton79 = Named<QPushButton>("spSkinButton79", this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(ButtonRow({spSkinButton77, spSkinButton78, spSkinButton79}));
    layout->addStretch();

    // What SetEditing locks and unlocks, besides the three buttons. A new input has to be added
    // here, or it stays usable while the page is locked.
    fields_ = {spSkinEdit80, spSkinEdit79, spSkinCheckBox34, spSkinComboBox22, spSkinMaskEdit1, spSkinMaskEdit2};
    for (QCheckBox* box : dayBoxes_) fields_.append(box);
    connect(spSkinButton77, &QPushButton::clicked, this, &TEqWarningSheet::spSkinButton77Click);
    connect(spSkinButton78, &QPushButton::clicked, this, &TEqWarningSheet::spSkinButton78Click);
    connect(spSkinButton79, &QPushButton::clicked, this, &TEqWarningSheet::spSkinButton79Click);
    // QLineEdit has no double-click signal, so the page watches the events of both fields in
    // eventFilter.
    spSkinEdit80->installEventFilter(this);
    spSkinEdit79->installEventFilter(this);
    // Comes last, since it goes through the buttons and fields_, which must exist by now. The page
    // starts locked.
    SetEditing(false);
}

// Returning true ends the double click here, so the field does not also select the word under the
// mouse. Every other event goes on to the base class.
bool TEqWarningSheet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick && (watched == spSkinEdit80 || watched == spSkinEdit79)) {
        if (watched == spSkinEdit80) {
            spSkinEdit80DblClick();
        } else {
            spSkinEdit79DblClick();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The edit button is enabled exactly when the other two are not. EqWarningSheetShow reads that
// button to learn whether an edit is under way.
void TEqWarningSheet::SetEditing(bool editing) {
    spSkinButton77->setEnabled(!editing);
    spSkinButton78->setEnabled(editing);
    spSkinButton79->setEnabled(editing);
    for (QWidget* field : fields_) field->setEnabled(editing);
}

// Changes only the label beside the path, green for presence and red for absence, so it may be
// called during an edit without touching the fields.
void TEqWarningSheet::ShowPresence(bool presence, std::int32_t languageIndex) {
    spSkinLabel85->setText(PickQ(presence ? kPresence : kAbsence, languageIndex));
    spSkinLabel85->setStyleSheet(presence ? "color: rgb(0, 128, 0);" : "color: rgb(255, 0, 0);");
}

void TEqWarningSheet::ShowRecord(const EARTHQUAKE_WARNING& warning) {
    spSkinEdit80->setText(QString::fromStdString(warning.Path));
    spSkinEdit79->setText(QString::fromStdString(warning.AlarmFile));
    spSkinCheckBox34->setChecked(warning.Active);
    // Group n is the n-th entry of the list (the shipped groups "01" to "16" in order).
    int position = -1;
    // Group "03" selects entry 2. An empty, non-numeric or zero group, or one beyond the end of
    // the list, gives -1, which leaves the box without a choice. The list must be filled before,
    // because the check uses its count.
    if (!warning.GroupID.empty()) {
        bool isNumber = false;
        position = QString::fromStdString(warning.GroupID).toInt(&isNumber) - 1;
        if (!isNumber || position >= spSkinComboBox22->count()) position = -1;
    }
    spSkinComboBox22->setCurrentIndex(position);
    for (std::size_t d = 0; d < dayBoxes_.size(); ++d) dayBoxes_[d]->setChecked(warning.*kDays[d]);
    spSkinMaskEdit1->setText(QString::fromStdString(warning.OnTime));
    spSkinMaskEdit2->setText(QString::fromStdString(warning.OffTime));
}

// Reads the group names again at each showing outside an edit, so the list follows the database.
// It is filled before ShowRecord, which turns the stored group into a position in it.
void TEqWarningSheet::EqWarningSheetShow() {
    // The page keeps what is being edited.
    if (!spSkinButton77->isEnabled()) return;
    spSkinComboBox22->clear();
    const GroupRead groups = ReadGroupNames(records_.Database);
    for (const ListEntry& group : groups.Entries) {
        // A group "01" with the caption "Lobby" is listed as "01(Lobby)", and one without a
        // caption as "01". Saving uses the entry's position, not this text.
        spSkinComboBox22->addItem(QString::fromStdString(
            group.Caption.empty() ? group.Id : group.Id + "(" + group.Caption + ")"));
    }
    // A message does not stop the page: the groups that were read stay listed and the record is
    // still shown.
    if (!groups.Message.empty()) {
        boxes_.Show(this, MessageKind::Information, QString::fromStdString(groups.Message));
    }
    ShowRecord(records_.EARTHQUAKE_WARNING.Get());
}

void TEqWarningSheet::spSkinButton77Click() { SetEditing(true); }

// Whatever was typed or picked since the edit began is dropped, because the fields are overwritten
// from the record in memory.
void TEqWarningSheet::spSkinButton79Click() {
    SetEditing(false);
    ShowRecord(records_.EARTHQUAKE_WARNING.Get());
}

void TEqWarningSheet::spSkinButton78Click() {
    EARTHQUAKE_WARNING warning;
    warning.Path = spSkinEdit80->text().toStdString();
    warning.AlarmFile = spSkinEdit79->text().toStdString();
    warning.Active = spSkinCheckBox34->isChecked();
    // The reverse of ShowRecord: position 0 becomes "01" and position 9 becomes "10". With no
    // choice the group keeps the value a new record has.
    if (const int position = spSkinComboBox22->currentIndex(); position >= 0) {
        // Room for any int in this format: at most 11 characters and the closing zero.
        char id[16];
        std::snprintf(id, sizeof id, "%02d", position + 1);
        warning.GroupID = id;
    }
    // The same index pairing as in ShowRecord, so the days are read back from the boxes that
    // showed them.
    for (std::size_t d = 0; d < dayBoxes_.size(); ++d) warning.*kDays[d] = dayBoxes_[d]->isChecked();
    warning.OnTime = spSkinMaskEdit1->text().toStdString();
    warning.OffTime = spSkinMaskEdit2->text().toStdString();
    platform::IniFile history = HistoryFile(records_.Database.ProgramFolder());
    const bool written = WriteEarthquakeSettings(history, warning);
    records_.EARTHQUAKE_WARNING.Set(warning);
    // Used from now on either way, but lost at the next start: say so, and keep the page
    // editing so that Save can write it again.
    if (written) {
        SetEditing(false);
    } else {
        ShowHistoryWriteError(boxes_, this, records_);
    }
}

void TEqWarningSheet::spSkinEdit80DblClick() {
    // The receiver's usual folder when it is there.
    const QString usual = QString::fromUtf8(kDefaultEarthquakeFolder.data(), kDefaultEarthquakeFolder.size());
    // The picker opens in the home folder when the usual one does not exist.
    const QString folder = boxes_.PickFolder(this, spSkinLabel82->text(), QFileInfo(usual).isDir() ? usual : QDir::homePath());
    // An empty result means no folder was chosen, so the present path stays. The new path is only
    // in the field until it is saved.
    if (!folder.isEmpty()) spSkinEdit80->setText(folder);
}

void TEqWarningSheet::spSkinEdit79DblClick() {
    const QString file = PickSoundFile(boxes_, this, records_);
    if (!file.isEmpty()) spSkinEdit79->setText(file);
}

TNTPSheet::TNTPSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent), records_(records), boxes_(boxes) {
    setObjectName("NTPSheet");
    spSkinEdit82 = Named<QLineEdit>("spSkinEdit82", this);
    spSkinEdit81 = Named<QLineEdit>("spSkinEdit81", this);
    spSkinCheckBox42 = Named<QCheckBox>("spSkinCheckBox42", this);
    spSkinNumericEdit2 = Named<QSpinBox>("spSkinNumericEdit2", this);
    // The spin box also limits values set by code: a stored interval of 0 is shown as 1 and one of
    // 500 as 240, and the next save stores what is shown.
    spSkinNumericEdit2->setRange(1, 240);
    Label2 = Named<QLabel>("Label2", this);
    auto* grid = new QGridLayout;
    const char* labels[] = {"spSkinLabel89", "spSkinLabel88", "spSkinLabel91", "spSkinLabel90", "spSkinLabel92"};
    // Row i joins labels[i] with fields[i], so both arrays must keep the same order and length as
    // the loop's 5.
    QWidget* fields[] = {spSkinEdit82, spSkinEdit81, spSkinNumericEdit2, spSkinCheckBox42, Label2};
    for (int i = 0; i < 5; ++i) {
        grid->addWidget(Named<QLabel>(labels[i], this), i, 0, Qt::AlignRight);
        // The number box in row 2 is held left at its own width; an empty alignment lets the
        // others fill the cell.
        grid->addWidget(fields[i], i, 1, i == 2 ? Qt::AlignLeft : Qt::Alignment());
    }
    grid->setColumnStretch(1, 1);
    spSkinButton80 = Named<QPushButton>("spSkinButton80", this);
    spSkinButton81 = Named<QPushButton>("spSkinButton81", this);
    spSkinButton82 = Named<QPushButton>("spSkinButton82", this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(ButtonRow({spSkinButton80, spSkinButton81, spSkinButton82}));
    layout->addStretch();
    connect(spSkinButton80, &QPushButton::clicked, this, &TNTPSheet::spSkinButton80Click);
    connect(spSkinButton81, &QPushButton::clicked, this, &TNTPSheet::spSkinButton81Click);
    connect(spSkinButton82, &QPushButton::clicked, this, &TNTPSheet::spSkinButton82Click);
    SetEditing(false);
}

// Label2 is left out on purpose of this list: it is a display, updated by ShowLastSync in either
// mode.
void TNTPSheet::SetEditing(bool editing) {
    spSkinButton80->setEnabled(!editing);
    for (QWidget* widget : std::initializer_list<QWidget*>{spSkinButton81, spSkinButton82, spSkinEdit82, spSkinEdit81,
                                                            spSkinCheckBox42, spSkinNumericEdit2}) {
        widget->setEnabled(editing);
    }
}

void TNTPSheet::ShowSettings(const SNTP_SETTINGS& settings) {
    spSkinEdit82->setText(QString::fromStdString(settings.Server1));
    spSkinEdit81->setText(QString::fromStdString(settings.Server2));
    spSkinCheckBox42->setChecked(settings.Active);
    spSkinNumericEdit2->setValue(settings.Sync);
}

// An unchanged text returns at once, so frequent calls cost only a comparison. A new text also
// makes the label visible if it was hidden.
void TNTPSheet::ShowLastSync(const QString& text) {
    if (Label2->text() == text) return;
    Label2->setText(text);
    Label2->setVisible(true);
}

void TNTPSheet::spSkinButton80Click() { SetEditing(true); }

// Locks first, then puts the record in memory back into the fields, which drops the unsaved input.
void TNTPSheet::spSkinButton82Click() {
    SetEditing(false);
    ShowSettings(records_.SNTP_SETTINGS.Get());
}

void TNTPSheet::spSkinButton81Click() {
    SNTP_SETTINGS settings;
    settings.Server1 = spSkinEdit82->text().toStdString();
    settings.Server2 = spSkinEdit81->text().toStdString();
    settings.Active = spSkinCheckBox42->isChecked();
    // Within 1 to 240, as the spin box's range has already limited it.
    settings.Sync = spSkinNumericEdit2->value();
    // The file and the record in memory both go to SaveSntpSettings, so this handler makes no Set
    // call of its own, unlike the earthquake page's.
    platform::IniFile history = HistoryFile(records_.Database.ProgramFolder());
    // As on the earthquake page: a file that was not written keeps the page editing.
    if (SaveSntpSettings(history, records_.SNTP_SETTINGS, settings)) {
        SetEditing(false);
    } else {
        // The fields, Save and Cancel stay enabled after the message, so the operator can try
        // again or go back.
        ShowHistoryWriteError(boxes_, this, records_);
    }
}

}  // namespace orvanta
