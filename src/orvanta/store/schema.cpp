/*
 * Builds a new database under a temporary name, fills it in one transaction and only then links it
 * to the wanted name. One flag carries the outcome from the SQL steps to the link, and the
 * temporary name is removed whether or not they succeeded.
 */
#include "orvanta/store/schema.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "orvanta/store/database.h"

namespace orvanta {

bool CreateConfigDatabase(const std::string& fileName, std::string_view passwordHash, std::string& error,
                          const std::optional<SysParameterRow>& sysParameter) {
    if (::access(fileName.c_str(), F_OK) == 0) {
        error = fileName + " exists already";
        return false;
    }
    // Kept in the target's directory, because a hard link cannot cross file systems.
    std::string temp = fileName + ".new-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = "Cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);

    bool ok = false;
    {
        SqliteConnection db;
        ok = db.Open(temp) && db.Execute("BEGIN") && db.ExecuteScript(ShippedSchemaSql()) &&
             db.Execute("INSERT INTO SysUserInfo (UserID, UserName, UserPassword, UserGroup, UseState, NoteText) "
                        "VALUES (?, ?, ?, 0, 'true', ?)",
                        {SqlText(kFirstAdministratorId), SqlText("Administrator"), SqlText(passwordHash),
                         SqlText("")}) &&
             (!sysParameter || db.Execute("INSERT INTO SysParameter (LocalIP, LocalPort) VALUES (?, ?)",
                                          {SqlText(sysParameter->LocalIP), SqlInt(sysParameter->LocalPort)})) &&
             db.Execute("COMMIT");
        if (!ok) error = "Cannot create the tables: " + db.ErrorText();
    }
    // Unlike rename, link fails with EEXIST when the name was taken after the first check, so an
    // existing file is not replaced. The connection's block has ended by now.
    if (ok && ::link(temp.c_str(), fileName.c_str()) != 0) {
        error = errno == EEXIST ? fileName + " exists already" : "Cannot create " + fileName + ": " + std::strerror(errno);
        ok = false;
    }
    ::unlink(temp.c_str());
    return ok;
}

}  // namespace orvanta
