// StationPasswordCache: for each station that registered, the password its DeviceLists row
// held then, in the stored (protected) form, and the digest key (H(A1)) it gave for the
// realm the station used, so a refresh checks its digest without reading the database,
// outside the database's lock, and without decrypting the password again. The plain
// password is never kept. It is only a guess: the
// refresh's binding is written only where the row still holds that password and is
// enabled, and where it does not the full check runs. Bounded: when full it starts
// again empty.
//
// Any thread may call every method; one lock guards the entries.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace orvanta {

class StationPasswordCache {
public:
    static constexpr std::size_t kMaxEntries = 100000;

    struct Known {
        std::string StoredPassword;
        std::string Realm;
        std::string Ha1;  // hex H(A1) of the account, Realm and the password; empty when not known
    };

    std::optional<std::string> Find(const std::string& account) const;
    std::optional<Known> FindKnown(const std::string& account) const;
    void Remember(const std::string& account, const std::string& storedPassword, const std::string& realm = {},
                  const std::string& ha1 = {});
    void Forget(const std::string& account);

private:
    mutable std::mutex Lock;
    std::unordered_map<std::string, Known> Entries;
};

}  // namespace orvanta
