// The five schedule tables as the runner reads them: their order, kinds and names, the
// statement that finds a table's due rows in a run of seconds, and the run mark.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/schedules/pass_window.h"
#include "orvanta/store/database.h"
#include "orvanta/store/store_texts.h"

namespace orvanta {

// In the order a pass reads them; the value is the seat's PlanKind.
enum class PlanTable : std::int32_t { PlanOne = 0, PlanDay = 1, PlanMonthy = 2, PlanToday = 3, PlanNow = 4 };

inline constexpr std::array<PlanTable, 5> kPassTableOrder{PlanTable::PlanOne, PlanTable::PlanDay, PlanTable::PlanMonthy,
                                                          PlanTable::PlanToday, PlanTable::PlanNow};

struct PlanTableInfo {
    const char* Name;
    BilingualText KindName;
    // The function names its reports carry.
    const char* CountStep;
    const char* GetStep;
    const char* UpdateStep;
};

const PlanTableInfo& TableInfo(PlanTable table);

// Positions of the columns in a due row.
enum DueColumn : std::size_t {
    kLogID,
    kTargetType,
    kTargetID,
    kPromptMusic,
    kPlanMusic,
    kEndMusic,
    kVolume,
    kDefaultVolume,
    kDelayPlayTime,
    kRepeatTime,
    kPlaySource,
    kMicrophoneSource,
    kPlayMicrophoneTime,
    kPlanMusic2,
    kPlanMusic3,
    kPlanName,
    // The row's own time: PlanDateTime ("yyyy/mm/dd hh:nn:ss") of PlanOne, the time of
    // day of the others; PlanNow has none.
    kOccurrenceTime,
};

struct DueQuery {
    std::string Sql;
    std::vector<SqlValue> Values;
};

// The rows of `table` due at some second of `segment`, by time and then LogID. PlanNow's
// rows are due whatever the time, so its statement ignores the segment.
DueQuery DueRowsQuery(PlanTable table, const PassSegment& segment);

// The time of day of a row DueRowsQuery found, as stored ("hh:nn:ss" when well formed; the
// row runs only when SecondsOfDay accepts it). A view into `row`.
std::string_view DueTimeOfDay(PlanTable table, const SqlRow& row);

// Sets RunDateTime of one row.
DueQuery RunMarkStatement(PlanTable table, std::int32_t logId, const std::string& runDateTime);

}  // namespace orvanta
