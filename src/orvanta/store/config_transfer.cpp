/*
 * Copies the configuration out to a folder, and checks and copies a database file that is to be
 * imported. ReadOnlyDatabase wraps a plain SQLite connection to the foreign file, separate from
 * the program's own ConfigDatabase. CopyImportedDatabase does not check the content, so
 * CheckImportedDatabase has to be run first.
 */
#include "orvanta/store/config_transfer.h"

#include <sqlite3.h>

#include "orvanta/store/history_settings.h"
#include "orvanta/store/schema.h"
#include "platform/files.h"

namespace orvanta {
namespace {

class ReadOnlyDatabase {
public:
    explicit ReadOnlyDatabase(const std::string& file) {
        // SQLite usually hands back a handle even when the open fails, and the message is read
        // from it; the handle is null only when memory ran out. NOMUTEX requires that one thread
        // at a time uses the connection, which holds for the local objects below.
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        }
    }
    // A handle from a failed open must be closed too, and closing a null one does nothing.
    ~ReadOnlyDatabase() { sqlite3_close_v2(db_); }
    ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
    ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;

    sqlite3* Handle() const { return db_; }
    const std::string& Error() const { return error_; }

    // The first column of the first row, or nothing with the error set.
    bool QueryText(const char* sql, const char* parameter, std::string& text) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
            error_ = sqlite3_errmsg(db_);
            return false;
        }
        // SQLITE_STATIC makes no copy, so `parameter` has to stay valid until the statement is
        // finalized below.
        if (parameter != nullptr) sqlite3_bind_text(statement, 1, parameter, -1, SQLITE_STATIC);
        const int step = sqlite3_step(statement);
        // No row also counts as success and leaves `text` empty. CheckImportedDatabase uses this
        // to tell a missing table from a failed query.
        const bool ok = step == SQLITE_ROW || step == SQLITE_DONE;
        text.clear();
        if (step == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
            text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        if (!ok) error_ = sqlite3_errmsg(db_);
        sqlite3_finalize(statement);
        return ok;
    }

private:
    sqlite3* db_ = nullptr;
    std::string error_;
};

}  // namespace

TransferResult ExportConfiguration(ConfigDatabase& database, const std::string& folder) {
    TransferResult result;
    // The lock is held across both copies, so the pair belongs together.
    DatabaseAccess access(database);
    std::string error;
    const bool databaseOk = BackupDatabase(database, folder + kConfigBackupName, error);
    // The history copy is still tried after a failed database copy, and the first error is the one
    // reported.
    if (!databaseOk) result.Error = error;
    std::string historyError;
    const std::string history = database.ProgramFolder() + std::string(kHistoryFileName);
    bool historyOk = true;
    // A missing history file is no failure; the export then holds the database alone.
    if (platform::FileExists(history)) {
        historyOk = platform::CopyFileReplacing(history, folder + kHistoryBackupName, historyError);
        if (!historyOk && result.Error.empty()) result.Error = historyError;
    }
    result.Ok = databaseOk && historyOk;
    return result;
}

std::string CheckImportedDatabase(const std::string& file) {
    ReadOnlyDatabase db(file);
    if (db.Handle() == nullptr || !db.Error().empty()) return "cannot open " + file + ": " + db.Error();
    std::string text;
    if (!db.QueryText("PRAGMA quick_check", nullptr, text)) return file + " is no database: " + db.Error();
    // quick_check answers a sound file with the single row "ok"; otherwise its first row describes
    // a problem and goes into the message.
    if (text != "ok") return file + " is damaged: " + text;
    for (const char* table : kShippedTables) {
        if (!db.QueryText("select name from sqlite_master where type='table' and name=? collate nocase", table, text)) {
            return file + ": " + db.Error();
        }
        if (text.empty()) return file + " has no table " + table;
    }
    return {};
}

TransferResult CopyImportedDatabase(const std::string& source, const std::string& target) {
    TransferResult result;
    ReadOnlyDatabase from(source);
    if (from.Handle() == nullptr || !from.Error().empty()) {
        result.Error = "cannot open " + source + ": " + from.Error();
        return result;
    }
    result.Ok = CopyDatabaseThroughBackup(from.Handle(), target, result.Error);
    return result;
}

}  // namespace orvanta
