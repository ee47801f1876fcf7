// Every table definition of "Config.a" in one place: the shipped tables (the text of
// shipped_config.sql), the tables and columns the start-up upgrades add, and the creation
// of a new database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The shipped tables in their layout before the upgrades, with the sixteen groups and
// the unused PBX account row.
std::string_view ShippedSchemaSql();
// The names of the tables ShippedSchemaSql creates.
inline constexpr const char* kShippedTables[] = {"SysParameter", "SysUserInfo", "DeviceLists", "GroupInfo",
                                                 "DeviceGroup",  "PBXInfo",     "DMZ",         "PlanOne",
                                                 "PlanDay",      "PlanMonthy",  "PlanToday",   "PlanNow"};

// Added by the start-up upgrades. Boolean defaults are the quoted text 'true': an
// unquoted true would be stored as the number 1.
inline constexpr std::string_view kCreateAtaListSql =
    "CREATE TABLE AtaList (CustomerNO VARCHAR PRIMARY KEY NOT NULL, CustomerPwd VARCHAR, "
    "UseState BOOL DEFAULT 'true', UserName VARCHAR, NoteText VARCHAR, UserInfo VARCHAR, HostInfo VARCHAR, "
    "HostPort INTEGER DEFAULT 5060, RecvAddr VARCHAR, RecvPort INTEGER DEFAULT 5060, STime DATETIME, "
    "ETime DATETIME, LocalIP VARCHAR, LocalPort INTEGER DEFAULT 5060, PromptMusic VARCHAR, EndMusic VARCHAR, "
    "Volume INTEGER DEFAULT 35, DefaultVolume BOOL DEFAULT 'true')";

inline constexpr std::string_view kCreateSystemLogsSql =
    "CREATE TABLE \"SystemLogs\" (\"LogID\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, \"UserName\" VARCHAR, "
    "\"LogDate\" VARCHAR, \"LogTime\" VARCHAR, \"ContentText\" VARCHAR)";

inline constexpr std::string_view kCreateBroadcastLogSql =
    "CREATE TABLE \"BroadcastLog\" (\"LogID\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "\"BroadcastDateTime\" VARCHAR, \"BroadcastType\" VARCHAR, \"BroadcastTarget\" VARCHAR, "
    "\"FailureTarget\" VARCHAR)";

// The four columns added to a DMZ of four columns, in this order.
inline constexpr std::string_view kDmzAddedColumnsSql[] = {
    "ALTER TABLE DMZ ADD PromptMusic VARCHAR",
    "ALTER TABLE DMZ ADD EndMusic VARCHAR",
    "ALTER TABLE DMZ ADD Volume INTEGER DEFAULT 35",
    "ALTER TABLE DMZ ADD DefaultVolume BOOL DEFAULT 'true'",
};

// The user ID of the first administrator; the login page offers it by default.
inline constexpr std::string_view kFirstAdministratorId = "admin";

// The system's own address and SIP port: the one SysParameter row (LocalIP, LocalPort).
struct SysParameterRow {
    std::string LocalIP;
    std::int32_t LocalPort = 3092;
};

// Creates "Config.a" at `fileName` from the shipped tables and adds the first
// administrator (group 0, enabled) with `passwordHash` (made by HashPassword), and the
// SysParameter row when one is given (the table stays empty otherwise). The file appears
// whole or not at all, with mode 0600. False, with `error` set, when a file of that name
// exists already or the database cannot be made.
bool CreateConfigDatabase(const std::string& fileName, std::string_view passwordHash, std::string& error,
                          const std::optional<SysParameterRow>& sysParameter = std::nullopt);

}  // namespace orvanta
