/*
 * Carries one address and port between the SysParameter table and the running settings, inwards at
 * start and outwards from the page. Each direction holds one DatabaseAccess from its first query
 * until it returns, so the save chooses between insert and update from rows read under the same
 * access. Memory is changed after the database has answered, which keeps a failed save out of the
 * settings.
 */
#include "orvanta/store/sys_parameter.h"

#include <algorithm>

#include "platform/ini_file.h"

namespace orvanta {

std::string LoadSysParameter(ConfigDatabase& database, const std::vector<std::string>& localAddressList,
                             MiscellaneousInfo& info) {
    DatabaseAccess db(database);
    if (!db.IsOpen()) return db.OpenErrorMessage();
    std::vector<SqlRow> rows;
    std::string message;
    // A failed read is reported, and the start goes on as without a row.
    if (!db->Query("select * from SysParameter", {}, rows)) {
        message = db.ErrorMessage(kGetDataErrorText);
        rows.clear();
    }
    // Columns are taken by position, 0 for the address and 1 for the port, so their order in the
    // table matters.
    const std::string storedIp = rows.empty() ? std::string() : ColumnText(rows.front(), 0);
    if (!rows.empty() && std::find(localAddressList.begin(), localAddressList.end(), storedIp) != localAddressList.end()) {
        info.SetLocalIp(storedIp);
        info.SetBindIp(storedIp);
        info.SetSipPort(platform::ParseInt32(ColumnText(rows.front(), 1)).value_or(kDefaultSipPort));
        return {};
    }
    // Reached without a row, after a failed read, or when the stored address is not in the list; a
    // port stored beside such an address is ignored too.
    info.SetBindIp("0.0.0.0");
    if (!localAddressList.empty()) {
        info.SetLocalIp(localAddressList.front());
        info.SetSipPort(kDefaultSipPort);
    }
    return message;
}

std::string SaveSysParameter(ConfigDatabase& database, const std::string& localIp, std::int32_t localPort,
                             MiscellaneousInfo& info) {
    DatabaseAccess db(database);
    if (!db.IsOpen()) return db.OpenErrorMessage();
    std::vector<SqlRow> rows;
    if (!db->Query("select * from SysParameter", {}, rows)) return db.ErrorMessage(kGetDataErrorText);
    const bool written =
        rows.empty() ? db->Execute("INSERT INTO SysParameter (LocalIP, LocalPort) VALUES (?, ?)",
                                   {SqlText(localIp), SqlInt(localPort)})
                     : db->Execute("UPDATE SysParameter SET LocalIP=?, LocalPort=?", {SqlText(localIp), SqlInt(localPort)});
    if (!written) return db.ErrorMessage(kWriteDataErrorText);
    info.SetLocalIp(localIp);
    return {};
}

}  // namespace orvanta
