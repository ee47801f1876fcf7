/*
 * Moves the PBX account between its database row, the shared in-memory record and the operator's
 * input. Loading and saving both work on a local copy of the record and publish it with
 * SetAccount, which leaves the registration state alone. Secrets are converted before they are
 * stored: the account password by ProtectSecret, the IVR password by HashPassword. The record's
 * mutex is held just for the copy or the assignment, not during database work or while a change
 * notice is raised.
 */
#include "orvanta/store/pbx_info.h"

#include "orvanta/runtime/helpers.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/store_texts.h"
#include "platform/ini_file.h"

namespace orvanta {
namespace {

const char* BoolText(bool value) { return value ? "true" : "false"; }

// Text that does not parse as a 32-bit integer leaves `field` untouched, so the value it had
// before the load stays in force.
void ReadInt(const SqlRow& row, std::size_t column, std::int32_t& field) {
    if (const auto value = platform::ParseInt32(ColumnText(row, column))) field = *value;
}

}  // namespace

PBX_INFO SharedPbxInfo::Get() const {
    std::lock_guard lock(mutex_);
    return value_;
}

void SharedPbxInfo::SetAccount(const PBX_INFO& value) {
    std::lock_guard lock(mutex_);
    const std::int32_t state = value_.RegisterState;
    // The time is moved out before the assignment below overwrites the whole record. State and
    // time belong to the registration side, and `value` may carry older ones from an earlier
    // Get().
    std::string time = std::move(value_.RegisterTime);
    value_ = value;
    value_.RegisterState = state;
    value_.RegisterTime = std::move(time);
}

void SharedPbxInfo::SetRegisterState(std::int32_t state) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = value_.RegisterState != state;
        value_.RegisterState = state;
    }
    // The notice is raised after the lock is released, so a listener that reads the record at once
    // does not wait on this thread. Setting the state it already has raises nothing.
    NoteChange(changed);
}

void SharedPbxInfo::SetRegisterState(std::int32_t state, const std::string& time) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // A new time alone counts as a change: a second registration that ends in state 2 again
        // still raises the notice.
        changed = value_.RegisterState != state || value_.RegisterTime != time;
        value_.RegisterState = state;
        value_.RegisterTime = time;
    }
    NoteChange(changed);
}

std::int32_t SharedPbxInfo::GetRegisterState() const {
    std::lock_guard lock(mutex_);
    return value_.RegisterState;
}

// A password counts as clear when it is not empty and its form is not recognised as converted. The
// rewrite happens before the record is published, so readers get the converted values even when
// the UPDATE fails.
void LoadPBXInfo(ConfigDatabase& database, SharedPbxInfo& pbxInfo, ReportErrorThread* errorReport) {
    DatabaseAccess db(database);
    if (!db.IsOpen()) return;
    std::vector<SqlRow> rows;
    if (!db->Query("select rowid, * from PBXInfo", {}, rows) || rows.empty()) return;
    const SqlRow& row = rows.front();
    // Column k of the table is row[k + 1]: the row id comes first.
    PBX_INFO info = pbxInfo.Get();
    info.ServerIP = ColumnText(row, 1);
    ReadInt(row, 2, info.ServerPort);
    info.UserName = ColumnText(row, 3);
    info.UserPassword = ColumnText(row, 4);
    info.UseState = ColumnText(row, 5) == "true";
    ReadInt(row, 6, info.IntervalTime);
    info.NoteText = ColumnText(row, 7);
    info.IvrInspect = ColumnText(row, 8) == "true";
    info.IvrPassword = ColumnText(row, 9);
    info.PromptMusic = ColumnText(row, 10);
    info.EndMusic = ColumnText(row, 11);
    ReadInt(row, 12, info.Volume);
    info.DefaultVolume = ColumnText(row, 13) == "true";

    // An empty password is left empty; converting it would turn "no password" into a stored
    // secret.
    const bool clearPassword = !info.UserPassword.empty() && !IsProtectedSecret(info.UserPassword);
    const bool clearIvr = !info.IvrPassword.empty() && !IsPasswordHash(info.IvrPassword);
    if (clearPassword || clearIvr) {
        try {
            if (clearPassword) info.UserPassword = ProtectSecret(info.UserPassword);
            if (clearIvr) info.IvrPassword = HashPassword(info.IvrPassword);
            if (!db->Execute("UPDATE PBXInfo SET UserPassword=?, IvrPassword=? WHERE rowid=?",
                             {SqlText(info.UserPassword), SqlText(info.IvrPassword), SqlText(ColumnText(row, 0))})) {
                // The converted values serve this run; the next start tries the rewrite again.
                ReportError(errorReport, "TMainForm::LoadPBXInfo", __LINE__, db.ErrorMessage(kWriteDataErrorText));
            }
        } catch (const std::exception& e) {
            // Both values go back to the stored texts, even if just the second conversion threw.
            // The record then matches the row, since the UPDATE has not run.
            info.UserPassword = ColumnText(row, 4);
            info.IvrPassword = ColumnText(row, 9);
            ReportError(errorReport, "TMainForm::LoadPBXInfo", __LINE__, e.what());
        }
    }
    pbxInfo.SetAccount(info);
}

std::string CheckPbxAccountInput(const PbxAccountInput& input, bool ivrPasswordStored, std::int32_t languageIndex) {
    // An empty field is accepted when a password is already stored, because the save then keeps
    // the stored one.
    if (input.IvrInspect && input.IvrPassword.empty() && !ivrPasswordStored) {
        return PickText(texts::kIvrPasswordEmpty, languageIndex);
    }
    if (!input.IvrPassword.empty() && !IsAllDigits(input.IvrPassword)) {
        return PickText(texts::kIvrPasswordDigitsOnly, languageIndex);
    }
    return {};
}

PbxSaveResult SavePBXInfo(ConfigDatabase& database, SharedPbxInfo& pbxInfo, const PbxAccountInput& input,
                          std::int32_t languageIndex) {
    PbxSaveResult result;
    // Starting from the current record carries over what the input does not hold: NoteText, and
    // the IVR password when none was typed.
    PBX_INFO info = pbxInfo.Get();
    try {
        // Both conversions come before any write, so an exception leaves the row and the record as
        // they were.
        info.UserPassword = ProtectSecret(input.UserPassword);
        if (!input.IvrPassword.empty()) info.IvrPassword = HashPassword(input.IvrPassword);
    } catch (const std::exception& e) {
        result.Message = e.what();
        return result;
    }
    info.ServerIP = input.ServerIP;
    info.ServerPort = input.ServerPort;
    info.UserName = input.UserName;
    info.UseState = input.UseState;
    info.IntervalTime = input.IntervalTime;
    info.IvrInspect = input.IvrInspect;
    info.PromptMusic = input.PromptMusic;
    info.EndMusic = input.EndMusic;
    info.Volume = input.Volume;
    info.DefaultVolume = input.DefaultVolume;

    DatabaseAccess db(database);
    if (!db.IsOpen()) {
        result.Message = db.OpenErrorMessage();
        return result;
    }
    // The order has to match the column lists of both statements below, as the placeholders are
    // bound by position. The seventh value stores NoteText as empty text, while the record keeps
    // its own.
    const std::vector<SqlValue> values = {
        SqlText(info.ServerIP),    SqlInt(info.ServerPort),       SqlText(info.UserName),
        SqlText(info.UserPassword), SqlText(BoolText(info.UseState)), SqlInt(info.IntervalTime),
        SqlText(""),               SqlText(BoolText(info.IvrInspect)), SqlText(info.IvrPassword),
        SqlText(info.PromptMusic), SqlText(info.EndMusic),        SqlInt(info.Volume),
        SqlText(BoolText(info.DefaultVolume)),
    };
    bool written = db->Execute(
        "UPDATE PBXInfo SET ServerIP=?, ServerPort=?, UserName=?, UserPassword=?, UseState=?, IntervalTime=?, "
        "NoteText=?, IvrInspect=?, IvrPassword=?, PromptMusic=?, EndMusic=?, Volume=?, DefaultVolume=?",
        values);
    // Without a row the update changes nothing; the account is inserted instead of being
    // reported as saved while nothing is stored.
    if (written && db->Changes() == 0) {
        written = db->Execute(
            "INSERT INTO PBXInfo (ServerIP, ServerPort, UserName, UserPassword, UseState, IntervalTime, NoteText, "
            "IvrInspect, IvrPassword, PromptMusic, EndMusic, Volume, DefaultVolume) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            values);
    }
    if (!written) {
        result.Message = db.ErrorMessage(kWriteDataErrorText);
        return result;
    }
    // The record follows only after the row is written, so a failed save leaves readers with the
    // old account.
    pbxInfo.SetAccount(info);
    // The new account has not been registered yet. SetAccount kept the old state, so it is reset
    // here, which raises the notice if the state was not 0.
    pbxInfo.SetRegisterState(0);
    result.Saved = true;
    result.Message = PickText(texts::kSuccessfullyModified, languageIndex);
    return result;
}

bool PbxServerPortValid(std::int32_t port) { return port >= 1 && port <= 65535; }

bool PbxAccountComplete(const PBX_INFO& info) {
    return info.UseState && !info.ServerIP.empty() && PbxServerPortValid(info.ServerPort) && !info.UserName.empty() &&
           !info.UserPassword.empty();
}

}  // namespace orvanta
