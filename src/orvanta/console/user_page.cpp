/*
 * Shows the operator accounts in a grid and edits one of them at a time in the fields below it.
 * The page is either browsing (userEditMode_ 0), adding (1) or modifying (2); the mode decides
 * which buttons work and whether selecting a row fills the fields. SysUserInfoSheetShow is the way
 * back to browsing: it resets the mode, reads the accounts again and selects the first one.
 * Saving, cancelling, deleting and reloading all go through it, so the grid shows what the
 * database holds rather than what was typed. The checks on which accounts may be changed are left
 * to the store functions, whose messages are shown here.
 */
#include "orvanta/console/user_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "orvanta/console/message_boxes.h"
#include "orvanta/console/widget_helpers.h"
#include "orvanta/control/config_texts.h"
#include "orvanta/control/console_texts.h"
#include "orvanta/control/operator_login.h"
#include "orvanta/control/run_time_records.h"
#include "orvanta/store/store_texts.h"
#include "orvanta/store/users.h"

namespace orvanta {
namespace {

// In the order of the grid's columns: SysUserInfoSheetShow fills the cells and
// spSkinStringGrid1SelectCell reads them back by the same positions 0 to 4.
constexpr BilingualText kHeaders[5] = {
    {"Account", "帳號"}, {"Name", "名稱"}, {"Group", "群組"}, {"Enable", "啟用"}, {"Remark", "備註"}};
constexpr BilingualText kAdministrators{"Administrators", "管理者"};
constexpr BilingualText kUsers{"Users", "使用者"};
constexpr BilingualText kEnterUserId{"Please Enter User ID.", "帳號不能空白"};
constexpr BilingualText kEnterPassword{"Please Enter Password.", "密碼不能空白"};

}  // namespace

TSysUserInfoSheet::TSysUserInfoSheet(OperatorLogin& login, RunTimeRecords& records, MessageBoxes& boxes,
                                     QWidget* parent)
    : QWidget(parent), login_(login), records_(records), boxes_(boxes) {
    setObjectName("SysUserInfoSheet");
    auto* list = new QGroupBox(this);
    list->setObjectName("spSkinGroupBox1");
    spSkinStringGrid1 = NewGrid("spSkinStringGrid1", list, QAbstractItemView::SingleSelection);
    spSkinStringGrid1->horizontalHeader()->setStretchLastSection(true);

    spSkinEdit2 = Named<QLineEdit>("spSkinEdit2", this);
    spSkinEdit3 = Named<QLineEdit>("spSkinEdit3", this);
    spSkinEdit4 = Named<QLineEdit>("spSkinEdit4", this);
    spSkinEdit4->setEchoMode(QLineEdit::Password);
    spSkinComboBox2 = new QComboBox(this);
    spSkinComboBox2->setObjectName("spSkinComboBox2");
    spSkinCheckBox1 = new QCheckBox(this);
    spSkinCheckBox1->setObjectName("spSkinCheckBox1");
    spSkinEdit5 = Named<QLineEdit>("spSkinEdit5", this);
    auto* editor = new QGridLayout;
    // Runs parallel to `fields` below: label i is the buddy of field i and shares its row, so both
    // arrays must change together.
    const char* labels[6] = {"spSkinLabel3", "spSkinLabel4", "spSkinLabel5", "spSkinLabel6", "spSkinLabel7",
                             "spSkinLabel8"};
    QWidget* fields[6] = {spSkinEdit2, spSkinEdit3, spSkinEdit4, spSkinComboBox2, spSkinCheckBox1, spSkinEdit5};
    for (int i = 0; i < 6; ++i) {
        QLabel* label = Named<QLabel>(labels[i], this);
        label->setBuddy(fields[i]);
        editor->addWidget(label, i, 0, Qt::AlignRight);
        editor->addWidget(fields[i], i, 1);
    }
    spSkinButton6 = Named<QPushButton>("spSkinButton6", this);
    spSkinButton11 = Named<QPushButton>("spSkinButton11", this);
    spSkinButton7 = Named<QPushButton>("spSkinButton7", this);
    spSkinButton8 = Named<QPushButton>("spSkinButton8", this);
    spSkinButton10 = Named<QPushButton>("spSkinButton10", this);
    spSkinButton9 = Named<QPushButton>("spSkinButton9", this);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {spSkinButton6, spSkinButton11, spSkinButton7, spSkinButton8, spSkinButton10,
                                spSkinButton9}) {
        buttons->addWidget(button);
    }
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addLayout(editor);
    layout->addLayout(buttons);

    connect(spSkinButton6, &QPushButton::clicked, this, &TSysUserInfoSheet::spSkinButton6Click);
    connect(spSkinButton11, &QPushButton::clicked, this, &TSysUserInfoSheet::spSkinButton11Click);
    connect(spSkinButton7, &QPushButton::clicked, this, &TSysUserInfoSheet::spSkinButton7Click);
    connect(spSkinButton8, &QPushButton::clicked, this, &TSysUserInfoSheet::spSkinButton8Click);
    connect(spSkinButton10, &QPushButton::clicked, this, &TSysUserInfoSheet::spSkinButton10Click);
    connect(spSkinButton9, &QPushButton::clicked, this, &TSysUserInfoSheet::spSkinButton9Click);
    // The signal also carries the column and the previous cell; the lambda takes just the new row.
    // That row is -1 when no cell is current, which the handler ignores.
    connect(spSkinStringGrid1, &QTableWidget::currentCellChanged, this,
            [this](int row) { spSkinStringGrid1SelectCell(row); });
}

// Add, Modify, Delete and reload work while browsing, Save and Cancel while editing. The two sets
// are exact opposites, so an edit can be left only by saving or cancelling it.
void TSysUserInfoSheet::SetBrowseButtons(bool browsing) {
    for (QPushButton* button : {spSkinButton6, spSkinButton11, spSkinButton10, spSkinButton9}) {
        button->setEnabled(browsing);
    }
    spSkinButton7->setEnabled(!browsing);
    spSkinButton8->setEnabled(!browsing);
}

// Leaves out the account field spSkinEdit2, which follows a rule of its own: it is open for a new
// account and locked while an existing one is modified. Callers set it themselves.
void TSysUserInfoSheet::SetEditorEnabled(bool enabled) {
    for (QWidget* field : std::initializer_list<QWidget*>{spSkinEdit3, spSkinEdit4, spSkinComboBox2, spSkinCheckBox1,
                                                          spSkinEdit5}) {
        field->setEnabled(enabled);
    }
}

void TSysUserInfoSheet::SysUserInfoSheetShow() {
    const std::int32_t language = records_.Language();
    // Blocks the grid's signals until the method returns. Without it, emptying and refilling the
    // grid would call spSkinStringGrid1SelectCell on half-filled rows.
    const QSignalBlocker quiet(spSkinStringGrid1);
    // clear() takes the header items away along with the cells, so the headers are set again on
    // each call, which also brings them into the current language.
    spSkinStringGrid1->clear();
    spSkinStringGrid1->setColumnCount(5);
    const int widths[5] = {80, 80, 100, 50, 150};
    for (int i = 0; i < 5; ++i) SetGridHeader(spSkinStringGrid1, i, PickQ(kHeaders[i], language), widths[i]);
    SetEditorEnabled(false);
    spSkinEdit2->setEnabled(true);
    SetBrowseButtons(true);
    // Must be 0 before the row selection at the end, because spSkinStringGrid1SelectCell does
    // nothing during an edit.
    userEditMode_ = 0;
    for (QLineEdit* edit : {spSkinEdit2, spSkinEdit3, spSkinEdit4, spSkinEdit5}) edit->clear();
    spSkinComboBox2->setCurrentIndex(-1);
    spSkinCheckBox1->setChecked(false);
    spSkinStringGrid1->setRowCount(0);

    const UserListResult users = ListUserAccounts(records_.Database);
    // Emptied before the result is checked: after a failed read the grid has no rows, and no
    // passwords of the earlier list may remain beside it.
    userPasswordList_.clear();
    if (!users.Ok) {
        ShowIfAny(boxes_, this, users.Message);
        return;
    }
    spSkinStringGrid1->setRowCount(static_cast<int>(users.Rows.size()));
    int row = 0;
    for (const UserAccountRow& user : users.Rows) {
        const QString cells[5] = {QString::fromStdString(user.UserID), QString::fromStdString(user.UserName),
                                  PickQ(user.UserGroup == 0 ? kAdministrators : kUsers, language),
                                  PickQ(user.Enabled ? texts::kYes : texts::kNo, language),
                                  QString::fromStdString(user.NoteText)};
        for (int column = 0; column < 5; ++column) {
            spSkinStringGrid1->setItem(row, column, new QTableWidgetItem(cells[column]));
        }
        // Entry i belongs to grid row i. The list keeps this order because rows and entries are
        // added together in this loop.
        userPasswordList_ << QString::fromStdString(user.UserPassword);
        ++row;
    }
    FitColumns(spSkinStringGrid1);
    spSkinStringGrid1->setEnabled(!users.Rows.empty());
    if (!users.Rows.empty()) {
        spSkinStringGrid1->setCurrentCell(0, 0);
        // The signal of setCurrentCell is blocked here, so the fields are filled by a direct call.
        spSkinStringGrid1SelectCell(0);
    }
}

void TSysUserInfoSheet::spSkinStringGrid1SelectCell(int row) {
    // The grid stays usable during an edit; without the mode check, a click on another row would
    // overwrite what the operator has entered.
    if (userEditMode_ != 0 || row < 0 || row >= spSkinStringGrid1->rowCount()) return;
    const auto cell = [this, row](int column) {
        const QTableWidgetItem* item = spSkinStringGrid1->item(row, column);
        return item != nullptr ? item->text() : QString();
    };
    spSkinEdit2->setText(cell(0));
    spSkinEdit3->setText(cell(1));
    // A stored password is a salted hash: the field shows that there is one, not its length.
    spSkinEdit4->setText(row < userPasswordList_.size() && !userPasswordList_[row].isEmpty() ? QString(kPasswordMask)
                                                                                          : QString());
    const QString group = cell(2);
    // The cell holds a word, not the group number, and IsWord accepts it in both languages, so
    // this still works after the interface language has changed since the grid was loaded. Index 0
    // stands for group 0 and index 1 for the rest, the mapping spSkinButton7Click uses in reverse.
    spSkinComboBox2->setCurrentIndex(IsWord(group, kAdministrators) ? 0 : 1);
    const QString enabled = cell(3);
    spSkinCheckBox1->setChecked(IsWord(enabled, texts::kYes));
    spSkinEdit5->setText(cell(4));
}

// Empty when no row is current, for instance in an empty list; Modify and Delete then do nothing.
QString TSysUserInfoSheet::SelectedAccount() const {
    const int row = spSkinStringGrid1->currentRow();
    if (row < 0 || spSkinStringGrid1->item(row, 0) == nullptr) return {};
    return spSkinStringGrid1->item(row, 0)->text();
}

// Finds a newly added account after the reload, wherever the store's order has put it. If no row
// matches, the selection stays as it was.
void TSysUserInfoSheet::SelectAccount(const QString& account) {
    for (int row = 0; row < spSkinStringGrid1->rowCount(); ++row) {
        if (spSkinStringGrid1->item(row, 0) != nullptr && spSkinStringGrid1->item(row, 0)->text() == account) {
            spSkinStringGrid1->setCurrentCell(row, 0);
            // Called directly as well, since setCurrentCell emits no signal when the cell is
            // already the current one.
            spSkinStringGrid1SelectCell(row);
            return;
        }
    }
}

void TSysUserInfoSheet::spSkinButton6Click() {
    // Set before the fields are touched, so that a row selected from here on cannot fill them
    // again. The account field needs no enabling: SysUserInfoSheetShow left it open.
    userEditMode_ = 1;
    SetBrowseButtons(false);
    SetEditorEnabled(true);
    for (QLineEdit* edit : {spSkinEdit2, spSkinEdit3, spSkinEdit4, spSkinEdit5}) edit->clear();
    spSkinComboBox2->setCurrentIndex(0);
    spSkinCheckBox1->setChecked(true);
    FocusField(spSkinEdit2);
}

void TSysUserInfoSheet::spSkinButton11Click() {
    const QString account = SelectedAccount();
    if (account.isEmpty()) return;
    userEditMode_ = 2;
    // The account is remembered here because the grid's current row may move during the edit; the
    // save must still go to the account the edit began with. The fields already hold its values
    // from the row selection.
    userEditKey_ = account;
    SetBrowseButtons(false);
    SetEditorEnabled(true);
    spSkinEdit2->setEnabled(false);
    FocusField(spSkinEdit3);
}

void TSysUserInfoSheet::spSkinButton8Click() {
    userEditMode_ = 0;
    SetBrowseButtons(true);
    SetEditorEnabled(false);
    spSkinEdit2->setEnabled(true);
    // Reloading discards what was typed and fills the fields from the first account again.
    SysUserInfoSheetShow();
    FocusList(spSkinStringGrid1, spSkinButton6);
}

void TSysUserInfoSheet::spSkinButton7Click() {
    if (userEditMode_ == 0) return;
    const std::int32_t language = records_.Language();
    if (userEditMode_ == 1 && spSkinEdit2->text().isEmpty()) {
        FocusField(spSkinEdit2);
        boxes_.Show(this, MessageKind::Plain, PickQ(kEnterUserId, language));
        return;
    }
    // Applies to both modes. For an account with a stored password the mask fills the field and
    // passes; an account without one shows an empty field, so a password must be entered before
    // any change to it is saved.
    if (spSkinEdit4->text().isEmpty()) {
        FocusField(spSkinEdit4);
        boxes_.Show(this, MessageKind::Plain, PickQ(kEnterPassword, language));
        return;
    }
    // Copied because SysUserInfoSheetShow sets userEditMode_ back to 0 below, while the selection
    // and the closing message still depend on which kind of edit this was.
    const int mode = userEditMode_;
    const UserAccountRow row{.UserID = spSkinEdit2->text().toStdString(),
                             .UserName = spSkinEdit3->text().toStdString(),
                             .UserGroup = spSkinComboBox2->currentIndex() == 0 ? 0 : 1,
                             .Enabled = spSkinCheckBox1->isChecked(),
                             .NoteText = spSkinEdit5->text().toStdString()};
    const std::string password = spSkinEdit4->text().toStdString();
    UserWrite write;
    if (mode == 1) {
        write = AddUserAccount(records_.Database, row, password);
    } else {
        // The mask of the stored password still in the field, untouched: the password stays
        // as it is.
        const bool keep = !spSkinEdit4->isModified() && spSkinEdit4->text() == QLatin1String(kPasswordMask);
        write = ModifyUserAccount(records_.Database, userEditKey_.toStdString(), row, password, keep,
                                  login_.GetLoginUserId(), language);
    }
    // A write that failed or was refused leaves the page editing what was entered.
    if (!write.Done) {
        // A refused demotion or disabling: the control that asked for it.
        if (write.Message == PickText(texts::kLastAdministrator, language) ||
            write.Message == PickText(texts::kLoggedInAccount, language)) {
            // If the entered group is not 0, the demotion is taken as the cause and the combo box
            // gets the focus, even when the box was unticked too. With group 0 only the disabling
            // remains.
            FocusField(row.UserGroup != 0 ? static_cast<QWidget*>(spSkinComboBox2) : spSkinCheckBox1);
        }
        ShowIfAny(boxes_, this, write.Message);
        return;
    }
    SysUserInfoSheetShow();
    // Works only after the reload, which brings the new row into the grid and ends the edit mode.
    // After a modification the first row stays selected.
    if (mode == 1) SelectAccount(QString::fromStdString(row.UserID));
    FocusList(spSkinStringGrid1, spSkinButton6);
    ShowIfAny(boxes_, this,
              PickText(mode == 1 ? texts::kSuccessfullyCreated : texts::kSuccessfullyModified, language));
}

void TSysUserInfoSheet::spSkinButton10Click() {
    const QString account = SelectedAccount();
    if (account.isEmpty()) return;
    const std::int32_t language = records_.Language();
    // The combo box can stand for the selected row's group because Delete works only while
    // browsing, when the box is disabled and follows the selection.
    if (spSkinComboBox2->currentIndex() == 0 &&
        !boxes_.YesNo(this, PickQ(texts::kConfirmDeleteAdministrator, language))) {
        return;
    }
    const UserWrite write =
        DeleteUserAccount(records_.Database, account.toStdString(), login_.GetLoginUserId(), language);
    std::string message = write.Message;
    if (write.Done) {
        message = PickText(texts::kSuccessfullyDeleted, language);
        // Reloads only after a deletion that was done; a refused one leaves the list and the
        // selection in place.
        SysUserInfoSheetShow();
    }
    ShowIfAny(boxes_, this, message);
}

}  // namespace orvanta
