/*
 * Keeps the slot targets in memory and writes each change to the history file as well. Names are
 * not cached: they are read from the file at each request, so a rename touches only the file.
 */
#include "orvanta/control/quick_slot_store.h"

#include <utility>

namespace orvanta {

QuickSlotStore::QuickSlotStore(std::string programFolder, const platform::NoticedValue<std::int32_t>& language)
    : ProgramFolder(std::move(programFolder)), LanguageIndex(language) {}

std::array<std::string, kQuickSlotCount> QuickSlotStore::LoadShortCutNames() const {
    const platform::IniFile history = HistoryFile(ProgramFolder);
    return LoadHistorySettings(history, ProgramFolder, LanguageIndex.load()).QuickSlotNames;
}

void QuickSlotStore::RenameQuickSlot(int slot, const std::string& name) {
    if (slot < 1 || slot > kQuickSlotCount) return;
    platform::IniFile history = HistoryFile(ProgramFolder);
    WriteQuickSlotName(history, slot, name);
}

void QuickSlotStore::MemoriseQuickSlot(int slot, std::int32_t kind, const std::string& target) {
    if (slot < 1 || slot > kQuickSlotCount) return;
    const SHORT_DATA data{kind, target};
    platform::IniFile history = HistoryFile(ProgramFolder);
    WriteQuickSlotTarget(history, slot, data);
    // Slots count from 1 and the array from 0: slot 12 lands at index 11. The range check above
    // keeps the index inside the array.
    QuickSlots[static_cast<std::size_t>(slot - 1)] = data;
}

void QuickSlotStore::ClearQuickSlot(int slot) {
    if (slot < 1 || slot > kQuickSlotCount) return;
    platform::IniFile history = HistoryFile(ProgramFolder);
    ClearQuickSlotTarget(history, slot);
    // Kind -1 marks the slot as empty, since 0 and 1 are real target kinds.
    QuickSlots[static_cast<std::size_t>(slot - 1)] = SHORT_DATA{-1, ""};
}

}  // namespace orvanta
