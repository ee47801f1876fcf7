/*
 * Keeps one record per account in a map under one lock, and hands out copies, so a result stays
 * valid after another thread replaces, forgets or clears the entry.
 */
#include "orvanta/registration/station_passwords.h"

namespace orvanta {

std::optional<std::string> StationPasswordCache::Find(const std::string& account) const {
    std::lock_guard lock(Lock);
    const auto found = Entries.find(account);
    if (found == Entries.end()) return std::nullopt;
    return found->second.StoredPassword;
}

std::optional<StationPasswordCache::Known> StationPasswordCache::FindKnown(const std::string& account) const {
    std::lock_guard lock(Lock);
    const auto found = Entries.find(account);
    if (found == Entries.end()) return std::nullopt;
    return found->second;
}

void StationPasswordCache::Remember(const std::string& account, const std::string& storedPassword,
                                    const std::string& realm, const std::string& ha1) {
    std::lock_guard lock(Lock);
    // An account already held is updated in place even at the bound; only a new one empties the
    // map first.
    if (Entries.size() >= kMaxEntries && Entries.find(account) == Entries.end()) Entries.clear();
    // The whole record is replaced: a call without realm and ha1 blanks those remembered earlier.
    Entries[account] = Known{.StoredPassword = storedPassword, .Realm = realm, .Ha1 = ha1};
}

void StationPasswordCache::Forget(const std::string& account) {
    std::lock_guard lock(Lock);
    Entries.erase(account);
}

}  // namespace orvanta
