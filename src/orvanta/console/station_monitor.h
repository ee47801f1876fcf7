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

class RunTimeControl;

class TStationMonitorPage final : public QWidget {
    Q_OBJECT

public:
    TStationMonitorPage(RunTimeControl& control, QWidget* parent);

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
    RunTimeControl& control_;
    QGroupBox* spSkinGroupBox36 = nullptr;
    QListWidget* spSkinListView4 = nullptr;
    QString monitored_;
};

}  // namespace orvanta
