/*
 * Builds the window around a running engine and carries traffic both ways. Menu, tray and shortcut
 * actions arrive as numbers in Command, while engine events arrive as queued WindowView signals
 * that ConnectEngine spreads over the pages and the status bar. The constructor's order matters:
 * server and context first, then the signal connections, the engine start, and last the pages,
 * which read the loaded tables. Closing goes through closeEvent to Shutdown, where the engine
 * stops before the pages write their layout into one shared document. The next-start ports and
 * language are held here until they are handed on.
 */
#include "sonvira/ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include "sonvira/ui/control_panel.h"
#include "sonvira/ui/dialogs.h"
#include "sonvira/ui/groups_page.h"
#include "sonvira/ui/playlist_page.h"
#include "sonvira/ui/quicklist_page.h"
#include "sonvira/ui/settings_dialog.h"
#include "sonvira/ui/status_page.h"

namespace sonvira::ui {
namespace {

// Right edges of parts 0 to 5 in pixels. BuildStatusBar turns them into widths by subtracting the
// previous edge and a gap of 4.
constexpr int kStatusEdges[] = {132, 212, 292, 372, 452, 584};
// The widest text each of parts 0..5 shows.
constexpr const char* kStatusWidest[] = {kWidestDateTime, "VD: 256/256", "HTTP: 65535", "SIP: 65535", "RTP: 65535", "SPK:256, SW:256"};

// Widens a status part that `text` would not fit.
void FitStatusPart(QLabel& label, const QString& text) {
    // The label itself does the measuring: it takes the candidate text, reports its size hint and
    // gets its old text back. Polishing comes first so that the style sheet and font already count
    // in the hint.
    const QString shown = label.text();
    label.ensurePolished();
    label.setText(text);
    const int needed = label.sizeHint().width();
    label.setText(shown);
    // Parts widen but do not shrink back, so a changing text does not make its neighbours jump.
    if (needed > label.width()) label.setFixedWidth(needed);
}

}  // namespace

// Callbacks and services given in the options win; the missing ones fall back to the engine or the
// Qt versions. The context is created after those fallbacks are filled in, because it receives the
// two callbacks at that moment.
MainWindow::MainWindow(MainWindowOptions options) : options_(std::move(options)) {
    setObjectName("Sonvira_MUSIC_SERVER");
    setWindowTitle(ToQ(make_title_text()));
    setMinimumSize(800, 600);
    setAcceptDrops(true);
    setFont(CellHeightFont("Arial", 15));
    const platform::Clock& clock = options_.Clock != nullptr ? *options_.Clock : platform::DefaultClock();
    // The server is given view_, which is declared before server_ in the class and therefore
    // outlives it.
    server_ = std::make_unique<MusicServer>(view_, clock, options_.Server);
    // The audio-input view lists what the engine's capture slots found at start-up.
    if (!options_.CaptureDevices) {
        options_.CaptureDevices = [this] { return server_->AudioInputs().DeviceNames(); };
    }
    // "Test this song" plays through the engine's own conversion and the sound output.
    if (!options_.TestSong) options_.TestSong = [this](int list, int slot) { return server_->TestSong(list, slot); };
    context_.reset(new UiContext{server_->Tables(), server_->Paths(), server_->Language().File,
                                 options_.Boxes != nullptr ? *options_.Boxes : qtBoxes_,
                                 options_.Desk != nullptr ? *options_.Desk : qtDesktop_, options_.CaptureDevices,
                                 options_.TestSong});
    // The question runs through the RunDialog member, so replacing that member also answers this
    // dialog. Anything but Accepted counts as a refusal.
    ConfirmExit = [this] {
        ConfirmDialog dialog(this, context_->LanguageFile, "ConfirmExit");
        return RunDialog(dialog) == QDialog::Accepted;
    };

    platform::IniFile windowFile(server_->Paths().WindowFile);
    const QRect screen(0, 0, 680, 480);
    // Without a saved position the window asks for 680 by 480, but the minimum size set above
    // still applies, so it comes up at 800 by 600.
    if (const std::optional<WindowGeometry> saved = window_pos_load(windowFile, WindowGeometry{1, 1, 680, 480})) {
        setGeometry(saved->Left, saved->Top, saved->Width, saved->Height);
    } else {
        resize(screen.size());
    }
    // The engine starts before the pages are built: they show the tables it loaded.
    ConnectEngine();
    server_->Start();
    // Both ports start from the running values and are written to the settings file at shutdown,
    // so an untouched settings dialog leaves them as they are. The header is read under the table
    // lock because the engine has already started.
    nextSipPort_ = server_->SipPort();
    {
        std::lock_guard lock(server_->Tables().Mutex());
        nextRtpPort_ = server_->Tables().Header().RtpPort;
        // A server port of 0 is replaced by the header's port, so the 0 is not what gets carried
        // to the next start.
        if (nextSipPort_ == 0) nextSipPort_ = server_->Tables().Header().SipPort;
    }
    nextLanguage_ = server_->Language().Index;
    BuildMenu();
    BuildPages();
    BuildStatusBar();
    BuildTray();
    restoreTimer_ = new QTimer(this);
    restoreTimer_->setObjectName("Timer4010");
    connect(restoreTimer_, &QTimer::timeout, this, &MainWindow::RestoreTick);
    // The timer runs for the whole life of the window; RestoreTick returns at once while no
    // countdown is set.
    restoreTimer_->start(100);
}

// After a normal close the Shutdown call finds its flag set and returns; a window destroyed
// without being closed is stopped and saved here. Taking the central widget out deletes the pages
// now, whereas Qt would delete them as children only after server_ and context_ were gone.
MainWindow::~MainWindow() {
    Shutdown();
    // The pages go before the engine whose tables they show.
    delete takeCentralWidget();
}

void MainWindow::BuildMenu() {
    Texts texts(context_->LanguageFile, "MainMenu");
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu");
    // Ties an action to its command number. The object name stays the same in each language, so an
    // action can be found by it whatever caption is shown.
    auto command = [this](QAction* action, const char* name, int id) {
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, [this, id] { Command(id); });
    };
    QMenu* file = bar->addMenu(texts.Get("File", u"&File"));
    file->setObjectName("File");
    command(file->addAction(texts.Get("Exit", u"Ex&it")), "Exit", 200);
    command(bar->addAction(texts.Get("Setting", u"&Setting")), "Setting", 205);
    command(bar->addAction(texts.Get("SaveRestart", u"Save/&Restart")), "SaveRestart", 204);
    command(bar->addAction(texts.Get("ClearLog", u"&ClearLog")), "ClearLog", 203);
    QMenu* help = bar->addMenu(texts.Get("Help", u"&Help"));
    help->setObjectName("Help");
    command(help->addAction(texts.Get("About", u"&About")), "About", 202);
    // On many keyboards the question mark is the shifted slash, so both spellings of the key open
    // About.
    for (const char* keys : {"Alt+?", "Alt+/"}) {
        auto* shortcut = new QShortcut(QKeySequence(keys), this);
        connect(shortcut, &QShortcut::activated, this, [this] { Command(202); });
    }
}

void MainWindow::BuildPages() {
    platform::IniFile windowFile(server_->Paths().WindowFile);
    // The window file is read once and the same document goes to the pages that restore something
    // from it.
    const platform::IniDocument layout = windowFile.Read();
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("TabCtrl4012");
    setCentralWidget(tabs_);
    UiContext& context = *context_;
    panel_ = new ControlPanel(tabs_, context);
    quick_ = new QuickListPage(tabs_, context, layout);
    status_ = new StatusPage(tabs_, context, layout);
    playlists_ = new PlaylistPage(tabs_, context, layout);
    groups_ = new GroupsPage(tabs_, context, layout);
    events_ = new EventLogPage(tabs_, context.LanguageFile, layout);
    console_ = new ConsolePage(tabs_);
    // These pointers are filled in after the pages exist, so a page's constructor cannot count on
    // reaching another page through the context.
    context.Panel = panel_;
    context.Quick = quick_;
    context.Playlists = playlists_;
    context.Status = status_;
    panel_->RefreshAll();
    // The pages get a forwarding lambda instead of a copy of RunDialog, so a function assigned to
    // the window later also takes effect in them.
    for (auto* runner : {&quick_->RunDialog, &status_->RunDialog, &playlists_->RunDialog, &groups_->RunDialog}) {
        *runner = [this](QDialog& dialog) { return RunDialog(dialog); };
    }
    Texts names(context.LanguageFile, "tab");
    const std::pair<QWidget*, std::pair<const char*, const char16_t*>> pages[] = {
        {panel_, {"ctlPanel", u"ctlPanel"}}, {quick_, {"Quicklist", u"Quicklist"}}, {status_, {"Status", u"Status"}},
        {playlists_, {"Playlist", u"Playlist"}}, {groups_, {"Group", u"Group"}}, {events_, {"Event", u"Event"}},
        {console_, {"Console", u"Console"}}};
    // The order of this table fixes the tab numbers saved as iTab: the control panel is 0 and the
    // console 6. Reordering it changes what a saved number selects.
    for (const auto& [page, name] : pages) tabs_->addTab(page, names.Get(name.first, name.second));
    const int count = layout.ReadInteger("tabctrl", "nTab", 0);
    int current = layout.ReadInteger("tabctrl", "iTab", 0);
    // The saved tab must lie below both the saved count and the present one. With no saved values
    // the test is 0 >= 0, which gives tab 0; a saved tab 5 of 7 is kept.
    if (current >= count || current < 0 || current >= tabs_->count()) current = 0;
    tabs_->setCurrentIndex(current);
}

void MainWindow::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName("StatusBar4002");
    int left = 0;
    for (int part = 0; part < 7; ++part) {
        // The last part shows list names: it ends in "…" where they cannot fit.
        QLabel* label = part == 6 ? new ElidedLabel(this) : new QLabel(this);
        label->setObjectName(QString("StatusPart%1").arg(part));
        // The style is set before the width is measured, since its padding of 2 pixels is part of
        // the size hint.
        if (part >= 5) label->setStyleSheet("QLabel { color: rgb(255,0,0); background: rgb(255,255,128); padding-left: 2px; }");
        if (part < 6) {
            // Part 0 gets 132 - 0 - 4 = 128 pixels and part 1 gets 212 - 132 - 4 = 76. These are
            // starting widths; FitStatusPart then widens a part whose longest expected text needs
            // more.
            label->setFixedWidth(kStatusEdges[part] - left - 4);
            FitStatusPart(*label, kStatusWidest[part]);
        }
        left = part < 6 ? kStatusEdges[part] : left;
        statusParts_[static_cast<std::size_t>(part)] = label;
        if (part < 6) {
            bar->addWidget(label);
        } else {
            // The stretch factor gives the last part the width the fixed parts leave over.
            bar->addWidget(label, 1);
        }
    }
}

void MainWindow::BuildTray() {
    // On a desktop without a notification area tray_ stays null, which ShowTray and changeEvent
    // both test for.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    // A new tray icon is hidden until ShowTray(true) makes it visible.
    tray_ = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_MediaVolume), this);
    tray_->setObjectName("Tray4001");
    tray_->setToolTip(windowTitle());
    auto* menu = new QMenu(this);
    menu->setObjectName("TrayMenu");
    connect(menu->addAction("About"), &QAction::triggered, this, [this] { Command(202); });
    connect(menu->addAction("Restore"), &QAction::triggered, this, [this] { Command(4003); });
    connect(menu->addAction("Exit"), &QAction::triggered, this, [this] { Command(200); });
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) Command(4003);
    });
}

void MainWindow::ShowTray(bool show) {
    if (tray_ != nullptr) tray_->setVisible(show);
}

// Queued also from the window thread itself: lines of the start-up arrive once the
// pages exist.
void MainWindow::ConnectEngine() {
    connect(&view_, &WindowView::eventLine, this, [this](const QString& time, const QString& message) {
        if (events_ != nullptr) events_->Insert(time, message);
    }, Qt::QueuedConnection);
    connect(&view_, &WindowView::consoleText, this, [this](const QString& text) {
        if (console_ != nullptr) console_->Append(text);
    }, Qt::QueuedConnection);
    connect(&view_, &WindowView::statusText, this, [this](int part, const QString& text) {
        // The part number comes from the engine and is checked before it indexes the array. The
        // null test covers a text delivered before the status bar is built.
        if (part < 0 || part >= 7 || statusParts_[static_cast<std::size_t>(part)] == nullptr) return;
        QLabel& label = *statusParts_[static_cast<std::size_t>(part)];
        if (part < 6) {
            FitStatusPart(label, text);
            label.setText(text);
        } else {
            // The cast holds because BuildStatusBar makes part 6 an ElidedLabel; changing the
            // class there means changing this line too.
            static_cast<ElidedLabel&>(label).SetFullText(text);
        }
    }, Qt::QueuedConnection);
    connect(&view_, &WindowView::errorBox, this, [this](const QString& title, const QString& text) {
        context_->Boxes.Error(this, title, text);
    }, Qt::QueuedConnection);
    connect(&view_, &WindowView::speakerRow, this, [this](int speaker) {
        if (status_ != nullptr) status_->RowUpdate(speaker);
        // The user list is refreshed here only while its page is visible, which spares the work on
        // each speaker update. A groupChanged signal refreshes it regardless.
        if (groups_ != nullptr && groups_->isVisible()) groups_->RefreshUsers();
    }, Qt::QueuedConnection);
    connect(&view_, &WindowView::speakerSwitch, this, [this](int speaker) {
        if (status_ != nullptr) status_->RowRefreshSwitch(speaker);
    }, Qt::QueuedConnection);
    connect(&view_, &WindowView::listRow, this, [this](int list) {
        // BuildPages creates the pages in one run, so this test of quick_ stands for the other
        // pages as well, here and in the slots below.
        if (quick_ == nullptr) return;
        // Numbers below kQuickListCount belong to the quick lists. The rest go to the playlist
        // page, which also brings its rows in line with the engine's.
        if (list >= 0 && list < kQuickListCount) {
            quick_->RowRefresh(list);
        } else {
            playlists_->ListChanged(list);
        }
    }, Qt::QueuedConnection);
    connect(&view_, &WindowView::listPage, this, [this](int list) {
        if (quick_ == nullptr) return;
        quick_->ListPageChanged(list);
        playlists_->ListPageChanged(list);
    }, Qt::QueuedConnection);
    connect(&view_, &WindowView::songRow, this, [this](int list, int slot) {
        if (quick_ == nullptr) return;
        quick_->SongChanged(list, slot);
        playlists_->SongChanged(list, slot);
    }, Qt::QueuedConnection);
    connect(&view_, &WindowView::controlPanelList, this, [this](int list) {
        if (panel_ != nullptr) panel_->RefreshList(list);
    }, Qt::QueuedConnection);
    // The group number is ignored: one changed group redraws the users and both sets of group
    // marks.
    connect(&view_, &WindowView::groupChanged, this, [this](int) {
        if (quick_ == nullptr) return;
        groups_->RefreshUsers();
        quick_->GroupMarksRefresh();
        playlists_->GroupMarksRefresh();
    }, Qt::QueuedConnection);
    connect(&view_, &WindowView::quickListSwitchedOff, this, [this](int list) {
        if (quick_ != nullptr) quick_->SwitchedOff(list);
    }, Qt::QueuedConnection);
    connect(&view_, &WindowView::playPositions, this, [this] {
        if (quick_ == nullptr) return;
        playlists_->SongStatusTick();
        quick_->SongStatusTick();
        quick_->AudioInTick();
    }, Qt::QueuedConnection);
    connect(&view_, &WindowView::playlistMarker, this, [this] {
        if (quick_ == nullptr) return;
        playlists_->AudioInTick();
        status_->RefreshCalls();
    }, Qt::QueuedConnection);
}

void MainWindow::Command(int id) {
    switch (id) {
        case 200: close(); return;
        case 202: {
            AboutDialog dialog(this, context_->LanguageFile, about_text());
            RunDialog(dialog);
            return;
        }
        case 203:
            events_->clear();
            console_->clear();
            return;
        case 204:
            // The wish to restart is noted before the close is asked for; closeEvent withdraws it
            // if the user declines.
            restart_ = true;
            // The close is posted to the event loop, so the menu action finishes before the window
            // starts to shut down.
            QTimer::singleShot(0, this, &QWidget::close);
            return;
        case 205: {
            {
                // The inner block destroys the dialog before the language is handed over. The
                // dialog's result is not looked at: the server receives nextLanguage_ after a
                // cancel too.
                std::unique_ptr<QDialog> dialog = MakeSettingsDialog();
                RunDialog(*dialog);
            }
            server_->SetNextLanguage(nextLanguage_);
            return;
        }
        // Starts the countdown that RestoreTick works off; choosing Restore again during it starts
        // it over.
        case 4003: restoreCountdown_ = 4; return;
        default: return;
    }
}

std::unique_ptr<QDialog> MainWindow::MakeSettingsDialog() {
    SettingsTargets targets{server_->Tables(), server_->Window(), nextLanguage_, nextSipPort_, nextRtpPort_};
    // The ports in use come from the running server and its tables, separately from the next-start
    // ports, so the dialog has both values of each.
    targets.SipPortInUse = server_->SipPort();
    {
        std::lock_guard lock(server_->Tables().Mutex());
        targets.RtpPortInUse = server_->Tables().Header().RtpPort;
    }
    targets.SettingsFile = server_->Paths().SettingsFile;
    targets.LanguageFile = context_->LanguageFile;
    return std::make_unique<SettingsDialog>(this, targets);
}

void MainWindow::CloseWithoutAsking(bool restart) {
    restart_ = restart;
    // The replacement stays in force, so a later close does not ask either.
    ConfirmExit = [] { return true; };
    close();
}

void MainWindow::RestoreTick() {
    if (restoreCountdown_ == 0) return;
    // From 4 the ticks count 3, 2, 1, 0, so the window returns on the fourth tick, 300 to 400 ms
    // after the command. If it is not marked as in the tray by then, the countdown ends without
    // effect.
    if (--restoreCountdown_ != 0 || !inTray_) return;
    inTray_ = false;
    ShowTray(false);
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || inTray_) return;
    inTray_ = true;
    // With 0 the icon appears and the window is hidden; with 2 the icon appears and the window
    // stays minimised on the task bar; other values leave an ordinary minimise.
    switch (server_->Window().MinButton) {
        case 0:
            // Without a notification area a hidden window could not be brought back: it
            // stays on the task bar instead.
            if (tray_ == nullptr) return;
            ShowTray(true);
            // Hiding waits for the event loop, so the window does not vanish in the middle of its
            // own state change.
            QTimer::singleShot(0, this, &QWidget::hide);
            return;
        case 2: ShowTray(true); return;
        default: return;
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A close that arrives after the shutdown is accepted without a second question.
    if (shutDown_) {
        event->accept();
        return;
    }
    if (!ConfirmExit()) {
        // A refused close also drops a pending restart; otherwise a later plain Exit would come
        // back as a restart.
        restart_ = false;
        event->ignore();
        return;
    }
    // The server is told before Shutdown stops it.
    server_->ConfirmedExit();
    Shutdown();
    event->accept();
}

void MainWindow::Shutdown() {
    if (shutDown_) return;
    // The flag is set before the work, so a nested or later call returns at once.
    shutDown_ = true;
    restoreTimer_->stop();
    // Every worker is joined here, before a page it reports to is saved or destroyed.
    server_->Stop();
    platform::IniFile settings(server_->Paths().SettingsFile);
    // This header only carries the two next-start ports to the save function; the tables' own
    // header is left alone.
    SpeakerHeader ports;
    ports.SipPort = nextSipPort_;
    ports.RtpPort = nextRtpPort_;
    settings_save_ports(settings, ports);
    // The pages also write their list files under the one ini lock, so the layout is
    // gathered outside the update and the window file written once.
    platform::IniFile windowFile(server_->Paths().WindowFile);
    platform::IniDocument layout = windowFile.Read();
    // The tab number and the tab count are stored together because BuildPages checks one against
    // the other.
    layout.WriteInteger("tabctrl", "iTab", tabs_->currentIndex());
    layout.WriteInteger("tabctrl", "nTab", tabs_->count());
    quick_->Save(layout);
    status_->Save(layout);
    playlists_->Save(layout);
    groups_->Save(layout);
    events_->Save(layout);
    if (inTray_) {
        inTray_ = false;
        ShowTray(false);
    }
    const QRect frame = geometry();
    window_pos_save(layout, WindowGeometry{frame.x(), frame.y(), frame.width(), frame.height()});
    // The whole document is replaced, so a key written to the window file since the read above
    // would be lost. Pages must therefore put their layout into the document passed to Save.
    windowFile.Update([&](platform::IniDocument& doc) {
        doc = std::move(layout);
        return true;
    });
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// Dropped files are only shown to the converter (its information option); nothing is kept.
void MainWindow::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls()) {
        // Links that are not local files pass dragEnterEvent, which looks only for URLs, and are
        // skipped here.
        if (url.isLocalFile()) sox_probe(server_->SoxPath(), url.toLocalFile().toStdString(), view_);
    }
}

}  // namespace sonvira::ui
