// StationMonitorSheet: every station of DeviceLists as a large icon that shows whether
// it is disabled, offline or online and, while it is on a broadcast, the sound level it
// reports. Selecting an icon (administrators only) listens to that station: its
// connected legs play what it sends back on the monitor output; deselecting stops.
// Window thread.
#pragma once

#include <QString>
#include <QWidget>

class QGroupBox;
class QListWidget;

namespace orvanta {

class LiveBroadcasts;
class OperatorLogin;
class StationSounds;
struct RunTimeRecords;

class TStationMonitorPage final : public QWidget {
    Q_OBJECT

public:
    TStationMonitorPage(const OperatorLogin& login, RunTimeRecords& records, const StationSounds& sounds,
                        LiveBroadcasts& live, QWidget* parent);

    QListWidget* List() const { return spSkinListView4; }
    // MonitorCustomerNO: the station listened to, empty when none.
    const QString& MonitorCustomerNO() const { return monitored_; }

    // The page's show handler: the frame only for administrators, then the refresh.
    void StationMonitorSheetShow();
    // The refresh of the icons from DeviceLists and the stations' sound reports.
    void ShowMonitorStations();
    // The list's selection changed: listening follows it.
    void SelectionChange();

private:
    const OperatorLogin& login_;
    RunTimeRecords& records_;
    const StationSounds& sounds_;
    LiveBroadcasts& live_;
    QGroupBox* spSkinGroupBox36 = nullptr;
    QListWidget* spSkinListView4 = nullptr;
    QString monitored_;
};

}  // namespace orvanta
