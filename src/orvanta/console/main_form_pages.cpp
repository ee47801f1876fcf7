// The main window's widgets: the page control with the pages that exist so far, the
// status line, the menu, and the captions of both languages.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "orvanta/console/main_form.h"
#include "orvanta/store/store_texts.h"

namespace orvanta {
namespace {

// Builds the main window's widget tree and later fills it with texts and values. BuildPages,
// BuildStatusBar and BuildMenus create the widgets and store them in members, leaving most
// captions empty; ApplyLanguage then sets the captions through Pick. ApplyLanguage dereferences
// those members unchecked, so it has to run after BuildPages and BuildMenus, and it can run again
// whenever the language changes. The remaining methods push data into the seat grid, the time
// settings and the presence label, which share presence_ and the language index held by control_.
// Each widget is given a Qt parent, which deletes it.
QString Pick(const BilingualText& text, std::int32_t language) { return QString::fromStdString(PickText(text, language)); }

// Each pair holds the English text first and the Chinese second. The login button and the login
// menu entry have separate pairs because their English spelling differs in case.
constexpr BilingualText kUserIdCaption{"User ID:", "帳號:"};
constexpr BilingualText kPasswordCaption{"Password:", "密碼:"};
constexpr BilingualText kLoginButton{"LOGIN", "登入"};
constexpr BilingualText kLoginMenu{"Login", "登入"};
constexpr BilingualText kLogoutMenu{"Logout", "登出"};
constexpr BilingualText kSystemOffMenu{"Sys. off", "離開系統"};
constexpr BilingualText kAdministrationMenu{"Administration", "系統管理"};
constexpr BilingualText kPresence{"Presence", "連線"};
constexpr BilingualText kAbsence{"Absence", "未連線"};

// Appends the page to the stack, so a page's index follows the order of the calls: LoginSheet is
// 0, EmptySheet 1, MonitorSheet 2, NTPSheet 3 and EqWarningSheet 4. The stack owns the page.
QWidget* NewPage(QStackedWidget* pages, const char* name) {
    auto* page = new QWidget(pages);
    page->setObjectName(name);
    pages->addWidget(page);
    return page;
}

}  // namespace

void TMainForm::BuildPages() {
    spSkinPageControl1 = new QStackedWidget(this);
    spSkinPageControl1->setObjectName("spSkinPageControl1");
    setCentralWidget(spSkinPageControl1);

    LoginSheet = NewPage(spSkinPageControl1, "LoginSheet");
    loginUserLabel_ = new QLabel(LoginSheet);
    loginUserLabel_->setObjectName("spSkinStdLabel5");
    loginPasswordLabel_ = new QLabel(LoginSheet);
    loginPasswordLabel_->setObjectName("spSkinStdLabel6");
    spSkinEdit1 = new QLineEdit("admin", LoginSheet);
    spSkinEdit1->setObjectName("spSkinEdit1");
    spSkinEdit1->setMaxLength(30);
    spSkinPasswordEdit1 = new QLineEdit(LoginSheet);
    spSkinPasswordEdit1->setObjectName("spSkinPasswordEdit1");
    spSkinPasswordEdit1->setEchoMode(QLineEdit::Password);
    spSkinButton4 = new QPushButton(LoginSheet);
    spSkinButton4->setObjectName("spSkinButton4");
    // Created without a parent because LoginSheet takes its layout from loginLayout; addLayout
    // below hands this one over. The equal stretches on both sides keep the form centred
    // horizontally.
    auto* loginForm = new QFormLayout;
    loginForm->addRow(loginUserLabel_, spSkinEdit1);
    loginForm->addRow(loginPasswordLabel_, spSkinPasswordEdit1);
    loginForm->addRow(QString(), spSkinButton4);
    auto* loginLayout = new QHBoxLayout(LoginSheet);
    loginLayout->addStretch();
    loginLayout->addLayout(loginForm);
    loginLayout->addStretch();
    connect(spSkinButton4, &QPushButton::clicked, this, &TMainForm::spSkinButton4Click);
    // Enter in the password field takes the same path as a click on the button, so a change to the
    // login slot affects both.
    connect(spSkinPasswordEdit1, &QLineEdit::returnPressed, this, &TMainForm::spSkinButton4Click);

    EmptySheet = NewPage(spSkinPageControl1, "EmptySheet");

    MonitorSheet = NewPage(spSkinPageControl1, "MonitorSheet");
    ComboBox2 = new QComboBox(MonitorSheet);
    ComboBox2->setObjectName("ComboBox2");
    StringGrid1 = new QTableWidget(MonitorSheet);
    StringGrid1->setObjectName("StringGrid1");
    // The headers are hidden because SetupSeatGrid writes the captions into row 0 as ordinary
    // cells.
    StringGrid1->horizontalHeader()->hide();
    StringGrid1->verticalHeader()->hide();
    auto* monitorLayout = new QVBoxLayout(MonitorSheet);
    monitorLayout->addWidget(ComboBox2);
    monitorLayout->addWidget(StringGrid1);

    NTPSheet = NewPage(spSkinPageControl1, "NTPSheet");
    spSkinEdit82 = new QLineEdit(NTPSheet);
    spSkinEdit82->setObjectName("spSkinEdit82");
    spSkinEdit81 = new QLineEdit(NTPSheet);
    spSkinEdit81->setObjectName("spSkinEdit81");
    spSkinCheckBox42 = new QCheckBox(NTPSheet);
    spSkinCheckBox42->setObjectName("spSkinCheckBox42");
    spSkinNumericEdit2 = new QSpinBox(NTPSheet);
    spSkinNumericEdit2->setObjectName("spSkinNumericEdit2");
    // A QSpinBox stops at 99 by default and setValue clamps silently, so without this range
    // ShowSntpSettings would show a Sync of 3600 as 99.
    spSkinNumericEdit2->setRange(0, 1000000);
    auto* ntpLayout = new QFormLayout(NTPSheet);
    ntpLayout->addRow(spSkinEdit82);
    ntpLayout->addRow(spSkinEdit81);
    ntpLayout->addRow(spSkinCheckBox42);
    ntpLayout->addRow(spSkinNumericEdit2);

    EqWarningSheet = NewPage(spSkinPageControl1, "EqWarningSheet");
    PresenceLabel = new QLabel(EqWarningSheet);
    PresenceLabel->setObjectName("PresenceLabel");
    (new QVBoxLayout(EqWarningSheet))->addWidget(PresenceLabel);

    // A stack shows the first page added to it anyway; naming the page keeps the login page in
    // front even if the pages are reordered.
    spSkinPageControl1->setCurrentWidget(LoginSheet);
}

void TMainForm::BuildStatusBar() {
    auto* bar = new QStatusBar(this);
    bar->setObjectName("RzStatusBar2");
    setStatusBar(bar);
    // Minimum widths in pixels, indexed like statusPanes_, which therefore must not grow beyond
    // nine entries without a new width here. Zero leaves the pane at its natural width.
    const int widths[9] = {70, 70, 70, 70, 70, 50, 200, 200, 0};
    for (std::size_t i = 0; i < statusPanes_.size(); ++i) {
        auto* pane = new QLabel(bar);
        pane->setObjectName(QString("RzStatusPane%1").arg(i + 1));
        if (widths[i] > 0) pane->setMinimumWidth(widths[i]);
        // Permanent widgets sit at the right end and are not covered by temporary messages.
        // addWidget places a pane before the first permanent one, so the last pane lands left of
        // these two: the visible order by object name is 1 to 6, 9, 7, 8. Object names count from
        // one, the array from zero.
        if (i == 6 || i == 7) {
            bar->addPermanentWidget(pane);
        } else {
            bar->addWidget(pane);
        }
        statusPanes_[i] = pane;
    }
    auto* toolbar = addToolBar("Toolbar");
    toolbar->setObjectName("spSkinToolBar1");
    Label1 = new QLabel(toolbar);
    Label1->setObjectName("Label1");
    toolbar->addWidget(Label1);
}

// Creates the menu and its actions with empty texts, which ApplyLanguage fills in. The object name
// "N2" is more than a label: ApplyLanguage finds the menu by it, so both places must change
// together.
void TMainForm::BuildMenus() {
    QMenu* system = menuBar()->addMenu(QString());
    system->setObjectName("N2");
    N21 = system->addAction(QString());
    N21->setObjectName("N21");
    N4 = system->addAction(QString());
    N4->setObjectName("N4");
    N4->setEnabled(false);
    system->addSeparator();
    N8 = system->addAction(QString());
    N8->setObjectName("N8");
    connect(N21, &QAction::triggered, this, &TMainForm::N21Click);
    connect(N4, &QAction::triggered, this, &TMainForm::N4Click);
    // Leaving through the menu calls the window's own close(), so it passes through the same close
    // event as the title bar's button.
    connect(N8, &QAction::triggered, this, &QWidget::close);
}

void TMainForm::ApplyLanguage() {
    const std::int32_t language = control_->GetLanguageIndex();
    loginUserLabel_->setText(Pick(kUserIdCaption, language));
    loginPasswordLabel_->setText(Pick(kPasswordCaption, language));
    spSkinButton4->setText(Pick(kLoginButton, language));
    menuBar()->findChild<QMenu*>("N2")->setTitle(Pick(kAdministrationMenu, language));
    N21->setText(Pick(kLoginMenu, language));
    N4->setText(Pick(kLogoutMenu, language));
    N8->setText(Pick(kSystemOffMenu, language));
    // The presence text is rebuilt from the stored state, so a language change keeps the last
    // reported value. The colour doesn't depend on the language and stays as it was.
    PresenceLabel->setText(Pick(presence_ ? kPresence : kAbsence, language));
    // Slot numbers passed to DefaultQuickSlotName start at one, so element 0 receives the name for
    // slot 1. Every call overwrites the names held so far, so names from another source have to be
    // applied afterwards.
    for (std::size_t slot = 0; slot < quickSlotNames_.size(); ++slot) {
        quickSlotNames_[slot] = DefaultQuickSlotName(static_cast<int>(slot) + 1, language);
    }
}

// Lays out one column for the seat, one for the caller and one per called leg: with calledLegs = 2
// that is four columns, ending in CalledState0 and CalledState1. The counts are set before the
// items because setItem needs an existing cell. Row 0 holds the captions, leaving 15 rows for
// seats. A repeated call is possible, since the table owns its items and deletes those it
// replaces.
void TMainForm::SetupSeatGrid(std::int32_t calledLegs) {
    StringGrid1->setColumnCount(calledLegs + 2);
    StringGrid1->setRowCount(16);
    StringGrid1->setItem(0, 0, new QTableWidgetItem("Seat"));
    StringGrid1->setItem(0, 1, new QTableWidgetItem("CallerStat"));
    for (std::int32_t leg = 0; leg < calledLegs; ++leg) {
        StringGrid1->setItem(0, leg + 2, new QTableWidgetItem("CalledState" + QString::number(leg)));
    }
    StringGrid1->setColumnWidth(0, 45);
    for (std::int32_t column = 1; column < calledLegs + 2; ++column) StringGrid1->setColumnWidth(column, 100);
}

void TMainForm::ShowSntpSettings(const SNTP_SETTINGS& settings) {
    spSkinEdit82->setText(QString::fromStdString(settings.Server1));
    spSkinEdit81->setText(QString::fromStdString(settings.Server2));
    spSkinCheckBox42->setChecked(settings.Active);
    spSkinNumericEdit2->setValue(settings.Sync);
}

// Stores the state first so that ApplyLanguage can rebuild the text later, then shows it in green
// for true and red for false. Until the first call the label keeps the default text colour.
void TMainForm::ShowEarthquakePresence(bool presence) {
    presence_ = presence;
    PresenceLabel->setText(Pick(presence ? kPresence : kAbsence, control_->GetLanguageIndex()));
    PresenceLabel->setStyleSheet(presence ? "color: rgb(0, 128, 0);" : "color: rgb(255, 0, 0);");
}

// Appends without checking for duplicates. The first item added to an empty combo box also becomes
// the current one, which emits its index-changed signals.
void TMainForm::AddSeatBlockItem(const std::string& text) { ComboBox2->addItem(QString::fromStdString(text)); }

}  // namespace orvanta
