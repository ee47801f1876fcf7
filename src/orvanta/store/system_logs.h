// The system log (SystemLogs): one row per start, stop, login, logout, live broadcast
// and schedule change.
#pragma once

#include <string_view>

#include "orvanta/store/database.h"

namespace orvanta {

class ReportErrorThread;

// Inserts one row: the logged-in operator's user ID, the date "yyyy/mm/dd" and time
// "hh:nn:ss" of one reading of the clock, and the text. When the database does not open
// the row is lost silently; a failed insert goes to `errorReport` when there is one.
void WriteSystemLog(ConfigDatabase& database, std::string_view loginUserId, std::string_view text,
                    ReportErrorThread* errorReport);

}  // namespace orvanta
