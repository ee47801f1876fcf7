// A walk through every window of the main window: the seven tab pages, the five pages
// of the settings dialog and each dialog the pages open, each shown without a modal
// loop and handed to a visitor. The screenshots and the language tests walk the same
// way, so a new window is added to both at once.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace sonvira::ui {

class MainWindow;

// Speakers, groups, quick lists and playlists to look at (a sample, in the tables).
void fill_sample_tables(MainWindow& window);

// `visit` gets a name for the file ("tab-status", "dialog-settings-port", ...) and the
// window, shown and laid out.
void tour_windows(MainWindow& window, const std::function<void(const QString& name, QWidget& shown)>& visit);

}  // namespace sonvira::ui
