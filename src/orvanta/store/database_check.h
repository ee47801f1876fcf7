// The start-up check of "Config.a": before the upgrades run, the file must be there, be a
// database, be writable with its folder (the journal lives beside it), pass SQLite's
// quick integrity check, and not stay locked by another process. A failure names the
// reason for the operator's logs; the window shows the start-up's own message.
#pragma once

#include <string>

#include "orvanta/store/database.h"

namespace orvanta {

struct DatabaseCheck {
    enum class Result { Usable, Missing, Unusable };
    Result Outcome = Result::Usable;
    std::string Reason;  // empty when usable
};

// Waits up to `waitMs` for a lock another process holds; the database keeps that wait
// for the accesses that follow (the upgrades), and the caller sets the usual one back.
DatabaseCheck CheckConfigDatabase(ConfigDatabase& database, int waitMs);

// Whether the path may be written, by its permissions and by the caller's rights: a file
// or folder without any write bit counts as read-only even for the administrator.
bool PathIsWritable(const std::string& path);

}  // namespace orvanta
