// The two live-broadcast pages of one design: the group page DirectBroadcastSheet and
// the station page DirectBroadcastDeviceSheet. Each lists the targets the operator
// chooses by clicking (one or several), keeps its prompt and end music, volume and beep
// in its own section of "history.ini", and runs at most one live broadcast on one seat:
// idle -> waiting for the stations -> on line -> idle. The seat reports back through the
// window messages the main window hands to BroadcastEnded and BroadcastOnLine; the
// start, the stop and the page's flag go through the live broadcasts. Window thread.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "orvanta/store/station_views.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSlider;
class QTimer;
class QToolButton;

namespace orvanta {

class LiveBroadcasts;
class MessageBoxes;
class SeatPool;
struct RunTimeRecords;
class TQuickSlots;

enum class LivePageKind { Group, Station };

// Makes `list` show `entries` in their order, reusing its items: items of ids no longer
// listed go, new ids are appended, then item i is aligned with entry i. An item's id is
// its Qt::UserRole data; its tooltip is its whole caption (the icon grid cuts a long one).
void SyncListItems(QListWidget& list, const std::vector<ListEntry>& entries);
// A read-only list of large icons, several items selectable.
QListWidget* NewIconList(const char* name, QWidget* parent);

class TLiveBroadcastPage final : public QWidget {
    Q_OBJECT

public:
    enum class State { Idle = 0, Waiting = 1, OnLine = 2 };  // the microphone image

    TLiveBroadcastPage(LivePageKind kind, LiveBroadcasts& live, RunTimeRecords& records, const SeatPool& seats,
                       MessageBoxes& boxes, TQuickSlots& quickSlots, QWidget* parent);

    LivePageKind Kind() const { return kind_; }
    // 1 groups, 2 stations: the seat's BroadcastTargetType.
    std::int32_t TargetType() const { return kind_ == LivePageKind::Group ? 1 : 2; }
    State PageState() const { return state_; }
    bool Broadcasting() const;
    // The chosen IDs: DirectGroupIDs or DirectDeviceIDs.
    const QString& ChosenIds() const { return ids_; }
    // A quick slot's targets: the choice and the target label.
    void SetChosen(const QString& ids, const QString& names);
    // The list the operator chooses from (spSkinListView1, spSkinListView3).
    QListWidget* TargetList() const { return targetList_; }

    // The page's show handler.
    void SheetShow();
    // The station-view timer's part while the page is shown: the group page marks the
    // chosen groups and lists their online stations; the station page reloads.
    void RefreshStationView();
    // ShowGroupStations / ShowOnlineStations.
    void ShowStations();
    // Empties the station list (the window's resize refills it).
    void ClearStations();
    // The microphone button (also pressed by the quick slots).
    void MicrophoneClick();
    // A left press on the target list: the item in `row`, -1 for empty space. The
    // list's click handler follows.
    void ListMouseDown(int row);
    void ListClick();
    void SingleClick();
    void MultipleClick();
    void SelectAllClick();
    void DeselectAllClick();
    void PromptDblClick();
    void EndDblClick();
    void VolumeChange();
    void DefaultVolumeClick();
    void SettingVolumeClick();
    void BeepClick();

    // The seat's reports (the control's flag already follows them).
    void BroadcastEnded(bool failed);
    void BroadcastOnLine();
    // The window half of cutting every broadcast.
    void CutReset();
    // The station-view tick on any page: a broadcast the page waits for or runs whose
    // seat no longer carries it (reset from the seat monitor, ended without a word)
    // returns the page to idle as a failed start.
    void WatchSeat();

signals:
    // Run the station-view timer's handler once (ShowDeviceTimerTimer).
    void StationViewRefresh();
    // The page left or returned to its idle state (the station-view timer watches its seat
    // while it is not idle).
    void StateChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void SetState(State state);
    void ResetToIdle();
    void SelectionAfterStop();
    void FinishStop();
    void MarkChosen();
    void SetTargetLabel();
    void ChooseAll(bool all);
    void SetMode(bool single);
    void LoadSettings();
    void ShowVolumeCaption();
    void WriteSetting(const char* key, const std::string& value);
    void WriteSetting(const char* key, std::int32_t value);
    void PickMusic(QLineEdit* edit);
    void ShowError(const QString& text);

    const LivePageKind kind_;
    LiveBroadcasts& live_;
    RunTimeRecords& records_;
    const SeatPool& seats_;
    MessageBoxes& boxes_;
    TQuickSlots& slots_;
    State state_ = State::Idle;
    bool stopping_ = false;
    bool marking_ = false;  // MarkChosen is changing the list's selection
    int seatMissingTicks_ = 0;
    QString ids_;
    QString names_;
    QTimer* stopWait_ = nullptr;

    QToolButton* microphone_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* hint_ = nullptr;
    QLineEdit* prompt_ = nullptr;
    QLineEdit* end_ = nullptr;
    QGroupBox* settings_ = nullptr;
    QRadioButton* defaultVolume_ = nullptr;
    QRadioButton* settingVolume_ = nullptr;
    QSlider* volume_ = nullptr;
    QToolButton* single_ = nullptr;
    QToolButton* multiple_ = nullptr;
    QCheckBox* keep_ = nullptr;
    QCheckBox* beep_ = nullptr;
    QListWidget* targetList_ = nullptr;
    QListWidget* groupStations_ = nullptr;  // group page only
    QLabel* targetLabel_ = nullptr;
};

}  // namespace orvanta
