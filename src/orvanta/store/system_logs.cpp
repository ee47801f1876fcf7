/*
 * Builds log records, inserts them, lists a log table and deletes selected rows from it. A new
 * system entry goes to PendingRecords as a finished record, while InsertLogRecord puts a record
 * into its table over a connection the caller already holds. LoadLogRows hands out the ids as
 * text, and DeleteLogRows takes such texts back and works through them in batches inside one
 * transaction.
 */
#include "orvanta/store/system_logs.h"

#include <algorithm>
#include <charconv>

#include "orvanta/store/pending_records.h"
#include "platform/clock.h"
#include "platform/datetime.h"

namespace orvanta {
namespace {

std::string_view TableName(LogTable table) { return table == LogTable::SystemLogs ? "SystemLogs" : "BroadcastLog"; }

// Deletion statements hold 1, 16 or 256 compared ids (a shorter list repeats its last id),
// so the connection keeps three prepared statements per table, whatever was selected.
std::size_t StatementWidth(std::size_t remaining) {
    // For 300 ids the first width is 256, and the 44 that remain take 256 again; 5 ids take 16.
    if (remaining <= 1) return 1;
    return remaining <= 16 ? 16 : 256;
}

std::string DeleteStatement(LogTable table, std::size_t width) {
    std::string sql = "DELETE FROM ";
    sql.append(TableName(table)).append(" WHERE LogID=?");
    for (std::size_t i = 1; i < width; ++i) sql += " OR LogID=?";
    return sql;
}

// LogIDs come from the table itself; anything else matches no row.
SqlValue LogIdValue(const std::string& id) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    // Parsing stops at the first character that is no digit, so "12x" yields 12 with `end` before
    // the x. Without the check on `end` it would delete row 12; as text it stays "12x". Empty and
    // overflowing texts take the same way through `error`.
    if (error != std::errc() || end != id.data() + id.size()) return SqlText(id);
    return SqlInt(value);
}

}  // namespace

LogRecord SystemLogRecord(std::string_view loginUserId, std::string_view text) {
    // Date and time are formatted from the same value, so an entry made at midnight cannot pair
    // the old date with the new time.
    const platform::LocalDateTime now = platform::DefaultClock().LocalNow();
    return {LogTable::SystemLogs,
            {std::string(loginUserId), platform::FormatDateTime("yyyy/mm/dd", now),
             platform::FormatDateTime("hh:nn:ss", now), std::string(text)}};
}

bool InsertLogRecord(SqliteConnection& connection, const LogRecord& record) {
    const LogCells& c = record.Cells;
    const std::string_view sql =
        record.Table == LogTable::SystemLogs
            ? "INSERT INTO SystemLogs (UserName, LogDate, LogTime, ContentText) VALUES (?, ?, ?, ?)"
            : "INSERT INTO BroadcastLog (BroadcastDateTime, BroadcastType, BroadcastTarget, FailureTarget) "
              "VALUES (?, ?, ?, ?)";
    return connection.Execute(sql, {SqlText(c[0]), SqlText(c[1]), SqlText(c[2]), SqlText(c[3])});
}

void WriteSystemLog(PendingRecords& records, std::string_view loginUserId, std::string_view text) {
    records.Add(SystemLogRecord(loginUserId, text));
}

LogRows LoadLogRows(ConfigDatabase& database, LogTable table) {
    LogRows result;
    DatabaseAccess db(database);
    if (!db.IsOpen()) {
        result.Message = db.OpenErrorMessage();
        return result;
    }
    const std::string_view sql = table == LogTable::SystemLogs
                                     ? "select * from SystemLogs ORDER BY LogID"
                                     : "select * from BroadcastLog ORDER BY LogID";
    std::vector<SqlRow> rows;
    if (!db->Query(sql, {}, rows)) {
        result.Message = db.ErrorMessage(kGetDataErrorText);
        return result;
    }
    for (const SqlRow& row : rows) {
        // Column 0 is the LogID and 1 to 4 are the texts; both lists grow together, so index i
        // means the same row in each.
        result.LogIds.push_back(ColumnText(row, 0));
        result.Cells.push_back({ColumnText(row, 1), ColumnText(row, 2), ColumnText(row, 3), ColumnText(row, 4)});
    }
    return result;
}

std::string DeleteLogRows(ConfigDatabase& database, LogTable table, const std::vector<std::string>& logIds) {
    DatabaseAccess db(database);
    if (!db.IsOpen()) return db.OpenErrorMessage();
    DatabaseTransaction transaction(db.Connection());
    if (!transaction.Begun()) return db.ErrorMessage(kWriteDataErrorText);
    std::size_t next = 0;
    while (next < logIds.size()) {
        const std::size_t width = StatementWidth(logIds.size() - next);
        std::vector<SqlValue> values;
        values.reserve(width);
        // The index is held at the last id once the list runs out: with 5 ids and width 16, the
        // last one is bound 12 times, which deletes nothing more. An empty list never enters the
        // loop, so `size() - 1` cannot wrap.
        for (std::size_t i = 0; i < width; ++i) values.push_back(LogIdValue(logIds[std::min(next + i, logIds.size() - 1)]));
        if (!db->Execute(DeleteStatement(table, width), values)) return db.ErrorMessage(kWriteDataErrorText);
        next += width;
    }
    if (!transaction.Commit()) return db.ErrorMessage(kWriteDataErrorText);
    return {};
}

}  // namespace orvanta
