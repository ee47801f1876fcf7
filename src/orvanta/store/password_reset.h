// A new password for an administrator of a stopped program folder, for a site that has
// lost the only one it knew.
#pragma once

#include <string>
#include <string_view>

namespace orvanta {

struct PasswordReset {
    enum class Outcome {
        Done,             // the account has the new password (and is enabled)
        InUse,            // another process has "Config.a" open: a program runs on the folder
        NoAdministrator,  // no account of that user ID in the administrators' group
        Failed,           // the file does not open or the write failed
    };
    Outcome Result = Outcome::Failed;
    bool Enabled = false;  // the account was disabled and is enabled again
    std::string Message;   // why it was not done
};

// Stores `passwordHash` (made by HashPassword) as the password of the administrator
// `userId` in the "Config.a" at `fileName`, and enables the account. The file is taken
// for this connection alone while it changes: a running program keeps its connection
// open, so a folder in use is refused and nothing changes.
PasswordReset ResetAdministratorPassword(const std::string& fileName, std::string_view userId,
                                         std::string_view passwordHash);

}  // namespace orvanta
