// The twelve quick-broadcast slots: a column of twelve buttons on each live page (slot n
// is ShortCut<n> on the group page and ShortCut<n+20> on the station page), the slot menu
// (rename, default name, memorise the page's choice, clear), and a click that chooses the
// slot's targets on the page of their kind and presses its microphone button, or stops
// the slot's running broadcast. The slots' targets live in the quick-slot store and in
// "history.ini". Window thread.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <array>
#include <functional>

#include "orvanta/console/elided_button.h"

class QMenu;
class QPushButton;
class QWidget;

namespace orvanta {

class LiveBroadcasts;
class MessageBoxes;
class QuickSlotStore;
struct RunTimeRecords;
class TLiveBroadcastPage;

class TQuickSlots final : public QObject {
    Q_OBJECT

public:
    static inline const QColor kIdleColour{0x80, 0xFF, 0xFF};
    static inline const QColor kWaitingColour{0xFF, 0x2E, 0x2E};
    static inline const QColor kOnLineColour{0x7A, 0xFF, 0x7A};

    TQuickSlots(QuickSlotStore& store, LiveBroadcasts& live, RunTimeRecords& records, MessageBoxes& boxes,
                QWidget* owner);

    // The panel with the twelve buttons of a page (0 group page, 1 station page).
    QWidget* NewColumn(int page, QWidget* parent);
    void SetPages(TLiveBroadcastPage* group, TLiveBroadcastPage* station,
                  std::function<void(QWidget*)> showPage);
    // Asks for a slot's new name (caption, prompt, preset, confirm and cancel texts);
    // empty when cancelled. The main window answers with its input dialog.
    std::function<QString(const QString&, const QString&, const QString&, const QString&, const QString&)> AskName;

    // ShortCutButtons: entries 0-11 the group page's, 12-23 the station page's.
    TElidedButton* Button(int entry) const { return buttons_[static_cast<std::size_t>(entry)]; }
    QMenu* Menu() const { return menu_; }
    // The slot whose broadcast runs, -1 none (0 before the first).
    int RunningShortCut() const { return running_; }
    // Both buttons of the running slot take `colour` (nothing when none runs).
    void ColourRunning(const QColor& colour);
    // The running slot's buttons back to idle; no slot runs any more.
    void ResetRunning();
    // Both buttons of every slot.
    void SetCaptions(const std::array<std::string, 12>& names);

    // Handlers.
    void PopupOn(QPushButton* button);  // spSkinPopupMenu1Popup
    void N49Click();                    // rename
    void N50Click();                    // default name
    void N52Click();                    // memorise
    void N55Click();                    // clear
    void ShortCutClick(QPushButton* button);

private:
    int SlotOf(const QPushButton* button) const;
    void SetSlotCaption(int slot, const QString& caption);
    void Colour(int slot, const QColor& colour);
    void RunStations(int slot, const std::vector<std::string>& ids);
    void RunGroups(int slot, const std::vector<std::string>& ids);

    QuickSlotStore& store_;
    LiveBroadcasts& live_;
    RunTimeRecords& records_;
    MessageBoxes& boxes_;
    QWidget* owner_;
    std::array<TElidedButton*, 24> buttons_{};
    QMenu* menu_ = nullptr;
    QPushButton* current_ = nullptr;  // CurrentShortCut
    int running_ = 0;
    TLiveBroadcastPage* group_ = nullptr;
    TLiveBroadcastPage* station_ = nullptr;
    std::function<void(QWidget*)> showPage_;
};

}  // namespace orvanta
