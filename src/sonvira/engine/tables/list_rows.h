// The order of the lists on their pages: the quick-list page's rows (the control
// panel's sixteen buttons show its first sixteen) and the playlist page's eight tabs.
// The pages show it, the list files are written in it, and the text API names a
// playlist by its tab and row. Keeping it here lets all of them share one order.
//
// Every operation keeps each list record's TabPage and Slot (its row) in step. Callers
// hold the table lock.
#pragma once

#include <array>
#include <vector>

#include "sonvira/engine/tables/tables.h"

namespace sonvira {

class ListRows {
public:
    const std::vector<int>& QuickRows() const { return quick_; }
    // Rows of playlist tab 0..7 (an empty set for any other tab).
    const std::vector<int>& PlaylistRows(int tab) const;
    // Every playlist, tab after tab, in row order.
    std::vector<int> PlaylistOrder() const;

    // Adds a loaded list at the end of its page (a playlist on its TabPage, limited to
    // 0..7). False when it is already shown or not loaded.
    bool Append(ListTable& table, int list);
    // Takes a list off its page; the rows after it move up.
    bool Remove(ListTable& table, int list);
    // Moves a list `delta` rows up (negative) or down within its page, stopping at the ends.
    bool Move(ListTable& table, int list, int delta);
    // Moves a playlist to the end of another tab.
    bool MoveToTab(ListTable& table, int list, int tab);
    // A new order of one page (a playlist tab 0..7, or -1 for the quick lists): `order`
    // must hold exactly the lists the page shows. False otherwise, nothing changed.
    bool Reorder(ListTable& table, int tab, const std::vector<int>& order);
    // The list's row on its page, or -1.
    int RowOf(int list) const;
    // The list on a row, or -1.
    int QuickAt(int row) const;
    int PlaylistAt(int tab, int row) const;
    void Clear();

private:
    std::vector<int>* RowsOf(int list, int* index);
    void Renumber(ListTable& table, const std::vector<int>& rows) const;

    std::vector<int> quick_;
    std::array<std::vector<int>, kPlaylistTabCount> tabs_;
};

}  // namespace sonvira
