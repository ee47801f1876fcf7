// TMainForm: the operator console's main window. It builds the frame (menu, toolbar,
// status line, the page control with one page per sheet), owns the run-time control and
// answers its questions (ConsoleHost); the logic sits in the control and in the page
// classes. The window messages WM_USER+2..+8 and +14 arrive as Qt events of the same
// numbers; workers post them and the information line from their own threads, and only
// the window thread touches a widget.
#pragma once

#include <QMainWindow>
#include <QTranslator>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "orvanta/control/console_host.h"
#include "orvanta/control/run_time_control.h"
#include "platform/change_notice.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace orvanta {

class MessageBoxes;
class TChangePasswordDlg_Form;
class TDeviceGroupSheet;
class TDeviceListSheet;
class TGroupInfoSheet;
class TPBXInfoSheet;
class TP2PSheet;
class TATASheet;
class TToolsSheet;
class TInput_Form;
class TLiveBroadcastPage;
class TPlanDaySheet;
class TPlanMonthySheet;
class TPlanNowSheet;
class TPlanOneSheet;
class TPlanSummarySheet;
class TPlanTodaySheet;
class TQuickSlots;
class TSeatMonitorPage;
class TStationMonitorPage;
class TStationSelectorSheet;
class TSysParameterSheet;
class TSysUserInfoSheet;
class TSystemLogsSheet;
class TBroadcastLogSheet;
class TEqWarningSheet;
class TNTPSheet;

class TMainForm final : public QMainWindow, public ConsoleHost {
    Q_OBJECT

public:
    TMainForm(RunTimeOptions options, MessageBoxes& boxes);
    ~TMainForm() override;

    RunTimeControl& Control() { return *control_; }
    // The run time's parts the pages were given (the screenshot tour and the tests reach them).
    const RunTimeParts& Parts() const { return parts_; }
    TChangePasswordDlg_Form& ChangePasswordDlg() { return *changePasswordDlg_; }
    TInput_Form& InputForm() { return *inputForm_; }
    TSeatMonitorPage& SeatMonitor() { return *MonitorSheet; }
    TLiveBroadcastPage& GroupPage() { return *DirectBroadcastSheet; }
    TLiveBroadcastPage& StationPage() { return *DirectBroadcastDeviceSheet; }
    TStationMonitorPage& StationMonitor() { return *StationMonitorSheet; }
    TQuickSlots& QuickSlots() { return *quickSlots_; }

    // The creation (run by the program entry right after construction). An error of a
    // step is reported and shown, and ends the creation as a failed check does.
    CreationEnd FormCreate(const std::vector<std::string>& parameters);
    // Exit in a countdown, or a stop signal: the program ends without (more of) its run.
    bool TerminateRequested() const { return terminateRequested_; }
    // SIGTERM / SIGINT: a service stop, not an operator's: stops the run time without the
    // operator's checks and questions and leaves the event loop.
    void StopForSignal();

    // The message map: 1026..1032 and 1038 go to OnUserMessage, the rest to QMainWindow.
    bool event(QEvent* event) override;
    void OnUserMessage(int message);

    // Handlers (window thread).
    void spSkinButton4Click();  // the login button
    void LoginSheetShow();
    void N4Click();   // logout (also the toolbar's logout)
    void N21Click();  // login page
    void N9Click();   // change password
    void N59Click();  // auto login
    void N40Click();  // export
    void N41Click();  // import
    void FormActivate();
    // Makes `page` the active page of the page control.
    void ShowSheet(QWidget* page);
    void ShowSheet(const char* pageName);
    // The toolbar: entry k (1 to 10) of ToolButtons shown or hidden, then the rest moved up.
    void SetToolButtonVisible(int k, bool visible);
    int CountVisibleToolButtons(int position) const;
    void ArrangeToolButtons();
    // The status line (Timer1, 100 ms) and the seat display (PresentTimer, 400 ms) tick
    // while what they show changes (RunTimeControl::TakeDisplayChanges): a change starts
    // them, a tick that finds nothing new stops them. The toolbar clock has a timer of
    // its own that fires as each second begins.
    void Timer1Timer();
    void PresentTimerTimer();
    void RegisterTimerTimer();
    void AudioTimerTimer();
    // The 2 s station-view timer: the station view of the page in front follows the
    // database and the stations' reports, and a live page that waits for or runs a
    // broadcast watches its seat. It runs only while one of these has something to do.
    void ShowDeviceTimerTimer();
    // The toolbar's "Cut All broadcasting".
    void spSkinSpeedButton9Click();
    // The live pages and the station monitor laid out anew and their lists refilled.
    void FormResize();

    // ConsoleHost.
    void PostWindowMessage(std::int32_t message) override;
    void ShowInformation(const std::string& text) override;
    void DisplayChanged() override;
    void ApplyLanguage() override;
    void SetQuickSlotCaptions(const std::array<std::string, 12>& names) override;
    void ShowMessage(MessageKind kind, const std::string& text) override;
    void SetupSeatGrid(std::int32_t calledLegs) override;
    void ShowSntpSettings(const SNTP_SETTINGS& settings) override;
    void ShowEarthquakePresence(bool presence) override;
    bool RunCountdown(std::int64_t count, const std::string& version) override;
    void AddSeatBlockItem(const std::string& text) override;
    void EnableDisplayTimers(bool enabled) override;
    void SetRegisterTimer(bool enabled, std::int32_t intervalMs) override;
    void AutoLogin(const std::string& password) override;
    void ShowLoginPage() override;
    bool Confirm(const std::string& text, const std::string& caption) override;
    void ResetLivePages() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The frame (main_form_frame.cpp).
    void BuildPages();
    void BuildLivePages();
    void BuildStatusBar();
    void BuildToolBar();
    void BuildMenus();
    QWidget* NewSheet(const char* name);
    QAction* NewAction(QMenu* menu, const char* name);
    QMenu* NewMenu(QMenu* parent, const char* name);
    // Enables the commands of the login's rights: -1 nobody, 0 administrators, 1 users.
    void SetLoginCommands(std::int32_t level);
    void SetInformationLine(const QString& text);
    // The bodies of the timer handlers, whose failures the handlers report.
    void ShowStatusLine();
    void ShowClockAndPages();
    void ShowClock();
    // The clock's timer, due as the next second begins.
    void ArmClock();
    // Starts the display timers that are not running (after a change or a view's move).
    void KickDisplayTimers();
    // Takes the control's changes for both displays; true when `mine` had one.
    bool TakeDisplayChange(bool& mine);
    // Starts or stops the station-view timer as the pages need it.
    void UpdateStationViewTimer();
    void ReportHandlerError(const char* handler, int line, const char* what);

    std::unique_ptr<RunTimeControl> control_;
    // Taken once from the control; each page is given the parts it uses.
    const RunTimeParts parts_;
    MessageBoxes& boxes_;
    QTranslator translator_;
    // Qt's own texts (file and folder pickers, standard buttons) in Traditional Chinese.
    QTranslator qtTranslator_;
    bool translatorInstalled_ = false;
    bool terminateRequested_ = false;
    bool stopping_ = false;
    bool shownOnce_ = false;
    std::array<std::int32_t, 8> shownStatus_{-1, -1, -1, -1, -1, -1, -1, -1};
    qint64 shownSecond_ = -1;
    bool displayTimersOn_ = false;
    bool selectorOpen_ = false;  // the seat-page selector's list: the seat display rests
    bool statusChanged_ = false;
    bool seatDisplayChanged_ = false;
    bool presence_ = false;

    QStackedWidget* spSkinPageControl1 = nullptr;
    QWidget* LoginSheet = nullptr;
    QWidget* EmptySheet = nullptr;
    TSeatMonitorPage* MonitorSheet = nullptr;
    TQuickSlots* quickSlots_ = nullptr;
    TLiveBroadcastPage* DirectBroadcastSheet = nullptr;
    TLiveBroadcastPage* DirectBroadcastDeviceSheet = nullptr;
    TStationMonitorPage* StationMonitorSheet = nullptr;
    TSysUserInfoSheet* SysUserInfoSheet = nullptr;
    TSysParameterSheet* SysParameterSheet = nullptr;
    TDeviceListSheet* DeviceListSheet = nullptr;
    TGroupInfoSheet* GroupInfoSheet = nullptr;
    TDeviceGroupSheet* DeviceGroupSheet = nullptr;
    TPBXInfoSheet* PBXInfoSheet = nullptr;
    TToolsSheet* ToolsSheet = nullptr;
    TPlanOneSheet* PlanOneSheet = nullptr;
    TPlanDaySheet* PlanDaySheet = nullptr;
    TPlanMonthySheet* PlanMonthySheet = nullptr;
    TPlanTodaySheet* PlanTodaySheet = nullptr;
    TPlanNowSheet* PlanNowSheet = nullptr;
    TStationSelectorSheet* StationSelectorheet = nullptr;
    TPlanSummarySheet* PlanSummarySheet = nullptr;
    TNTPSheet* NTPSheet = nullptr;
    TEqWarningSheet* EqWarningSheet = nullptr;
    TSystemLogsSheet* SystemLogsSheet = nullptr;
    TBroadcastLogSheet* BroadcastLogSheet = nullptr;
    TP2PSheet* P2PSheet = nullptr;
    TATASheet* ATASheet = nullptr;

    QLineEdit* spSkinEdit1 = nullptr;
    QLineEdit* spSkinPasswordEdit1 = nullptr;
    QPushButton* spSkinButton4 = nullptr;

    std::array<QLabel*, 9> statusPanes_{};
    QLabel* Label1 = nullptr;
    QWidget* toolButtonStrip_ = nullptr;
    std::array<QToolButton*, 10> ToolButtons{};
    QAction* N21 = nullptr;
    QAction* N4 = nullptr;
    QAction* N59 = nullptr;
    QAction* N8 = nullptr;

    QTimer* Timer1 = nullptr;
    QTimer* PresentTimer = nullptr;
    QTimer* RegisterTimer = nullptr;
    QTimer* AudioTimer = nullptr;
    QTimer* ShowDeviceTimer = nullptr;
    QTimer* ClockTimer = nullptr;
    // Raised by every write of a DeviceLists row (a station registers); the station page
    // in front follows it at most every StationRowsTimer period, no page reads it otherwise.
    platform::ChangeNotice stationRows_;
    QTimer* StationRowsTimer = nullptr;

    // Made once with the window; top-level windows of their own, so their controls'
    // names do not shadow the main window's.
    std::unique_ptr<TChangePasswordDlg_Form> changePasswordDlg_;
    std::unique_ptr<TInput_Form> inputForm_;
};

}  // namespace orvanta
