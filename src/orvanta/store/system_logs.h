// The system log (SystemLogs): one row per start, stop, login, logout, live broadcast
// and schedule change; the two record sheets' reads and deletions (SystemLogs and
// BroadcastLog).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/store/database.h"

namespace orvanta {

class PendingRecords;

enum class LogTable { SystemLogs, BroadcastLog };

// The four texts a row shows: UserName, LogDate, LogTime, ContentText for the system
// log; BroadcastDateTime, BroadcastType, BroadcastTarget, FailureTarget for the
// broadcast log.
using LogCells = std::array<std::string, 4>;

// One row as it is inserted (its LogID is given by the database).
struct LogRecord {
    LogTable Table = LogTable::SystemLogs;
    LogCells Cells;
    bool operator==(const LogRecord&) const = default;
};

// The system-log row of `text` in the name of `loginUserId`: the date "yyyy/mm/dd" and
// time "hh:nn:ss" of one reading of the clock.
LogRecord SystemLogRecord(std::string_view loginUserId, std::string_view text);

// Inserts the row in the caller's access. False on failure (the connection's error says why).
bool InsertLogRecord(SqliteConnection& connection, const LogRecord& record);

// One row of the system log, written now, or kept and written as soon as "Config.a"
// takes it again (see PendingRecords); the caller never waits for another process.
void WriteSystemLog(PendingRecords& records, std::string_view loginUserId, std::string_view text);

struct LogRows {
    std::vector<std::string> LogIds;  // LogID of each row, in LogID order
    std::vector<LogCells> Cells;      // the same rows' texts
    std::string Message;              // the database failure, empty when none
};

// Every row of the table in LogID order.
LogRows LoadLogRows(ConfigDatabase& database, LogTable table);

// Deletes the rows with these LogIDs, all or none (a long selection runs as several
// statements in one transaction). Returns the database failure, empty on success.
std::string DeleteLogRows(ConfigDatabase& database, LogTable table, const std::vector<std::string>& logIds);

}  // namespace orvanta
