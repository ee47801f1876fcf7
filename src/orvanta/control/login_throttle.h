// LoginThrottle: failed logins at the window in a row make the next one wait, doubling
// from a few seconds up to five minutes. Window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace orvanta {

class LoginThrottle {
public:
    // `nowMs`: a monotonic clock in milliseconds.
    explicit LoginThrottle(std::function<std::int64_t()> nowMs) : NowMs(std::move(nowMs)) {}

    // Seconds until the next login may be tried; 0: now.
    std::int64_t WaitSeconds() const;
    void CountFailure();
    // A login succeeded: the next failure starts from the free tries again.
    void Reset();

private:
    static constexpr std::int32_t kFreeLoginTries = 3;
    static constexpr std::int64_t kFirstLoginWaitMs = 5000;
    static constexpr std::int64_t kLongestLoginWaitMs = 300000;

    std::function<std::int64_t()> NowMs;
    std::int32_t LoginFailures = 0;
    std::int64_t LoginBlockedUntilMs = 0;
};

}  // namespace orvanta
