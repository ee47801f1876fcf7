/*
 * Reads and writes schedule rows, looks up target names, and answers two questions about a row
 * before it is saved: does it clash with another, and will it ever fall due. Statements are put
 * together from fixed table and column names, while the row's values are bound. The maps from
 * ReadTargetNames feed RenderTargetNames and CheckConflict, and four CheckConflict results go
 * together into ConflictTips. HasDueMoment leaves the configuration database alone: it tries a
 * copy of the row in memory against the segments of SplitIntoLocalDates.
 */
#include "orvanta/schedules/plan_sheets.h"

#include <algorithm>
#include <cctype>

#include "orvanta/runtime/helpers.h"
#include "orvanta/schedules/pass_window.h"
#include "platform/clock.h"

namespace orvanta {
namespace {

// Does not test the length itself: the caller must have made sure that from + count lies within
// the text.
bool Digits(const std::string& text, std::size_t from, std::size_t count, int low, int high) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return value >= low && value <= high;
}

// 2000 and 2024 are leap years, 1900 and 2023 are not.
bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The table's time condition, with ?5 the time text.
std::string TimeCondition(const ConflictQuery& query) {
    switch (query.Table) {
        case ConflictTable::Weekly: {
            std::string condition = "PlanTime=?5";
            // Without weekdays any weekly row at that time counts, whichever days it runs on.
            if (!query.Weekdays) return condition;
            static constexpr const char* kDays[7] = {"OnMonday", "OnTuesday", "OnWednesday", "OnThursday",
                                                     "OnFriday", "OnSaturday", "OnSunday"};
            std::string days;
            // Monday and Wednesday ticked give "PlanTime=?5 and (OnMonday='true' or
            // OnWednesday='true')". The parentheses are needed because "and" binds tighter than
            // "or": without them a Wednesday row would match at any time of day.
            for (int i = 0; i < 7; ++i) {
                if (!(*query.Weekdays)[i]) continue;
                if (!days.empty()) days += " or ";
                days += std::string(kDays[i]) + "='true'";
            }
            return days.empty() ? condition : condition + " and (" + days + ")";
        }
        case ConflictTable::Monthly:
        case ConflictTable::Today:
            return "PlanDateTime=?5";
        // The only condition that uses ?8, so CheckConflict binds an eighth value for this table
        // alone. Comparing with >= as text follows the calendar because the stamps are zero-padded
        // with the year first.
        case ConflictTable::FixedDate:
            // ?8: now; a date and time must match whole, a bare time the end of the stamp.
            return query.Time.size() > 8 ? "PlanDateTime>=?8 and PlanDateTime=?5"
                                         : "PlanDateTime>=?8 and PlanDateTime LIKE '%' || ?5";
    }
    // Reached only by a value outside the enumeration; a condition of 0 is false for every row, so
    // nothing clashes.
    return "0";
}

const char* ConflictTableName(ConflictTable table) {
    switch (table) {
        case ConflictTable::Weekly: return "PlanDay";
        case ConflictTable::Monthly: return "PlanMonthy";
        case ConflictTable::FixedDate: return "PlanOne";
        case ConflictTable::Today: return "PlanToday";
    }
    return "PlanDay";
}

}  // namespace

PlanRows LoadPlanRows(ConfigDatabase& database, PlanTable table) {
    PlanRows result;
    DatabaseAccess access(database);
    if (!access.IsOpen()) {
        result.Message = access.OpenErrorMessage();
        return result;
    }
    const std::string sql = std::string("select * from ") + TableInfo(table).Name + " ORDER BY LogID";
    if (!access->Query(sql, {}, result.Rows)) {
        // Drops whatever was read before the failure, so a caller gets either the whole table or a
        // message, not part of the rows.
        result.Rows.clear();
        result.Message = access.ErrorMessage(kGetDataErrorText);
    }
    return result;
}

// The two lists are read independently: when the stations fail, the groups are still tried. A
// second failure overwrites the first message, and success leaves message untouched, so the caller
// should pass it in empty.
TargetNames ReadTargetNames(DatabaseAccess& access, std::string& message) {
    TargetNames names;
    std::vector<SqlRow> rows;
    if (access->Query("select CustomerNO,UserName FROM DeviceLists ORDER BY CustomerNO", {}, rows)) {
        for (const SqlRow& row : rows) names.Stations[ColumnText(row, 0)] = ColumnText(row, 1);
    } else {
        message = access.ErrorMessage(kGetDataErrorText);
    }
    // The vector is used for both queries; emptying it keeps station rows from being taken for
    // groups.
    rows.clear();
    if (access->Query("select GroupID,Name FROM GroupInfo ORDER BY GroupID", {}, rows)) {
        for (const SqlRow& row : rows) names.Groups[ColumnText(row, 0)] = ColumnText(row, 1);
    } else {
        message = access.ErrorMessage(kGetDataErrorText);
    }
    return names;
}

// For callers that can do without the failure text: a database that does not open gives two empty
// lists, and ids then show as themselves.
TargetNames ReadTargetNames(ConfigDatabase& database) {
    DatabaseAccess access(database);
    if (!access.IsOpen()) return {};
    std::string message;
    return ReadTargetNames(access, message);
}

// Type 1 looks ids up among the stations, every other type among the groups. With 3 named "Hall"
// and 7 unnamed, "3,7" becomes "Hall,7".
std::string RenderTargetNames(const std::string& targetIds, std::int32_t targetType, const TargetNames& names) {
    const auto& list = targetType == 1 ? names.Stations : names.Groups;
    std::string text;
    bool first = true;
    for (const std::string& id : SplitIds(targetIds)) {
        if (!first) text += ',';
        first = false;
        // A target without a name (or with an empty one) stands for itself.
        const auto found = list.find(id);
        text += found != list.end() && !found->second.empty() ? found->second : id;
    }
    return text;
}

std::vector<SelectorItem> ReadSelectorItems(ConfigDatabase& database, std::int32_t kind) {
    std::vector<SelectorItem> items;
    DatabaseAccess access(database);
    if (!access.IsOpen()) return items;
    std::vector<SqlRow> rows;
    // Only kind 0 means groups; any other value reads the stations.
    const char* sql = kind == 0 ? "select GroupID,Name FROM GroupInfo" : "select CustomerNO,UserName FROM DeviceLists";
    if (!access->Query(sql, {}, rows)) return items;
    for (const SqlRow& row : rows) {
        const std::string id = ColumnText(row, 0);
        // Searched in a plain list rather than a map, because a map would lose the database's
        // order. Rows (5,A), (2,B), (5,C) give 5=C followed by 2=B: the repeated id keeps its
        // first place and takes the later name.
        const auto same = std::find_if(items.begin(), items.end(), [&](const SelectorItem& item) { return item.Id == id; });
        if (same != items.end()) {
            same->Name = ColumnText(row, 1);
        } else {
            items.push_back({id, ColumnText(row, 1)});
        }
    }
    return items;
}

SelectorResult JoinSelectorItems(std::vector<SelectorItem> chosen) {
    // The sort key is text, not a number: ids 1, 2 and 10 come out as 10, 1, 2, because '0' sorts
    // before '=' and '1' before '2'. An empty name counts as one space.
    const auto folded = [](const SelectorItem& item) {
        std::string text = item.Id + "=" + (item.Name.empty() ? " " : item.Name);
        // The cast to unsigned char is required: std::tolower is undefined for the negative values
        // that bytes of non-ASCII names can have as plain char.
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // A stable sort, so items whose keys differ only in letter case keep the order they were
    // chosen in.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [&](const SelectorItem& a, const SelectorItem& b) { return folded(a) < folded(b); });
    SelectorResult result;
    bool first = true;
    for (const SelectorItem& item : chosen) {
        if (!first) {
            result.Ids += ',';
            result.Names += ',';
        }
        first = false;
        result.Ids += item.Id;
        result.Names += item.Name.empty() ? item.Id : item.Name;
    }
    return result;
}

// Builds an UPDATE when a LogID is given and an INSERT otherwise. The placeholders are unnumbered,
// so bound must be filled in exactly the order in which they appear in the text. At least one
// value is needed, since neither statement is valid SQL with an empty column list.
PlanWrite SavePlanRow(ConfigDatabase& database, PlanTable table, std::optional<std::int64_t> logId,
                      const std::vector<PlanColumnValue>& values) {
    std::string sql;
    std::vector<SqlValue> bound;
    if (logId) {
        sql = std::string("UPDATE ") + TableInfo(table).Name + " SET ";
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) sql += ',';
            sql += std::string(values[i].Column) + "=?";
            bound.push_back(values[i].Value);
        }
        sql += " WHERE LogID=?";
        // Bound after the column values because its placeholder stands last: two columns A and B
        // give "SET A=?,B=? WHERE LogID=?" with three values.
        bound.push_back(SqlInt(*logId));
    } else {
        std::string columns;
        std::string marks;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) {
                columns += ',';
                marks += ',';
            }
            columns += values[i].Column;
            marks += '?';
            bound.push_back(values[i].Value);
        }
        sql = std::string("INSERT INTO ") + TableInfo(table).Name + " (" + columns + ") VALUES (" + marks + ")";
    }
    // The statement and its values are built once outside and only read in here, so a repeated
    // attempt sends the same thing. The result is created anew on each attempt, which keeps an
    // earlier failure's message out of a later success.
    return RetryWhileBusy(database, kBusyPatienceMs, [&](DatabaseAccess& access) {
        PlanWrite write;
        if (!access.IsOpen()) {
            write.Message = access.OpenErrorMessage();
        } else if (!access->Execute(sql, std::span<const SqlValue>(bound))) {
            write.Message = access.ErrorMessage(kWriteDataErrorText);
        } else {
            write.Done = true;
        }
        return write;
    });
}

PlanWrite DeletePlanRow(ConfigDatabase& database, PlanTable table, std::int64_t logId) {
    PlanWrite write;
    write.Message = WriteStatement(database, std::string("DELETE FROM ") + TableInfo(table).Name + " WHERE LogID=?1",
                                   {SqlInt(logId)});
    // WriteStatement reports through its text alone, so an empty message is what marks success.
    write.Done = write.Message.empty();
    return write;
}

PlanWrite RestartPlanNow(ConfigDatabase& database, std::int64_t logId) {
    return RetryWhileBusy(database, kBusyPatienceMs, [&](DatabaseAccess& access) {
        PlanWrite write;
        // Done stays false although Message is empty, so callers must look at Done to know whether
        // the row was restarted.
        if (!access.IsOpen()) return write;
        if (!access->Execute("UPDATE PlanNow SET RunDateTime='' WHERE LogID=?1", {SqlInt(logId)})) {
            write.Message = access.ErrorMessage(kWriteDataErrorText);
            return write;
        }
        write.Done = true;
        return write;
    });
}

// The order of the tests matters: the length before any indexing, the digits before std::stoi,
// which would throw on other text, and the month's range before it indexes kDays. "2024/02/29"
// passes, while "2023/02/29" fails because that February has 28 days.
bool IsCompleteDate(const std::string& text) {
    if (text.size() != 10 || text[4] != '/' || text[7] != '/') return false;
    if (!Digits(text, 0, 4, 1, 9999) || !Digits(text, 5, 2, 1, 12)) return false;
    const int year = std::stoi(text.substr(0, 4));
    const int month = std::stoi(text.substr(5, 2));
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int days = month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
    return Digits(text, 8, 2, 1, days);
}

// "24:00:00" and "8:00:00" are both refused, the first by the hour's range and the second by its
// length.
bool IsCompleteTime(const std::string& text) {
    return text.size() == 8 && text[2] == ':' && text[5] == ':' && Digits(text, 0, 2, 0, 23) &&
           Digits(text, 3, 2, 0, 59) && Digits(text, 6, 2, 0, 59);
}

namespace {

// The text value of `column` among a save's values; empty when it has none.
std::string ValueText(const std::vector<PlanColumnValue>& values, std::string_view column) {
    for (const PlanColumnValue& value : values) {
        if (column == value.Column) {
            // A column that holds something other than text is passed over, so it reads as empty,
            // just like a missing one.
            if (const auto* text = std::get_if<std::string>(&value.Value)) return *text;
        }
    }
    return {};
}

// The epoch second of local midnight (or of the day's last second) of "yyyy/mm/dd".
std::optional<std::int64_t> DaySecond(const std::string& date, bool last) {
    if (!IsCompleteDate(date)) return std::nullopt;
    platform::LocalDateTime t;
    t.year = std::stoi(date.substr(0, 4));
    t.month = std::stoi(date.substr(5, 2));
    t.day = std::stoi(date.substr(8, 2));
    if (last) {
        t.hour = 23;
        t.minute = 59;
        t.second = 59;
    }
    // FromLocal gives nanoseconds, while the segments count in whole seconds.
    return platform::FromLocal(t) / 1000000000;
}

// Every weekday and every day of the month from 01 to 31 comes round within this many
// days (the longest wait, for a 31st, is 61 days): a longer period adds no new kind of day.
constexpr std::int64_t kDaysThatCoverEveryDay = 62;

}  // namespace

// Narrows the row's dates to a window of seconds, copies the row into an in-memory table and runs
// the due statement on each segment of that window. Whatever prevents an answer (unreadable dates,
// a scratch database or statement that fails) returns true; false means that the window is empty
// or that every segment was tried without a due row.
bool HasDueMoment(PlanTable table, const std::vector<PlanColumnValue>& values, std::int64_t fromSecond) {
    // The dates the row can fall due on, first and last.
    std::string first;
    std::string last;
    switch (table) {
        case PlanTable::PlanNow: return true;
        // The date is the first ten characters of the stamp; a shorter or missing text is cut
        // without error and then fails in DaySecond.
        case PlanTable::PlanOne: first = last = ValueText(values, "PlanDateTime").substr(0, 10); break;
        case PlanTable::PlanDay:
        case PlanTable::PlanMonthy:
            first = ValueText(values, "StartDate");
            last = ValueText(values, "EndDate");
            break;
        case PlanTable::PlanToday: first = last = ValueText(values, "PlanDate"); break;
    }
    const std::optional<std::int64_t> firstSecond = DaySecond(first, false);
    const std::optional<std::int64_t> lastSecond = DaySecond(last, true);
    if (!firstSecond || !lastSecond) return true;
    const std::int64_t from = std::max(fromSecond, *firstSecond);
    // The one day added to the 62 makes up for a start in the middle of a day, so that 62 whole
    // days still fit. A row valid for years is thus tried on about 64 dates at most.
    const std::int64_t to = std::min(*lastSecond, from + (kDaysThatCoverEveryDay + 1) * 86400);
    // Happens when the last date is already over, or when the row ends before it starts.
    if (from > to) return false;

    SqliteConnection scratch;
    if (!scratch.Open(":memory:", SqliteConnection::OpenMode::CreateIfMissing)) return true;
    // Column names come from the sheets' own constants. Disabled or not, the question is
    // whether the row's times ever come round.
    std::string columns = "LogID INTEGER PRIMARY KEY, RunDateTime, UseState";
    // UseState is fixed to 'true' so that a disabled row is judged by its times alone. RunDateTime
    // gets a column but no value and stays NULL.
    std::string names = "LogID,UseState";
    std::string marks = "1,'true'";
    std::vector<SqlValue> row;
    for (const PlanColumnValue& value : values) {
        const std::string_view column = value.Column;
        // These three columns are already declared above; adding one again would make CREATE TABLE
        // fail, and the function would answer true for every such row.
        if (column == "LogID" || column == "RunDateTime" || column == "UseState") continue;
        // Declared without a type, so SQLite stores each value just as it was bound, with text
        // remaining text.
        columns += std::string(", ") + value.Column;
        names += std::string(",") + value.Column;
        marks += ",?";
        row.push_back(value.Value);
    }
    const std::string name = TableInfo(table).Name;
    if (!scratch.Execute("CREATE TABLE " + name + " (" + columns + ")") ||
        !scratch.Execute("INSERT INTO " + name + " (" + names + ") VALUES (" + marks + ")", row)) {
        return true;
    }
    // Passing from as the third argument makes every segment an own one. The first segment begins
    // at the time of day of from, so moments earlier on that date are left out.
    for (const PassSegment& segment : SplitIntoLocalDates(from, to, from)) {
        const DueQuery query = DueRowsQuery(table, segment);
        std::vector<SqlRow> due;
        if (!scratch.Query(query.Sql, query.Values, due)) return true;
        for (const SqlRow& found : due) {
            // A row that the statement finds still counts only if its time can be read:
            // SecondsOfDay gives -1 for text such as "8:00:00".
            if (SecondsOfDay(DueTimeOfDay(table, found)) >= 0) return true;
        }
    }
    return false;
}

std::string CheckConflict(ConfigDatabase& database, const ConflictQuery& query, const TargetNames& names,
                          const std::string& now) {
    const std::vector<std::string> ids = SplitIds(query.Ids);
    // Without targets nothing can clash, so the database is not even opened.
    if (ids.empty()) return {};
    // The id is one whole element of the stored list: all of it, its first, a middle or its last.
    std::string sql = std::string("select 1 from ") + ConflictTableName(query.Table) +
                      " where (TargetID=?1 or TargetID LIKE ?2 or TargetID LIKE ?3 or TargetID LIKE ?4)"
                      " and TargetType=?6 and UseState='true' and " +
                      TimeCondition(query) + " and (?7=-1 or LogID<>?7) LIMIT 1";
    std::string result;
    DatabaseAccess access(database);
    if (!access.IsOpen()) return {};
    for (const std::string& id : ids) {
        // The order follows the placeholder numbers ?1 to ?7. For id 5 the patterns are "5",
        // "5,%", "%,5,%" and "%,5": they find it in "3,5,9" but not in "15,50", which a bare "%5%"
        // would match.
        std::vector<SqlValue> values{SqlText(id),         SqlText(id + ",%"),  SqlText("%," + id + ",%"),
                                     SqlText("%," + id),  SqlText(query.Time), SqlInt(query.TargetType),
                                     SqlInt(query.LogId)};
        // The other tables' statements have no ?8, so an eighth value would have no placeholder to
        // go to.
        if (query.Table == ConflictTable::FixedDate) values.push_back(SqlText(now));
        std::vector<SqlRow> rows;
        // A failed query is treated like no clash for this id only, and the remaining ids are
        // still checked.
        if (!access->Query(sql, std::span<const SqlValue>(values), rows) || rows.empty()) continue;
        if (!result.empty()) result += ',';
        result += RenderTargetNames(id, query.TargetType, names);
    }
    return result;
}

std::string ConflictTips(const std::array<std::string, 4>& results, std::int32_t language) {
    static constexpr BilingualText kLabels[4] = {
        {" Scheduling Conflict In Weeky Schedule", " 在周排程有衝突"},
        {" Scheduling Conflict In Monthy Schedule", " 在月排程有衝突"},
        {" Scheduling Conflict In Fixed Date Schedule", " 在特定日排程有衝突"},
        {" Scheduling Conflict In Today Schedule", " 在每日排程有衝突"}};
    static constexpr BilingualText kPrefix{"Tips: ", "提示: "};
    std::string tips;
    // The position in results selects the label, so both arrays must keep the same order.
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i].empty()) continue;
        // The prefix goes before the first clash only, and a comma before each later one. With
        // "Hall" as the monthly result, "Lobby" as today's and the others empty, the English text
        // is "Tips: Hall Scheduling Conflict In Monthy Schedule,Lobby Scheduling Conflict In Today
        // Schedule".
        tips += tips.empty() ? PickText(kPrefix, language) : std::string(",");
        tips += results[i] + PickText(kLabels[i], language);
    }
    return tips;
}

}  // namespace orvanta
