/*
 * Decides from the column counts and table names found in the database which layout changes are
 * still due, and applies them. Each step opens an access of its own, while the run over all of
 * them holds an outer access and a transaction around the steps. That relies on a nested access of
 * the same thread reaching the same connection, which is also where the run reads a step's error
 * text.
 */
#include "orvanta/store/schema_upgrades.h"

#include <chrono>
#include <string>

#include "orvanta/store/schema.h"
#include "platform/clock.h"
#include "platform/datetime.h"

namespace orvanta {
namespace {

// Number of columns of a table; nothing when the column list cannot be read.
std::optional<std::size_t> ColumnCount(SqliteConnection& db, std::string_view table) {
    std::vector<SqlRow> columns;
    if (!db.Query("PRAGMA table_info('" + std::string(table) + "')", {}, columns)) return std::nullopt;
    return columns.size();
}

bool CreateTableWhenMissing(ConfigDatabase& database, std::string_view table, std::string_view createSql) {
    DatabaseAccess db(database);
    if (!db.IsOpen()) return false;
    std::vector<SqlRow> rows;
    if (!db->Query("SELECT name FROM sqlite_master WHERE type='table' and name=?", {SqlText(table)}, rows)) {
        return false;
    }
    // An existing table ends the step here whatever its columns are; the create text runs only
    // when no row was found.
    return !rows.empty() || db->Execute(createSql);
}

std::string YesterdayText() {
    using namespace std::chrono;
    const platform::LocalDateTime now = platform::DefaultClock().LocalNow();
    const sys_days today = year_month_day{year{now.year}, month{static_cast<unsigned>(now.month)},
                                          day{static_cast<unsigned>(now.day)}};
    // Subtracting on a day count carries over month and year ends: 2024/03/01 gives 2024/02/29.
    const year_month_day yesterday{today - days{1}};
    platform::LocalDateTime t;
    t.year = static_cast<int>(yesterday.year());
    t.month = static_cast<int>(static_cast<unsigned>(yesterday.month()));
    t.day = static_cast<int>(static_cast<unsigned>(yesterday.day()));
    return platform::FormatDateTime("yyyy/mm/dd", t);
}

}  // namespace

bool UpgradeDmzTable(ConfigDatabase& database) {
    DatabaseAccess db(database);
    if (!db.IsOpen()) return false;
    const auto count = ColumnCount(db.Connection(), "DMZ");
    if (!count || *count < 4) return false;
    if (*count > 4) return true;
    bool result = true;
    // A failed column does not stop the others, but the false result makes the full run give up
    // its transaction.
    for (std::string_view sql : kDmzAddedColumnsSql) {
        if (!db->Execute(sql)) result = false;
    }
    return result;
}

bool CreateAtaListTable(ConfigDatabase& database) {
    return CreateTableWhenMissing(database, "AtaList", kCreateAtaListSql);
}

bool CreateSystemLogsTable(ConfigDatabase& database) {
    return CreateTableWhenMissing(database, "SystemLogs", kCreateSystemLogsSql);
}

bool CreateBroadcastLogTable(ConfigDatabase& database) {
    return CreateTableWhenMissing(database, "BroadcastLog", kCreateBroadcastLogSql);
}

bool UpgradePlanMusicColumns(ConfigDatabase& database) {
    struct OlderLayout {
        std::string_view Table;
        std::size_t Columns;
    };
    static constexpr OlderLayout kTables[] = {
        {"PlanDay", 27}, {"PlanMonthy", 21}, {"PlanNow", 16}, {"PlanOne", 18}, {"PlanToday", 18},
    };
    DatabaseAccess db(database);
    if (!db.IsOpen()) return false;
    bool result = true;
    for (const OlderLayout& t : kTables) {
        const auto count = ColumnCount(db.Connection(), t.Table);
        if (!count || *count < t.Columns) {
            result = false;
            continue;
        }
        // More columns than the older layout means the music columns are there, so a second start
        // adds nothing.
        if (*count > t.Columns) continue;
        const std::string alter = "ALTER TABLE " + std::string(t.Table) + " ADD ";
        if (!db->Execute(alter + "PlanMusic2 VARCHAR")) result = false;
        if (!db->Execute(alter + "PlanMusic3 VARCHAR")) result = false;
    }
    return result;
}

bool UpgradeMonthlyRunDay(ConfigDatabase& database) {
    DatabaseAccess db(database);
    if (!db.IsOpen()) return false;
    // '5' becomes '05' while '15' fails the length test. The new text has two characters, so a
    // repeated run finds nothing to change.
    return db->Execute("UPDATE PlanMonthy SET RunDay='0' || RunDay WHERE LENGTH(RunDay)=1");
}

bool UpgradeTodayPlanDate(ConfigDatabase& database) {
    DatabaseAccess db(database);
    if (!db.IsOpen()) return false;
    const auto count = ColumnCount(db.Connection(), "PlanToday");
    if (!count || *count < 20) return false;
    // The date is written only in the run that adds the column. Later starts return here, so plan
    // dates saved since then are not overwritten.
    if (*count > 20) return true;
    bool result = db->Execute("ALTER TABLE PlanToday ADD PlanDate VARCHAR");
    if (!db->Execute("UPDATE PlanToday SET PlanDate=?", {SqlText(YesterdayText())})) result = false;
    return result;
}

bool RunSchemaUpgrades(ConfigDatabase& database, std::string* error) {
    struct Upgrade {
        const char* Name;
        bool (*Run)(ConfigDatabase&);
    };
    // UpgradePlanMusicColumns has to come before UpgradeTodayPlanDate: it takes PlanToday from 18
    // to 20 columns, the count the later step expects, and PlanDate makes it 21. In the reverse
    // order 18 columns would count as too few and fail the run.
    static constexpr Upgrade kUpgrades[] = {
        {"UpgradeDmzTable", UpgradeDmzTable},
        {"CreateAtaListTable", CreateAtaListTable},
        {"CreateSystemLogsTable", CreateSystemLogsTable},
        {"UpgradePlanMusicColumns", UpgradePlanMusicColumns},
        {"CreateBroadcastLogTable", CreateBroadcastLogTable},
        {"UpgradeMonthlyRunDay", UpgradeMonthlyRunDay},
        {"UpgradeTodayPlanDate", UpgradeTodayPlanDate},
    };
    const auto fail = [&](std::string text) {
        if (error != nullptr) *error = std::move(text);
        return false;
    };
    // One transaction for the seven: one sync instead of one each, and a failure leaves
    // the file as it was.
    DatabaseAccess db(database);
    if (!db.IsOpen()) return fail(db.OpenErrorMessage());
    DatabaseTransaction transaction(db.Connection());
    if (!transaction.Begun()) return fail(db.ErrorMessage(kWriteDataErrorText));
    for (const Upgrade& upgrade : kUpgrades) {
        // Remembered so that an older error is not blamed on this step. A step that refuses
        // because of a column count may leave the text unchanged, and then only its name is
        // reported.
        const std::string before = db->ErrorText();
        if (upgrade.Run(database)) continue;
        const std::string reason = db->ErrorText() != before ? ": " + db->ErrorText() : std::string();
        return fail(std::string(upgrade.Name) + " failed" + reason);
    }
    if (!transaction.Commit()) return fail(db.ErrorMessage(kWriteDataErrorText));
    return true;
}

}  // namespace orvanta
