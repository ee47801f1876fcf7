// Export and import of the whole configuration: "config.backup" (a copy of "Config.a")
// and "history.backup" (a copy of "history.ini") in a folder the operator picks. The
// database is copied through SQLite's backup interface, never as the bytes of a file in
// use; an imported file must be a database with the program's tables before it is
// accepted, and the start-up after the import puts it in place.
#pragma once

#include <string>

#include "orvanta/store/database.h"
#include "orvanta/store/import_restore.h"

namespace orvanta {

struct TransferResult {
    bool Ok = false;
    std::string Error;  // for the logs; the page shows its own texts
};

// `folder` ends with '/'. Writes folder + "config.backup" and folder + "history.backup",
// replacing files of those names.
TransferResult ExportConfiguration(ConfigDatabase& database, const std::string& folder);

// Why an imported "config.backup" cannot be used; empty when it is a readable database
// that holds every table the program ships.
std::string CheckImportedDatabase(const std::string& file);

// Copies a checked database file to `target` through the backup interface (a temporary
// file renamed into place, mode 0600).
TransferResult CopyImportedDatabase(const std::string& source, const std::string& target);

}  // namespace orvanta
