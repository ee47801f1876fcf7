/*
 * Writes log rows as a CSV file: each cell is quoted by CsvField, joined into a line by CsvLine
 * and written straight to the file descriptor, stopping at the first failure.
 */
#include "orvanta/control/log_records.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/files.h"

namespace orvanta {
namespace {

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

std::string CsvField(std::string_view text) {
    std::string field = "\"";
    // The apostrophe goes inside the quotes: -5 becomes "'-5", while an empty text becomes just
    // "".
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) field += '\'';
    for (char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    field += '"';
    return field;
}

CsvWrite WriteLogCsv(const std::string& path, const LogCells& header, const std::vector<LogCells>& rows) {
    // An existing file is emptied here, so after WriteFailed its old content is gone and a partial
    // file may remain.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return CsvWrite::CreateFailed;
    bool written = platform::WriteAll(fd, CsvLine(header));
    for (std::size_t i = 0; written && i < rows.size(); ++i) written = platform::WriteAll(fd, CsvLine(rows[i]));
    // A full disk or a failing network folder may only show at the close.
    written = ::close(fd) == 0 && written;
    return written ? CsvWrite::Written : CsvWrite::WriteFailed;
}

}  // namespace orvanta
