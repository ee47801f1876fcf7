// The peer-host and ATA pages' reads and writes of DMZ and AtaList. An ATA password is
// stored through ProtectSecret and handed back in the clear only for the editor; an ATA
// account number is unique across the stations and the ATA accounts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

class ConfigDatabase;

// One DMZ or AtaList row as the page's grid lists it.
struct CallerRow {
    std::string Key;             // HostAddr or CustomerNO
    std::string StoredPassword;  // AtaList only: the stored form
    bool Enabled = false;
    std::string Name;
    std::string NoteText;
    std::string PromptMusic;
    std::string EndMusic;
    bool DefaultVolume = true;
    std::string Volume;  // as stored
};

struct CallerList {
    bool Ok = false;
    std::vector<CallerRow> Rows;  // in key order
    std::string Message;          // the database failure
};

// What the editor holds.
struct CallerEdit {
    std::string Key;
    std::string Password;  // ATA accounts only, in the clear
    bool Enabled = true;
    std::string Name;
    std::string NoteText;
    std::string PromptMusic;
    std::string EndMusic;
    std::int32_t Volume = 35;
    bool DefaultVolume = true;
};

CallerList ListPeerHosts(ConfigDatabase& database);
// The refusal of a new peer host's address, or empty. The address is compared as text
// with the source address of a call, so only the dotted form of an IPv4 address (no
// leading zeros) can ever match.
std::string CheckPeerHostAddress(std::string_view address, std::int32_t languageIndex);
// The database's failure as the operator's message, empty on success.
std::string AddPeerHost(ConfigDatabase& database, const CallerEdit& host);
std::string ModifyPeerHost(ConfigDatabase& database, std::string_view key, const CallerEdit& host);
std::string DeletePeerHost(ConfigDatabase& database, std::string_view key);

CallerList ListAtaAccounts(ConfigDatabase& database);
// Inserts a new ATA account; a number held by a station or an ATA account is refused.
std::string AddAtaAccount(ConfigDatabase& database, const CallerEdit& account, std::int32_t languageIndex);
// Updates the account `key`; the registration columns are left as they are.
std::string ModifyAtaAccount(ConfigDatabase& database, std::string_view key, const CallerEdit& account);
std::string DeleteAtaAccount(ConfigDatabase& database, std::string_view key);

}  // namespace orvanta
