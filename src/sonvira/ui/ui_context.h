// What the pages of the main window share: the tables, the files, the outside actions,
// and each other (a change on one page redraws another).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sonvira/engine/tables/music_tables.h"
#include "sonvira/engine/tables/settings.h"
#include "sonvira/ui/ui_common.h"

namespace sonvira::ui {

class ControlPanel;
class QuickListPage;
class PlaylistPage;
class StatusPage;

struct UiContext {
    MusicTables& Tables;
    ProgramPaths Paths;
    std::string LanguageFile;
    MessageBoxes& Boxes;
    Desktop& Desk;
    // The names of the audio-input slots, in slot order (none until the audio input
    // runs).
    std::function<std::vector<WideString>()> CaptureDevices;
    // Plays one song through the program's own audio path; false when it cannot. Unset:
    // "test this song" opens the song's folder instead.
    std::function<bool(int list, int slot)> TestSong;

    ControlPanel* Panel = nullptr;
    QuickListPage* Quick = nullptr;
    PlaylistPage* Playlists = nullptr;
    StatusPage* Status = nullptr;
};

}  // namespace sonvira::ui
