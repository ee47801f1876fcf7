// The journal of the broadcasts that run now: one small file per seat in the program
// folder's "Journal" folder (not "temp", which the start empties). It holds the row the
// broadcast log gets should the program end before the broadcast does: its time, type
// and targets, and the interrupted mark where the failed stations go. A seat writes it
// once its stations are called and removes it when it hands its own row over; the next
// start turns what is left into rows (PendingRecords::Restore).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/store/store_texts.h"
#include "orvanta/store/system_logs.h"

namespace orvanta {

inline constexpr std::string_view kJournalFolder = "Journal/";

namespace texts {
// FailureTarget of a broadcast that the program's end cut: which stations heard it is
// not known.
inline constexpr BilingualText kBroadcastInterrupted{"[Broadcast interrupted]", "[廣播中斷]"};
}  // namespace texts

// Whether a FailureTarget is the interrupted mark (in either language).
bool IsInterruptedMark(std::string_view failureTarget);

// The seat's entry, written whole (a temporary file renamed into place). False, with
// `error` set, when it cannot be written. `programFolder` ends with '/'.
bool WriteRunningBroadcast(const std::string& programFolder, std::int32_t seat, const LogRecord& row,
                           std::string& error);
void RemoveRunningBroadcast(const std::string& programFolder, std::int32_t seat);

struct InterruptedBroadcasts {
    std::vector<LogRecord> Rows;     // by BroadcastDateTime
    std::vector<std::string> Files;  // every entry found; removed once the rows are kept elsewhere
};

// The entries a run left behind. Only while no seat runs.
InterruptedBroadcasts CollectInterruptedBroadcasts(const std::string& programFolder);

}  // namespace orvanta
