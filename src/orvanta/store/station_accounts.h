// The station page's reads and writes of DeviceLists. Passwords are stored through
// ProtectSecret and handed back in the clear only for the editor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

class ConfigDatabase;
class DatabaseAccess;

// Shared by the station and ATA accounts, which draw their numbers from one sequence.
// The protected form of `password` into `stored`; a failure of the key store gives a
// write error in `message`.
bool ProtectAccountPassword(const std::string& password, std::string& stored, std::string& message);
// The operator's message when a station or an ATA account already holds `customerNo`
// (empty when it is free); run inside the access that then inserts the account.
std::string RefuseUsedAccountNumber(DatabaseAccess& db, std::string_view customerNo, std::int32_t languageIndex);

// One DeviceLists row as the station grid lists it.
struct StationRow {
    std::string CustomerNO;
    std::string CustomerPwd;  // the stored form
    bool Enabled = false;
    std::string UserName;
    std::string NoteText;
    std::string HostInfo;
    std::string HostPort;
    std::string ETime;
    std::string LocalIP;
    std::string LocalPort;
    std::string Volume;  // as stored; empty when unset
};

struct StationList {
    bool Ok = false;
    std::vector<StationRow> Rows;  // table order
    std::string Message;           // the database failure
};
StationList ListStations(ConfigDatabase& database);

// What the editor holds.
struct StationEdit {
    std::string CustomerNO;
    std::string Password;  // in the clear
    bool Enabled = true;
    std::string UserName;
    std::string NoteText;
    std::int32_t Volume = 35;
};

// Inserts a new station. An account number already used by a station or an ATA account
// is refused (one sequence for both; a second row would make the registrar's look-up
// ambiguous). Returns the message for the operator: empty on success.
std::string AddStation(ConfigDatabase& database, const StationEdit& station, std::int32_t languageIndex);
// Updates the station `key`; the registration columns are left as they are.
std::string ModifyStation(ConfigDatabase& database, std::string_view key, const StationEdit& station);
std::string DeleteStation(ConfigDatabase& database, std::string_view key);

}  // namespace orvanta
