/*
 * Two small dialogs that are built once and shown repeatedly, so what was typed last time must not
 * leak into the next use. The password dialog resets itself: FormShow runs from the constructor
 * and again on every show, and the confirm handler checks the two entries, hands the new password
 * to OperatorLogin and shows the message that comes back. The input dialog is passive: its caller
 * runs Prepare, shows it and then reads ResultText, which every cancelling path empties.
 */
#include "orvanta/console/dialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "orvanta/console/message_boxes.h"
#include "orvanta/console/widget_helpers.h"
#include "orvanta/control/console_texts.h"
#include "orvanta/control/operator_login.h"
#include "orvanta/control/run_time_records.h"

namespace orvanta {
namespace {

// Each caption is a pair, English first and Traditional Chinese second; FormShow picks one by the
// language in the records.
constexpr BilingualText kChangePasswordTitle{"CHANGE PASSWORD", "變更密碼"};
constexpr BilingualText kNewPasswordLabel{"New password:", "請輸入密碼:"};
constexpr BilingualText kConfirmPasswordLabel{"Confirm new password:", "請再次輸入密碼:"};
constexpr BilingualText kConfirm{"Confirm", "確定"};
constexpr BilingualText kCancel{"Cancel", "取消"};

}  // namespace

TChangePasswordDlg_Form::TChangePasswordDlg_Form(OperatorLogin& login, const RunTimeRecords& records,
                                                 MessageBoxes& boxes, QWidget* owner)
    : QDialog(owner), login_(login), records_(records), boxes_(boxes) {
    setObjectName("ChangePasswordDlg_Form");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    spSkinStdLabel1 = Named<QLabel>("spSkinStdLabel1", this);
    spSkinStdLabel2 = Named<QLabel>("spSkinStdLabel2", this);
    spSkinPasswordEdit1 = Named<QLineEdit>("spSkinPasswordEdit1", this);
    spSkinPasswordEdit2 = Named<QLineEdit>("spSkinPasswordEdit2", this);
    for (QLineEdit* edit : {spSkinPasswordEdit1, spSkinPasswordEdit2}) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setMaxLength(30);
    }
    spSkinStdLabel1->setBuddy(spSkinPasswordEdit1);
    spSkinStdLabel2->setBuddy(spSkinPasswordEdit2);
    spSkinButton1 = Named<QPushButton>("spSkinButton1", this);
    spSkinButton2 = Named<QPushButton>("spSkinButton2", this);
    spSkinButton1->setDefault(true);
    auto* fields = new QGridLayout;
    fields->addWidget(spSkinStdLabel1, 0, 0);
    fields->addWidget(spSkinPasswordEdit1, 0, 1);
    fields->addWidget(spSkinStdLabel2, 1, 0);
    fields->addWidget(spSkinPasswordEdit2, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(spSkinButton1);
    buttons->addWidget(spSkinButton2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    connect(spSkinButton1, &QPushButton::clicked, this, &TChangePasswordDlg_Form::spSkinButton1Click);
    connect(spSkinButton2, &QPushButton::clicked, this, &TChangePasswordDlg_Form::spSkinButton2Click);
    FormShow();
}

void TChangePasswordDlg_Form::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TChangePasswordDlg_Form::FormShow() {
    // Read anew on each show, so a language switched since the last one takes effect without
    // rebuilding the dialog.
    const std::int32_t language = records_.Language();
    setWindowTitle(PickQ(kChangePasswordTitle, language));
    spSkinStdLabel1->setText(PickQ(kNewPasswordLabel, language));
    spSkinStdLabel2->setText(PickQ(kConfirmPasswordLabel, language));
    spSkinButton1->setText(PickQ(kConfirm, language));
    spSkinButton2->setText(PickQ(kCancel, language));
    // The dialog is only hidden when it closes; without this the passwords typed last time would
    // still stand in the fields.
    spSkinPasswordEdit1->clear();
    spSkinPasswordEdit2->clear();
    spSkinPasswordEdit1->setFocus();
}

// Both refusals return before accept(), so the dialog stays open with its entries for another try.
void TChangePasswordDlg_Form::spSkinButton1Click() {
    const std::int32_t language = records_.Language();
    const QString password = spSkinPasswordEdit1->text();
    // Comparing first means that two empty fields count as equal and are caught by the next check,
    // while one filled and one empty field are reported as different.
    if (password != spSkinPasswordEdit2->text()) {
        boxes_.Show(this, MessageKind::Error, PickQ(texts::kPasswordsDiffer, language));
        return;
    }
    if (password.isEmpty()) {
        boxes_.Show(this, MessageKind::Error, PickQ(texts::kNewPasswordEmpty, language));
        spSkinPasswordEdit1->setFocus();
        return;
    }
    const PasswordChange change = login_.ChangePassword(password.toStdString());
    // This message is the only report of the outcome. The dialog is accepted whatever
    // ChangePassword returned, so an accepted result does not tell the caller that the password
    // was changed.
    boxes_.Show(this, MessageKind::Plain, QString::fromStdString(change.Message));
    accept();
}

void TChangePasswordDlg_Form::spSkinButton2Click() { reject(); }

TInput_Form::TInput_Form(QWidget* owner) : QDialog(owner) {
    setObjectName("Input_Form");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    spSkinStdLabel1 = Named<QLabel>("spSkinStdLabel1", this);
    spSkinEdit1 = Named<QLineEdit>("spSkinEdit1", this);
    spSkinStdLabel1->setBuddy(spSkinEdit1);
    spSkinButton1 = Named<QPushButton>("spSkinButton1", this);
    spSkinButton2 = Named<QPushButton>("spSkinButton2", this);
    spSkinButton1->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(spSkinButton1);
    buttons->addStretch();
    buttons->addWidget(spSkinButton2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(spSkinStdLabel1);
    layout->addWidget(spSkinEdit1);
    layout->addLayout(buttons);
    setMinimumWidth(253);
    connect(spSkinButton1, &QPushButton::clicked, this, &TInput_Form::spSkinButton1Click);
    connect(spSkinButton2, &QPushButton::clicked, this, &TInput_Form::spSkinButton2Click);
}

// Needed before each show, since nothing in the dialog resets its texts. ResultText is left alone
// here and keeps the previous answer until a button or reject() replaces it.
void TInput_Form::Prepare(const QString& caption, const QString& prompt, const QString& text, const QString& confirm,
                          const QString& cancel) {
    setWindowTitle(caption);
    spSkinStdLabel1->setText(prompt);
    spSkinEdit1->setText(text);
    spSkinButton1->setText(confirm);
    spSkinButton2->setText(cancel);
    // The old text opens selected: a new one typed replaces it.
    FocusField(spSkinEdit1);
}

void TInput_Form::spSkinButton1Click() {
    // The line is taken as typed, without trimming. Confirming an empty line therefore looks to
    // the caller exactly like the second button: accepted, with an empty ResultText.
    ResultText = spSkinEdit1->text();
    // Both buttons close the same way: the caller reads ResultText.
    accept();
}

void TInput_Form::spSkinButton2Click() {
    ResultText.clear();
    accept();
}

// QDialog routes Escape and the frame's close through here. The dialog result is then Rejected,
// unlike after the second button, but ResultText is empty in both cases, so callers should go by
// the text.
void TInput_Form::reject() {
    // Otherwise the text confirmed last would be taken for this cancel's answer.
    ResultText.clear();
    QDialog::reject();
}

}  // namespace orvanta
