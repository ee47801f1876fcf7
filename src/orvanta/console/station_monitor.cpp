/*
 * Keeps a board of station icons in step with the database and tells the live broadcasts which
 * single station to listen to. A refresh reads the stations, has SyncListItems bring the list into
 * line, then works out each icon from the stored state, the current time, the reported sound and
 * the icon shown before. The last icon number is kept on the item, where the next refresh compares
 * with it. Selection runs apart from this: monitored_ remembers the station last started, so that
 * it can be stopped when the selection moves.
 */
#include "orvanta/console/station_monitor.h"

#include <QGroupBox>
#include <QListWidget>
#include <QVBoxLayout>

#include "orvanta/console/console_icons.h"
#include "orvanta/console/live_pages.h"
#include "orvanta/control/monitor_icons.h"
#include "orvanta/control/live_broadcasts.h"
#include "orvanta/control/operator_login.h"
#include "orvanta/control/run_time_records.h"
#include "orvanta/control/station_sounds.h"
#include "orvanta/store/station_views.h"
#include "platform/datetime.h"

namespace orvanta {

// Each item's icon index, as the refresh set it.
constexpr int kIconRole = Qt::UserRole + 1;

TStationMonitorPage::TStationMonitorPage(const OperatorLogin& login, RunTimeRecords& records, const StationSounds& sounds,
                                         LiveBroadcasts& live, QWidget* parent)
    : QWidget(parent), login_(login), records_(records), sounds_(sounds), live_(live) {
    setObjectName("StationMonitorSheet");
    spSkinGroupBox36 = new QGroupBox(this);
    spSkinGroupBox36->setObjectName("spSkinGroupBox36");
    spSkinListView4 = NewIconList("spSkinListView4", spSkinGroupBox36);
    spSkinListView4->setIconSize(QSize(48, 48));
    spSkinListView4->setGridSize(QSize(104, 84));
    spSkinListView4->setSelectionMode(QAbstractItemView::SingleSelection);
    (new QVBoxLayout(spSkinGroupBox36))->addWidget(spSkinListView4);
    (new QVBoxLayout(this))->addWidget(spSkinGroupBox36);
    connect(spSkinListView4, &QListWidget::itemSelectionChanged, this, &TStationMonitorPage::SelectionChange);
}

void TStationMonitorPage::StationMonitorSheetShow() {
    spSkinGroupBox36->setEnabled(login_.GetUserLevel() == 0);
    ShowMonitorStations();
}

void TStationMonitorPage::ShowMonitorStations() {
    // A failed read empties the board until a read succeeds.
    const std::vector<MonitorStation> stations =
        ReadMonitorStations(records_.Database).value_or(std::vector<MonitorStation>{});
    std::vector<ListEntry> entries;
    entries.reserve(stations.size());
    for (const MonitorStation& station : stations) entries.push_back({station.CustomerNO, station.Caption});
    SyncListItems(*spSkinListView4, entries);

    const std::string now = platform::NowText(platform::kDateTimePattern);
    // Stations are matched to rows by position, so the list must stand in the order of the
    // entries; the double bound keeps the index inside both.
    for (int row = 0; row < spSkinListView4->count() && row < static_cast<int>(stations.size()); ++row) {
        QListWidgetItem* item = spSkinListView4->item(row);
        const MonitorStation& station = stations[static_cast<std::size_t>(row)];
        // An item without a stored icon counts as online for StationMonitorIcon. The validity test
        // below still draws it the first time, even when the result equals that default.
        const int previous = item->data(kIconRole).isValid() ? item->data(kIconRole).toInt() : kIconOnline;
        const int icon = StationMonitorIcon(station.UseState, station.ETime, now,
                                            sounds_.GetDeviceSound(station.CustomerNO), previous);
        if (!item->data(kIconRole).isValid() || icon != previous) {
            item->setData(kIconRole, icon);
            item->setIcon(StationMonitorImage(icon));
        }
    }
}

// Moving from station A to B stops A first, then starts B; clearing the selection only stops A. An
// unchanged choice returns early, so listening is not interrupted.
void TStationMonitorPage::SelectionChange() {
    const QList<QListWidgetItem*> selected = spSkinListView4->selectedItems();
    const QString chosen = selected.isEmpty() ? QString() : selected.front()->data(Qt::UserRole).toString();
    if (chosen == monitored_) return;
    if (!monitored_.isEmpty()) live_.ListenToStation(monitored_.toStdString(), false);
    monitored_ = chosen;
    if (!monitored_.isEmpty()) live_.ListenToStation(monitored_.toStdString(), true);
}

}  // namespace orvanta
