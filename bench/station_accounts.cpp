// orvanta-bench-accounts <program folder> <first account> <count>
//
// Adds station accounts first .. first+count-1 to the folder's "Config.a", each with the
// password "pw-<account>" stored as the program stores it (with the key store of
// $XDG_CONFIG_HOME), for the registration benchmark.
#include <iostream>
#include <string>

#include "orvanta/store/credentials.h"
#include "orvanta/store/database.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: orvanta-bench-accounts <program folder> <first account> <count>\n";
        return 2;
    }
    const long first = std::stol(argv[2]);
    const long count = std::stol(argv[3]);
    orvanta::ConfigDatabase database(platform::WithTrailingSlash(argv[1]));
    orvanta::DatabaseAccess access(database);
    if (!access.IsOpen()) {
        std::cerr << access.OpenErrorMessage() << "\n";
        return 1;
    }
    access->Execute("BEGIN");
    for (long n = first; n < first + count; ++n) {
        const std::string account = std::to_string(n);
        if (!access->Execute("insert into DeviceLists(CustomerNO, CustomerPwd, UseState, UserName) values(?, ?, 'true', ?)",
                             {orvanta::SqlText(account), orvanta::SqlText(orvanta::ProtectSecret("pw-" + account)),
                              orvanta::SqlText("Bench " + account)})) {
            std::cerr << access->ErrorText() << "\n";
            return 1;
        }
    }
    access->Execute("COMMIT");
    return 0;
}
