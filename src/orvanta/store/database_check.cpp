#include "orvanta/store/database_check.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace orvanta {

bool PathIsWritable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

DatabaseCheck CheckConfigDatabase(ConfigDatabase& database, int waitMs) {
    DatabaseCheck check;
    const auto unusable = [&](std::string reason) {
        check.Outcome = DatabaseCheck::Result::Unusable;
        check.Reason = std::move(reason);
        return check;
    };
    const std::string file = database.FileName();
    if (!platform::FileExists(file)) {
        check.Outcome = DatabaseCheck::Result::Missing;
        check.Reason = file + " does not exist";
        return check;
    }
    if (!PathIsWritable(database.ProgramFolder())) {
        return unusable("The program folder " + database.ProgramFolder() +
                        " is read-only: the database keeps its journal beside " + file);
    }
    if (!PathIsWritable(file)) return unusable(file + " is read-only");

    // The connection is opened afresh, so it takes the write-ahead journal now that
    // another process may have let go.
    database.Close();
    database.SetBusyTimeoutMs(waitMs);
    DatabaseAccess db(database);
    if (!db.IsOpen()) return unusable(file + ": " + db.OpenErrorMessage());
    std::vector<SqlRow> rows;
    if (!db->Query("PRAGMA quick_check", {}, rows)) {
        switch (db->ErrorCode()) {
            case SQLITE_NOTADB:
                return unusable(file + " is not a database: " + db->ErrorText());
            case SQLITE_BUSY:
            case SQLITE_LOCKED:
                return unusable(file + " is locked by another process (waited " + std::to_string(waitMs / 1000) +
                                " s): " + db->ErrorText());
            default:
                return unusable(file + " cannot be read: " + db->ErrorText());
        }
    }
    if (rows.empty() || ColumnText(rows.front(), 0) != "ok") {
        return unusable(file + " is damaged: " + (rows.empty() ? std::string("no answer") : ColumnText(rows.front(), 0)));
    }
    if (db->IsReadOnly()) return unusable(file + " is read-only");
    return check;
}

}  // namespace orvanta
