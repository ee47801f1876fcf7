// The seat's directory services on "Config.a": the online stations a broadcast calls,
// the tests whether a dialled number names a usable group or station, the peer-host and
// ATA-account profiles, and the broadcast log's type texts.
//
// Every function takes the database lock for its own access only and releases it before
// it returns. A failure comes back as the operator's message: "Cannot open file error: ",
// "get data error: " or "write data error: " followed by the database's text, for the
// seat to report under its own function name. Any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvanta/store/database.h"

namespace orvanta {

// One online station as a broadcast addresses it (the DeviceLists columns of that name).
struct StationTarget {
    std::string CustomerNO;
    std::string UserInfo;
    std::string HostInfo;
    std::int32_t HostPort = 0;
    std::string RecvAddr;
    std::int32_t RecvPort = 0;
    std::string LocalIP;
    std::int32_t LocalPort = 0;
    std::int32_t Volume = 0;
    std::string UserName;
};

struct StationLookup {
    bool Ok = false;
    std::string Error;                     // why the open or the station query failed
    std::vector<std::string> GroupNames;   // the target groups' Name (the GroupID when empty), database order
    std::vector<StationTarget> Stations;   // each online station once, database order
    std::vector<std::string> BadRows;      // one message per row left out: a number column not a whole number
};

// The largest number of ids bound to one statement; longer lists are asked in parts of
// this size, so no list is too long for the database.
inline constexpr std::size_t kIdsPerStatement = 900;

// The online stations among the targets: with `groups` the ids are GroupIDs (a station in
// several of the groups comes once), otherwise station accounts (CustomerNO). `now` is
// the local time as "yyyy/mm/dd hh:nn:ss"; a station is online while its UseState is
// 'true' and its ETime is later than `now`, compared as text. A failed group-name query
// only leaves GroupNames empty.
StationLookup LookUpOnlineStations(ConfigDatabase& database, bool groups, const std::vector<std::string>& ids,
                                   const std::string& now);

// Whether the group has at least one enabled, online member station. False with `error`
// set when the database fails.
bool GroupHasOnlineStation(ConfigDatabase& database, const std::string& groupId, const std::string& now,
                           std::string& error);
// Whether the station is enabled and online. False with `error` set when the database fails.
bool StationIsOnline(ConfigDatabase& database, const std::string& customerNo, const std::string& now,
                     std::string& error);

// The enabled DMZ row of a calling peer host.
struct PeerHostProfile {
    std::string HostName;
    std::string PromptMusic;
    std::string EndMusic;
    bool DefaultVolume = false;  // every station keeps its own volume
    std::int32_t Volume = 35;
};

// The first enabled DMZ row whose HostAddr is `address`; nothing when there is none, and
// nothing with `error` set when the database fails or its Volume is not a whole number.
std::optional<PeerHostProfile> LookUpPeerHost(ConfigDatabase& database, const std::string& address,
                                              std::string& error);
// The HostAddr of every enabled DMZ row; none with `error` set when the database fails.
std::vector<std::string> EnabledPeerHostAddresses(ConfigDatabase& database, std::string& error);

// The broadcast settings of an enabled ATA account.
struct AtaProfile {
    std::string UserName;
    std::string PromptMusic;
    std::string EndMusic;
    bool DefaultVolume = false;
    std::int32_t Volume = 35;
};

// The enabled AtaList row of `account`; nothing when there is none, and nothing with
// `error` set when the database fails or its Volume is not a whole number.
std::optional<AtaProfile> LookUpAtaProfile(ConfigDatabase& database, const std::string& account, std::string& error);

// The password column and state of an ATA account, for the digest check of its calls.
struct AtaCredential {
    bool Ok = false;             // the query ran
    std::string Error;
    bool Enabled = false;        // exactly one row of that CustomerNO, with UseState 'true'
    std::string StoredPassword;  // CustomerPwd as stored (protected or the older Base64 form)
};

AtaCredential ReadAtaCredential(ConfigDatabase& database, const std::string& account);

// Stores `protectedPassword` (made by ProtectSecret) as the account's CustomerPwd. False
// with `error` set when the database fails.
bool RewriteAtaPassword(ConfigDatabase& database, const std::string& account, const std::string& protectedPassword,
                        std::string& error);

// The BroadcastType text of a log row by the seat's BroadcastTargetType (1 live groups,
// 2 live stations, 5 dial-in group, 6 dial-in station, 7 and 9 peer and extension group,
// 8 and 10 peer and extension station) in the language of `languageIndex` (0 English,
// 1 Traditional Chinese). Empty for any other type or language; a scheduled broadcast
// (3 and 4) logs its schedule kind's name instead.
std::string BroadcastLogTypeText(std::int32_t broadcastTargetType, std::int32_t languageIndex);

}  // namespace orvanta
