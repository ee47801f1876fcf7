/*
 * Builds the SQL that finds schedule rows due within a stretch of seconds, and the SQL that marks
 * one row as run. DueRowsQuery starts from a shared column list and adds each table's own time
 * column and conditions; DueTimeOfDay reads that time back out of a row it found. RunMarkStatement
 * writes the stamp that a later DueRowsQuery compares against, so both must agree on its form.
 * Nothing here runs a statement: callers receive the text together with its values.
 */
#include "orvanta/schedules/plan_tables.h"

namespace orvanta {
namespace {

// Indexed by the numeric value of PlanTable, so entries must stay in enum order. Name is more than
// a label: RunMarkStatement splices it into its UPDATE as the table name.
const std::array<PlanTableInfo, 5> kTables{{
    {.Name = "PlanOne",
     .KindName = {.English = "Fixed Date Schedule", .Chinese = "特定日排程"},
     .CountStep = "GetPlanThread::GetPlanOneDataCount",
     .GetStep = "GetPlanThread::GetPlanOneData",
     .UpdateStep = "GetPlanThread::UpdatePlanOneData"},
    {.Name = "PlanDay",
     .KindName = {.English = "Weeky Schedule", .Chinese = "周排程"},
     .CountStep = "GetPlanThread::GetPlanDayDataCount",
     .GetStep = "GetPlanThread::GetPlanDayData",
     .UpdateStep = "GetPlanThread::UpdatePlanDayData"},
    {.Name = "PlanMonthy",
     .KindName = {.English = "Monthy Schedule", .Chinese = "月排程"},
     .CountStep = "GetPlanThread::GetPlanMonthyDataCount",
     .GetStep = "GetPlanThread::GetPlanMonthyData",
     .UpdateStep = "GetPlanThread::UpdatePlanMonthyData"},
    {.Name = "PlanToday",
     .KindName = {.English = "Today Schedule", .Chinese = "當日排程"},
     .CountStep = "GetPlanThread::GetPlanTodayDataCount",
     .GetStep = "GetPlanThread::GetPlanTodayData",
     .UpdateStep = "GetPlanThread::UpdatePlanTodayData"},
    {.Name = "PlanNow",
     .KindName = {.English = "Immediately Schedule", .Chinese = "立即執行排程"},
     .CountStep = "GetPlanThread::GetPlanNowDataCount",
     .GetStep = "GetPlanThread::GetPlanNowData",
     .UpdateStep = "GetPlanThread::UpdatePlanNowData"},
}};

// The order must match DueColumn, since rows are read by position. These columns fill positions 0
// to 15, so the time column a table appends lands at 16, kOccurrenceTime.
constexpr const char* kDueColumns =
    "SELECT LogID,TargetType,TargetID,PromptMusic,PlanMusic,EndMusic,Volume,DefaultVolume,DelayPlayTime,"
    "RepeatTime,PlaySource,MicrophoneSource,PlayMicrophoneTime,PlanMusic2,PlanMusic3,PlanName";

// OnMonday for 1 .. OnSunday for 7.
const char* WeekDayColumn(std::int32_t weekDay) {
    static constexpr std::array<const char*, 7> kColumns{"OnMonday", "OnTuesday",  "OnWednesday", "OnThursday",
                                                         "OnFriday", "OnSaturday", "OnSunday"};
    // A day outside 1 to 7 makes at() throw; 0 turns into a huge index rather than reading before
    // the array.
    return kColumns.at(static_cast<std::size_t>(weekDay - 1));
}

}  // namespace

const PlanTableInfo& TableInfo(PlanTable table) { return kTables.at(static_cast<std::size_t>(table)); }

// Values: ?1 the date, ?2 and ?3 the first and last time of the segment, ?4 the day of
// the month. A row's occurrence is its date and time of day; RunDateTime holding exactly
// that stamp means the occurrence has run.
DueQuery DueRowsQuery(PlanTable table, const PassSegment& segment) {
    DueQuery query;
    std::string& sql = query.Sql;
    sql = kDueColumns;
    switch (table) {
        case PlanTable::PlanOne:
            sql +=
                ",PlanDateTime FROM PlanOne WHERE UseState='true' AND PlanDateTime BETWEEN ?1 AND ?2"
                " AND (RunDateTime IS NULL OR RunDateTime<>PlanDateTime) ORDER BY PlanDateTime,LogID";
            // PlanOne keeps date and time in one column, so its two values are whole stamps, such
            // as "2024/05/06 08:00:00" and "2024/05/06 08:00:04". Both ends are included, and
            // zero-padded text compares in time order.
            query.Values = {SqlText(segment.Date + " " + segment.FromTime),
                            SqlText(segment.Date + " " + segment.ToTime)};
            return query;
        case PlanTable::PlanDay:
            sql += ",PlanTime FROM PlanDay WHERE StartDate<=?1 AND EndDate>=?1 AND ";
            sql += WeekDayColumn(segment.WeekDay);
            // The IS NULL test is needed because NULL<>x is not true in SQL, which would drop rows
            // that have never run.
            sql +=
                "='true' AND UseState='true' AND (RunDateTime IS NULL OR RunDateTime<>?1||' '||PlanTime)"
                " AND PlanTime BETWEEN ?2 AND ?3 ORDER BY PlanTime,LogID";
            query.Values = {SqlText(segment.Date), SqlText(segment.FromTime), SqlText(segment.ToTime)};
            return query;
        case PlanTable::PlanMonthy:
            sql +=
                ",PlanDateTime FROM PlanMonthy WHERE StartDate<=?1 AND EndDate>=?1 AND UseState='true'"
                " AND RunDay=?4 AND PlanDateTime BETWEEN ?2 AND ?3"
                " AND (RunDateTime IS NULL OR RunDateTime<>?1||' '||PlanDateTime) ORDER BY PlanDateTime,LogID";
            query.Values = {SqlText(segment.Date), SqlText(segment.FromTime), SqlText(segment.ToTime),
                            SqlText(segment.MonthDay)};
            return query;
        case PlanTable::PlanToday:
            sql +=
                ",PlanDateTime FROM PlanToday WHERE UseState='true' AND PlanDate=?1"
                " AND PlanDateTime BETWEEN ?2 AND ?3"
                " AND (RunDateTime IS NULL OR RunDateTime<>?1||' '||PlanDateTime) ORDER BY PlanDateTime,LogID";
            query.Values = {SqlText(segment.Date), SqlText(segment.FromTime), SqlText(segment.ToTime)};
            return query;
        case PlanTable::PlanNow:
            sql += " FROM PlanNow WHERE RunDateTime IS NULL OR RunDateTime='' ORDER BY LogID";
            return query;
    }
    return query;
}

std::string_view DueTimeOfDay(PlanTable table, const SqlRow& row) {
    // PlanNow rows have no position 16, and a NULL time is possible; both give an empty view. For
    // PlanOne, "2024/05/06 08:00:03" loses its first 11 characters and leaves "08:00:03".
    std::string_view time =
        row.size() > kOccurrenceTime && row[kOccurrenceTime] ? std::string_view(*row[kOccurrenceTime]) : std::string_view();
    // PlanOne's PlanDateTime lies between two stamps of the segment's date, so it starts
    // with that date; the time must be a real second, as the stamp it used to equal always was.
    if (table == PlanTable::PlanOne) time = time.size() > 11 ? time.substr(11) : std::string_view();
    return time;
}

DueQuery RunMarkStatement(PlanTable table, std::int32_t logId, const std::string& runDateTime) {
    DueQuery statement;
    // The plain ? marks bind in order, stamp first and LogID second.
    statement.Sql = std::string("UPDATE ") + TableInfo(table).Name + " SET RunDateTime=? WHERE LogID=?";
    statement.Values = {SqlText(runDateTime), SqlInt(logId)};
    return statement;
}

}  // namespace orvanta
