// StationPasswordCache: for each station that registered, the password its DeviceLists row
// held then, in the stored (protected) form. A refresh checks its digest against it
// without reading the database and outside the database's lock. It is only a guess: the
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

    std::optional<std::string> Find(const std::string& account) const;
    void Remember(const std::string& account, const std::string& storedPassword);
    void Forget(const std::string& account);

private:
    mutable std::mutex Lock;
    std::unordered_map<std::string, std::string> Entries;
};

}  // namespace orvanta
