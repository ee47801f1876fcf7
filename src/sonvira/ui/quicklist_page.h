// The quick-list page: up to 16 quick lists (lists 0..15), the one in row k bound to
// control-panel button k; the shown quick list's groups, audio input, gain, cue-sound
// flag, cue songs and cue gain.
#pragma once

#include <QDialog>
#include <QWidget>
#include <array>
#include <memory>

#include "sonvira/ui/list_page_parts.h"

class QCheckBox;
class QLabel;
class QSlider;

namespace sonvira::ui {

class QuickListPage final : public QWidget {
    Q_OBJECT
public:
    QuickListPage(QWidget* parent, UiContext& context, const platform::IniDocument& windowFile);

    ListBox* View() const { return view_; }
    SongView& Songs() { return *songs_; }
    int CurrentList() const { return list_; }

    // Control-panel button k (0..15): starts, ends the live part of, or stops the list of
    // row k. The list index, or -1 when the row has none.
    int ButtonPress(int k);
    // The list of row k, or -1.
    int ListAt(int k) const;
    // A new quick list at the end: its list index, or -1.
    int NewList();
    void SelectRow(int row);
    void Command(int id);
    void SortColumn(int column);

    // The engine changed a quick list: its row and its button.
    int RowRefresh(int list);
    // The list switched itself off: its row, and the other buttons usable again.
    void SwitchedOff(int list);
    void ListPageChanged(int list);
    void SongChanged(int list, int slot);
    void GroupMarksRefresh() { groups_->Refresh(); }
    void SongStatusTick() { songs_->StatusTick(); }
    void AudioInTick() { audio_->Tick(); }
    void SyncRows();

    void Save(platform::IniDocument& windowFile);
    std::function<int(QDialog&)> RunDialog = [](QDialog& dialog) { return dialog.exec(); };

private:
    void resizeEvent(QResizeEvent* event) override;
    void ToggleEnable(int row, bool doubleClick);
    void RelabelButtons();
    void ButtonsFollow(int row, int list);

    UiContext& context_;
    ListBox* view_;
    std::unique_ptr<SongView> songs_;
    std::unique_ptr<GroupMarksView> groups_;
    std::unique_ptr<AudioInView> audio_;
    QLabel* listCaption_;
    QLabel* groupCaption_;
    QLabel* audioCaption_;
    QLabel* gainIcon_;
    QSlider* gain_;
    QCheckBox* cue_;
    QLabel* cueIcon_;
    QSlider* cueGain_;
    std::array<bool, 5> sortFlags_{};
    int list_ = -1;
    int row_ = -1;
};

}  // namespace sonvira::ui
