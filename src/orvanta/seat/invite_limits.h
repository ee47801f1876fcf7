// What new INVITEs that never reach a seat may cost, and how they are told.
//
// InviteRateLimit bounds what one source address makes the screen do: every new INVITE of
// an address (from any but the PBX's and the peer hosts') spends a token, 20 at once and
// 10 more a second; an address out of tokens has its new INVITEs dropped unanswered. Once
// its drops have stopped for a second, or 10 s after the first of them, one system-log
// line names it with the number dropped, at most once every 10 s per address, in a form
// that tools such as fail2ban match:
//
//   Refused INVITEs over the limit from <address> port <port>: <n> dropped
//
// InviteTally counts the new INVITEs refused with an answer before their caller was known
// and those dropped unanswered (over an address's limit, over the screen's capacity,
// unreadable), with the addresses they came from, and gives one line for every 10 s in
// which there were any, so a flood is counted rather than written INVITE by INVITE:
//
//   New INVITEs refused or dropped in the last 10 s: <n> from <a> addresses (<r> refused, <d> dropped)
//
// Addresses are IPv4 addresses in network byte order. Both classes take any thread; each
// has its own lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvanta {

class InviteRateLimit {
public:
    static constexpr double kPerSecond = 10;
    static constexpr double kBurst = 20;
    static constexpr std::int64_t kReportPeriodMs = 10000;
    // Drops this far apart belong to one burst, and one line.
    static constexpr std::int64_t kQuietMs = 1000;
    static constexpr std::size_t kMaxAddresses = 4096;

    static std::string FloodLine(std::string_view remoteIp, std::int32_t remotePort, std::uint64_t dropped);

    // Spends a token of the address; false (the INVITE is to be dropped, and is counted)
    // when it has none.
    bool Take(std::uint32_t address, std::int32_t port, std::int64_t nowMs);
    // Gives back the token of an INVITE that passed.
    void Refund(std::uint32_t address);
    // Writes the lines that are due at `nowMs` to the system log; their number.
    std::size_t ReportDue(std::int64_t nowMs);
    // Every INVITE dropped over its address's limit so far.
    std::uint64_t GetDropped() const;

private:
    struct Address {
        double Tokens = kBurst;
        std::int64_t RefilledMs = 0;
        std::int32_t Port = 0;         // of the last one dropped
        std::uint64_t Unreported = 0;  // dropped since the last line
        std::int64_t FirstUnreportedMs = 0;
        std::int64_t LastDropMs = 0;
        std::int64_t ReportedMs = 0;
        bool Reported = false;
    };
    mutable std::mutex Lock;
    std::unordered_map<std::uint32_t, Address> Addresses;
    std::uint64_t Dropped = 0;
};

class InviteTally {
public:
    static constexpr std::int64_t kPeriodMs = 10000;
    // Addresses told apart in one period; beyond, the line says "more than".
    static constexpr std::size_t kMaxAddresses = 65536;

    static std::string Line(std::uint64_t refused, std::uint64_t dropped, std::size_t addresses, bool more);

    void Refused(std::uint32_t address, std::int64_t nowMs);
    void Dropped(std::uint32_t address, std::int64_t nowMs);
    // The line of a period that has ended by `nowMs`, or empty; the next period begins.
    std::string DueLine(std::int64_t nowMs);

private:
    void Count(std::uint32_t address, std::int64_t nowMs);

    std::mutex Lock;
    std::uint64_t RefusedCount = 0;
    std::uint64_t DroppedCount = 0;
    std::int64_t PeriodStartMs = 0;
    // An open-addressing set of the period's addresses (0 marks a free slot), made at the
    // first INVITE counted; address 0.0.0.0 is kept apart.
    std::vector<std::uint32_t> Slots;
    std::size_t AddressCount = 0;
    bool ZeroAddress = false;
    bool MoreAddresses = false;
};

}  // namespace orvanta
