// The three views the playlist page and the quick-list page share, each showing one
// list: its songs, its 32 group marks, and the audio-input devices it may play. The
// quick-list variants differ where noted.
#pragma once

#include "sonvira/ui/ui_context.h"

namespace sonvira::ui {

// A click (or a double click) on column 0 of a list's row toggles its enable flag when
// the nClickPlaylist setting asks for that kind of click (1 a click, 2 a double click);
// a list in mode LOO only with bClickListOnce. True when the flag changed.
bool list_click_toggle(MusicTables& tables, int list, bool doubleClick);

// The rows `rows` of a page (a playlist tab, or -1 for the quick lists) moved, in their
// order, before row `before`: the engine's row model takes the new order.
void list_rows_drop(MusicTables& tables, int tab, const std::vector<int>& rows, int before);

// Selects the rows of `lists` in a page's list view and makes the row of `focusList`
// current, with the selection's signals held back; that row, or -1 when it is not shown.
int ReselectLists(ListBox* view, const std::vector<int>& lists, int focusList);

class SongView final {
public:
    // `quick`: the quick-list variant (cue-song captions, every image the cue flag).
    SongView(QWidget* page, UiContext& context, const platform::IniDocument& windowFile, bool quick);

    ListBox* Box() const { return box_; }
    int ShownList() const { return list_; }
    // Shows list `list` (-1: none) and rebuilds the rows; the number of rows.
    int Show(int list);
    int Refresh();
    void Command(int id);
    // The periodic update of the current song's note (every 500 ms).
    void StatusTick();
    // The song's note changed (the loader wrote it).
    void NoteChanged(int slot);
    // A note as the view shows it: the state words in the window's language.
    QString NoteText(WideView note) const;

private:
    void Drop(const QStringList& files);
    void DoubleClick(int row);
    void MoveFocused(int delta);

    UiContext& context_;
    bool quick_;
    ListBox* box_;
    std::vector<std::pair<WideView, QString>> states_;
    int list_ = -1;
    int lastDrawn_ = -1;
    bool showingTime_ = false;
};

class GroupMarksView final {
public:
    GroupMarksView(QWidget* page, UiContext& context, const platform::IniDocument& windowFile, bool quick);
    ListBox* Box() const { return box_; }
    int ShownList() const { return list_; }
    void Show(int list);
    void Refresh() { box_->Model()->RefreshAll(); }

private:
    UiContext& context_;
    ListBox* box_;
    int list_ = -1;
};

class AudioInView final {
public:
    AudioInView(QWidget* page, UiContext& context, const platform::IniDocument& windowFile, bool quick);
    ListBox* Box() const { return box_; }
    void Show(int list);
    // Redraws the rows whose mark or running state changed.
    void Tick();

private:
    void Choose(int row);

    UiContext& context_;
    bool quick_;
    ListBox* box_;
    std::vector<WideString> devices_;
    int list_ = -1;
    int lastMarked_ = -1;
    bool lastRunning_ = false;
};

}  // namespace sonvira::ui
