// What the schedule overview lists: every enabled weekly, monthly, fixed-date and today
// schedule that is still due, and every one a seat is broadcasting now (whatever its
// state). Immediate schedules are never listed. Window thread; takes the database lock for
// its own access.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "orvanta/store/database.h"

namespace orvanta {

// One reading of the clock in the forms the rules compare.
struct SummaryClock {
    std::string Day;          // "dd"
    std::string MonthPrefix;  // "yyyy/mm/"
    std::string Date;         // "yyyy/mm/dd"
    std::string Time;         // "hh:nn:ss"
    std::string DateTime;     // "yyyy/mm/dd hh:nn:ss"
};
SummaryClock SummaryClockOf(const std::string& dateTime);  // from "yyyy/mm/dd hh:nn:ss"

struct ScheduleSummary {
    // Name, type, time, targets, source.
    std::vector<std::array<std::string, 5>> Rows;
    std::string Message;  // the last failure, "" when none
};
// `running[k]` holds the LogIDs that seats broadcast for PlanKind k (0 fixed date,
// 1 weekly, 2 monthly, 3 today). Tables in the order weekly, monthly, fixed date, today.
ScheduleSummary ReadScheduleSummary(ConfigDatabase& database, const SummaryClock& clock,
                                    const std::array<std::vector<std::int64_t>, 4>& running, std::int32_t language);

}  // namespace orvanta
