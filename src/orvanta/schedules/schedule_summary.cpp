/*
 * Lists the schedules that are still to run or are being broadcast, as display text in the chosen
 * language. ReadScheduleSummary loads the target names once, then runs one statement per table,
 * binding the clock forms that table compares and the running LogIDs as a JSON array. Each row
 * found passes through TypeText and SourceText, which read columns by position, so the select
 * lists and those positions must change together. A table whose query fails is skipped and the
 * others are still listed.
 */
#include "orvanta/schedules/schedule_summary.h"

#include "orvanta/runtime/helpers.h"
#include "orvanta/schedules/plan_sheets.h"
#include "orvanta/store/store_texts.h"

namespace orvanta {
namespace {

struct SummaryTable {
    const char* Sql;  // ?1.. the clock values, the last one the running LogIDs as a JSON array
    // Picks the entry of `running`, the values to bind and the wording in TypeText, so it must fit
    // the table named in Sql.
    int Kind;
};

// Each statement lists the due rows by its rule and the rows a seat runs, in the database's order.
constexpr SummaryTable kTables[4] = {
    {"select PlanName,PlanTime,TargetType,TargetID,PlaySource,PlanMusic,PlanMusic2,PlanMusic3,MicrophoneSource,"
     "OnMonday,OnTuesday,OnWednesday,OnThursday,OnFriday,OnSaturday,OnSunday from PlanDay where (UseState='true' "
     "and (EndDate>?1 or (EndDate=?1 and PlanTime>?2))) or LogID in (select value from json_each(?3))",
     1},
    {"select PlanName,PlanDateTime,TargetType,TargetID,PlaySource,PlanMusic,PlanMusic2,PlanMusic3,MicrophoneSource,"
     "RunDay from PlanMonthy where (UseState='true' and (EndDate>?1 || '31' or (EndDate between ?1 || '01' and "
     "?1 || '31' and EndDate>=?2 and (RunDay>?3 or (RunDay=?3 and PlanDateTime>=?4))))) or LogID in (select value "
     "from json_each(?5))",
     2},
    {"select PlanName,PlanDateTime,TargetType,TargetID,PlaySource,PlanMusic,PlanMusic2,PlanMusic3,MicrophoneSource "
     "from PlanOne where (UseState='true' and PlanDateTime>?1) or LogID in (select value from json_each(?2))",
     0},
    {"select PlanName,PlanDateTime,TargetType,TargetID,PlaySource,PlanMusic,PlanMusic2,PlanMusic3,MicrophoneSource "
     "from PlanToday where (UseState='true' and PlanDate=?1 and (RunDateTime is null or RunDateTime<>?1 || ' ' || "
     "PlanDateTime) and PlanDateTime>=?2) or LogID in (select value from json_each(?3))",
     3}};

// Index 0 is Monday, in the order of the weekly select's day columns. The first day found takes
// its text from here and later ones from kNextDay, whose texts bring their own comma: Monday and
// Wednesday give "On Mondays,Wednesdays".
constexpr BilingualText kFirstDay[7] = {{"On Mondays", "每周一"},   {"On Tuesdays", "每周二"}, {"On Wednesdays", "每周三"},
                                        {"On Thursdays", "每周四"}, {"On Firdays", "每周五"},  {"On Saturdays", "每周六"},
                                        {"On Sundays", "每周日"}};
constexpr BilingualText kNextDay[7] = {{",Mondays", ",周一"},   {",Tuesdays", ",周二"}, {",Wednesdays", ",周三"},
                                       {",Thursdays", ",周四"}, {",Firdays", ",周五"},  {",Saturdays", ",周六"},
                                       {",Sundays", ",周日"}};

// Lets one bound value carry a list of any length: 4 and 9 become "[4,9]". An empty list becomes
// "[]", which json_each expands to no rows, leaving only the table's rule to select.
std::string JsonIds(const std::vector<std::int64_t>& ids) {
    std::string json = "[";
    for (std::int64_t id : ids) json += (json.size() > 1 ? "," : "") + std::to_string(id);
    return json + "]";
}

std::string TypeText(int kind, const SqlRow& row, std::int32_t language) {
    std::string text;
    switch (kind) {
        case 1:
            for (int day = 0; day < 7; ++day) {
                // The day flags are columns 9 to 15 of the weekly select; a row with no day set
                // gives an empty text.
                if (ColumnText(row, 9 + static_cast<std::size_t>(day)) != "true") continue;
                text += PickText(text.empty() ? kFirstDay[day] : kNextDay[day], language);
            }
            return text;
        case 2:
            return language == 1 ? "每月" + ColumnText(row, 9) + "日" : "The " + ColumnText(row, 9) + "th of each month.";
        case 0: {
            const std::string stamp = ColumnText(row, 1);
            if (language != 1) return "Fixed Date," + stamp.substr(0, 10);
            // Guards the cuts below, as substr throws when it starts past the end. A full stamp of
            // 2024/05/06 becomes 2024年05月06日.
            if (stamp.size() < 10) return "特定日," + stamp;
            return "特定日," + stamp.substr(0, 4) + "年" + stamp.substr(5, 2) + "月" + stamp.substr(8, 2) + "日";
        }
        default:
            return PickText({"Today", "當日"}, language);
    }
}

std::string SourceText(const SqlRow& row, std::int32_t language) {
    if (ColumnText(row, 4) != "0") return PickText({"Microphone:", "音源:"}, language) + ColumnText(row, 8);
    std::string text;
    // Empty slots are skipped and the label stands only before the first file found, so a.mp3,
    // nothing and c.mp3 give "Identity Contents:a.mp3,c.mp3".
    for (std::size_t column : {5u, 6u, 7u}) {
        const std::string file = ColumnText(row, column);
        if (file.empty()) continue;
        text += text.empty() ? PickText({"Identity Contents:", "音檔:"}, language) + file : "," + file;
    }
    return text;
}

}  // namespace

// Expects the full stamp: substr throws if the text has fewer than 11 characters. MonthPrefix
// keeps its trailing slash so that the monthly statement can append '01' or '31' to it.
SummaryClock SummaryClockOf(const std::string& dateTime) {
    return {.Day = dateTime.substr(8, 2),
            .MonthPrefix = dateTime.substr(0, 8),
            .Date = dateTime.substr(0, 10),
            .Time = dateTime.substr(11, 8),
            .DateTime = dateTime};
}

ScheduleSummary ReadScheduleSummary(ConfigDatabase& database, const SummaryClock& clock,
                                    const std::array<std::vector<std::int64_t>, 4>& running, std::int32_t language) {
    ScheduleSummary summary;
    DatabaseAccess access(database);
    if (!access.IsOpen()) {
        summary.Message = access.OpenErrorMessage();
        return summary;
    }
    TargetNames names = ReadTargetNames(access, summary.Message);
    // An empty name is kept as " " so that the id still has an entry.
    for (auto* list : {&names.Groups, &names.Stations}) {
        for (auto& [id, name] : *list) {
            if (name.empty()) name = " ";
        }
    }
    const auto& groups = names.Groups;
    const auto& stations = names.Stations;
    for (const SummaryTable& table : kTables) {
        const std::string ids = JsonIds(running[static_cast<std::size_t>(table.Kind)]);
        std::vector<SqlValue> values;
        switch (table.Kind) {
            case 1: values = {SqlText(clock.Date), SqlText(clock.Time), SqlText(ids)}; break;
            case 2:
                // The order follows ?1 to ?5. A schedule ending after this month is listed
                // whatever its day; one ending this month needs an end date not yet past and a run
                // day and time still to come.
                values = {SqlText(clock.MonthPrefix), SqlText(clock.Date), SqlText(clock.Day), SqlText(clock.Time),
                          SqlText(ids)};
                break;
            case 0: values = {SqlText(clock.DateTime), SqlText(ids)}; break;
            default: values = {SqlText(clock.Date), SqlText(clock.Time), SqlText(ids)}; break;
        }
        std::vector<SqlRow> rows;
        if (!access->Query(table.Sql, std::span<const SqlValue>(values), rows)) {
            // A later failure overwrites an earlier one, while rows already gathered stay in the
            // result.
            summary.Message = access.ErrorMessage(kGetDataErrorText);
            continue;
        }
        for (const SqlRow& row : rows) {
            const auto& targetNames = ColumnText(row, 2) == "0" ? groups : stations;
            std::string targets;
            for (const std::string& id : SplitIds(ColumnText(row, 3))) {
                const auto found = targetNames.find(id);
                // Turns the " " placeholder back into the id, so a nameless target shows its
                // number. An id without an entry adds an empty name.
                const std::string name = found == targetNames.end() ? "" : found->second == " " ? id : found->second;
                targets += targets.empty() ? name : "," + name;
            }
            const std::string stamp = ColumnText(row, 1);
            // Fixed-date rows show only the time part of their stamp; the min keeps substr from
            // throwing on a short one.
            summary.Rows.push_back({ColumnText(row, 0), TypeText(table.Kind, row, language),
                                    table.Kind == 0 ? stamp.substr(std::min<std::size_t>(11, stamp.size()), 8) : stamp,
                                    targets, SourceText(row, language)});
        }
    }
    return summary;
}

}  // namespace orvanta
