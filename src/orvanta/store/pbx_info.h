// The PBX account: the PBXInfo row, the main window's PBX_INFO record that the
// registration client and the seats read, its loading (with the rewrite of older clear
// passwords) and the save of the PBX page.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "orvanta/store/database.h"
#include "platform/change_notice.h"

namespace orvanta {

class ReportErrorThread;

// Field order of the record; the table has Volume before DefaultVolume, the loader puts
// each column into the field of its name. The values below are those the main window's
// creation sets before loading, and what stays when there is no row.
struct PBX_INFO {
    std::string ServerIP;
    std::int32_t ServerPort = 5060;
    std::string UserName;
    std::string UserPassword;  // protected form (ProtectSecret), as stored
    bool UseState = false;
    std::int32_t IntervalTime = 120;  // seconds
    std::string NoteText;
    bool IvrInspect = false;
    std::string IvrPassword;  // HashPassword form, as stored
    std::string PromptMusic;
    std::string EndMusic;
    bool DefaultVolume = true;
    std::int32_t Volume = 35;
    std::int32_t RegisterState = 0;  // 0 unregistered, 1 registering, 2 registered, 3 failed
    std::string RegisterTime;
};

// PBX_INFO shared by the window thread (load, save), the registration client (writes
// the registration state) and the seats: every access takes the lock, readers get a
// whole copy, so nobody sees a half-replaced text.
class SharedPbxInfo {
public:
    // Raised when the registration state or its time changes; set before other threads
    // use the record.
    void SetChangeNotice(platform::ChangeNotice* notice) { notice_ = notice; }
    PBX_INFO Get() const;
    // Replaces the account fields; RegisterState and RegisterTime are kept.
    void SetAccount(const PBX_INFO& value);
    void SetRegisterState(std::int32_t state);
    // State 2 or 3 with the time of the change.
    void SetRegisterState(std::int32_t state, const std::string& time);
    std::int32_t GetRegisterState() const;

private:
    void NoteChange(bool changed) const {
        if (changed && notice_ != nullptr) notice_->Raise();
    }

    mutable std::mutex mutex_;
    PBX_INFO value_;
    platform::ChangeNotice* notice_ = nullptr;
};

// Reads the first PBXInfo row into the record (texts as stored, numbers that are not
// whole numbers keep the record's value, booleans true only for the text 'true'). A
// password still in the older clear form is converted (UserPassword by ProtectSecret,
// IvrPassword by HashPassword) and written back. A missing database, a failed query or
// an empty table change nothing; nothing is shown. A key store that cannot be used is
// reported to `errorReport` when there is one, and the clear value is left as it is.
void LoadPBXInfo(ConfigDatabase& database, SharedPbxInfo& pbxInfo, ReportErrorThread* errorReport = nullptr);

// What the PBX page's editors hold when the operator saves, passwords in the clear.
struct PbxAccountInput {
    std::string ServerIP;
    std::int32_t ServerPort = 5060;
    std::string UserName;
    std::string UserPassword;  // empty: no password
    bool UseState = false;
    std::int32_t IntervalTime = 300;
    bool IvrInspect = false;
    std::string IvrPassword;  // empty: the stored IVR password stays
    std::string PromptMusic;
    std::string EndMusic;
    std::int32_t Volume = 50;
    bool DefaultVolume = true;
};

// The checks made before a save: an IVR check without a typed or stored IVR password,
// then a typed IVR password that is not only digits. Empty when the save may go on.
std::string CheckPbxAccountInput(const PbxAccountInput& input, bool ivrPasswordStored, std::int32_t languageIndex);

struct PbxSaveResult {
    bool Saved = false;
    std::string Message;  // "Successfully modified." or the failure, for the operator
};

// Writes the row (inserting it when the table has none) and, when that succeeded, puts
// the same values into the record (NoteText keeps its value) with RegisterState 0.
PbxSaveResult SavePBXInfo(ConfigDatabase& database, SharedPbxInfo& pbxInfo, const PbxAccountInput& input,
                          std::int32_t languageIndex);

// A port the PBX can be reached on: 1 to 65535 (a stored value outside it would wrap
// when used as a 16-bit port).
bool PbxServerPortValid(std::int32_t port);

// Whether the re-registration timer may ask the registration client to register: in
// use, with a server address, a valid port and an account with a password.
bool PbxAccountComplete(const PBX_INFO& info);

}  // namespace orvanta
