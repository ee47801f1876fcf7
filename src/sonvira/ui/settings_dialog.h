// The settings dialog: a tree of five pages (language, waiting and delay, minimize,
// SIP and RTP ports, volume control). Leaving a page stores its values in memory;
// closing the dialog writes the settings file. New ports are kept for the next start:
// the sockets stay on the ports they were opened on until Save/Restart, and the page
// says so.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>

#include "sonvira/engine/tables/music_tables.h"
#include "sonvira/engine/tables/settings.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace sonvira::ui {

// What the dialog edits. The list settings are read and written under the table lock.
struct SettingsTargets {
    MusicTables& Tables;
    WindowSettings& Window;
    int& LanguageIndex;
    // Written to the file; used from the next start.
    std::uint16_t& NextSipPort;
    std::uint16_t& NextRtpPort;
    // The ports the sockets use now.
    std::uint16_t SipPortInUse = 0;
    std::uint16_t RtpPortInUse = 0;
    std::string SettingsFile;
    std::string LanguageFile;
};

class SettingsDialog final : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(QWidget* parent, SettingsTargets targets);
    ~SettingsDialog() override;
    // Shows page `n` (0..4) as a click on its tree item does.
    void ShowPage(int n);
    QWidget* Page() const { return page_; }
    // Ends the dialog: the page stores its values and the settings file is written.
    void done(int result) override;

private:
    void LeavePage();
    void WriteFile();

    SettingsTargets targets_;
    QTreeWidget* tree_;
    QWidget* page_ = nullptr;
    int pageIndex_ = -1;
    std::function<void()> store_;
    bool written_ = false;
};

// The spin step of the wait page: the value rounded down to 200 ms, moved by 200 ms,
// wrapping at the ends of the range.
int wait_spin_step(int value, int direction, int minimum, int maximum);

}  // namespace sonvira::ui
