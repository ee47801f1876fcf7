#include "orvanta/store/system_logs.h"

#include "orvanta/runtime/reports.h"
#include "platform/clock.h"
#include "platform/datetime.h"

namespace orvanta {

void WriteSystemLog(ConfigDatabase& database, std::string_view loginUserId, std::string_view text,
                    ReportErrorThread* errorReport) {
    const platform::LocalDateTime now = platform::DefaultClock().LocalNow();
    DatabaseAccess db(database);
    if (!db.IsOpen()) return;
    if (!db->Execute("INSERT INTO SystemLogs (UserName, LogDate, LogTime, ContentText) VALUES (?, ?, ?, ?)",
                     {SqlText(loginUserId), SqlText(platform::FormatDateTime("yyyy/mm/dd", now)),
                      SqlText(platform::FormatDateTime("hh:nn:ss", now)), SqlText(text)})) {
        ReportError(errorReport, "TMainForm::WriteSystemLog", __LINE__, db.ErrorMessage(kWriteDataErrorText));
    }
}

}  // namespace orvanta
