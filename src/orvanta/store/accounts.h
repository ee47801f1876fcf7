// Station and ATA accounts and the group tables: the account number proposed for a new
// account, the group-id test, the generated password, the checks of a new account, the
// rewrite of a group's membership and the station count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/store/database.h"

namespace orvanta {

inline constexpr std::string_view kFirstCustomerNo = "20001";

struct NextCustomerNo {
    std::string Number;   // empty: nothing to derive; the page then proposes "20001"
    std::string Message;  // "get data error: " and the database's text after a failed query
};

// One above the highest account number of DeviceLists and AtaList together, compared as
// numbers (values that are not all digits are passed over), without leading zeros and
// never a group id. Numbers of any length are handled. Compared as texts, "999" would stay
// the highest beside "1000", and a name typed into the column would make "20001" the
// proposal: both could propose a number already in use.
NextCustomerNo GetNextCustomerNo(ConfigDatabase& database);

// Whether GroupInfo has a row whose GroupID is exactly `customerNo` ("05" is one, "5" is
// not). False also when the database does not open or the query fails.
bool GroupIdExists(ConfigDatabase& database, std::string_view customerNo);

// Eight characters drawn uniformly from 2-9, a-z and A-Z without i, l, o, I, L and O.
std::string GenerateAccountPassword();

// The checks of a new station or ATA account, in order: login ID empty, not only digits,
// a group id, password empty. The message of the first that fails, or empty.
std::string CheckNewAccount(ConfigDatabase& database, std::string_view loginId, std::string_view password,
                            std::int32_t languageIndex);

// Replaces the members of a group by `customerNos`, in that order, in one transaction:
// either the whole new membership is stored or the old one stays. Returns the message for
// the operator (empty on success).
std::string WriteGroupMembers(ConfigDatabase& database, std::string_view groupId,
                              const std::vector<std::string>& customerNos);

// The number of DeviceLists rows into `stationCount`; unchanged when the database does
// not open or the query fails.
void LoadDeviceLists(ConfigDatabase& database, std::int32_t& stationCount);

}  // namespace orvanta
