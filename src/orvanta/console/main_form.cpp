/*
 * Runs the main window: it sets up the pages, timers and dialogs around the run-time control, and
 * carries the control's requests and the seats' reports to the pages. Information lines, display
 * changes and station row changes may come from other threads, so they are queued to the window's
 * thread before a widget is touched. The display timers and the station-view timer run on demand:
 * a change or a page in need starts them, and a tick that finds no more need stops them. A signal
 * and the operator's close both end the program, with stopping_ keeping a second stop from
 * running. The control must be destroyed before the widgets its workers post to.
 */
#include "orvanta/console/main_form.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QListWidget>
#include <QLineEdit>
#include <QMetaObject>
#include <QSpinBox>
#include <QThread>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <utility>

#include "orvanta/console/caption_table.h"
#include "orvanta/console/company_information.h"
#include "orvanta/console/dialogs.h"
#include "orvanta/console/live_pages.h"
#include "orvanta/console/message_boxes.h"
#include "orvanta/console/options_page.h"
#include "orvanta/console/quick_slots.h"
#include "orvanta/console/seat_monitor.h"
#include "orvanta/console/settings_pages.h"
#include "orvanta/console/station_monitor.h"
#include "orvanta/console/station_page.h"
#include "orvanta/console/user_page.h"
#include "orvanta/console/widget_helpers.h"
#include "orvanta/control/console_texts.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/store/store_texts.h"

namespace orvanta {

// parts_ is taken from control_, so control_ has to be declared before it in the class: members
// are initialised in the order of declaration, not in the order of this list.
TMainForm::TMainForm(RunTimeOptions options, MessageBoxes& boxes)
    : control_(std::make_unique<RunTimeControl>(std::move(options))), parts_(control_->Parts()), boxes_(boxes) {
    setObjectName("MainForm");
    setWindowTitle(QString::fromUtf8(texts::kProgramCaption));
    resize(1024, 740);
    // The Traditional Chinese captions, compiled from translations/orvanta_zh_TW.ts.
    if (!translator_.load(":/i18n/orvanta_zh_TW.qm")) {
        qWarning("The Traditional Chinese captions are missing from the program.");
    }
    if (!qtTranslator_.load("qtbase_zh_TW", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qWarning("Qt's Traditional Chinese texts are not installed (qt6-translations-l10n): "
                 "the file pickers stay in English.");
    }
    BuildPages();
    BuildStatusBar();
    BuildToolBar();
    BuildMenus();
    // Level -1 stands for nobody logged in; N4Click sets the same level at logout.
    SetLoginCommands(-1);

    // The timers are children of the window, which deletes them, and they are created stopped.
    // Their start is a separate step, for most of them in a later method.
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
    ShowDeviceTimer = newTimer("ShowDeviceTimer", 2000);
    StationRowsTimer = newTimer("StationRowsTimer", 250);
    StationRowsTimer->setSingleShot(true);
    // Take runs on every tick, whichever page is in view, while the reload is spent on the station
    // list only when the operator is looking at it.
    connect(StationRowsTimer, &QTimer::timeout, this, [this] {
        stationRows_.Take();
        if (spSkinPageControl1->currentWidget() == DeviceListSheet) DeviceListSheet->FollowStationRows();
    });
    // Any thread writes the rows; the workers end before the window goes (~TMainForm).
    stationRows_.SetPoster([this] {
        // A QTimer may be started only from its own thread, hence the queued call. A running timer
        // is not started again, so a stream of writes cannot put the refresh off: changes at 0,
        // 100 and 200 ms give one refresh at about 250 ms.
        QMetaObject::invokeMethod(this, [this] { if (!StationRowsTimer->isActive()) StationRowsTimer->start(); },
                                  Qt::QueuedConnection);
    });
    // The watch begins after the poster is set, so the first reported change already has a way to
    // the window.
    parts_.Records.Database.WatchTable("DeviceLists", &stationRows_);
    ClockTimer = newTimer("ClockTimer", 1000);
    ClockTimer->setSingleShot(true);
    // A coarse timer may be off by 5 percent, up to 50 ms in a second. That is more than the 5 ms
    // ArmClock adds, so the clock could fire early and find the old second still running.
    ClockTimer->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
    connect(PresentTimer, &QTimer::timeout, this, &TMainForm::PresentTimerTimer);
    connect(RegisterTimer, &QTimer::timeout, this, &TMainForm::RegisterTimerTimer);
    connect(AudioTimer, &QTimer::timeout, this, &TMainForm::AudioTimerTimer);
    connect(ShowDeviceTimer, &QTimer::timeout, this, &TMainForm::ShowDeviceTimerTimer);
    connect(ClockTimer, &QTimer::timeout, this, [this] {
        ShowClock();
        ArmClock();
    });
    // The keep-alive timer runs from the window's creation; it sends only while registered.
    AudioTimer->start();

    // The dialogs have no parent, so the unique_ptrs alone own them. Without a parent, window
    // modality would not block the main window, which is why they are made application modal.
    changePasswordDlg_ = std::make_unique<TChangePasswordDlg_Form>(parts_.Operator, parts_.Records, boxes_, nullptr);
    inputForm_ = std::make_unique<TInput_Form>(nullptr);
    for (QDialog* dialog : {static_cast<QDialog*>(changePasswordDlg_.get()), static_cast<QDialog*>(inputForm_.get())}) {
        dialog->setWindowModality(Qt::ApplicationModal);
    }
}

TMainForm::~TMainForm() {
    // The pages report nothing more to a window that is going away.
    MonitorSheet->disconnect(this);
    DirectBroadcastSheet->disconnect(this);
    DirectBroadcastDeviceSheet->disconnect(this);
    spSkinPageControl1->disconnect(this);
    // The workers stop before the window they post to goes away.
    control_.reset();
    // The application keeps plain pointers to the translators, which are members of this window,
    // so they are taken out before they are destroyed.
    if (translatorInstalled_) {
        QCoreApplication::removeTranslator(&translator_);
        QCoreApplication::removeTranslator(&qtTranslator_);
    }
}

// An exit during the countdown sets terminateRequested_, so a WM_RUNTIME_START still in the event
// queue is ignored when it arrives. An exception is reported, shown and returned as ChecksFailed,
// so the caller sees an ordinary result.
CreationEnd TMainForm::FormCreate(const std::vector<std::string>& parameters) {
    try {
        const CreationEnd end = control_->FormCreate(*this, parameters);
        if (end == CreationEnd::CountdownExit) terminateRequested_ = true;
        return end;
    } catch (const std::exception& e) {
        // The run time never starts: the reason goes where the other start failures go.
        control_->ReportStartFailure("TMainForm::FormCreate", __LINE__, e.what());
        boxes_.Show(this, MessageKind::Error, QString::fromStdString(e.what()));
        return CreationEnd::ChecksFailed;
    }
}

// stopping_ is set first: a second signal then returns at once, and a close event arriving
// meanwhile is accepted without the close query. The shutdown entry is written before the run time
// stops.
void TMainForm::StopForSignal() {
    if (stopping_) return;
    stopping_ = true;
    terminateRequested_ = true;
    parts_.Operator.WriteSystemLog(PickText(texts::kShutdownLog, parts_.Records.Language()));
    control_->StopRunTime(*this, false);
    // exit, not quit: quit would ask the windows to close, and the close query is the
    // operator's shutdown.
    QCoreApplication::exit(0);
}

// The window messages are Qt event types with the same numbers, as posted by PostWindowMessage.
// Numbers outside the tested range go to QMainWindow, and returning true marks a message as
// handled.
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
    if (message == WM_REFRESH_DEVICES) {
        ShowDeviceTimerTimer();
        return;
    }
    // WM_USER+3 to +8: the page of the seat's live broadcast follows its report.
    parts_.Live.OnSeatMessage(message);
    // This depends on the numbering: the group messages lie at or below WM_GROUP_BROADCAST_ONLINE
    // and the station messages above it. WM_STATION_BROADCAST_FAILED therefore picks the station
    // page. The live broadcasts are told first, so the page finds their state already up to date.
    TLiveBroadcastPage* page = message <= WM_GROUP_BROADCAST_ONLINE ? DirectBroadcastSheet : DirectBroadcastDeviceSheet;
    switch (message) {
        case WM_GROUP_BROADCAST_FAILED:
        case WM_STATION_BROADCAST_FAILED:
            page->BroadcastEnded(true);
            break;
        case WM_GROUP_BROADCAST_OVER:
        case WM_STATION_BROADCAST_OVER:
            page->BroadcastEnded(false);
            break;
        case WM_GROUP_BROADCAST_ONLINE:
        case WM_STATION_BROADCAST_ONLINE:
            page->BroadcastOnLine();
            break;
        default:
            break;
    }
}

// Runs on the timer's tick and on WM_REFRESH_DEVICES. Only the page in view is refreshed, but both
// live pages watch their seat, since a broadcast goes on after the operator turns to another page.
// The timer's need is judged outside the try block, so an exception in a page does not skip it.
void TMainForm::ShowDeviceTimerTimer() {
    try {
        QWidget* page = spSkinPageControl1->currentWidget();
        if (page == DirectBroadcastSheet) DirectBroadcastSheet->RefreshStationView();
        if (page == DirectBroadcastDeviceSheet) DirectBroadcastDeviceSheet->RefreshStationView();
        if (page == StationMonitorSheet) StationMonitorSheet->StationMonitorSheetShow();
        DirectBroadcastSheet->WatchSeat();
        DirectBroadcastDeviceSheet->WatchSeat();
    } catch (const std::exception& e) {
        ReportHandlerError("TMainForm::ShowDeviceTimerTimer", __LINE__, e.what());
    }
    UpdateStationViewTimer();
}

void TMainForm::UpdateStationViewTimer() {
    QWidget* page = spSkinPageControl1->currentWidget();
    const bool needed = page == DirectBroadcastSheet || page == DirectBroadcastDeviceSheet ||
                        page == StationMonitorSheet || DirectBroadcastSheet->PageState() != TLiveBroadcastPage::State::Idle ||
                        DirectBroadcastDeviceSheet->PageState() != TLiveBroadcastPage::State::Idle;
    // Starting a running timer begins its interval anew, so calls coming more often than every 2
    // seconds would hold the tick off for good. Hence the isActive test.
    if (needed && !ShowDeviceTimer->isActive()) ShowDeviceTimer->start();
    if (!needed) ShowDeviceTimer->stop();
}

void TMainForm::spSkinSpeedButton9Click() {
    // The seats are told first; the pages follow through ResetLivePages.
    control_->CutAllBroadcasts();
}

// On the window's own thread the pages are reset before this returns. From another thread the
// reset is queued and the caller does not wait, so it must not count on idle pages yet.
void TMainForm::ResetLivePages() {
    const auto reset = [this] {
        DirectBroadcastSheet->CutReset();
        DirectBroadcastDeviceSheet->CutReset();
    };
    if (QThread::currentThread() == thread()) {
        reset();
    } else {
        QMetaObject::invokeMethod(this, reset, Qt::QueuedConnection);
    }
}

void TMainForm::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    FormResize();
}

// Does nothing while nobody is logged in or the window is minimised. Otherwise the three lists are
// emptied first and then filled again for the new size.
void TMainForm::FormResize() {
    if (parts_.Operator.GetUserLevel() < 0 || isMinimized()) return;
    // The frames keep their least width beside the slot columns through their layouts.
    DirectBroadcastSheet->ClearStations();
    DirectBroadcastDeviceSheet->ClearStations();
    StationMonitorSheet->List()->clear();
    DirectBroadcastSheet->ShowStations();
    DirectBroadcastDeviceSheet->ShowStations();
    StationMonitorSheet->ShowMonitorStations();
}

// Once stopping_ is set, the close is accepted without asking again. Otherwise the control's close
// query decides: a refusal leaves the window open and the program running.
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
    // Qt also sends a show event when a minimised window is restored. Without this flag, restoring
    // would throw a logged-in operator back to the login page.
    if (shownOnce_) return;
    shownOnce_ = true;
    ShowLoginPage();
}

void TMainForm::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    // ActivationChange comes on gaining and on losing activation; the second test lets only the
    // gain through.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

// The stored options are read again at each activation, and the buttons follow the check boxes.
// Boxes count from 1 and the array from 0, so box 1 governs ToolButtons[0] and box 10
// ToolButtons[9]. The buttons are arranged last, when it is settled which of them are visible.
void TMainForm::FormActivate() {
    SysParameterSheet->LoadStoredOptions();
    for (int k = 1; k <= 10; ++k) {
        ToolButtons[static_cast<std::size_t>(k - 1)]->setVisible(SysParameterSheet->ToolbarBox(k)->isChecked());
    }
    ArrangeToolButtons();
}

void TMainForm::ShowSheet(QWidget* page) {
    if (page != nullptr) spSkinPageControl1->setCurrentWidget(page);
}

// findChild returns null for an unknown name, and the other ShowSheet then leaves the current page
// in view.
void TMainForm::ShowSheet(const char* pageName) { ShowSheet(spSkinPageControl1->findChild<QWidget*>(pageName)); }

// ---------------------------------------------------------------------------------------
// ConsoleHost

void TMainForm::PostWindowMessage(std::int32_t message) {
    // postEvent may be called from any thread and returns at once; the event queue takes ownership
    // of the new event.
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(message)));
}

// The text is copied into the queued call, so the caller's string may go away before the line is
// shown. The try block sits inside the lambda because the lambda runs later from the event loop,
// where the caller can no longer catch anything.
void TMainForm::ShowInformation(const std::string& text) {
    const QString line = QString::fromStdString(text);
    QMetaObject::invokeMethod(
        this,
        [this, line] {
            try {
                SetInformationLine(line);
            } catch (const std::exception& e) {
                ReportHandlerError("TMainForm::ShowInformation", __LINE__, e.what());
            }
        },
        Qt::QueuedConnection);
}

void TMainForm::SetInformationLine(const QString& text) {
    QLabel* pane = statusPanes_[5];
    pane->setText(QDateTime::currentDateTime().toString("yyyy/MM/dd hh:mm:ss:zzz ") + text);
    // The tooltip keeps the text after the pane itself has been overwritten, as ShowStatusLine
    // changes just the pane's text.
    pane->setToolTip(text);
    // The next status tick writes the earthquake flag over it.
    KickDisplayTimers();
}

void TMainForm::DisplayChanged() {
    QMetaObject::invokeMethod(this, [this] { KickDisplayTimers(); }, Qt::QueuedConnection);
}

// Timers already running are left alone: changes every 50 ms would otherwise restart the 100 ms
// Timer1 again and again, and it would not tick. PresentTimer stays stopped while the selector is
// open, and nothing starts while the display timers are switched off.
void TMainForm::KickDisplayTimers() {
    if (!displayTimersOn_) return;
    if (!Timer1->isActive()) Timer1->start();
    if (!selectorOpen_ && !PresentTimer->isActive()) PresentTimer->start();
}

// Two timers share the control's one change mark, and whichever ticks first takes it. It therefore
// sets both flags and clears just the caller's own. If Timer1 takes a change, PresentTimer's next
// tick finds nothing in the control but still sees seatDisplayChanged_ set.
bool TMainForm::TakeDisplayChange(bool& mine) {
    if (control_->TakeDisplayChanges()) {
        statusChanged_ = true;
        seatDisplayChanged_ = true;
    }
    return std::exchange(mine, false);
}

// Language 1 is Traditional Chinese. The translators are switched before the captions are applied,
// and translatorInstalled_ keeps a repeated call from installing or removing them twice.
void TMainForm::ApplyLanguage() {
    const bool chinese = parts_.Records.Language() == 1;
    if (chinese && !translatorInstalled_) {
        // Installed last, the program's own words come first (Qt asks the newest first).
        if (!qtTranslator_.isEmpty()) QCoreApplication::installTranslator(&qtTranslator_);
        translatorInstalled_ = QCoreApplication::installTranslator(&translator_);
    } else if (!chinese && translatorInstalled_) {
        QCoreApplication::removeTranslator(&translator_);
        QCoreApplication::removeTranslator(&qtTranslator_);
        translatorInstalled_ = false;
    }
    ApplyCaptions(*this, presence_);
    // The captions that showed a value keep it, in the new language.
    RetellVolumeCaptions(*this, parts_.Records.Language());
    std::array<std::string, 12> names;
    for (std::size_t slot = 0; slot < names.size(); ++slot) {
        // Array index 0 holds the name of slot 1, index 11 that of slot 12.
        names[slot] = DefaultQuickSlotName(static_cast<int>(slot) + 1, parts_.Records.Language());
    }
    quickSlots_->SetCaptions(names);
    // Texts a page chooses when it shows them follow at once on the page in view.
    if (spSkinPageControl1->currentWidget() == SysUserInfoSheet) SysUserInfoSheet->SysUserInfoSheetShow();
}

void TMainForm::SetQuickSlotCaptions(const std::array<std::string, 12>& names) { quickSlots_->SetCaptions(names); }

void TMainForm::ShowMessage(MessageKind kind, const std::string& text) {
    boxes_.Show(this, kind, QString::fromStdString(text));
}

// Blocks in the dialog's own event loop until the countdown ends. The start is posted as a message
// rather than called from inside the dialog. The result is false if exit was pressed or the
// program was told to end, even when that happened while the dialog was open.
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

void TMainForm::SetupSeatGrid(std::int32_t calledLegs) { MonitorSheet->SetupSeatGrid(calledLegs); }

void TMainForm::AddSeatBlockItem(const std::string& text) {
    MonitorSheet->AddSeatBlockItem(QString::fromStdString(text));
}

// The flag is set before the timers are touched, because KickDisplayTimers obeys it: a change
// arriving after the switch-off cannot start them again. With the selector open, only Timer1
// starts here.
void TMainForm::EnableDisplayTimers(bool enabled) {
    displayTimersOn_ = enabled;
    if (!enabled) {
        for (QTimer* timer : {PresentTimer, Timer1, ClockTimer}) timer->stop();
        return;
    }
    if (!selectorOpen_) {
        PresentTimer->start();
        ShowClock();
        ArmClock();
    }
    Timer1->start();
}

void TMainForm::ArmClock() {
    // A few milliseconds into the second, so the tick never shows the second before.
    const qint64 intoSecond = QDateTime::currentMSecsSinceEpoch() % 1000;
    // At 300 ms into a second the timer runs 705 ms and fires 5 ms into the next one. The wait is
    // worked out afresh each time, so a late tick does not shift the ones after it.
    ClockTimer->start(static_cast<int>(1000 - intoSecond + 5));
}

void TMainForm::SetRegisterTimer(bool enabled, std::int32_t intervalMs) {
    RegisterTimer->setInterval(intervalMs);
    if (enabled) {
        RegisterTimer->start();
    } else {
        RegisterTimer->stop();
    }
}

// Takes the same path as the operator's login button, with the user id that stands in spSkinEdit1.
// LoginSheetShow fills in that id and clears the password, so it has to run before this, not
// after.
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

void TMainForm::ShowSntpSettings(const SNTP_SETTINGS& settings) { NTPSheet->ShowSettings(settings); }

void TMainForm::ShowEarthquakePresence(bool presence) {
    // Kept because ApplyLanguage hands it to ApplyCaptions again when the language changes.
    presence_ = presence;
    EqWarningSheet->ShowPresence(presence, parts_.Records.Language());
}

// ---------------------------------------------------------------------------------------
// Login and the commands it governs

void TMainForm::LoginSheetShow() {
    // Without a history file the user id field keeps what it holds. The password field is cleared
    // in either case and gets the focus once an id is present.
    if (HistoryFile(parts_.Records.Database.ProgramFolder()).Exists()) {
        spSkinEdit1->setText(QString::fromStdString(parts_.Operator.LoginPageUserId()));
    }
    spSkinPasswordEdit1->clear();
    if (!spSkinEdit1->text().isEmpty()) spSkinPasswordEdit1->setFocus();
}

void TMainForm::spSkinButton4Click() {
    const LoginOutcome outcome =
        parts_.Operator.Login(spSkinEdit1->text().toStdString(), spSkinPasswordEdit1->text().toStdString());
    // A login opens the commands of the user's level and leaves the login page; a refusal leaves
    // the operator there. The message comes last, after either outcome, when the page and the
    // focus are already settled.
    if (outcome.LoggedIn) {
        SetLoginCommands(parts_.Operator.GetUserLevel());
        spSkinPageControl1->setCurrentWidget(EmptySheet);
    } else {
        // A refused login: the field to type again, its old text selected.
        FocusField(spSkinEdit1->text().isEmpty() ? spSkinEdit1 : spSkinPasswordEdit1);
    }
    if (!outcome.Message.empty()) ShowMessage(outcome.Kind, outcome.Message);
}

void TMainForm::N4Click() {
    SetLoginCommands(-1);
    parts_.Operator.Logout();
    ShowLoginPage();
}

void TMainForm::N21Click() { ShowLoginPage(); }

void TMainForm::N9Click() {
    changePasswordDlg_->move(geometry().center() - changePasswordDlg_->rect().center());
    changePasswordDlg_->exec();
}

// The check mark follows the value the toggle returns, not the click itself.
void TMainForm::N59Click() { N59->setChecked(parts_.Operator.ToggleAutoLogin()); }

void TMainForm::N40Click() {
    const std::int32_t language = parts_.Records.Language();
    const QString folder = boxes_.PickFolder(this, PickQ(texts::kExportFolderTitle, language), QDir::homePath());
    // An empty path means no folder was chosen, and the command ends without a message.
    if (folder.isEmpty()) return;
    const std::string message = parts_.Options.ExportConfiguration(folder.toStdString());
    ShowMessage(language == 1 ? MessageKind::Information : MessageKind::Error, message);
}

void TMainForm::N41Click() {
    const std::int32_t language = parts_.Records.Language();
    const QString folder = boxes_.PickFolder(this, PickQ(texts::kImportFolderTitle, language), QDir::homePath());
    if (folder.isEmpty()) return;
    const std::string message = parts_.Options.ImportConfiguration(folder.toStdString());
    ShowMessage(language == 1 ? MessageKind::Information : MessageKind::Error, message);
}

// ---------------------------------------------------------------------------------------
// Timers

void TMainForm::ReportHandlerError(const char* handler, int line, const char* what) {
    ReportError(parts_.Records.ErrorReport.get(), handler, line, what);
}

void TMainForm::Timer1Timer() {
    // The change is taken before the line is drawn. One that arrives during the drawing therefore
    // stays for the next tick instead of being lost when the timer stops.
    const bool changed = TakeDisplayChange(statusChanged_);
    try {
        ShowStatusLine();
    } catch (const std::exception& e) {
        ReportHandlerError("TMainForm::Timer1Timer", __LINE__, e.what());
    } catch (...) {
        ReportHandlerError("TMainForm::Timer1Timer", __LINE__, "Unknown exception.");
    }
    // Nothing new since the last tick: the next change starts the timer again.
    if (!changed) Timer1->stop();
}

void TMainForm::ShowStatusLine() {
    const SeatStatusCounts counts = parts_.Status.CountSeatStates();
    const std::int32_t language = parts_.Records.Language();
    setWindowTitle("Orvanta ");
    // Ten times a second: only a change is worth the texts.
    const std::array<std::int32_t, 8> status = {counts.Idle, counts.Login, counts.Conn, counts.Progress,
                                                counts.DialIn, counts.Schedule, language,
                                                control_->GetEarthquakeBroadcasting()};
    // Pane 5 normally reads "On" or "Off", at most 3 characters. A longer text is an information
    // line with its time stamp, and it forces one redraw although the counts are unchanged.
    const bool informationShown = statusPanes_[5]->text().size() > 3;
    if (status == shownStatus_ && !informationShown) return;
    shownStatus_ = status;
    statusPanes_[0]->setText("Idle:" + QString::number(counts.Idle));
    statusPanes_[1]->setText("Login:" + QString::number(counts.Login));
    statusPanes_[2]->setText("Auth:0");
    statusPanes_[3]->setText("Conn:" + QString::number(counts.Conn));
    statusPanes_[4]->setText("Progress:" + QString::number(counts.Progress));
    statusPanes_[5]->setText(control_->GetEarthquakeBroadcasting() ? "On" : "Off");
    // The counts arrive here as a bool: zero gives the plain look, and one broadcast or three give
    // the same red on yellow.
    const auto indicator = [](QLabel* pane, bool active, const QString& text) {
        pane->setText(text);
        pane->setAutoFillBackground(active);
        pane->setStyleSheet(active ? "color: rgb(255, 0, 0); background-color: rgb(255, 255, 0);"
                                   : "color: black; background-color: transparent;");
    };
    indicator(statusPanes_[6], counts.Schedule,
              PickQ(counts.Schedule ? texts::kScheduleBroadcasting : texts::kNoScheduleBroadcasting, language));
    indicator(statusPanes_[7], counts.DialIn,
              PickQ(counts.DialIn ? texts::kDialInBroadcasting : texts::kNoDialInBroadcasting, language));
}

void TMainForm::PresentTimerTimer() {
    const bool changed = TakeDisplayChange(seatDisplayChanged_);
    try {
        ShowClockAndPages();
    } catch (const std::exception& e) {
        ReportHandlerError("TMainForm::PresentTimerTimer", __LINE__, e.what());
    } catch (...) {
        ReportHandlerError("TMainForm::PresentTimerTimer", __LINE__, "Unknown exception.");
    }
    // A separate try block, so a failure in the clock or the page part does not keep the seats
    // from being refreshed.
    try {
        MonitorSheet->RefreshSeats();
    } catch (const std::exception& e) {
        ReportHandlerError("TMainForm::ShowSeatStatus", __LINE__, e.what());
    }
    // Busy seats in view keep the timer going without any reported change. In other cases a tick
    // without news stops it until KickDisplayTimers starts it again; the clock goes on with its
    // own timer.
    const bool monitorMoves = spSkinPageControl1->currentWidget() == MonitorSheet && MonitorSheet->ShowsBusySeats();
    if (!changed && !monitorMoves) PresentTimer->stop();
}

void TMainForm::ShowClock() {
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

void TMainForm::ShowClockAndPages() {
    // Runs on each tick, whichever page is in view; the page-specific parts follow below.
    parts_.Status.ReportPbxStateChange();
    ShowClock();
    QWidget* page = spSkinPageControl1->currentWidget();
    if (page == NTPSheet) {
        NTPSheet->ShowLastSync(QString::fromStdString(parts_.Records.SNTP_SETTINGS.GetLastSync()));
    }
    if (page != nullptr && page->objectName() == "PBXInfoSheet") {
        if (auto* label = page->findChild<QLabel*>("spSkinLabel25")) {
            const PBX_INFO pbx = parts_.Records.PBX_INFO.Get();
            const char* colours[4] = {"black", "rgb(128, 128, 0)", "rgb(0, 128, 0)", "rgb(255, 0, 0)"};
            // The state indexes the four colours, so a value outside 0 to 3 must not get further;
            // the label then keeps its last text and colour.
            if (pbx.RegisterState >= 0 && pbx.RegisterState <= 3) {
                label->setText(QString::fromStdString(parts_.Status.PbxRegisterStateText()));
                label->setStyleSheet(QString("color: %1;").arg(colours[pbx.RegisterState]));
            }
        }
    }
}

// An exception is reported and goes no further, and the timer keeps running, so the next interval
// tries again. AudioTimerTimer works the same way.
void TMainForm::RegisterTimerTimer() {
    try {
        control_->RegisterTimerTimer();
    } catch (const std::exception& e) {
        ReportHandlerError("TMainForm::RegisterTimerTimer", __LINE__, e.what());
    }
}

void TMainForm::AudioTimerTimer() {
    try {
        control_->SendPbxKeepAlive();
    } catch (const std::exception& e) {
        ReportHandlerError("TMainForm::AudioTimerTimer", __LINE__, e.what());
    }
}

}  // namespace orvanta
