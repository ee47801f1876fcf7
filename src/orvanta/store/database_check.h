// The start-up check of "Config.a": before the upgrades run, the file must be there, be a
// database, be writable with its folder (the journal lives beside it), pass SQLite's
// quick integrity check, and not stay locked by another process. A failure names the
// reason for the operator's logs; the window shows the start-up's own message.
#pragma once

#include <cstdint>
#include <string>

#include "orvanta/store/database.h"

namespace orvanta {

struct DatabaseCheck {
    enum class Result { Usable, Missing, Unusable };
    Result Outcome = Result::Usable;
    std::string Reason;   // empty when usable
    bool Locked = false;  // unusable because another process held it locked past the wait
};

// Waits up to `waitMs` (outside the database lock) while another process holds the file
// locked for reading or writing; the upgrades that follow find it free.
DatabaseCheck CheckConfigDatabase(ConfigDatabase& database, std::int64_t waitMs);

// Waits up to `waitMs`, outside the database lock, until another process no longer holds
// the file locked for reading or writing. True when it is free (or missing, or failing
// for another reason, which the check tells); false when it was still locked at the end.
bool WaitWhileLocked(ConfigDatabase& database, std::int64_t waitMs);

// Whether the path may be written, by its permissions and by the caller's rights: a file
// or folder without any write bit counts as read-only even for the administrator.
bool PathIsWritable(const std::string& path);

}  // namespace orvanta
