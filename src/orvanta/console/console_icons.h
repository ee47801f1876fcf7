// The pictures the live pages and the station monitor draw themselves: the microphone
// button's three images, the list items' icons and the station monitor's six icons.
#pragma once

#include <QIcon>

namespace orvanta {

// 0 idle, 1 waiting for the stations, 2 on line.
QIcon MicrophoneImage(int image);
// A group and a station as the live pages list them.
QIcon GroupItemIcon();
QIcon StationItemIcon();
// The station monitor's icon `index` (0 to 5, see StationMonitorIcon), 48 x 48.
QIcon StationMonitorImage(int index);

}  // namespace orvanta
