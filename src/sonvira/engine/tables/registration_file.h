// registrations.ini: the speakers' live registrations over a restart (Save/Restart,
// SIGHUP, a service restart). The shutdown writes every speaker whose status report or
// digest registration still holds: its address, the server's contact toward it, its
// expiry and, for a speaker with a password, the address and end of its registration.
// The next start reads the file back before it answers any speaker and removes it, so a
// later start never finds an old one; what expired meanwhile is not revived. Calls and
// switch states are not kept: calls were ended with BYE, and the next report sets the
// switch again (a change that starts its lists, as at any start).
//
// A digest registration is kept only while the speaker's stored password is the one it
// registered with (the file holds a fingerprint of the protected form, never the
// password or its digest). Callers hold the table lock.
#pragma once

#include <string>

#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {

// Writes the file through a temporary file, flushed and renamed; with nothing to keep,
// removes it. False when it cannot be written.
bool registrations_save(const MusicTables& tables, const std::string& file);
// Reads and removes the file; the number of speakers whose registration it restored.
int registrations_restore(MusicTables& tables, const std::string& file);

}  // namespace sonvira
