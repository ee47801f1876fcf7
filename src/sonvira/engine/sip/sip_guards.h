// What one source address may cost the SIP side, and the system-log lines that say so.
// Every line about a peer names its address before any text the peer chose (that text
// quoted and escaped), so a filter such as fail2ban's (contrib/fail2ban/) takes the
// source and nothing else; refusals in bulk are counted and written once per period.
//
// RegisterFailureGuard: each failed digest answer (credentials that answer a nonce of
// ours but name no speaker with a password, or carry a wrong response) is written as
//
//   Failed REGISTER authentication from <address> port <port> for account "<account>"
//
// and counts against the account at that address. After kFreeFailures failures of one
// account within kForgetMs of each other, that account's answers from the address are
// checked at most once per spacing (kFirstSpacingMs after the last failure, doubling
// with each further failure up to kMaxSpacingMs); an answer that comes sooner gets no
// reply, and the client's retransmission is checked when the time has come. The other
// accounts at the address are not slowed: a site behind one router keeps registering
// while one of its speakers has a wrong password. A right answer forgets the account's
// failures, and so does a new password of the speaker (the failures were against the
// old one). Rotating account names does not get around the spacing: each address also
// counts the failures its accounts had free, and past kAddressFreeFailures of them (the
// free failures of eight accounts) every answer from the address waits for the
// address's spacing in the same way.
//
// NewSpeakerLimit: how many speaker records status reports from one address may create
// per period ([SIP] NewSpeakersPerAddress); the first report over the limit in a period
// is told to the caller.
//
// RefusalReport: the refused INVITEs of callers the speaker table does not know, per
// address: the first refusal is written at once, the later ones counted and written,
// with their number, at most once per kPeriodMs.
//
// TableFillReport: new speakers while the speaker table is full (taking the place of a
// speaker seen once, or finding none), written at most once per kPeriodMs with the
// numbers since the last line, among them the places the same burst took while the
// table filled.
//
// Threads: all are used on the SIP receive thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "sonvira/engine/base/types.h"

namespace sonvira {

class RegisterFailureGuard {
public:
    static constexpr int kFreeFailures = 3;
    static constexpr int kAddressFreeFailures = 8 * kFreeFailures;
    static constexpr std::int64_t kForgetMs = 300000;
    static constexpr std::int64_t kFirstSpacingMs = 500;
    static constexpr std::int64_t kMaxSpacingMs = 30000;
    static constexpr std::size_t kMaxEntries = 10000;

    explicit RegisterFailureGuard(const platform::Clock& clock) : clock_(clock) {}

    // The system-log line of one failure.
    static std::string FailureLine(std::string_view account, const Ipv4Address& source);

    // `password` stands for the password the answer is checked against (0: none), so
    // that a new one starts the account afresh.
    // Whether an answer for the account from the address may be checked now.
    bool CheckAllowed(std::string_view account, std::uint64_t password, std::uint32_t ip);
    // Logs the failure and counts it against the account and the address.
    void Failed(std::string_view account, std::uint64_t password, const Ipv4Address& source);
    // A right answer: the account's failures at the address are forgotten.
    void Succeeded(std::string_view account, std::uint32_t ip);

private:
    struct Account {
        int Failures = 0;
        int CountedForAddress = 0;  // of them, those the address counts
        std::int64_t LastFailureMs = 0;
        std::uint64_t Password = 0;
    };
    struct Address {
        int Failures = 0;
        std::int64_t LastFailureMs = 0;
    };
    using AccountKey = std::pair<std::uint32_t, std::string>;

    // The account's entry when it still counts (a quiet or outdated one is dropped).
    Account* FindAccount(const AccountKey& key, std::uint64_t password, std::int64_t now);
    Address* FindAddress(std::uint32_t ip, std::int64_t now);
    void Uncount(std::uint32_t ip, const Account& account);

    const platform::Clock& clock_;
    std::map<AccountKey, Account> accounts_;
    std::unordered_map<std::uint32_t, Address> addresses_;
};

class NewSpeakerLimit {
public:
    static constexpr std::int64_t kPeriodMs = 600000;
    static constexpr std::size_t kMaxAddresses = 10000;

    explicit NewSpeakerLimit(const platform::Clock& clock) : clock_(clock) {}

    enum class Verdict { Allowed, Refused, FirstRefused };
    // Whether a report from the address may take a new record (counted when it may),
    // `perPeriod` records being allowed per address and period.
    Verdict Take(std::uint32_t ip, int perPeriod);

private:
    struct Address {
        std::int64_t PeriodStartMs = 0;
        int Taken = 0;
        bool Told = false;
    };

    const platform::Clock& clock_;
    std::unordered_map<std::uint32_t, Address> addresses_;
};

class RefusalReport {
public:
    static constexpr std::int64_t kPeriodMs = 10000;
    static constexpr std::size_t kMaxAddresses = 10000;

    explicit RefusalReport(const platform::Clock& clock) : clock_(clock) {}

    // Counts one refused INVITE of `caller` (the From URI) from the source; the line to
    // write now, or empty when it is counted for a later line.
    std::string Refused(const Ipv4Address& source, std::string_view caller);
    // The lines of counts that waited a period (checked at most once per second).
    std::vector<std::string> Due();

private:
    struct Address {
        Ipv4Address Source;
        std::string Caller;
        std::int64_t LineMs = 0;
        int Untold = 0;
    };
    static std::string Line(const Address& address);

    const platform::Clock& clock_;
    std::unordered_map<std::uint32_t, Address> addresses_;
    std::int64_t nextDueCheckMs_ = 0;
};

class TableFillReport {
public:
    static constexpr std::int64_t kPeriodMs = 10000;
    static constexpr std::size_t kMaxAddresses = 4096;

    explicit TableFillReport(const platform::Clock& clock) : clock_(clock) {}

    enum class Place { Free, Reclaimed, None };
    // A report of a new speaker from `ip` took a free place, the place of a speaker seen
    // once, or none; `full` tells whether the table is full now. The line to write now,
    // or empty.
    std::string NewSpeaker(std::uint32_t ip, Place place, bool full, int tableSize);
    // The line of counts that waited a period, or empty.
    std::string Due(int tableSize);

private:
    std::string Line(int tableSize, std::int64_t now);

    const platform::Clock& clock_;
    // The counts since the last line (or since the burst began).
    std::int64_t firstMs_ = 0;
    std::int64_t lastEventMs_ = 0;
    int free_ = 0;
    int reclaimed_ = 0;
    int none_ = 0;
    std::unordered_set<std::uint32_t> addresses_;
    bool pending_ = false;  // a full table's counts wait for the next line
    bool told_ = false;
    std::int64_t lineMs_ = 0;
};

}  // namespace sonvira
