#include "orvanta/console/main_form.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QStackedWidget>
#include <QTimer>

#include "orvanta/console/company_information.h"
#include "orvanta/console/message_boxes.h"
#include "orvanta/control/console_texts.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/store/store_texts.h"

namespace orvanta {

TMainForm::TMainForm(RunTimeOptions options, MessageBoxes& boxes)
    : control_(std::make_unique<RunTimeControl>(std::move(options))), boxes_(boxes) {
    setObjectName("MainForm");
    setWindowTitle(QString::fromUtf8(texts::kProgramCaption));
    resize(1024, 700);
    BuildPages();
    BuildStatusBar();
    BuildMenus();

    const auto newTimer = [this](const char* name, int intervalMs) {
        auto* timer = new QTimer(this);
        timer->setObjectName(name);
        timer->setInterval(intervalMs);
        return timer;
    };
    Timer1 = newTimer("Timer1", 100);
    PresentTimer = newTimer("PresentTimer", 400);
    RegisterTimer = newTimer("RegisterTimer", 10000);
    AudioTimer = newTimer("AudioTimer", control_->GetKeepAliveIntervalMs());
    connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
    connect(PresentTimer, &QTimer::timeout, this, &TMainForm::PresentTimerTimer);
    connect(RegisterTimer, &QTimer::timeout, this, &TMainForm::RegisterTimerTimer);
    connect(AudioTimer, &QTimer::timeout, this, &TMainForm::AudioTimerTimer);
    // The keep-alive timer runs from the window's creation; it sends only while registered.
    AudioTimer->start();
}

TMainForm::~TMainForm() {
    // The workers stop before the window they post to goes away.
    control_.reset();
}

CreationEnd TMainForm::FormCreate(const std::vector<std::string>& parameters) {
    try {
        const CreationEnd end = control_->FormCreate(*this, parameters);
        if (end == CreationEnd::CountdownExit) terminateRequested_ = true;
        return end;
    } catch (const std::exception& e) {
        boxes_.Show(this, MessageKind::Error, QString::fromStdString(e.what()));
        return CreationEnd::ChecksFailed;
    }
}

void TMainForm::StopForSignal() {
    if (stopping_) return;
    stopping_ = true;
    terminateRequested_ = true;
    control_->WriteSystemLog(PickText(texts::kShutdownLog, control_->GetLanguageIndex()));
    control_->StopRunTime(*this, false);
    // exit, not quit: quit would ask the windows to close, and the close query is the
    // operator's shutdown.
    QCoreApplication::exit(0);
}

bool TMainForm::event(QEvent* e) {
    const int type = static_cast<int>(e->type());
    if ((type >= WM_RUNTIME_START && type <= WM_STATION_BROADCAST_ONLINE) || type == WM_REFRESH_DEVICES) {
        OnUserMessage(type);
        return true;
    }
    return QMainWindow::event(e);
}

void TMainForm::OnUserMessage(int message) {
    if (message == WM_RUNTIME_START) {
        if (!terminateRequested_) control_->OnRuntimeStart(*this);
        return;
    }
    // WM_USER+3 to +8: the live-broadcast state follows the seat's report (the pages
    // that show it come with the live-broadcast pages); +14 refreshes the station views.
    control_->OnSeatMessage(message);
}

void TMainForm::closeEvent(QCloseEvent* e) {
    if (stopping_) {
        e->accept();
        return;
    }
    if (control_->FormCloseQuery(*this)) {
        stopping_ = true;
        e->accept();
        QCoreApplication::exit(0);
    } else {
        e->ignore();
    }
}

void TMainForm::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (shownOnce_) return;
    shownOnce_ = true;
    ShowLoginPage();
}

// ---------------------------------------------------------------------------------------
// ConsoleHost

void TMainForm::PostWindowMessage(std::int32_t message) {
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(message)));
}

void TMainForm::ShowInformation(const std::string& text) {
    const QString line = QString::fromStdString(text);
    QMetaObject::invokeMethod(this, [this, line] { SetInformationLine(line); }, Qt::QueuedConnection);
}

void TMainForm::SetInformationLine(const QString& text) {
    QLabel* pane = statusPanes_[5];
    pane->setText(QDateTime::currentDateTime().toString("yyyy/MM/dd hh:mm:ss:zzz ") + text);
    pane->setToolTip(text);
}

void TMainForm::SetQuickSlotCaptions(const std::array<std::string, 12>& names) { quickSlotNames_ = names; }

void TMainForm::ShowMessage(MessageKind kind, const std::string& text) {
    boxes_.Show(this, kind, QString::fromStdString(text));
}

bool TMainForm::RunCountdown(std::int64_t count, const std::string& version) {
    if (terminateRequested_) return false;
    TCompanyInformation countdown(this);
    countdown.Count = count;
    countdown.Version = version;
    countdown.PostRuntimeStart = [this] { PostWindowMessage(WM_RUNTIME_START); };
    countdown.Terminate = [this] { terminateRequested_ = true; };
    countdown.exec();
    return !countdown.ExitPressed() && !terminateRequested_;
}

void TMainForm::EnableDisplayTimers(bool enabled) {
    for (QTimer* timer : {PresentTimer, Timer1}) {
        if (enabled) {
            timer->start();
        } else {
            timer->stop();
        }
    }
}

void TMainForm::SetRegisterTimer(bool enabled, std::int32_t intervalMs) {
    RegisterTimer->setInterval(intervalMs);
    if (enabled) {
        RegisterTimer->start();
    } else {
        RegisterTimer->stop();
    }
}

void TMainForm::AutoLogin(const std::string& password) {
    spSkinPasswordEdit1->setText(QString::fromStdString(password));
    spSkinButton4Click();
}

void TMainForm::ShowLoginPage() {
    spSkinPageControl1->setCurrentWidget(LoginSheet);
    LoginSheetShow();
}

bool TMainForm::Confirm(const std::string& text, const std::string& caption) {
    return boxes_.OkCancel(this, QString::fromStdString(text), QString::fromStdString(caption));
}

// ---------------------------------------------------------------------------------------
// Login

void TMainForm::LoginSheetShow() {
    if (HistoryFile(control_->GetDatabase().ProgramFolder()).Exists()) {
        spSkinEdit1->setText(QString::fromStdString(control_->LoginPageUserId()));
    }
    spSkinPasswordEdit1->clear();
    if (!spSkinEdit1->text().isEmpty()) spSkinPasswordEdit1->setFocus();
}

void TMainForm::spSkinButton4Click() {
    const LoginOutcome outcome =
        control_->Login(spSkinEdit1->text().toStdString(), spSkinPasswordEdit1->text().toStdString());
    if (outcome.LoggedIn) {
        SetLoginCommands(true);
        spSkinPageControl1->setCurrentWidget(EmptySheet);
    }
    if (!outcome.Message.empty()) ShowMessage(outcome.Kind, outcome.Message);
}

void TMainForm::N4Click() {
    control_->Logout();
    SetLoginCommands(false);
    ShowLoginPage();
}

void TMainForm::N21Click() { ShowLoginPage(); }

void TMainForm::SetLoginCommands(bool loggedIn) {
    N21->setEnabled(!loggedIn);
    N4->setEnabled(loggedIn);
}

// ---------------------------------------------------------------------------------------
// Timers

void TMainForm::Timer1Timer() {
    try {
        ShowStatusLine();
    } catch (const std::exception& e) {
        ReportError(control_->GetErrorReport(), "TMainForm::Timer1Timer", __LINE__, e.what());
    } catch (...) {
        ReportError(control_->GetErrorReport(), "TMainForm::Timer1Timer", __LINE__, "Unknown exception.");
    }
}

void TMainForm::ShowStatusLine() {
    const SeatStatusCounts counts = control_->CountSeatStates();
    const std::int32_t language = control_->GetLanguageIndex();
    // Ten times a second: only a change is worth the texts.
    const std::array<std::int32_t, 8> status = {counts.Idle, counts.Login, counts.Conn, counts.Progress,
                                                counts.DialIn, counts.Schedule, language,
                                                control_->GetEarthquakeBroadcasting()};
    if (status == shownStatus_) return;
    shownStatus_ = status;
    setWindowTitle("Orvanta ");
    statusPanes_[0]->setText("Idle:" + QString::number(counts.Idle));
    statusPanes_[1]->setText("Login:" + QString::number(counts.Login));
    statusPanes_[2]->setText("Auth:0");
    statusPanes_[3]->setText("Conn:" + QString::number(counts.Conn));
    statusPanes_[4]->setText("Progress:" + QString::number(counts.Progress));
    statusPanes_[5]->setText(control_->GetEarthquakeBroadcasting() ? "On" : "Off");
    statusPanes_[6]->setText(QString::fromStdString(
        PickText(counts.Schedule ? texts::kScheduleBroadcasting : texts::kNoScheduleBroadcasting, language)));
    statusPanes_[7]->setText(QString::fromStdString(
        PickText(counts.DialIn ? texts::kDialInBroadcasting : texts::kNoDialInBroadcasting, language)));
}

void TMainForm::PresentTimerTimer() {
    try {
        ShowClockAndPbxState();
    } catch (const std::exception& e) {
        ReportError(control_->GetErrorReport(), "TMainForm::PresentTimerTimer", __LINE__, e.what());
    } catch (...) {
        ReportError(control_->GetErrorReport(), "TMainForm::PresentTimerTimer", __LINE__, "Unknown exception.");
    }
}

void TMainForm::ShowClockAndPbxState() {
    control_->ReportPbxStateChange();
    const QDateTime current = QDateTime::currentDateTime();
    // The clock shows whole seconds: nothing to format within the second shown.
    const qint64 second = current.toSecsSinceEpoch();
    if (second == shownSecond_) return;
    shownSecond_ = second;
    const QString now = current.toString("yyyy/MM/dd hh:mm:ss");
    if (Label1->text() != now) {
        Label1->setText(now);
        Label1->setVisible(true);
    }
}

void TMainForm::RegisterTimerTimer() { control_->RegisterTimerTimer(); }

void TMainForm::AudioTimerTimer() { control_->SendPbxKeepAlive(); }

}  // namespace orvanta
