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

class ReportErrorThread;

// Inserts one row: the logged-in operator's user ID, the date "yyyy/mm/dd" and time
// "hh:nn:ss" of one reading of the clock, and the text. When the database does not open
// the row is lost silently; a failed insert goes to `errorReport` when there is one.
void WriteSystemLog(ConfigDatabase& database, std::string_view loginUserId, std::string_view text,
                    ReportErrorThread* errorReport);

enum class LogTable { SystemLogs, BroadcastLog };

// The four texts a row shows: UserName, LogDate, LogTime, ContentText for the system
// log; BroadcastDateTime, BroadcastType, BroadcastTarget, FailureTarget for the
// broadcast log.
using LogCells = std::array<std::string, 4>;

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
