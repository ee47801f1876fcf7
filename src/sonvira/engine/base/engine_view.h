// What the music server shows: the event log, the console, the status bar, message
// boxes and the rows of its pages. The windows implement it; a headless run writes the
// lines to its output.
//
// Threads: every method may be called from any worker thread, and the row methods with
// the table lock held. An implementation therefore only records or queues what it is
// told (a queued call to the window thread); it never calls back into the engine and
// never waits for the window thread.
#pragma once

#include <string_view>

namespace sonvira {

class EngineView {
public:
    virtual ~EngineView() = default;

    // One event log row: the local time "yyyy/mm/dd hh:mm:ss" and the message (UTF-8).
    virtual void EventLogLine(std::string_view time, std::string_view message) = 0;
    // Console text (UTF-8); callers end their lines with "\r\n".
    virtual void ConsoleText(std::string_view text) = 0;
    // Status bar part 0..6 has a new text (UTF-8); sent only when the text changed.
    virtual void StatusBarText(int part, std::string_view text) = 0;
    // A failure the operator must see: a message box with its title.
    virtual void ErrorBox(std::string_view title, std::string_view text) = 0;

    // A speaker's row of the status page, or only its switch and status cells.
    virtual void SpeakerRowChanged(int /*speaker*/) {}
    virtual void SpeakerSwitchChanged(int /*speaker*/) {}
    // A list's row on its page, the whole page of the list, one song row, the list's
    // button on the control panel.
    virtual void ListRowChanged(int /*list*/) {}
    virtual void ListPageChanged(int /*list*/) {}
    virtual void ListSongRowChanged(int /*list*/, int /*slot*/) {}
    virtual void ControlPanelListChanged(int /*list*/) {}
    // A group's name or members changed: the views of groups and their member counts.
    virtual void GroupChanged(int /*group*/) {}
    // A quick list switched itself off (its sequence ended, or nothing was left to
    // play): the control panel's other buttons are usable again.
    virtual void QuickListSwitchedOff(int /*list*/) {}
    // The status thread's page phases: play positions (twice a second) and the
    // playlist page's playing-row marker (once a second).
    virtual void RefreshPlayPositions() {}
    virtual void RefreshPlaylistMarker() {}
};

}  // namespace sonvira
