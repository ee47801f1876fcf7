// Sonvira's main window: the engine it owns and starts, the menu, the seven tab pages,
// the status bar, the tray icon with minimise and restore, the confirm-exit and About
// dialogs, and the shutdown, which stops and joins every worker of the engine before
// any page it reports to is saved or destroyed.
//
// Threads: everything on the window thread; the engine reaches the window only through
// its WindowView's queued signals.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>

#include "sonvira/engine/music_server.h"
#include "sonvira/ui/ui_context.h"
#include "sonvira/ui/window_view.h"

class QLabel;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;

namespace sonvira::ui {

class ConsolePage;
class ControlPanel;
class EventLogPage;
class GroupsPage;
class PlaylistPage;
class QuickListPage;
class StatusPage;

struct MainWindowOptions {
    ServerOptions Server;
    const platform::Clock* Clock = nullptr;  // default: the system clock
    MessageBoxes* Boxes = nullptr;           // default: Qt's message boxes
    Desktop* Desk = nullptr;                 // default: the desktop's browser and file manager
    std::function<std::vector<WideString>()> CaptureDevices;
    std::function<bool(int list, int slot)> TestSong;  // default: the engine's song test
};

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(MainWindowOptions options);
    ~MainWindow() override;

    MusicServer& Server() { return *server_; }
    UiContext& Context() { return *context_; }
    WindowView& View() { return view_; }
    QTabWidget* Tabs() const { return tabs_; }
    ControlPanel* Panel() const { return panel_; }
    QuickListPage* Quick() const { return quick_; }
    StatusPage* Status() const { return status_; }
    PlaylistPage* Playlists() const { return playlists_; }
    GroupsPage* Groups() const { return groups_; }
    EventLogPage* Events() const { return events_; }
    ConsolePage* Console() const { return console_; }
    QLabel* StatusPart(int part) const { return statusParts_[static_cast<std::size_t>(part)]; }

    // The menu commands by their numbers (200 Exit .. 205 Setting, 4003 Restore).
    void Command(int id);
    bool RestartRequested() const { return restart_; }
    // The settings dialog on the window's values: the engine's settings, the language and
    // the ports of the next start, the ports in use (command 205 shows it).
    std::unique_ptr<QDialog> MakeSettingsDialog();
    // A stop from outside (a signal): the same shutdown without the question.
    void CloseWithoutAsking(bool restart);
    bool InTray() const { return inTray_; }
    // One tick of window timer 4010 (100 ms): the restore countdown.
    void RestoreTick();
    // Stops the engine and saves the pages; runs once.
    void Shutdown();

    // How the confirm-exit question and the dialogs run (tests answer them).
    std::function<bool()> ConfirmExit;
    std::function<int(QDialog&)> RunDialog = [](QDialog& dialog) { return dialog.exec(); };

private:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void BuildMenu();
    void BuildPages();
    void BuildStatusBar();
    void BuildTray();
    void ConnectEngine();
    void ShowTray(bool show);

    MainWindowOptions options_;
    QtMessageBoxes qtBoxes_;
    QtDesktop qtDesktop_;
    WindowView view_;
    std::unique_ptr<MusicServer> server_;
    std::unique_ptr<UiContext> context_;
    QTabWidget* tabs_ = nullptr;
    ControlPanel* panel_ = nullptr;
    QuickListPage* quick_ = nullptr;
    StatusPage* status_ = nullptr;
    PlaylistPage* playlists_ = nullptr;
    GroupsPage* groups_ = nullptr;
    EventLogPage* events_ = nullptr;
    ConsolePage* console_ = nullptr;
    std::array<QLabel*, 7> statusParts_{};
    QSystemTrayIcon* tray_ = nullptr;
    QTimer* restoreTimer_ = nullptr;
    int restoreCountdown_ = 0;
    bool inTray_ = false;
    bool restart_ = false;
    bool shutDown_ = false;
    std::uint16_t nextSipPort_ = 0;
    std::uint16_t nextRtpPort_ = 0;
    int nextLanguage_ = 0;
};

}  // namespace sonvira::ui
