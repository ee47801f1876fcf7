// The two dialogs the program creates once with the main window: the change-password
// dialog and the one-line input dialog.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvanta {

class MessageBoxes;
class OperatorLogin;
struct RunTimeRecords;

class TChangePasswordDlg_Form final : public QDialog {
    Q_OBJECT

public:
    TChangePasswordDlg_Form(OperatorLogin& login, const RunTimeRecords& records, MessageBoxes& boxes, QWidget* owner);

    // Captions in the interface language, both fields emptied, the first focused.
    void FormShow();
    void spSkinButton1Click();  // Confirm
    void spSkinButton2Click();  // Cancel

protected:
    void showEvent(QShowEvent* event) override;

private:
    OperatorLogin& login_;
    const RunTimeRecords& records_;
    MessageBoxes& boxes_;
    QLabel* spSkinStdLabel1 = nullptr;
    QLabel* spSkinStdLabel2 = nullptr;
    QLineEdit* spSkinPasswordEdit1 = nullptr;
    QLineEdit* spSkinPasswordEdit2 = nullptr;
    QPushButton* spSkinButton1 = nullptr;
    QPushButton* spSkinButton2 = nullptr;
};

// A prompt, one line and two buttons whose texts the caller sets; ResultText is the line
// after the first button and empty after the second, after Escape or the frame's close.
class TInput_Form final : public QDialog {
    Q_OBJECT

public:
    explicit TInput_Form(QWidget* owner);

    // What a caller sets before it shows the dialog.
    void Prepare(const QString& caption, const QString& prompt, const QString& text, const QString& confirm,
                 const QString& cancel);
    void spSkinButton1Click();
    void spSkinButton2Click();
    // Escape and the frame's close: a cancel like the second button.
    void reject() override;

    QString ResultText;

private:
    QLabel* spSkinStdLabel1 = nullptr;
    QLineEdit* spSkinEdit1 = nullptr;
    QPushButton* spSkinButton1 = nullptr;
    QPushButton* spSkinButton2 = nullptr;
};

}  // namespace orvanta
