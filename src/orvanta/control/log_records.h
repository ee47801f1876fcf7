// The CSV file of the broadcast log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orvanta/store/system_logs.h"

namespace orvanta {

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
