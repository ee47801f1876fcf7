#include "orvanta/console/dialogs.h"

namespace orvanta {

TChangePasswordDlg_Form::TChangePasswordDlg_Form(QWidget* owner) : QDialog(owner) {
    setObjectName("ChangePasswordDlg_Form");
    setWindowTitle("CHANGE PASSWORD");
}

TInput_Form::TInput_Form(QWidget* owner) : QDialog(owner) { setObjectName("Input_Form"); }

}  // namespace orvanta
