#include "orvanta/control/log_records.h"

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

#include "orvanta/store/database.h"

namespace orvanta {
namespace {

std::string_view TableName(LogTable table) { return table == LogTable::SystemLogs ? "SystemLogs" : "BroadcastLog"; }

// Deletion statements hold 1, 16 or 256 compared ids (a shorter list repeats its last id),
// so the connection keeps three prepared statements per table, whatever was selected.
std::size_t StatementWidth(std::size_t remaining) {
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
    if (error != std::errc() || end != id.data() + id.size()) return SqlText(id);
    return SqlInt(value);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string CsvLine(const LogCells& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += ',';
        line += CsvField(cells[i]);
    }
    line += "\r\n";
    return line;
}

}  // namespace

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
        for (std::size_t i = 0; i < width; ++i) values.push_back(LogIdValue(logIds[std::min(next + i, logIds.size() - 1)]));
        if (!db->Execute(DeleteStatement(table, width), values)) return db.ErrorMessage(kWriteDataErrorText);
        next += width;
    }
    if (!transaction.Commit()) return db.ErrorMessage(kWriteDataErrorText);
    return {};
}

std::string CsvField(std::string_view text) {
    std::string field = "\"";
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) field += '\'';
    for (char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    field += '"';
    return field;
}

CsvWrite WriteLogCsv(const std::string& path, const LogCells& header, const std::vector<LogCells>& rows) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return CsvWrite::CreateFailed;
    bool written = WriteAll(fd, CsvLine(header));
    for (std::size_t i = 0; written && i < rows.size(); ++i) written = WriteAll(fd, CsvLine(rows[i]));
    // A full disk or a failing network folder may only show at the close.
    written = ::close(fd) == 0 && written;
    return written ? CsvWrite::Written : CsvWrite::WriteFailed;
}

}  // namespace orvanta
