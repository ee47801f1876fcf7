/*
 * Each page is a vector of list indexes in which position is the row. The editing methods look up
 * the vector that holds a list through RowsOf, change it, then run Renumber over the whole vector
 * to write the positions back into the records. That lookup stops at its first hit, so a list may
 * sit in one vector only; Append guards this by refusing a list that is already found.
 */
#include "sonvira/engine/tables/list_rows.h"

#include <algorithm>

#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {
namespace {

// PlaylistRows returns a reference, so its empty answer for a bad tab needs storage that outlives
// the call.
const std::vector<int> kNoRows;

}  // namespace

const std::vector<int>& ListRows::PlaylistRows(int tab) const {
    return tab >= 0 && tab < kPlaylistTabCount ? tabs_[static_cast<std::size_t>(tab)] : kNoRows;
}

std::vector<int> ListRows::PlaylistOrder() const {
    std::vector<int> out;
    for (const auto& rows : tabs_) out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

// Writes `*index` only on a hit; RowOf relies on that to keep its preset -1.
std::vector<int>* ListRows::RowsOf(int list, int* index) {
    auto find = [&](std::vector<int>& rows) {
        const auto it = std::find(rows.begin(), rows.end(), list);
        if (it == rows.end()) return false;
        *index = static_cast<int>(it - rows.begin());
        return true;
    };
    if (find(quick_)) return &quick_;
    for (auto& rows : tabs_) {
        if (find(rows)) return &rows;
    }
    return nullptr;
}

void ListRows::Renumber(ListTable& table, const std::vector<int>& rows) const {
    for (std::size_t r = 0; r < rows.size(); ++r) table.Lists[static_cast<std::size_t>(rows[r])].Slot = static_cast<int>(r);
}

bool ListRows::Append(ListTable& table, int list) {
    int at = 0;
    if (!ValidList(list) || RowsOf(list, &at) != nullptr) return false;
    ListRecord& record = table.Lists[static_cast<std::size_t>(list)];
    if (!record.Loaded) return false;
    std::vector<int>* rows = &quick_;
    if (!record.IsQuickList()) {
        // The limited tab goes back into the record, so a TabPage of 9 becomes 7 there as well as
        // on the page.
        record.TabPage = std::clamp(record.TabPage, 0, kPlaylistTabCount - 1);
        rows = &tabs_[static_cast<std::size_t>(record.TabPage)];
    }
    rows->push_back(list);
    record.Slot = static_cast<int>(rows->size()) - 1;
    return true;
}

bool ListRows::Remove(ListTable& table, int list) {
    int at = 0;
    std::vector<int>* rows = ValidList(list) ? RowsOf(list, &at) : nullptr;
    if (rows == nullptr) return false;
    rows->erase(rows->begin() + at);
    Renumber(table, *rows);
    return true;
}

bool ListRows::Move(ListTable& table, int list, int delta) {
    int at = 0;
    std::vector<int>* rows = ValidList(list) ? RowsOf(list, &at) : nullptr;
    if (rows == nullptr) return false;
    // On a page of four, row 1 with delta 5 gives 3; row 0 with delta -1 stays 0 and counts as no
    // move.
    const int target = std::clamp(at + delta, 0, static_cast<int>(rows->size()) - 1);
    if (target == at) return false;
    rows->erase(rows->begin() + at);
    // `target` is the row after the erase: moving A by 2 in A B C D leaves B C D, then B C A D.
    rows->insert(rows->begin() + target, list);
    Renumber(table, *rows);
    return true;
}

bool ListRows::MoveToTab(ListTable& table, int list, int tab) {
    int at = 0;
    std::vector<int>* rows = ValidList(list) ? RowsOf(list, &at) : nullptr;
    if (rows == nullptr || rows == &quick_ || tab < 0 || tab >= kPlaylistTabCount) return false;
    // The list must leave its old rows first, since Append refuses one that RowsOf still finds.
    rows->erase(rows->begin() + at);
    Renumber(table, *rows);
    table.Lists[static_cast<std::size_t>(list)].TabPage = tab;
    return Append(table, list);
}

bool ListRows::Reorder(ListTable& table, int tab, const std::vector<int>& order) {
    std::vector<int>* rows = tab == -1 ? &quick_ : (tab >= 0 && tab < kPlaylistTabCount ? &tabs_[static_cast<std::size_t>(tab)] : nullptr);
    // The four-iterator form also compares lengths, so a missing, extra or doubled list is refused
    // before anything is written.
    if (rows == nullptr || !std::is_permutation(rows->begin(), rows->end(), order.begin(), order.end())) return false;
    *rows = order;
    Renumber(table, *rows);
    return true;
}

int ListRows::RowOf(int list) const {
    int at = -1;
    // The cast is only for sharing the search; RowsOf changes no member.
    return const_cast<ListRows*>(this)->RowsOf(list, &at) != nullptr ? at : -1;
}

int ListRows::QuickAt(int row) const {
    return row >= 0 && row < static_cast<int>(quick_.size()) ? quick_[static_cast<std::size_t>(row)] : -1;
}

int ListRows::PlaylistAt(int tab, int row) const {
    const std::vector<int>& rows = PlaylistRows(tab);
    return row >= 0 && row < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(row)] : -1;
}

void ListRows::Clear() {
    quick_.clear();
    for (auto& rows : tabs_) rows.clear();
}

}  // namespace sonvira
