/*
 * Counts failed logins in a row and derives from them the time before which the next login has to
 * wait.
 */
#include "orvanta/control/login_throttle.h"

#include <algorithm>

namespace orvanta {

std::int64_t LoginThrottle::WaitSeconds() const {
    const std::int64_t now = NowMs();
    if (LoginBlockedUntilMs <= now) return 0;
    // Rounds up, so 1 ms left still reports 1 second and 0 is returned only once the wait is over.
    return (LoginBlockedUntilMs - now + 999) / 1000;
}

void LoginThrottle::CountFailure() {
    ++LoginFailures;
    if (LoginFailures < kFreeLoginTries) return;
    // The third failure waits 5 s, the fourth 10 s, the eighth 160 s; the ninth would give 320 s
    // and is capped at 300 s. Limiting the doublings to 16 keeps the shift from overflowing.
    const std::int32_t doublings = std::min<std::int32_t>(LoginFailures - kFreeLoginTries, 16);
    const std::int64_t waitMs = std::min<std::int64_t>(kFirstLoginWaitMs << doublings, kLongestLoginWaitMs);
    LoginBlockedUntilMs = NowMs() + waitMs;
}

void LoginThrottle::Reset() {
    LoginFailures = 0;
    LoginBlockedUntilMs = 0;
}

}  // namespace orvanta
