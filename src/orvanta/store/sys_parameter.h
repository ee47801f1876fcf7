// The system's own address and SIP port as stored in SysParameter, and their loading
// into MiscellaneousInfo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvanta/runtime/settings.h"
#include "orvanta/store/database.h"

namespace orvanta {

inline constexpr std::int32_t kDefaultSipPort = 3092;

// Start-up, after LocalIp was set empty and SipPort to 3092: the stored address and port
// when that address is one of `localAddressList` (exact text), and the sockets bind that
// address; otherwise the first of `localAddressList` and 3092 (both unchanged when the
// list is empty), and the sockets bind every address. A stored port that is not a whole
// number gives 3092. Returns the message for the operator: empty, "Cannot open file
// error: " with the database's text (then nothing is changed), or "get data error: " with
// it (then the first address and 3092, as without a row).
std::string LoadSysParameter(ConfigDatabase& database, const std::vector<std::string>& localAddressList,
                             MiscellaneousInfo& info);

// The page's Confirm: inserts the row when the table has none, otherwise updates every
// row; then LocalIp takes the address at once, while the port takes effect at the next
// start. A failed write leaves LocalIp as it was, so memory never differs from the file. Returns the message for the operator (empty on
// success).
std::string SaveSysParameter(ConfigDatabase& database, const std::string& localIp, std::int32_t localPort,
                             MiscellaneousInfo& info);

}  // namespace orvanta
