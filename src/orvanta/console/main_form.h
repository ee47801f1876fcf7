// TMainForm: the operator console's main window. It builds the widgets, owns the
// run-time control and answers its questions (ConsoleHost); the logic sits in the
// control. The window messages WM_USER+2..+8 and +14 arrive as Qt events of the same
// numbers; workers post them and the information line from their own threads, and only
// the window thread touches a widget.
#pragma once

#include <QMainWindow>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "orvanta/control/console_host.h"
#include "orvanta/control/run_time_control.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTableWidget;
class QTimer;

namespace orvanta {

class MessageBoxes;

class TMainForm final : public QMainWindow, public ConsoleHost {
    Q_OBJECT

public:
    TMainForm(RunTimeOptions options, MessageBoxes& boxes);
    ~TMainForm() override;

    RunTimeControl& Control() { return *control_; }

    // The creation (run by the program entry right after construction). An error of a
    // step is shown and ends the creation; the window still opens.
    CreationEnd FormCreate(const std::vector<std::string>& parameters);
    // Exit in a countdown, or a stop signal: the program ends without (more of) its run.
    bool TerminateRequested() const { return terminateRequested_; }
    // SIGTERM / SIGINT: a service stop, not an operator's: stops the run time without the
    // operator's checks and questions and leaves the event loop.
    void StopForSignal();

    // Window-message dispatch: 1026..1032 and 1038 go to OnUserMessage.
    bool event(QEvent* event) override;
    void OnUserMessage(int message);

    // Handlers (window thread).
    void spSkinButton4Click();  // the login button
    void LoginSheetShow();
    void N4Click();             // logout
    void N21Click();            // login page
    void Timer1Timer();
    void PresentTimerTimer();
    void RegisterTimerTimer();
    void AudioTimerTimer();

    // ConsoleHost.
    void PostWindowMessage(std::int32_t message) override;
    void ShowInformation(const std::string& text) override;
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

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildPages();
    void BuildStatusBar();
    void BuildMenus();
    void SetLoginCommands(bool loggedIn);
    void SetInformationLine(const QString& text);
    // The bodies of Timer1Timer and PresentTimerTimer, whose failures the handlers report.
    void ShowStatusLine();
    void ShowClockAndPbxState();

    std::unique_ptr<RunTimeControl> control_;
    MessageBoxes& boxes_;
    bool terminateRequested_ = false;
    bool stopping_ = false;
    bool shownOnce_ = false;
    std::array<std::string, 12> quickSlotNames_;
    std::array<std::int32_t, 8> shownStatus_{-1, -1, -1, -1, -1, -1, -1, -1};
    qint64 shownSecond_ = -1;

    QStackedWidget* spSkinPageControl1 = nullptr;
    QWidget* LoginSheet = nullptr;
    QWidget* EmptySheet = nullptr;
    QWidget* MonitorSheet = nullptr;
    QWidget* NTPSheet = nullptr;
    QWidget* EqWarningSheet = nullptr;

    QLabel* loginUserLabel_ = nullptr;
    QLabel* loginPasswordLabel_ = nullptr;
    QLineEdit* spSkinEdit1 = nullptr;
    QLineEdit* spSkinPasswordEdit1 = nullptr;
    QPushButton* spSkinButton4 = nullptr;

    QComboBox* ComboBox2 = nullptr;
    QTableWidget* StringGrid1 = nullptr;
    QLineEdit* spSkinEdit82 = nullptr;
    QLineEdit* spSkinEdit81 = nullptr;
    QCheckBox* spSkinCheckBox42 = nullptr;
    QSpinBox* spSkinNumericEdit2 = nullptr;
    QLabel* PresenceLabel = nullptr;
    bool presence_ = false;

    std::array<QLabel*, 9> statusPanes_{};
    QLabel* Label1 = nullptr;
    QAction* N21 = nullptr;
    QAction* N4 = nullptr;
    QAction* N8 = nullptr;

    QTimer* Timer1 = nullptr;
    QTimer* PresentTimer = nullptr;
    QTimer* RegisterTimer = nullptr;
    QTimer* AudioTimer = nullptr;
};

}  // namespace orvanta
