// The restore of a pending import at start-up: "config.backup" and "history.backup",
// which the import page leaves in the program folder, replace "Config.a" and
// "history.ini".
#pragma once

#include <string>

#include "orvanta/store/database.h"

namespace orvanta {

inline constexpr const char* kConfigBackupName = "config.backup";
inline constexpr const char* kHistoryBackupName = "history.backup";

struct ImportRestoreResult {
    bool DatabaseRestored = false;
    bool SettingsRestored = false;
    std::string Error;  // empty unless a copy failed; that backup is then kept
};

// Each backup (its name found without regard to letter case) is copied onto its target
// as a whole and deleted only after the copy succeeded. The database is restored onto
// the file the database uses ("Config.a" in any letter case), under the database lock
// with its connection closed, and a journal left by the replaced database is removed so
// it cannot be applied to the restored one.
ImportRestoreResult RestorePendingImport(ConfigDatabase& database);

}  // namespace orvanta
