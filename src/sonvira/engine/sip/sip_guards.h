// What one source address may cost the SIP side.
//
// RegisterFailureGuard: each failed digest answer (credentials that answer a nonce of
// ours but name no speaker with a password, or carry a wrong response) is written to the
// system log in the form that Orvanta's registrar writes and fail2ban matches:
//
//   Failed REGISTER authentication for account "<account>" from <address> port <port>
//
// and counts against the address. After kFreeFailures failures within kForgetMs of each
// other, the address gets at most one challenge per spacing (kFirstSpacingMs, doubling
// with each further failure up to kMaxSpacingMs); a REGISTER in between gets no answer
// and its retransmission is answered later. A password list thus cannot be tried at line
// rate, while a speaker that failed once is not slowed.
//
// NewSpeakerLimit: how many speaker records status reports from one address may create
// per period; the first report over the limit in a period is told to the caller.
//
// Threads: both are used on the SIP receive thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/clock.h"
#include "sonvira/engine/base/types.h"

namespace sonvira {

class RegisterFailureGuard {
public:
    static constexpr int kFreeFailures = 3;
    static constexpr std::int64_t kForgetMs = 300000;
    static constexpr std::int64_t kFirstSpacingMs = 500;
    static constexpr std::int64_t kMaxSpacingMs = 30000;
    static constexpr std::size_t kMaxAddresses = 10000;

    explicit RegisterFailureGuard(const platform::Clock& clock) : clock_(clock) {}

    // The system-log line of one failure (the account made printable and short).
    static std::string FailureLine(std::string_view account, const Ipv4Address& source);

    // Logs the failure and counts it against the source's address.
    void Failed(std::string_view account, const Ipv4Address& source);
    // Whether a challenge may go to the address now; a yes takes the address's next slot.
    bool ChallengeAllowed(std::uint32_t ip);

private:
    struct Address {
        int Failures = 0;
        std::int64_t LastFailureMs = 0;
        std::int64_t NextChallengeMs = 0;
    };

    const platform::Clock& clock_;
    std::unordered_map<std::uint32_t, Address> addresses_;
};

class NewSpeakerLimit {
public:
    static constexpr int kPerPeriod = 8;
    static constexpr std::int64_t kPeriodMs = 600000;
    static constexpr std::size_t kMaxAddresses = 10000;

    explicit NewSpeakerLimit(const platform::Clock& clock) : clock_(clock) {}

    enum class Verdict { Allowed, Refused, FirstRefused };
    // Whether a report from the address may take a new record (counted when it may).
    Verdict Take(std::uint32_t ip);

private:
    struct Address {
        std::int64_t PeriodStartMs = 0;
        int Taken = 0;
        bool Told = false;
    };

    const platform::Clock& clock_;
    std::unordered_map<std::uint32_t, Address> addresses_;
};

}  // namespace sonvira
