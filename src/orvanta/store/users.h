// Operator accounts (SysUserInfo): the account look-up of the login, with the rewrite of
// a password still in the older Base64 form, and the password change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/store/database.h"

namespace orvanta {

struct LoginAccount {
    enum class Status { Found, NotFound, Failed };
    Status Result = Status::NotFound;
    std::int32_t UserGroup = -1;  // 0 administrators, 1 users (any other stored group)
    std::string Message;          // the database failure when Result is Failed
    // Why a password found in the older form could not be stored again (the login
    // stands); empty when there was nothing to rewrite or the rewrite succeeded.
    std::string RewriteError;
};

// The first enabled account with this user ID whose stored password matches. A match
// against the older Base64 form rewrites that row's password as a salted hash; a rewrite
// that fails is returned in RewriteError and does not refuse the login.
LoginAccount FindLoginAccount(ConfigDatabase& database, std::string_view userId, std::string_view password);

struct PasswordChange {
    bool Changed = false;
    std::string Message;  // "Your password was changed." or the database failure
};

// Stores the salted hash of `newPassword` for the account `userId`.
PasswordChange ChangeUserPassword(ConfigDatabase& database, std::string_view userId, std::string_view newPassword,
                                  std::int32_t languageIndex);

}  // namespace orvanta

namespace orvanta {

// One SysUserInfo row as the user page lists it.
struct UserAccountRow {
    std::string UserID;
    std::string UserName;
    std::string UserPassword;  // the stored form, never shown in the clear
    std::int32_t UserGroup = 1;
    bool Enabled = false;
    std::string NoteText;
};

struct UserListResult {
    bool Ok = false;
    std::vector<UserAccountRow> Rows;  // table order
    std::string Message;               // the database failure
};

UserListResult ListUserAccounts(ConfigDatabase& database);

struct UserWrite {
    bool Done = false;
    std::string Message;  // the database failure, or why the change was refused
};

// What the user page stores. `password` is hashed here; a modify that passes
// `keepPassword` leaves the stored one. A delete or a modify that would remove the last
// enabled administrator, or that would delete, disable or demote `loggedInUserId`, is
// refused with a message and changes nothing.
UserWrite AddUserAccount(ConfigDatabase& database, const UserAccountRow& row, std::string_view password);
UserWrite ModifyUserAccount(ConfigDatabase& database, std::string_view key, const UserAccountRow& row,
                            std::string_view password, bool keepPassword, std::string_view loggedInUserId,
                            std::int32_t languageIndex);
UserWrite DeleteUserAccount(ConfigDatabase& database, std::string_view userId, std::string_view loggedInUserId,
                            std::int32_t languageIndex);

}  // namespace orvanta
