// SysUserInfoSheet: the operator accounts (list, new, modify, delete). Passwords are
// stored only as salted hashes; the last enabled administrator and the account that is
// logged in are never deleted, disabled or demoted.
#pragma once

#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace orvanta {

class MessageBoxes;
class OperatorLogin;
struct RunTimeRecords;

class TSysUserInfoSheet final : public QWidget {
    Q_OBJECT

public:
    TSysUserInfoSheet(OperatorLogin& login, RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent);

    void SysUserInfoSheetShow();
    void spSkinStringGrid1SelectCell(int row);
    void spSkinButton6Click();   // Add
    void spSkinButton11Click();  // Modify
    void spSkinButton7Click();   // Save
    void spSkinButton8Click();   // Cancel
    void spSkinButton10Click();  // Delete
    void spSkinButton9Click() { SysUserInfoSheetShow(); }

private:
    void SetBrowseButtons(bool browsing);
    void SetEditorEnabled(bool enabled);
    void SelectAccount(const QString& account);
    QString SelectedAccount() const;

    OperatorLogin& login_;
    RunTimeRecords& records_;
    MessageBoxes& boxes_;
    int userEditMode_ = 0;
    QString userEditKey_;
    QStringList userPasswordList_;

    QTableWidget* spSkinStringGrid1 = nullptr;
    QLineEdit* spSkinEdit2 = nullptr;  // account
    QLineEdit* spSkinEdit3 = nullptr;  // name
    QLineEdit* spSkinEdit4 = nullptr;  // password (masked)
    QComboBox* spSkinComboBox2 = nullptr;
    QCheckBox* spSkinCheckBox1 = nullptr;  // enable
    QLineEdit* spSkinEdit5 = nullptr;      // remark
    QPushButton* spSkinButton6 = nullptr;
    QPushButton* spSkinButton11 = nullptr;
    QPushButton* spSkinButton7 = nullptr;
    QPushButton* spSkinButton8 = nullptr;
    QPushButton* spSkinButton10 = nullptr;
    QPushButton* spSkinButton9 = nullptr;
};

}  // namespace orvanta
