// What the schedule sheets read and write in "Config.a": a table's rows for the grid,
// the names of the targets, one row saved or deleted, and the conflict checks that tell
// the operator which targets another enabled schedule already reaches at that time.
// Every value is bound; each call takes the database lock for its own access only, so
// the caller must not hold it. The console calls them on the window thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvanta/schedules/plan_tables.h"
#include "orvanta/store/database.h"

namespace orvanta {

// The rows of a schedule table in LogID order, every column by position as "select *"
// gives it. On failure Message holds "Cannot open file error: ..." or "get data error: ...".
struct PlanRows {
    std::vector<SqlRow> Rows;
    std::string Message;
};
PlanRows LoadPlanRows(ConfigDatabase& database, PlanTable table);

// Station number to name and group id to name; a list stays empty when it cannot be read.
struct TargetNames {
    std::map<std::string, std::string> Stations;
    std::map<std::string, std::string> Groups;
};
TargetNames ReadTargetNames(ConfigDatabase& database);
// The same inside an access already open; a failed query sets `message` to the database's
// failure and leaves its list empty.
TargetNames ReadTargetNames(DatabaseAccess& access, std::string& message);
// The names of a comma-joined id list joined with ","; an id without a name, or whose name
// is empty, shows as itself.
std::string RenderTargetNames(const std::string& targetIds, std::int32_t targetType, const TargetNames& names);

// The target selector's list: every group (kind 0) or station (kind 1) as id and name, in
// the database's own order, a later row of the same id replacing the earlier one's name.
// Empty when the table cannot be read.
struct SelectorItem {
    std::string Id;
    std::string Name;
};
std::vector<SelectorItem> ReadSelectorItems(ConfigDatabase& database, std::int32_t kind);
// The chosen items sorted by "id=name" (letter case ignored): their ids and their names
// (the id where the name is empty), each joined with ",".
struct SelectorResult {
    std::string Ids;
    std::string Names;
};
SelectorResult JoinSelectorItems(std::vector<SelectorItem> chosen);

// One column a save writes. Column names come from the sheets' own constants only.
struct PlanColumnValue {
    const char* Column;
    SqlValue Value;
};
struct PlanWrite {
    bool Done = false;
    std::string Message;  // the database failure when not Done
};
// A new row (no LogID) or the row with that LogID set to the values.
PlanWrite SavePlanRow(ConfigDatabase& database, PlanTable table, std::optional<std::int64_t> logId,
                      const std::vector<PlanColumnValue>& values);
PlanWrite DeletePlanRow(ConfigDatabase& database, PlanTable table, std::int64_t logId);
// An immediate row made to wait again: its RunDateTime emptied. A failed open leaves
// Message empty (nothing to show).
PlanWrite RestartPlanNow(ConfigDatabase& database, std::int64_t logId);

// Texts a save checks before it writes: "yyyy/mm/dd" and "hh:nn:ss", complete, zero-padded
// and a real date or time of day (the runner compares them as text).
bool IsCompleteDate(const std::string& text);
bool IsCompleteTime(const std::string& text);

// Whether a row of `table` with the values a save writes (all of them: the runner's
// statement reads most) falls due at some second from
// `fromSecond` on, enabled or not: the runner's own statements over the runner's own runs
// of local seconds, read from a copy of the row in a scratch database. A row whose dates
// cannot be read is taken as due (nothing to say about it); PlanNow's rows always are.
bool HasDueMoment(PlanTable table, const std::vector<PlanColumnValue>& values, std::int64_t fromSecond);

// The conflict checks. `time` is "hh:nn:ss" (for FixedDate also "yyyy/mm/dd hh:nn:ss");
// `logId` is the row being modified, which never clashes with itself (-1: none).
// `weekdays` (Monday first) makes the weekly check compare the weekdays; all false or
// nothing: it does not. `now` is "yyyy/mm/dd hh:nn:ss": fixed-date rows before it are
// over. The result is the names of the clashing targets in id order joined with ",";
// an unreadable table or a failed query adds nothing.
enum class ConflictTable { Weekly, Monthly, FixedDate, Today };
struct ConflictQuery {
    ConflictTable Table;
    std::string Time;
    std::string Ids;
    std::int32_t TargetType = 0;
    std::int64_t LogId = -1;
    std::optional<std::array<bool, 7>> Weekdays;
};
std::string CheckConflict(ConfigDatabase& database, const ConflictQuery& query, const TargetNames& names,
                          const std::string& now);
// The tips text of the four results (weekly, monthly, fixed date, today); empty without clash.
std::string ConflictTips(const std::array<std::string, 4>& results, std::int32_t language);

}  // namespace orvanta
