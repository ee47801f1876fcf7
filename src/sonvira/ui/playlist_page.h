// The playlist page: eight tabs of playlists (lists 16..255) in the order the engine's
// row model keeps, which the text API and the list file use too; beside them the shown
// playlist's group marks and its songs or audio input, its volume and "Next".
#pragma once

#include <QDialog>
#include <QWidget>
#include <array>
#include <memory>

#include "sonvira/ui/list_page_parts.h"

class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabBar;

namespace sonvira::ui {

class PlaylistPage final : public QWidget {
    Q_OBJECT
public:
    PlaylistPage(QWidget* parent, UiContext& context, const platform::IniDocument& windowFile);

    ListBox* View(int tab) const { return views_[static_cast<std::size_t>(tab)]; }
    QTabBar* Tabs() const { return tabs_; }
    int CurrentTab() const { return tab_; }
    int CurrentList() const { return list_; }
    SongView& Songs() { return *songs_; }

    // A new playlist at the end of tab `tab`: its list index, or -1.
    int NewList(int tab);
    void SelectTab(int tab);
    void SelectRow(int row);
    void Command(int id);
    void SortColumn(int column);
    void RenameTab(int tab, const QString& name);
    QString TabName(int tab) const;
    QString TabName(int tab, const platform::IniDocument& playlistFile) const;

    // The engine changed a list: its row and group marks (and the order of the rows), its
    // songs, one song.
    void ListChanged(int list);
    void ListPageChanged(int list);
    void SongChanged(int list, int slot);
    void GroupMarksRefresh() { groups_->Refresh(); }
    void SongStatusTick() { songs_->StatusTick(); }
    void AudioInTick() { audio_->Tick(); }
    // Takes the rows of every tab from the engine's order, keeping the selected lists.
    void SyncRows();

    // Column widths, the lists in row order into cfg_playlist.ini, the tab state.
    void Save(platform::IniDocument& windowFile);
    std::function<int(QDialog&)> RunDialog = [](QDialog& dialog) { return dialog.exec(); };

private:
    void resizeEvent(QResizeEvent* event) override;
    void Layout();
    void ToggleEnable(int row, bool doubleClick);
    void ShowSource(bool live);
    std::vector<int> SelectedLists(int tab) const;
    void Reselect(int tab, const std::vector<int>& lists, int focusList);
    // The tab's caption: the name, ending in "…" when it is too wide (whole in the tooltip).
    void ShowTabName(int tab, const QString& name);

    UiContext& context_;
    QTabBar* tabs_;
    std::array<ListBox*, kPlaylistTabCount> views_{};
    std::array<int, kPlaylistTabCount> currentRows_{};
    std::array<QString, kPlaylistTabCount> tabNames_;
    std::array<bool, 8> sortFlags_{};
    std::unique_ptr<SongView> songs_;
    std::unique_ptr<GroupMarksView> groups_;
    std::unique_ptr<AudioInView> audio_;
    QLabel* volumeIcon_;
    QSlider* volume_;
    QPushButton* next_;
    QString nextText_;
    SplitterBar* splitter_;
    QLabel* groupCaption_;
    QRadioButton* songList_;
    QRadioButton* audioIn_;
    int tab_ = 0;
    int list_ = -1;
    int row_ = -1;
};

class TabRenameDialog final : public QDialog {
    Q_OBJECT
public:
    TabRenameDialog(QWidget* parent, const std::string& languageFile, const QString& name);
    QString Name() const;
};

}  // namespace sonvira::ui
