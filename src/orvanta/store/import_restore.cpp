#include "orvanta/store/import_restore.h"

#include <mutex>
#include <unistd.h>

#include "orvanta/store/history_settings.h"
#include "platform/files.h"

namespace orvanta {

ImportRestoreResult RestorePendingImport(ConfigDatabase& database) {
    ImportRestoreResult result;
    const std::string& folder = database.ProgramFolder();

    const std::string configBackup = platform::FindFileIgnoringCase(folder, kConfigBackupName);
    if (!configBackup.empty()) {
        std::lock_guard lock(database.Lock());
        // The open connection lets go of the old file first (closing it folds its
        // write-ahead log back into it).
        database.Close();
        const std::string target = database.FileName();
        if (platform::CopyFileReplacing(configBackup, target, result.Error)) {
            // Nobody opens the database while the lock is held, so the replaced file's
            // journal goes before anything could apply it to the restored one.
            for (const char* suffix : {"-journal", "-wal", "-shm"}) ::unlink((target + suffix).c_str());
            result.DatabaseRestored = true;
            ::unlink(configBackup.c_str());
        }
    }

    const std::string historyBackup = platform::FindFileIgnoringCase(folder, kHistoryBackupName);
    if (!historyBackup.empty()) {
        std::string error;
        if (platform::CopyFileReplacing(historyBackup, folder + std::string(kHistoryFileName), error)) {
            result.SettingsRestored = true;
            ::unlink(historyBackup.c_str());
        } else if (result.Error.empty()) {
            result.Error = error;
        }
    }
    return result;
}

}  // namespace orvanta
