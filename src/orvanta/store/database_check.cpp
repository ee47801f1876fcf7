#include "orvanta/store/database_check.h"

#include <chrono>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace orvanta {

// A mode of 0444 gives 0 under the 0222 mask, so the answer is false even where access() would
// grant root the write. A missing path fails at stat and is false too.
bool PathIsWritable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

namespace {

// Reading the schema and taking the write lock: the two things another process's lock
// can refuse. False (with the statement's error) when one is refused.
bool ReadAndWriteLockable(DatabaseAccess& db) {
    // The row itself is not used; the query matters because it has to read the file, which needs a
    // shared lock.
    std::vector<SqlRow> rows;
    if (!db->Query("SELECT count(*) FROM sqlite_master", {}, rows)) return false;
    DatabaseTransaction probe(db.Connection());
    return probe.Begun();
}

}  // namespace

bool WaitWhileLocked(ConfigDatabase& database, std::int64_t waitMs) {
    if (!platform::FileExists(database.FileName())) return true;
    // The callback gives false only for an open connection whose probe was refused by a lock.
    // MetBusy is asked last because it judges the statements the probe has just run.
    return RetryWhileBusy(database, waitMs, [](DatabaseAccess& db) {
        return !db.IsOpen() || ReadAndWriteLockable(db) || !db.MetBusy();
    });
}

DatabaseCheck CheckConfigDatabase(ConfigDatabase& database, std::int64_t waitMs) {
    DatabaseCheck check;
    // Fills the captured result and returns a copy of it, so a caller may return it directly or go
    // on changing `check`.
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
    {
        // The guard ends with this block, so the waiting below does not run under it.
        std::lock_guard lock(database.Lock());
        database.Close();
    }
    // Taken once before the first attempt, so the reported wait spans all of them.
    const auto start = std::chrono::steady_clock::now();
    return RetryWhileBusy(database, waitMs, [&](DatabaseAccess& db) -> DatabaseCheck {
        // An earlier attempt may have left Locked and a reason behind; without this reset a later
        // success would still carry them.
        check = DatabaseCheck{};
        if (!db.IsOpen()) return unusable(file + ": " + db.OpenErrorMessage());
        std::vector<SqlRow> rows;
        // A sound file answers with the single row "ok", a damaged one with rows describing the
        // problems. `failed` therefore means that the statement could not run, not that damage was
        // found.
        bool failed = !db->Query("PRAGMA quick_check", {}, rows);
        const bool whole = !failed && rows.size() == 1 && ColumnText(rows.front(), 0) == "ok";
        // A whole file may still be locked for writing (the upgrades write next).
        if (whole && !db->IsReadOnly()) failed = !ReadAndWriteLockable(db);
        if (failed) {
            switch (db->ErrorCode()) {
                case SQLITE_NOTADB:
                    return unusable(file + " is not a database: " + db->ErrorText());
                case SQLITE_BUSY:
                case SQLITE_LOCKED: {
                    // The cast drops fractions: 2.9 s is reported as 2 s.
                    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::steady_clock::now() - start);
                    // Called for its effect on `check`; the returned copy is dropped because
                    // Locked must still be set.
                    unusable(file + " is locked by another process (waited " + std::to_string(waited.count()) +
                             " s): " + db->ErrorText());
                    check.Locked = true;
                    return check;
                }
                default:
                    return unusable(file + " cannot be read: " + db->ErrorText());
            }
        }
        if (rows.empty() || ColumnText(rows.front(), 0) != "ok") {
            return unusable(file + " is damaged: " +
                            (rows.empty() ? std::string("no answer") : ColumnText(rows.front(), 0)));
        }
        // The connection can be read-only although the permission tests passed; the write probe
        // was skipped for it above.
        if (db->IsReadOnly()) return unusable(file + " is read-only");
        return check;
    });
}

}  // namespace orvanta
