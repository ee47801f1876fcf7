// The engine's view for the windows: every call from a worker thread becomes a queued
// signal that the window thread carries out, so no worker ever waits for a window and
// each event log line keeps its time and message together.
//
// Threads: the EngineView methods on any thread; the signals arrive on the window thread.
#pragma once

#include <QObject>
#include <QString>

#include "sonvira/engine/base/engine_view.h"

namespace sonvira::ui {

class WindowView final : public QObject, public EngineView {
    Q_OBJECT
public:
    explicit WindowView(QObject* parent = nullptr) : QObject(parent) {}

    void EventLogLine(std::string_view time, std::string_view message) override;
    void ConsoleText(std::string_view text) override;
    void StatusBarText(int part, std::string_view text) override;
    void ErrorBox(std::string_view title, std::string_view text) override;
    void SpeakerRowChanged(int speaker) override { emit speakerRow(speaker); }
    void SpeakerSwitchChanged(int speaker) override { emit speakerSwitch(speaker); }
    void ListRowChanged(int list) override { emit listRow(list); }
    void ListPageChanged(int list) override { emit listPage(list); }
    void ListSongRowChanged(int list, int slot) override { emit songRow(list, slot); }
    void ControlPanelListChanged(int list) override { emit controlPanelList(list); }
    void GroupChanged(int group) override { emit groupChanged(group); }
    void QuickListSwitchedOff(int list) override { emit quickListSwitchedOff(list); }
    void RefreshPlayPositions() override { emit playPositions(); }
    void RefreshPlaylistMarker() override { emit playlistMarker(); }

signals:
    void eventLine(QString time, QString message);
    void consoleText(QString text);
    void statusText(int part, QString text);
    void errorBox(QString title, QString text);
    void speakerRow(int speaker);
    void speakerSwitch(int speaker);
    void listRow(int list);
    void listPage(int list);
    void songRow(int list, int slot);
    void controlPanelList(int list);
    void groupChanged(int group);
    void quickListSwitchedOff(int list);
    void playPositions();
    void playlistMarker();
};

}  // namespace sonvira::ui
