/*
 * Keeps one entry for each failing caller in a map under one mutex. A failure lengthens the
 * refusal, a success erases the entry, and a query compares the stored end with the time passed
 * in, so all calls must use the same clock.
 */
#include "orvanta/seat/caller_throttle.h"

#include <algorithm>

namespace orvanta {

void CallerThrottle::RecordFailure(const std::string& caller, std::int64_t now) {
    std::lock_guard lock(Lock);
    // A caller already in the map needs no room, so nobody is forgotten for it.
    if (Callers.size() >= kMaxCallers && Callers.find(caller) == Callers.end()) {
        // Forget callers whose refusal has run out; when none has, the oldest refusal.
        std::erase_if(Callers, [now](const auto& item) { return item.second.RefusedUntil <= now; });
        if (Callers.size() >= kMaxCallers) {
            auto oldest = std::min_element(Callers.begin(), Callers.end(), [](const auto& a, const auto& b) {
                return a.second.RefusedUntil < b.second.RefusedUntil;
            });
            Callers.erase(oldest);
        }
    }
    Entry& entry = Callers[caller];
    entry.Failures = std::min(entry.Failures + 1, 20);
    // Doubles with each failure: the third gives 30 << 2 = 120 s, and the eighth, 30 << 7 = 3840,
    // is cut to 3600.
    std::int64_t seconds = kFirstRefusalSeconds << std::min(entry.Failures - 1, 10);
    seconds = std::min(seconds, kLongestRefusalSeconds);
    entry.RefusedUntil = now + seconds;
}

void CallerThrottle::RecordSuccess(const std::string& caller) {
    std::lock_guard lock(Lock);
    Callers.erase(caller);
}

bool CallerThrottle::IsRefused(const std::string& caller, std::int64_t now) const {
    std::lock_guard lock(Lock);
    const auto it = Callers.find(caller);
    // At RefusedUntil itself the caller is let in again. The entry stays, so a further failure
    // continues the count.
    return it != Callers.end() && now < it->second.RefusedUntil;
}

}  // namespace orvanta
