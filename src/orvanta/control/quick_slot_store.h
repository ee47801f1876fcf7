// QuickSlotStore: the twelve quick slots of the live pages, their names and the targets
// memorised in them, each change stored in "history.ini" at once. Window thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "orvanta/store/history_settings.h"
#include "platform/change_notice.h"

namespace orvanta {

class QuickSlotStore {
public:
    // `programFolder` ends with '/'; the default names follow `language`.
    QuickSlotStore(std::string programFolder, const platform::NoticedValue<std::int32_t>& language);

    // The targets as the creation read them.
    void Load(const std::array<SHORT_DATA, kQuickSlotCount>& targets) { QuickSlots = targets; }
    const std::array<SHORT_DATA, kQuickSlotCount>& GetQuickSlots() const { return QuickSlots; }
    // The names stored in "history.ini", the language's defaults for the rest.
    std::array<std::string, kQuickSlotCount> LoadShortCutNames() const;
    // Slot 1 to 12; a slot out of range changes nothing. Kind 0 stations, 1 groups.
    void RenameQuickSlot(int slot, const std::string& name);
    void MemoriseQuickSlot(int slot, std::int32_t kind, const std::string& target);
    void ClearQuickSlot(int slot);

private:
    std::string ProgramFolder;
    const platform::NoticedValue<std::int32_t>& LanguageIndex;
    std::array<SHORT_DATA, kQuickSlotCount> QuickSlots{};
};

}  // namespace orvanta
