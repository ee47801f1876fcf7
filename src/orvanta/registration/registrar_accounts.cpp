// The registrar's database work and the check that credentials name this registrar.
#include <exception>

#include "orvanta/registration/call_register_session.h"
#include "orvanta/registration/session_values.h"
#include "orvanta/registration/stored_digest.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/sip/sip_errors.h"
#include "orvanta/store/database.h"

namespace orvanta {

bool DigestUriNamesRegistrar(std::string_view digestUri, const Sip_URL& requestUri, std::string_view localIp,
                             std::int32_t sipPort) {
    std::string text(digestUri);
    if (text.starts_with("sips:")) text.erase(3, 1);
    if (!text.starts_with("sip:")) return false;
    Sip_URL uri;
    try {
        DecodeSipUrl(text, uri);
    } catch (const std::exception&) {
        return false;
    }
    if (uri.Host.empty()) return false;
    const bool requestHost = EqualsIgnoringCase(uri.Host, requestUri.Host);
    const bool ownAddress = !localIp.empty() && EqualsIgnoringCase(uri.Host, localIp);
    if (!requestHost && !ownAddress) return false;
    if (uri.Port == 0) return true;
    const std::int32_t requestPort = requestUri.Port != 0 ? requestUri.Port : 5060;
    return uri.Port == requestPort || uri.Port == sipPort;
}

void CallRegisterSession::ReportUnlessStorageFault(DatabaseAccess& db, const char* functionName,
                                                   std::int32_t lineNumber, std::string_view prefix) {
    // Files that cannot be written are the database's to report, once; no line per station.
    if (SqliteConnection::IsStorageFault(db->ErrorCode())) return;
    ReportErrorText(functionName, lineNumber, db.ErrorMessage(prefix));
}

std::int32_t CallRegisterSession::VerifyUser(const std::string& userName, const std::string& realm,
                                             const std::string& nonce, const std::string& uri,
                                             const std::string& response, const std::string& algorithm,
                                             const std::string& method, const std::string& /*remoteIp*/) {
    if (Database == nullptr) return kNoAccount;
    try {
        DatabaseAccess db(*Database);
        if (!db.IsOpen()) {
            ReportErrorText("CallRegisterSession::VerifyUser", __LINE__, db.OpenErrorMessage());
            return kStorageFailed;
        }

        // The account a single enabled row of the table gives when it answers the digest
        // (kNoAccount when not). A password still in the older form is stored again in
        // the protected form once it matched.
        const auto matches = [&](const char* table, const std::vector<SqlRow>& rows, std::int32_t account) {
            if (rows.size() != 1 || ColumnText(rows.front(), 1) != "true") return kNoAccount;
            const StoredDigestCheck check = CheckStoredDigest(ColumnText(rows.front(), 0), userName, realm, nonce,
                                                              uri, response, algorithm, method);
            // A password that cannot be read says nothing of the station's answer: it is
            // asked to come back, not told its password is wrong.
            if (!check.Error.empty()) {
                ReportErrorText("CallRegisterSession::VerifyUser", __LINE__, check.Error);
                return kStorageFailed;
            }
            if (!check.Matches) return kNoAccount;
            if (std::string_view(table) == "DeviceLists" && check.Rewrite.empty() && check.RewriteError.empty()) {
                VerifiedStationPassword = ColumnText(rows.front(), 0);
                VerifiedStationHa1 = check.Ha1;
            }
            // The station is accepted whether or not the rewrite can be made now; a failed
            // rewrite is reported and tried again at the next registration.
            if (!check.RewriteError.empty()) {
                ReportErrorText("CallRegisterSession::VerifyUser", __LINE__,
                                std::string("The password of ") + userName + " stays in its older form: " + check.RewriteError);
            }
            if (!check.Rewrite.empty()) {
                const std::string sql = std::string("UPDATE ") + table + " SET CustomerPwd = ? WHERE CustomerNO = ?";
                if (!db->Execute(sql, {SqlText(check.Rewrite), SqlText(userName)})) {
                    ReportUnlessStorageFault(db, "CallRegisterSession::VerifyUser", __LINE__, kWriteDataErrorText);
                }
            }
            return account;
        };

        std::vector<SqlRow> stations;
        if (!db->Query("SELECT CustomerPwd, UseState FROM DeviceLists WHERE CustomerNO = ?", {SqlText(userName)},
                       stations)) {
            ReportUnlessStorageFault(db, "CallRegisterSession::VerifyUser", __LINE__, kGetDataErrorText);
            return kStorageFailed;
        }
        // A station row of that name decides alone, enabled or not.
        if (stations.size() == 1) return matches("DeviceLists", stations, kStationAccount);

        std::vector<SqlRow> atas;
        if (!db->Query("SELECT CustomerPwd, UseState FROM AtaList WHERE CustomerNO = ?", {SqlText(userName)}, atas)) {
            ReportUnlessStorageFault(db, "CallRegisterSession::VerifyUser", __LINE__, kGetDataErrorText);
            return kStorageFailed;
        }
        return matches("AtaList", atas, kAtaAccount);
    } catch (const std::exception& e) {
        ReportErrorText("CallRegisterSession::VerifyUser", __LINE__, e.what());
        return kStorageFailed;
    }
}

namespace {

constexpr std::string_view kUpdateContactSql =
    "UPDATE DeviceLists SET UserInfo = ?, HostInfo = ?, HostPort = ?, RecvAddr = ?, RecvPort = ?, "
    "STime = ?, ETime = ?, LocalIP = ?, LocalPort = ? WHERE CustomerNO = ?";
// The same, only where the row still holds the password the digest was checked with and
// is enabled.
constexpr std::string_view kUpdateUnchangedContactSql =
    "UPDATE DeviceLists SET UserInfo = ?, HostInfo = ?, HostPort = ?, RecvAddr = ?, RecvPort = ?, "
    "STime = ?, ETime = ?, LocalIP = ?, LocalPort = ? WHERE CustomerNO = ? AND CustomerPwd = ? AND UseState = 'true'";

// The nine registration columns' values (empty texts for an unregistration), then the account.
std::vector<SqlValue> ContactValues(const std::string& account, const RegistrationColumns& columns) {
    if (columns.Clear) {
        std::vector<SqlValue> values(9, SqlText(""));
        values.push_back(SqlText(account));
        return values;
    }
    return {SqlText(columns.UserInfo), SqlText(columns.HostInfo), SqlInt(columns.HostPort),
            SqlText(columns.RecvAddr), SqlInt(columns.RecvPort),  SqlText(columns.STime),
            SqlText(columns.ETime),    SqlText(columns.LocalIP),  SqlInt(columns.LocalPort),
            SqlText(account)};
}

}  // namespace

CallRegisterSession::GuardedWrite CallRegisterSession::WriteContactInfo(const std::string& account,
                                                                       const RegistrationColumns& columns,
                                                                       const std::string* storedPassword) {
    if (Database == nullptr) return GuardedWrite::Failed;
    try {
        DatabaseAccess db(*Database);
        if (!db.IsOpen()) {
            ReportErrorText("CallRegisterSession::UpdateContactInfo", __LINE__, db.OpenErrorMessage());
            return GuardedWrite::Failed;
        }
        std::vector<SqlValue> values = ContactValues(account, columns);
        if (storedPassword != nullptr) values.push_back(SqlText(*storedPassword));
        if (!db->Execute(storedPassword != nullptr ? kUpdateUnchangedContactSql : kUpdateContactSql, values)) {
            ReportUnlessStorageFault(db, "CallRegisterSession::UpdateContactInfo", __LINE__, kWriteDataErrorText);
            return GuardedWrite::Failed;
        }
        // CustomerNO is the key: one row at most.
        return db->Changes() == 1 ? GuardedWrite::Written : GuardedWrite::RowChanged;
    } catch (const std::exception& e) {
        ReportErrorText("CallRegisterSession::UpdateContactInfo", __LINE__, e.what());
        return GuardedWrite::Failed;
    }
}

bool CallRegisterSession::UpdateContactInfo(const std::string& account, const RegistrationColumns& columns) {
    const GuardedWrite written = WriteContactInfo(account, columns, nullptr);
    // The row went away after the account was checked: nothing was stored.
    if (written == GuardedWrite::RowChanged) {
        ReportErrorText("CallRegisterSession::UpdateContactInfo", __LINE__,
                        std::string(kWriteDataErrorText) + "no DeviceLists row for " + account);
    }
    return written == GuardedWrite::Written;
}

CallRegisterSession::GuardedWrite CallRegisterSession::UpdateUnchangedContactInfo(const std::string& account,
                                                                                  const std::string& storedPassword,
                                                                                  const RegistrationColumns& columns) {
    return WriteContactInfo(account, columns, &storedPassword);
}

}  // namespace orvanta
