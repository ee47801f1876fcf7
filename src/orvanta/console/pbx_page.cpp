/*
 * Shows a PBX account record, lets it be modified and saves it. pbxEditMode_ steers the page: 0
 * means viewing and 2 modifying, and SetEditing must be switched along with it. PBXInfoSheetShow
 * copies the record into the widgets, but only in mode 0, so Cancel and a successful save reset
 * the mode before they reload. Save gathers the widgets into a PbxAccountInput, has it checked,
 * writes it and then emits AccountSaved with the new interval.
 */
#include "orvanta/console/pbx_page.h"

#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "orvanta/console/message_boxes.h"
#include "orvanta/console/widget_helpers.h"
#include "orvanta/control/config_texts.h"
#include "orvanta/control/run_time_records.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/pbx_info.h"

namespace orvanta {
namespace {

// Blanks and control characters at either end of the text.
QString TrimmedPassword(const QString& text) {
    // Moves one index in from each end and keeps what lies between, inner blanks included. Two
    // blanks, "a b" and a tab make six characters: first stops at 2, last at 5, and mid(2, 3)
    // gives "a b". Text of blanks alone ends with first equal to last and gives an empty string.
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && (text[first].isSpace() || text[first].category() == QChar::Other_Control)) ++first;
    while (last > first && (text[last - 1].isSpace() || text[last - 1].category() == QChar::Other_Control)) --last;
    return text.mid(first, last - first);
}

}  // namespace

TPBXInfoSheet::TPBXInfoSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent), records_(records), boxes_(boxes) {
    setObjectName("PBXInfoSheet");
    spSkinGroupBox19 = Named<QGroupBox>("spSkinGroupBox19", this);
    spSkinEdit27 = Named<QLineEdit>("spSkinEdit27", spSkinGroupBox19);
    spSkinSpinEdit1 = Named<QSpinBox>("spSkinSpinEdit1", spSkinGroupBox19);
    // The spin box clamps to this range, so the port needs no range check of its own in the Save
    // handler.
    spSkinSpinEdit1->setRange(1, 65535);
    spSkinSpinEdit1->setValue(5060);
    spSkinEdit28 = Named<QLineEdit>("spSkinEdit28", spSkinGroupBox19);
    spSkinEdit29 = Named<QLineEdit>("spSkinEdit29", spSkinGroupBox19);
    ShowPbxPasswordBox = NewShowPasswordBox("ShowPbxPasswordBox", spSkinGroupBox19, spSkinEdit29);
    spSkinCheckBox9 = Named<QCheckBox>("spSkinCheckBox9", spSkinGroupBox19);
    spSkinSpinEdit2 = Named<QSpinBox>("spSkinSpinEdit2", spSkinGroupBox19);
    // The lower limit also keeps the interval sent with AccountSaved positive: 60 seconds become
    // 50000 ms after the ten seconds taken off there.
    spSkinSpinEdit2->setRange(60, 7200);
    spSkinSpinEdit2->setValue(300);
    auto* account = new QFormLayout(spSkinGroupBox19);
    account->addRow(Named<QLabel>("spSkinLabel48", spSkinGroupBox19), spSkinCheckBox9);
    account->addRow(Named<QLabel>("spSkinLabel44", spSkinGroupBox19), spSkinEdit27);
    account->addRow(Named<QLabel>("spSkinLabel46", spSkinGroupBox19), spSkinSpinEdit1);
    account->addRow(Named<QLabel>("spSkinLabel49", spSkinGroupBox19), spSkinSpinEdit2);
    account->addRow(Named<QLabel>("spSkinLabel45", spSkinGroupBox19), spSkinEdit28);
    auto* password = new QHBoxLayout;
    password->addWidget(spSkinEdit29, 1);
    password->addWidget(ShowPbxPasswordBox);
    account->addRow(Named<QLabel>("spSkinLabel47", spSkinGroupBox19), password);

    spSkinGroupBox18 = Named<QGroupBox>("spSkinGroupBox18", this);
    spSkinCheckBox8 = Named<QCheckBox>("spSkinCheckBox8", spSkinGroupBox18);
    spSkinEdit26 = Named<QLineEdit>("spSkinEdit26", spSkinGroupBox18);
    // Masked here directly, while spSkinEdit29 is paired with a box that shows its password.
    spSkinEdit26->setEchoMode(QLineEdit::Password);
    spSkinEdit24 = Named<QLineEdit>("spSkinEdit24", spSkinGroupBox18);
    spSkinEdit25 = Named<QLineEdit>("spSkinEdit25", spSkinGroupBox18);
    auto* volumes = Named<QGroupBox>("spSkinRadioGroup1", spSkinGroupBox18);
    // Qt makes radio buttons under one parent exclusive, so this group box of their own ties the
    // two together.
    spSkinRadioButton5 = Named<QRadioButton>("spSkinRadioButton5", volumes);
    spSkinRadioButton6 = Named<QRadioButton>("spSkinRadioButton6", volumes);
    spSkinTrackBar6 = NewVolumeBar("spSkinTrackBar6", volumes, 64, 50);
    auto* volumeLayout = new QVBoxLayout(volumes);
    for (QWidget* widget : std::initializer_list<QWidget*>{spSkinRadioButton5, spSkinRadioButton6, spSkinTrackBar6}) {
        volumeLayout->addWidget(widget);
    }
    auto* ivr = new QFormLayout(spSkinGroupBox18);
    ivr->addRow(Named<QLabel>("spSkinLabel42", spSkinGroupBox18), spSkinCheckBox8);
    ivr->addRow(Named<QLabel>("spSkinLabel40", spSkinGroupBox18), spSkinEdit26);
    ivr->addRow(Named<QLabel>("spSkinLabel38", spSkinGroupBox18), spSkinEdit24);
    ivr->addRow(Named<QLabel>("spSkinLabel39", spSkinGroupBox18), spSkinEdit25);
    ivr->addRow(volumes);

    spSkinButton40 = Named<QPushButton>("spSkinButton40", this);
    spSkinButton36 = Named<QPushButton>("spSkinButton36", this);
    spSkinButton38 = Named<QPushButton>("spSkinButton38", this);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {spSkinButton40, spSkinButton36, spSkinButton38}) buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(Named<QLabel>("spSkinLabel25", this));
    auto* columns = new QHBoxLayout;
    columns->addWidget(spSkinGroupBox19, 1);
    columns->addWidget(spSkinGroupBox18, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(buttons);
    layout->addStretch();

    connect(spSkinButton40, &QPushButton::clicked, this, &TPBXInfoSheet::spSkinButton40Click);
    connect(spSkinButton36, &QPushButton::clicked, this, &TPBXInfoSheet::spSkinButton36Click);
    connect(spSkinButton38, &QPushButton::clicked, this, &TPBXInfoSheet::spSkinButton38Click);
    connect(spSkinTrackBar6, &QSlider::valueChanged, this, &TPBXInfoSheet::spSkinTrackBar6Change);
    // The bar can be moved only while the set volume is chosen. "toggled" is silent when the state
    // stays the same, so PBXInfoSheetShow sets the bar's state itself.
    connect(spSkinRadioButton6, &QRadioButton::toggled, spSkinTrackBar6, &QSlider::setEnabled);
    // setText emits textChanged again. The second pass finds nothing left to trim, which ends the
    // recursion.
    connect(spSkinEdit29, &QLineEdit::textChanged, this, [this](const QString& text) {
        const QString trimmed = TrimmedPassword(text);
        if (trimmed != text) spSkinEdit29->setText(trimmed);
    });
    spSkinEdit24->installEventFilter(this);
    spSkinEdit25->installEventFilter(this);
    SetEditing(false);
}

// Lets a double click on either sound file field pick a file. Returning true keeps the click from
// the field, so its own double-click selection does not happen; all other events go on as usual.
bool TPBXInfoSheet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick && (watched == spSkinEdit24 || watched == spSkinEdit25)) {
        const QString file = PickSoundFile(boxes_, this, records_);
        // An empty name leaves the field as it was. The cast is valid because watched is one of
        // the two line edits tested above.
        if (!file.isEmpty()) static_cast<QLineEdit*>(watched)->setText(file);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TPBXInfoSheet::SetEditing(bool editing) {
    spSkinButton40->setEnabled(!editing);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{spSkinButton36, spSkinButton38, spSkinGroupBox19, spSkinGroupBox18}) {
        // Disabling a group box disables all it contains. Enabling it again leaves a child that
        // was disabled by itself disabled, so spSkinTrackBar6 stays locked while the default
        // volume is chosen.
        widget->setEnabled(editing);
    }
}

void TPBXInfoSheet::spSkinTrackBar6Change() {
    const int value = spSkinTrackBar6->value();
    SetVolumeCaption(spSkinRadioButton6, texts::kPbxVolumeCaption, records_.Language(), value);
    spSkinTrackBar6->setToolTip(QString::number(value));
}

void TPBXInfoSheet::PBXInfoSheetShow() {
    // While the record is being modified, showing the page again must not overwrite what was
    // typed.
    if (pbxEditMode_ != 0) return;
    const PBX_INFO info = records_.PBX_INFO.Get();
    spSkinCheckBox9->setChecked(info.UseState);
    spSkinEdit27->setText(QString::fromStdString(info.ServerIP));
    spSkinSpinEdit1->setValue(info.ServerPort);
    spSkinSpinEdit2->setValue(info.IntervalTime);
    spSkinEdit28->setText(QString::fromStdString(info.UserName));
    // The record holds the password in protected form, so it is unprotected for the field.
    spSkinEdit29->setText(QString::fromStdString(UnprotectSecret(info.UserPassword).Text));
    spSkinCheckBox8->setChecked(info.IvrInspect);
    // The stored IVR password is not put into its field. The field starts blank, and the Save
    // handler passes on separately whether one is stored.
    spSkinEdit26->clear();
    spSkinEdit24->setText(QString::fromStdString(info.PromptMusic));
    spSkinEdit25->setText(QString::fromStdString(info.EndMusic));
    (info.DefaultVolume ? spSkinRadioButton5 : spSkinRadioButton6)->setChecked(true);
    spSkinTrackBar6->setEnabled(!info.DefaultVolume);
    spSkinTrackBar6->setValue(info.Volume);
    // setValue emits nothing when the value is unchanged, so caption and tooltip are refreshed by
    // hand, for example after a change of language.
    spSkinTrackBar6Change();
}

void TPBXInfoSheet::spSkinButton40Click() {
    pbxEditMode_ = 2;
    SetEditing(true);
}

void TPBXInfoSheet::spSkinButton38Click() {
    // Has to come before PBXInfoSheetShow, which returns at once in any other mode and would leave
    // the discarded input on the page.
    pbxEditMode_ = 0;
    SetEditing(false);
    PBXInfoSheetShow();
}

// Saves only in mode 2. A refused input is reported and the page keeps modifying, with nothing
// written.
void TPBXInfoSheet::spSkinButton36Click() {
    if (pbxEditMode_ != 2) return;
    const std::int32_t language = records_.Language();
    PbxAccountInput input;
    input.ServerIP = spSkinEdit27->text().toStdString();
    input.ServerPort = spSkinSpinEdit1->value();
    input.UserName = spSkinEdit28->text().toStdString();
    // Already trimmed at both ends by the textChanged handler.
    input.UserPassword = spSkinEdit29->text().toStdString();
    input.UseState = spSkinCheckBox9->isChecked();
    input.IntervalTime = spSkinSpinEdit2->value();
    input.IvrInspect = spSkinCheckBox8->isChecked();
    input.IvrPassword = spSkinEdit26->text().toStdString();
    input.PromptMusic = spSkinEdit24->text().toStdString();
    input.EndMusic = spSkinEdit25->text().toStdString();
    input.Volume = spSkinTrackBar6->value();
    input.DefaultVolume = spSkinRadioButton5->isChecked();
    const bool ivrStored = !records_.PBX_INFO.Get().IvrPassword.empty();
    // An empty text means the input was accepted.
    const std::string refused = CheckPbxAccountInput(input, ivrStored, language);
    if (!refused.empty()) {
        boxes_.Show(this, MessageKind::Plain, QString::fromStdString(refused));
        if (input.IvrPassword.empty()) spSkinEdit26->setFocus();
        return;
    }
    const PbxSaveResult saved = SavePBXInfo(records_.Database, records_.PBX_INFO, input, language);
    // A write that failed leaves the page modifying what was entered, to be saved again.
    if (saved.Saved) {
        pbxEditMode_ = 0;
        SetEditing(false);
        // Reloads from the record, so the page shows what is held there, and the IVR password
        // field is blank again.
        PBXInfoSheetShow();
        // Seconds become milliseconds, less ten seconds: 300 gives 290000. The upper limit of 7200
        // gives 7190000, well within 32 bits.
        emit AccountSaved(input.UseState, input.IntervalTime * 1000 - 10000);
    }
    // Shown after success and failure alike. Slots connected directly to AccountSaved have run by
    // then.
    boxes_.Show(this, MessageKind::Information, QString::fromStdString(saved.Message));
}

}  // namespace orvanta
