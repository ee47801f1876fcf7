// The two record sheets' reads and deletions (SystemLogs and BroadcastLog), and the CSV
// file of the broadcast log.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

class ConfigDatabase;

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

// One CSV field: the text in double quotes with every double quote inside doubled. A
// text that starts with '=', '+', '-' or '@' gets a leading apostrophe, so a spreadsheet
// shows it instead of running it as a formula.
std::string CsvField(std::string_view text);

enum class CsvWrite { Written, CreateFailed, WriteFailed };

// Writes the header and the rows to `path` (replacing a file of that name), every field
// through CsvField, joined by commas, every line ended by CR LF, UTF-8 without a mark.
// Every write and the close are checked.
CsvWrite WriteLogCsv(const std::string& path, const LogCells& header, const std::vector<LogCells>& rows);

}  // namespace orvanta
