// The two dialogs the program entry creates once, hidden, after the main window: the
// change-password dialog and the one-line input dialog. Their pages and handlers come
// with the users' and the pages' work; for now they exist so that the windows are made
// in the program's order and the menus have something to show.
#pragma once

#include <QDialog>

namespace orvanta {

class TChangePasswordDlg_Form final : public QDialog {
    Q_OBJECT

public:
    explicit TChangePasswordDlg_Form(QWidget* owner);
};

class TInput_Form final : public QDialog {
    Q_OBJECT

public:
    explicit TInput_Form(QWidget* owner);
};

}  // namespace orvanta
