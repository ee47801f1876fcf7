/*
 * Counts down in a small frameless window and ends in one of two callbacks. Showing the window
 * displays the count and starts a one-second timer, whose ticks lower Count until one finds it at
 * 0. That tick and Enter take the same way out, PostRuntimeStart and accept(), while Exit calls
 * Terminate and rejects. These three stop the timer first, and a callback that was not set is
 * skipped.
 */
#include "orvanta/console/company_information.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace orvanta {

TCompanyInformation::TCompanyInformation(QWidget* owner)
    : QDialog(owner, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Dialog) {
    setObjectName("CompanyInformation");
    setFixedSize(271, 67);
    setStyleSheet("color: red;");

    Button1 = new QPushButton("Enter", this);
    Button1->setObjectName("Button1");
    Button1->setFixedSize(75, 25);
    Button1->setDefault(true);
    Button2 = new QPushButton("Exit", this);
    Button2->setObjectName("Button2");
    Button2->setFixedSize(75, 25);
    Panel2 = new QLabel(this);
    Panel2->setObjectName("Panel2");
    Panel2->setFixedHeight(24);
    Panel2->setAlignment(Qt::AlignCenter);
    Panel2->setStyleSheet("color: red; font-weight: bold; font-size: 16px;");
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1000);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttons);
    layout->addStretch();
    layout->addWidget(Panel2);

    connect(Button1, &QPushButton::clicked, this, &TCompanyInformation::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TCompanyInformation::Button2Click);
    connect(Timer1, &QTimer::timeout, this, &TCompanyInformation::Timer1Timer);
}

void TCompanyInformation::ShowCount() {
    Panel2->setText(QString::fromStdString("Version:" + Version + "   On:" + std::to_string(Count)));
}

void TCompanyInformation::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TCompanyInformation::keyPressEvent(QKeyEvent* event) {
    // Escape does not close the countdown; only Enter and Exit decide.
    if (event->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(event);
}

void TCompanyInformation::FormShow() {
    ShowCount();
    Timer1->start();
}

// The tick that brings Count to 0 only shows it; the next one ends the countdown. With Count 2 the
// window shows 2 at once, 1 and 0 on the first two ticks, and the start is posted on the third.
void TCompanyInformation::Timer1Timer() {
    if (Count > 0) {
        --Count;
        ShowCount();
        return;
    }
    Timer1->stop();
    if (PostRuntimeStart) PostRuntimeStart();
    accept();
}

void TCompanyInformation::Button1Click() {
    // Closing only hides the dialog: a timer left running would tick on and post the start a
    // second time.
    Timer1->stop();
    if (PostRuntimeStart) PostRuntimeStart();
    accept();
}

void TCompanyInformation::Button2Click() {
    Timer1->stop();
    // Set before the callback runs, so ExitPressed() already holds inside Terminate.
    exitPressed_ = true;
    if (Terminate) Terminate();
    reject();
}

}  // namespace orvanta
