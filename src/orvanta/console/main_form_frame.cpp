// The main window's frame: the page control with one page per sheet (the pages still to
// come are empty), the menu and toolbar that bring them to the front, the status line,
// and which commands the login enables.
#include <QAction>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "orvanta/console/dialogs.h"
#include "orvanta/console/live_pages.h"
#include "orvanta/console/main_form.h"
#include "orvanta/console/options_page.h"
#include "orvanta/console/station_page.h"
#include "orvanta/console/group_pages.h"
#include "orvanta/console/pbx_page.h"
#include "orvanta/console/caller_pages.h"
#include "orvanta/console/tools_page.h"
#include "orvanta/console/quick_slots.h"
#include "orvanta/console/seat_monitor.h"
#include "orvanta/console/station_monitor.h"
#include "orvanta/console/plan_dated_sheets.h"
#include "orvanta/console/plan_time_sheets.h"
#include "orvanta/console/schedule_summary_page.h"
#include "orvanta/console/target_selector.h"
#include "orvanta/console/user_page.h"
#include "orvanta/console/log_pages.h"
#include "orvanta/console/settings_pages.h"
#include "orvanta/console/widget_helpers.h"

namespace orvanta {
namespace {

// Menu items and toolbar buttons that only bring a page to the front.
struct Navigation {
    // Object name that BuildMenus looks up with findChild from the main window, so it has to equal
    // a name given in NewAction or kToolButtons exactly, letter case included.
    const char* Command;
    // Object name searched for below the page control. The pointer found is kept in the click's
    // lambda, so a name without a match would hand ShowSheet a null page.
    const char* Page;
};
// Two commands may lead to one page: N5 and spSkinSpeedButton1 both open SysParameterSheet.
// Commands that do more than change the page, such as N4 or spSkinSpeedButton9, stay out of this
// table and are connected to handlers of their own.
constexpr Navigation kNavigation[] = {
    {"N5", "SysParameterSheet"},          {"N43", "SystemLogsSheet"},
    {"N10", "SysUserInfoSheet"},          {"N23", "ToolsSheet"},
    {"N11", "DeviceListSheet"},           {"N14", "DeviceGroupSheet"},
    {"N16", "GroupInfoSheet"},            {"PBX1", "PBXInfoSheet"},
    {"N37", "P2PSheet"},                  {"ATA1", "ATASheet"},
    {"N57", "EqWarningSheet"},            {"N58", "NTPSheet"},
    {"N15", "DirectBroadcastSheet"},      {"N20", "DirectBroadcastDeviceSheet"},
    {"N45", "BroadcastLogSheet"},         {"N46", "PlanSummarySheet"},
    {"N28", "PlanMonthySheet"},           {"N18", "PlanDaySheet"},
    {"N19", "PlanOneSheet"},              {"N26", "PlanTodaySheet"},
    {"N27", "PlanNowSheet"},              {"N12", "MonitorSheet"},
    {"N36", "StationMonitorSheet"},       {"spSkinSpeedButton1", "SysParameterSheet"},
    {"spSkinSpeedButton3", "PlanOneSheet"}, {"spSkinSpeedButton5", "PlanDaySheet"},
    {"spSkinSpeedButton6", "DirectBroadcastDeviceSheet"}, {"spSkinSpeedButton8", "DirectBroadcastSheet"},
    {"spSkinSpeedButton7", "PlanNowSheet"}, {"spSkinSpeedButton11", "PlanTodaySheet"},
    {"spSkinSpeedButton12", "PlanMonthySheet"}};

// The commands every operator gets, and those only administrators get.
constexpr const char* kOperatorCommands[] = {"N4",  "N9",  "N15", "N20", "N36", "spSkinSpeedButton6",
                                             "spSkinSpeedButton8", "spSkinSpeedButton10"};
// N38 and N39 are submenus, and disabling one closes the way to its entries as well. N21 and N59
// are missing from both lists because SetLoginCommands sets them by rules of their own; N8 and N23
// are missing too and keep their state whoever is logged in.
constexpr const char* kAdministratorCommands[] = {
    "N5",  "N43", "N10", "N40", "N41", "N11", "N14", "N16", "N38", "PBX1", "N37", "ATA1", "N57", "N58",
    "N45", "N39", "N46", "N28", "N18", "N19", "N26", "N27", "spSkinSpeedButton1", "spSkinSpeedButton3",
    "spSkinSpeedButton5", "spSkinSpeedButton7", "spSkinSpeedButton9", "spSkinSpeedButton11",
    "spSkinSpeedButton12"};

// The toolbar's buttons in the order of [Toolbar] Button1 to Button10, with a picture each.
struct ToolButtonSpec {
    // Serves as the button's object name, by which kNavigation, the command lists and the
    // connections in BuildToolBar find it.
    const char* Name;
    // Resolved through the window's style when the button is built, so the picture follows the
    // platform's look.
    QStyle::StandardPixmap Picture;
};
// The position is the contract: index i is button i + 1 of SetToolButtonVisible. Reordering the
// rows would make a setting show or hide a different button.
constexpr ToolButtonSpec kToolButtons[10] = {
    {"spSkinSpeedButton1", QStyle::SP_ComputerIcon},       {"spSkinSpeedButton7", QStyle::SP_MediaPlay},
    {"spSkinSpeedButton11", QStyle::SP_FileDialogInfoView}, {"spSkinSpeedButton3", QStyle::SP_FileDialogContentsView},
    {"spSkinSpeedButton5", QStyle::SP_FileDialogListView}, {"spSkinSpeedButton12", QStyle::SP_FileDialogDetailedView},
    {"spSkinSpeedButton6", QStyle::SP_MediaVolume},        {"spSkinSpeedButton8", QStyle::SP_DriveNetIcon},
    {"spSkinSpeedButton9", QStyle::SP_MediaStop},          {"spSkinSpeedButton10", QStyle::SP_DialogCloseButton}};
// Distance between the left edges of neighbouring buttons in pixels. With a width of 50 it leaves
// a gap of 22.
constexpr int kToolButtonStep = 72;
constexpr int kToolButtonWidth = 50;

// Menus, actions and buttons are enabled in different ways, so the object's real type decides. A
// null command fails all three casts and nothing happens, which lets callers pass the result of
// findChild unchecked.
void SetCommandEnabled(QObject* command, bool enabled) {
    // QMenu is itself a QWidget, so it has to be tested before the widget branch. The entry that
    // opens a menu is its menuAction; disabling that greys the entry in the parent menu or menu
    // bar.
    if (auto* menu = qobject_cast<QMenu*>(command)) {
        menu->menuAction()->setEnabled(enabled);
    } else if (auto* action = qobject_cast<QAction*>(command)) {
        action->setEnabled(enabled);
    } else if (auto* widget = qobject_cast<QWidget*>(command)) {
        widget->setEnabled(enabled);
    }
}

}  // namespace

// Makes a bare page. The page control becomes its parent and deletes it, and the object name makes
// it reachable by findChild.
QWidget* TMainForm::NewSheet(const char* name) {
    auto* page = new QWidget(spSkinPageControl1);
    page->setObjectName(name);
    spSkinPageControl1->addWidget(page);
    return page;
}

// Needs control_ and parts_ in place, and has to run before BuildMenus, which looks the pages up
// by name. The lambdas read members such as PresentTimer and inputForm_ only when they are called,
// so those may be created later, but before the first signal or call that uses them.
void TMainForm::BuildPages() {
    spSkinPageControl1 = new QStackedWidget(this);
    spSkinPageControl1->setObjectName("spSkinPageControl1");
    setCentralWidget(spSkinPageControl1);

    LoginSheet = NewSheet("LoginSheet");
    auto* userLabel = Named<QLabel>("spSkinStdLabel5", LoginSheet);
    auto* passwordLabel = Named<QLabel>("spSkinStdLabel6", LoginSheet);
    spSkinEdit1 = Named<QLineEdit>("spSkinEdit1", LoginSheet);
    spSkinEdit1->setText("admin");
    spSkinEdit1->setMaxLength(30);
    spSkinPasswordEdit1 = Named<QLineEdit>("spSkinPasswordEdit1", LoginSheet);
    spSkinPasswordEdit1->setEchoMode(QLineEdit::Password);
    // A buddy lets the label's shortcut key, if its text has one, move the focus to the field.
    userLabel->setBuddy(spSkinEdit1);
    passwordLabel->setBuddy(spSkinPasswordEdit1);
    spSkinButton4 = Named<QPushButton>("spSkinButton4", LoginSheet);
    // Outside a dialog a push button does not react to Enter by default; with this set, Enter
    // clicks it while it has the focus.
    spSkinButton4->setAutoDefault(true);
    auto* loginForm = new QFormLayout;
    loginForm->addRow(userLabel, spSkinEdit1);
    loginForm->addRow(passwordLabel, spSkinPasswordEdit1);
    loginForm->addRow(QString(), spSkinButton4);
    auto* loginColumn = new QVBoxLayout;
    loginColumn->addStretch();
    loginColumn->addLayout(loginForm);
    loginColumn->addStretch(2);
    auto* loginLayout = new QHBoxLayout(LoginSheet);
    loginLayout->addStretch();
    loginLayout->addLayout(loginColumn);
    loginLayout->addStretch();
    setTabOrder(spSkinEdit1, spSkinPasswordEdit1);
    setTabOrder(spSkinPasswordEdit1, spSkinButton4);
    connect(spSkinButton4, &QPushButton::clicked, this, &TMainForm::spSkinButton4Click);
    // Enter in either field takes the same path as a click on the button, so there is one login
    // routine for the three ways in.
    connect(spSkinEdit1, &QLineEdit::returnPressed, this, &TMainForm::spSkinButton4Click);
    connect(spSkinPasswordEdit1, &QLineEdit::returnPressed, this, &TMainForm::spSkinButton4Click);

    EmptySheet = NewSheet("EmptySheet");

    MonitorSheet = new TSeatMonitorPage(parts_.Records, parts_.Seats, parts_.Status, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(MonitorSheet);
    // The seat display, the toolbar clock with it, rests while the page selector's list
    // is open.
    connect(MonitorSheet, &TSeatMonitorPage::DropDown, this, [this] {
        // Stopping the timers is not enough by itself, because other events can ask for them again
        // while the list is open; the flag records that the display should rest until CloseUp
        // clears it.
        selectorOpen_ = true;
        PresentTimer->stop();
        ClockTimer->stop();
    });
    connect(MonitorSheet, &TSeatMonitorPage::CloseUp, this, [this] {
        selectorOpen_ = false;
        // Closing the list must not start timers that were not meant to run: before the run time
        // has started, or while the display timers are switched off, only the flag is cleared.
        if (!control_->RuntimeStarted() || !displayTimersOn_) return;
        PresentTimer->start();
        // The clock stood still while the list was open, so it is drawn at once and then armed for
        // the next second. A list opened at 10:00:05 and closed at 10:00:20 would otherwise show
        // the old time until the timer fired.
        ShowClock();
        ArmClock();
    });
    connect(MonitorSheet, &TSeatMonitorPage::ViewChanged, this, &TMainForm::KickDisplayTimers);

    SysUserInfoSheet = new TSysUserInfoSheet(parts_.Operator, parts_.Records, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(SysUserInfoSheet);
    SysParameterSheet = new TSysParameterSheet(parts_.Options, parts_.Records, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(SysParameterSheet);
    // The signal's arguments go straight through as k and visible, so the page has to count
    // buttons from 1, not from 0.
    connect(SysParameterSheet, &TSysParameterSheet::ToolbarButtonChanged, this, &TMainForm::SetToolButtonVisible);
    connect(SysParameterSheet, &TSysParameterSheet::LanguageChanged, this, [this] {
        ApplyLanguage();
        // The captions are stored names and not translated texts, so they are loaded again and
        // written last, after the language change has run.
        SetQuickSlotCaptions(parts_.QuickSlots.LoadShortCutNames());
    });

    DeviceListSheet = new TDeviceListSheet(parts_.Records, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(DeviceListSheet);
    GroupInfoSheet = new TGroupInfoSheet(parts_.Records, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(GroupInfoSheet);
    DeviceGroupSheet = new TDeviceGroupSheet(parts_.Records, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(DeviceGroupSheet);
    ToolsSheet = new TToolsSheet(parts_.Records, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(ToolsSheet);
    PBXInfoSheet = new TPBXInfoSheet(parts_.Records, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(PBXInfoSheet);
    // The timer gets its new setting first, then its handler runs once directly, so a saved
    // account takes effect without waiting out the first interval. The direct call is made
    // whatever useState says.
    connect(PBXInfoSheet, &TPBXInfoSheet::AccountSaved, this, [this](bool useState, std::int32_t intervalMs) {
        SetRegisterTimer(useState, intervalMs);
        RegisterTimerTimer();
    });
    P2PSheet = new TP2PSheet(parts_.Records, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(P2PSheet);
    ATASheet = new TATASheet(parts_.Records, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(ATASheet);

    NTPSheet = new TNTPSheet(parts_.Records, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(NTPSheet);
    EqWarningSheet = new TEqWarningSheet(parts_.Records, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(EqWarningSheet);

    BuildLivePages();
    // One set of parts serves the five plan pages. StopPlan reaches the control through this
    // window on each call, while RunnerClock is fetched once, here.
    const PlanSheetParts planParts{
        .Records = parts_.Records,
        .Options = parts_.Options,
        .Operator = parts_.Operator,
        .StopPlan = [this](std::int32_t kind, std::int64_t logId) { control_->StopPlan(kind, logId); },
        .RunnerClock = control_->GetPlanClock(),
    };
    PlanOneSheet = new TPlanOneSheet(planParts, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(PlanOneSheet);
    PlanDaySheet = new TPlanDaySheet(planParts, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(PlanDaySheet);
    PlanMonthySheet = new TPlanMonthySheet(planParts, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(PlanMonthySheet);
    PlanTodaySheet = new TPlanTodaySheet(planParts, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(PlanTodaySheet);
    PlanNowSheet = new TPlanNowSheet(planParts, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(PlanNowSheet);
    PlanSummarySheet = new TPlanSummarySheet(parts_.Records, parts_.Seats, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(PlanSummarySheet);
    StationSelectorheet = new TStationSelectorSheet(parts_.Records, spSkinPageControl1);
    spSkinPageControl1->addWidget(StationSelectorheet);
    // The selector changes pages through the window's ShowSheet and so does not have to know the
    // page control.
    StationSelectorheet->ShowPage = [this](QWidget* page) { ShowSheet(page); };
    // The element type is spelled out because the five pointers have different classes and a plain
    // braced list could not deduce a common one.
    for (TPlanSheet* sheet : std::initializer_list<TPlanSheet*>{PlanOneSheet, PlanDaySheet, PlanMonthySheet,
                                                                PlanTodaySheet, PlanNowSheet}) {
        // The five plan pages share one selector page. The calling sheet is passed along so that
        // the selector knows whose targets are being picked.
        sheet->PickTargets = [this](TPlanSheet& caller, int kind) { StationSelectorheet->Open(caller, kind); };
    }
    SystemLogsSheet = new TSystemLogsSheet(parts_.Records, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(SystemLogsSheet);
    BroadcastLogSheet = new TBroadcastLogSheet(parts_.Records, boxes_, spSkinPageControl1);
    spSkinPageControl1->addWidget(BroadcastLogSheet);
    // Done before currentChanged is connected, so building the pages and choosing the first one
    // runs no show handler and starts no timer.
    spSkinPageControl1->setCurrentWidget(LoginSheet);
    // A page coming to the front runs its show handler.
    connect(spSkinPageControl1, &QStackedWidget::currentChanged, this, [this] {
        // The signal comes only when the page in front really changes; choosing the page already
        // in front does not run its handler again. The login, empty, seat monitor and tools pages
        // have no branch below, so for them only the two timer calls at the end apply.
        QWidget* page = spSkinPageControl1->currentWidget();
        if (page == SysUserInfoSheet) SysUserInfoSheet->SysUserInfoSheetShow();
        if (page == SysParameterSheet) SysParameterSheet->SysParameterSheetShow();
        if (page == DeviceListSheet) DeviceListSheet->DeviceListSheetShow();
        if (page == GroupInfoSheet) GroupInfoSheet->GroupInfoSheetShow();
        if (page == DeviceGroupSheet) DeviceGroupSheet->DeviceGroupSheetShow();
        if (page == PBXInfoSheet) PBXInfoSheet->PBXInfoSheetShow();
        if (page == DirectBroadcastSheet) DirectBroadcastSheet->SheetShow();
        if (page == DirectBroadcastDeviceSheet) DirectBroadcastDeviceSheet->SheetShow();
        if (page == StationMonitorSheet) StationMonitorSheet->StationMonitorSheetShow();
        if (page == PlanOneSheet) PlanOneSheet->SheetShow();
        if (page == PlanDaySheet) PlanDaySheet->SheetShow();
        if (page == PlanMonthySheet) PlanMonthySheet->SheetShow();
        if (page == PlanTodaySheet) PlanTodaySheet->SheetShow();
        if (page == PlanNowSheet) PlanNowSheet->SheetShow();
        if (page == PlanSummarySheet) PlanSummarySheet->PlanSummarySheetShow();
        if (page == StationSelectorheet) StationSelectorheet->StationSelectorheetShow();
        if (page == SystemLogsSheet) SystemLogsSheet->SystemLogsSheetShow();
        if (page == BroadcastLogSheet) BroadcastLogSheet->BroadcastLogSheetShow();
        if (page == EqWarningSheet) EqWarningSheet->EqWarningSheetShow();
        if (page == NTPSheet) NTPSheet->NTPSheetShow();
        if (page == P2PSheet) P2PSheet->P2PSheetShow();
        if (page == ATASheet) ATASheet->ATASheetShow();
        // The labels of the page in front follow at the next seat-display tick.
        KickDisplayTimers();
        // Whether the station-view timer has work depends on the page in front, so the question is
        // asked again after each page change.
        UpdateStationViewTimer();
    });
}

// The quick slots and the two live pages need each other. The slots are made first, because the
// pages take a reference to them, and SetPages hands them the finished pages afterwards.
void TMainForm::BuildLivePages() {
    quickSlots_ = new TQuickSlots(parts_.QuickSlots, parts_.Live, parts_.Records, boxes_, this);
    // One input form is reused for each question, so Prepare has to set its texts before it opens.
    // exec blocks until the form is closed, and only then is ResultText read.
    quickSlots_->AskName = [this](const QString& caption, const QString& prompt, const QString& text,
                                  const QString& confirm, const QString& cancel) {
        inputForm_->Prepare(caption, prompt, text, confirm, cancel);
        inputForm_->exec();
        return inputForm_->ResultText;
    };
    // Both live pages are the same class; the kind passed here tells the group page from the
    // station page.
    DirectBroadcastSheet = new TLiveBroadcastPage(LivePageKind::Group, parts_.Live, parts_.Records, parts_.Seats,
                                                  boxes_, *quickSlots_, spSkinPageControl1);
    DirectBroadcastDeviceSheet = new TLiveBroadcastPage(LivePageKind::Station, parts_.Live, parts_.Records,
                                                        parts_.Seats, boxes_, *quickSlots_, spSkinPageControl1);
    StationMonitorSheet =
        new TStationMonitorPage(parts_.Operator, parts_.Records, parts_.Sounds, parts_.Live, spSkinPageControl1);
    // The casts give the list one element type, since the station monitor is a different class
    // from the live pages.
    for (QWidget* page : {static_cast<QWidget*>(DirectBroadcastSheet), static_cast<QWidget*>(DirectBroadcastDeviceSheet),
                          static_cast<QWidget*>(StationMonitorSheet)}) {
        spSkinPageControl1->addWidget(page);
    }
    // Closes the circle begun above: the slots get both pages and a way to bring one to the front.
    quickSlots_->SetPages(DirectBroadcastSheet, DirectBroadcastDeviceSheet, [this](QWidget* page) { ShowSheet(page); });
    for (TLiveBroadcastPage* page : {DirectBroadcastSheet, DirectBroadcastDeviceSheet}) {
        // A page that wants its station view renewed runs the timer's handler at once instead of
        // waiting for the next 2 s tick. A change of state only decides anew whether that timer
        // should run.
        connect(page, &TLiveBroadcastPage::StationViewRefresh, this, &TMainForm::ShowDeviceTimerTimer);
        connect(page, &TLiveBroadcastPage::StateChanged, this, &TMainForm::UpdateStationViewTimer);
    }
}

void TMainForm::BuildStatusBar() {
    auto* bar = new QStatusBar(this);
    bar->setObjectName("RzStatusBar2");
    setStatusBar(bar);
    // Minimum widths in pixels by pane index, not fixed sizes; a longer text can widen a pane. The
    // 0 of the last pane means that no minimum is set.
    const int widths[9] = {70, 70, 70, 70, 70, 50, 200, 200, 0};
    for (std::size_t i = 0; i < statusPanes_.size(); ++i) {
        auto* pane = new QLabel(bar);
        pane->setObjectName(QString("RzStatusPane%1").arg(i + 1));
        if (widths[i] > 0) pane->setMinimumWidth(widths[i]);
        // Panes 7 and 8 are permanent widgets, which sit at the right end and are not covered by
        // temporary status messages. Pane 9 joins the left group after pane 6, so on screen it
        // stands before them; the index in statusPanes_ is therefore not the position on the line.
        if (i == 6 || i == 7) {
            pane->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            bar->addPermanentWidget(pane);
        } else {
            // Only pane 6 has a stretch factor, so it takes up the spare width of the line.
            bar->addWidget(pane, i == 5 ? 1 : 0);
        }
        statusPanes_[i] = pane;
    }
}

// Has to run before BuildMenus, which finds the buttons by name to connect their pages.
void TMainForm::BuildToolBar() {
    auto* toolbar = addToolBar("Toolbar");
    toolbar->setObjectName("spSkinToolBar1");
    toolbar->setMovable(false);
    // The strip has no layout; ArrangeToolButtons places the buttons by hand, which is how a
    // hidden one leaves no gap.
    toolButtonStrip_ = new QWidget(toolbar);
    toolButtonStrip_->setObjectName("ToolButtonStrip");
    const int height = 40;
    // Room for ten steps, 10 * 72 = 720 pixels. The size stays the same when buttons are hidden,
    // so the clock beside the strip does not move.
    toolButtonStrip_->setFixedSize(kToolButtonStep * 10, height);
    for (std::size_t i = 0; i < ToolButtons.size(); ++i) {
        auto* button = new QToolButton(toolButtonStrip_);
        button->setObjectName(kToolButtons[i].Name);
        button->setIcon(style()->standardIcon(kToolButtons[i].Picture));
        button->setIconSize(QSize(28, 28));
        button->setAutoRaise(true);
        // The x of 0 is provisional until ArrangeToolButtons sets it. The y of 2 is kept from here
        // on, and with a height of 36 it centres the button in the strip's 40.
        button->setGeometry(0, 2, kToolButtonWidth, height - 4);
        ToolButtons[i] = button;
    }
    toolbar->addWidget(toolButtonStrip_);
    Label1 = new QLabel(toolbar);
    Label1->setObjectName("Label1");
    // A fixed size: the clock's text changes every second without laying out the toolbar.
    Label1->setFixedSize(Label1->fontMetrics().horizontalAdvance("0000/00/00 00:00:00") + 8,
                         Label1->sizeHint().height());
    toolbar->addSeparator();
    toolbar->addWidget(Label1);
    ArrangeToolButtons();

    // These two buttons act instead of opening a page, so they are connected here and not through
    // kNavigation. The second shares its handler with the menu's N4.
    connect(findChild<QToolButton*>("spSkinSpeedButton9"), &QToolButton::clicked, this,
            &TMainForm::spSkinSpeedButton9Click);
    connect(findChild<QToolButton*>("spSkinSpeedButton10"), &QToolButton::clicked, this, &TMainForm::N4Click);
}

// Counts the buttons before a position, counted from 1 and not including the position itself, that
// are not hidden. With button 2 hidden, position 3 gives 1 and position 1 always gives 0.
int TMainForm::CountVisibleToolButtons(int position) const {
    int count = 0;
    for (int p = 1; p < position; ++p) {
        // isHidden asks for the button's own state. isVisible would also be false for each button
        // while the window is not yet on screen, and the first arrangement would then put them all
        // at x 0.
        if (!ToolButtons[static_cast<std::size_t>(p - 1)]->isHidden()) ++count;
    }
    return count;
}

// A button's x is the step times the number of shown buttons before it. With button 2 hidden,
// button 3 moves to 72 * 1 = 72 and button 4 to 144. Hidden buttons are moved too: button 2 also
// lies at 72, unseen, until it is shown and the strip is arranged again.
void TMainForm::ArrangeToolButtons() {
    for (int p = 1; p <= 10; ++p) {
        QToolButton* button = ToolButtons[static_cast<std::size_t>(p - 1)];
        button->move(kToolButtonStep * CountVisibleToolButtons(p), button->y());
    }
}

// k has to lie between 1 and 10, as k - 1 is the index into ToolButtons. The visibility is set
// first because the arrangement counts by it.
void TMainForm::SetToolButtonVisible(int k, bool visible) {
    ToolButtons[static_cast<std::size_t>(k - 1)]->setVisible(visible);
    ArrangeToolButtons();
}

// The action starts without a text; its object name is the key by which the connections and the
// login rights find it. The menu owns it, so a findChild from the window reaches it.
QAction* TMainForm::NewAction(QMenu* menu, const char* name) {
    QAction* action = menu->addAction(QString());
    action->setObjectName(name);
    return action;
}

// A null parent makes a top-level menu in the menu bar, any other a submenu of that parent.
QMenu* TMainForm::NewMenu(QMenu* parent, const char* name) {
    QMenu* menu = parent != nullptr ? parent->addMenu(QString()) : menuBar()->addMenu(QString());
    menu->setObjectName(name);
    return menu;
}

// Runs after BuildPages and BuildToolBar: the loop over kNavigation needs the pages, the menu
// actions and the tool buttons to exist under their names.
void TMainForm::BuildMenus() {
    menuBar()->setObjectName("spSkinMainMenu1");
    QMenu* administration = NewMenu(nullptr, "N2");
    for (const char* name : {"N5", "N43", "N10", "N40", "N41"}) NewAction(administration, name);
    administration->addSeparator();
    N21 = NewAction(administration, "N21");
    N4 = NewAction(administration, "N4");
    N59 = NewAction(administration, "N59");
    // A click flips the check mark before triggered is sent, so N59Click already sees the new
    // state.
    N59->setCheckable(true);
    NewAction(administration, "N9");
    administration->addSeparator();
    NewAction(administration, "N23");
    administration->addSeparator();
    N8 = NewAction(administration, "N8");

    QMenu* configuration = NewMenu(nullptr, "N3");
    for (const char* name : {"N11", "N14", "N16"}) NewAction(configuration, name);
    QMenu* dialIn = NewMenu(configuration, "N38");
    for (const char* name : {"PBX1", "N37", "ATA1"}) NewAction(dialIn, name);
    for (const char* name : {"N57", "N58"}) NewAction(configuration, name);

    QMenu* broadcast = NewMenu(nullptr, "N13");
    for (const char* name : {"N15", "N20", "N45"}) NewAction(broadcast, name);
    QMenu* schedules = NewMenu(broadcast, "N39");
    for (const char* name : {"N46", "N28", "N18", "N19", "N26", "N27"}) NewAction(schedules, name);

    // The seat monitor's own menu is never shown; the page is reached otherwise.
    QMenu* seatMonitor = NewMenu(nullptr, "N12");
    seatMonitor->menuAction()->setVisible(false);
    QMenu* monitor = NewMenu(nullptr, "N33");
    NewAction(monitor, "N36");

    for (const Navigation& item : kNavigation) {
        // The search starts at the window and so covers menu actions and tool buttons alike; the
        // casts below choose the matching signal.
        QObject* command = findChild<QObject*>(item.Command);
        QWidget* page = spSkinPageControl1->findChild<QWidget*>(item.Page);
        if (auto* action = qobject_cast<QAction*>(command)) {
            // The page pointer is fixed at connection time, so a page must not be replaced by a
            // new object later on.
            connect(action, &QAction::triggered, this, [this, page] { ShowSheet(page); });
        } else if (auto* button = qobject_cast<QToolButton*>(command)) {
            connect(button, &QToolButton::clicked, this, [this, page] { ShowSheet(page); });
        }
    }
    connect(N21, &QAction::triggered, this, &TMainForm::N21Click);
    connect(N4, &QAction::triggered, this, &TMainForm::N4Click);
    connect(N59, &QAction::triggered, this, &TMainForm::N59Click);
    connect(findChild<QAction*>("N9"), &QAction::triggered, this, &TMainForm::N9Click);
    connect(findChild<QAction*>("N40"), &QAction::triggered, this, &TMainForm::N40Click);
    connect(findChild<QAction*>("N41"), &QAction::triggered, this, &TMainForm::N41Click);
    // Leaving by the menu goes through close and thus closeEvent, the same way as the window's own
    // close button.
    connect(N8, &QAction::triggered, this, &QWidget::close);
}

// Level -1 disables both lists and leaves N21, the way to the login page, enabled. Level 0 enables
// both lists and N59. Level 1 enables the operator list only. N21 is enabled exactly when nobody
// is logged in, so it and N4 are never available together.
void TMainForm::SetLoginCommands(std::int32_t level) {
    for (const char* name : kOperatorCommands) SetCommandEnabled(findChild<QObject*>(name), level >= 0);
    for (const char* name : kAdministratorCommands) SetCommandEnabled(findChild<QObject*>(name), level == 0);
    N21->setEnabled(level < 0);
    N59->setEnabled(level == 0);
    // The check mark shows the stored setting for an administrator and is cleared for anyone else.
    // setChecked does not send triggered, so N59Click does not run and the stored setting is not
    // touched from here.
    N59->setChecked(level == 0 && parts_.Operator.GetAutoLoginEnabled());
}

}  // namespace orvanta
