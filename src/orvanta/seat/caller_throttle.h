// CallerThrottle: callers that keep failing the voice menu's password are refused for a
// while, longer with each failure in a row (30 s, 60 s, 120 s ... at most an hour), so a
// short IVR password cannot be tried at the speed of redialling. Shared by every seat.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace orvanta {

class CallerThrottle {
public:
    static constexpr std::int64_t kFirstRefusalSeconds = 30;
    static constexpr std::int64_t kLongestRefusalSeconds = 3600;
    static constexpr std::size_t kMaxCallers = 4096;

    // A call of `caller` failed its password (all tries) at `now` (seconds).
    void RecordFailure(const std::string& caller, std::int64_t now);
    // A correct password: the caller starts afresh.
    void RecordSuccess(const std::string& caller);
    // Whether a new call of `caller` is refused at `now`.
    bool IsRefused(const std::string& caller, std::int64_t now) const;

private:
    struct Entry {
        std::int32_t Failures = 0;
        std::int64_t RefusedUntil = 0;
    };
    mutable std::mutex Lock;
    std::map<std::string, Entry> Callers;
};

}  // namespace orvanta
