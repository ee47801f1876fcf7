// AuthFailureGuard: what the registrar does about failed authentications. Each failure
// (credentials that answer a challenge of ours but name no enabled account or carry a
// wrong response) is written to the system log in one fixed form that tools such as
// fail2ban match:
//
//   Failed REGISTER authentication from <address> port <port> for account "<account>"
//
// (the account escaped: a quote, a backslash or a byte outside printable ASCII cannot
// end it early or add a line; contrib/fail2ban/ holds the filter)
// and counts against its source address. After kFreeFailures failures within
// kForgetMs of each other, the address's challenges are spaced: they leave one at a
// time, kFirstSpacingMs apart, doubling with each further failure up to kMaxSpacingMs;
// at most kMaxWaiting wait per address, more are not answered. A password list thus
// cannot be tried at line rate, while a station that failed once is not slowed.
//
// DelayedSender is the thread that sends the spaced challenges when they are due.
//
// Any thread may call every method.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/thread.h"

namespace orvanta {

class AuthFailureGuard {
public:
    static constexpr std::int32_t kFreeFailures = 3;
    static constexpr std::int64_t kForgetMs = 300000;
    static constexpr std::int64_t kFirstSpacingMs = 500;
    static constexpr std::int64_t kMaxSpacingMs = 30000;
    static constexpr std::int32_t kMaxWaiting = 16;
    static constexpr std::size_t kMaxAddresses = 10000;

    // The system-log line of one failure (the account quoted, escaped and cut short).
    static std::string FailureLine(std::string_view account, std::string_view remoteIp, std::int32_t remotePort);

    // Logs the failure and counts it against the address.
    void RecordFailure(std::string_view account, const std::string& remoteIp, std::int32_t remotePort);
    // When a challenge to the address may leave, in milliseconds from now: 0 at once,
    // -1 not at all (too many already wait). A positive answer reserves the slot.
    std::int64_t ChallengeDelayMs(const std::string& remoteIp);
    // A spaced challenge left (or was dropped): its place in the line is free.
    void ChallengeSent(const std::string& remoteIp);
    std::int32_t GetFailures(const std::string& remoteIp) const;

private:
    struct Address {
        std::int32_t Failures = 0;
        std::int64_t LastFailureMs = 0;
        std::int64_t NextSlotMs = 0;  // when the next spaced challenge may leave
        std::int32_t Waiting = 0;
    };

    mutable std::mutex Lock;
    std::unordered_map<std::string, Address> Addresses;
};

// Runs small tasks (sending a spaced challenge) when they fall due, on its own thread;
// Stop (any thread) ends it and drops what still waits.
class DelayedSender final : public platform::Thread {
public:
    using Task = std::function<void()>;
    static constexpr std::size_t kMaxWaiting = 20000;

    DelayedSender() = default;
    ~DelayedSender() override;

    // False (and the task dropped) when stopped or full.
    bool Post(std::int64_t delayMs, Task task);
    std::size_t GetWaiting() const;
    void Stop();

protected:
    void Execute() override;

private:
    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::multimap<std::int64_t, Task> Due;
};

}  // namespace orvanta
