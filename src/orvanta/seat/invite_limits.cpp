/*
 * Keeps a token bucket per source address to decide which INVITEs go on, and a separate count of
 * those that did not. The caller supplies the time on each call, so all times given to one object
 * must come from the same clock. Drops gather in the address's entry until a periodic report call
 * turns them into a log line; the tally likewise gathers counts and distinct addresses until its
 * period is asked for, then starts over.
 */
#include "orvanta/seat/invite_limits.h"

#include <algorithm>
#include <arpa/inet.h>

#include "platform/system_log.h"

namespace orvanta {
namespace {

constexpr std::uint16_t kAuthCategory = 300;

std::string DottedAddress(std::uint32_t address) {
    // The address is in network byte order already, as s_addr wants it, so no bytes are swapped.
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// InviteRateLimit

std::string InviteRateLimit::FloodLine(std::string_view remoteIp, std::int32_t remotePort, std::uint64_t dropped) {
    return "Refused INVITEs over the limit from " + std::string(remoteIp) + " port " + std::to_string(remotePort) +
           ": " + std::to_string(dropped) + " dropped";
}

bool InviteRateLimit::Take(std::uint32_t address, std::int32_t port, std::int64_t nowMs) {
    std::lock_guard lock(Lock);
    auto found = Addresses.find(address);
    if (found == Addresses.end()) {
        if (Addresses.size() >= kMaxAddresses) {
            // Forget the addresses whose tokens have come back and that owe no line.
            std::erase_if(Addresses, [&](const auto& entry) {
                const Address& a = entry.second;
                // An empty bucket counts as full after 2,000 ms (0 + 2000 * 10 / 1000 = 20).
                // Forgetting it loses no tokens, since a new entry starts with kBurst.
                return a.Unreported == 0 && a.Tokens + (nowMs - a.RefilledMs) * kPerSecond / 1000 >= kBurst;
            });
            // Every place taken by an address still flooding: a new one is not held back.
            if (Addresses.size() >= kMaxAddresses) return true;
        }
        found = Addresses.emplace(address, Address{}).first;
        found->second.RefilledMs = nowMs;
    }
    Address& a = found->second;
    // Tokens are fractional: 250 ms bring 2.5. A time earlier than the last refill brings nothing,
    // and a long silence brings no more than kBurst.
    a.Tokens = std::min(kBurst, a.Tokens + std::max<std::int64_t>(0, nowMs - a.RefilledMs) * kPerSecond / 1000);
    a.RefilledMs = nowMs;
    if (a.Tokens >= 1) {
        a.Tokens -= 1;
        return true;
    }
    ++Dropped;
    // The old count is tested, so the first drop since the last line sets the start of the burst
    // and later ones leave it.
    if (a.Unreported++ == 0) a.FirstUnreportedMs = nowMs;
    a.LastDropMs = nowMs;
    a.Port = port;
    return false;
}

void InviteRateLimit::Refund(std::uint32_t address) {
    std::lock_guard lock(Lock);
    const auto found = Addresses.find(address);
    // An address that has been forgotten needs nothing back: it would start with a full bucket.
    if (found != Addresses.end()) found->second.Tokens = std::min(kBurst, found->second.Tokens + 1);
}

std::size_t InviteRateLimit::ReportDue(std::int64_t nowMs) {
    std::vector<std::string> lines;
    {
        // Lines are gathered under the lock and written after it is released, so a slow system log
        // does not hold up Take.
        std::lock_guard lock(Lock);
        for (auto& [address, a] : Addresses) {
            if (a.Unreported == 0) continue;
            // The whole burst in one line: once it is over, or once it has lasted a period.
            const bool burstOver = nowMs - a.LastDropMs >= kQuietMs || nowMs - a.FirstUnreportedMs >= kReportPeriodMs;
            // Example: drops from 0 to 3 s are told at 4 s. Drops from 5 to 6 s are over at 7 s,
            // but their line waits until 14 s, a full period after the last one.
            if (!burstOver || (a.Reported && nowMs - a.ReportedMs < kReportPeriodMs)) continue;
            lines.push_back(FloodLine(DottedAddress(address), a.Port, a.Unreported));
            a.Unreported = 0;
            a.Reported = true;
            a.ReportedMs = nowMs;
        }
    }
    for (const std::string& line : lines) platform::ReportSystemEvent(platform::EventLogType::Warning, kAuthCategory, line);
    return lines.size();
}

std::uint64_t InviteRateLimit::GetDropped() const {
    std::lock_guard lock(Lock);
    return Dropped;
}

// ---------------------------------------------------------------------------------------
// InviteTally

std::string InviteTally::Line(std::uint64_t refused, std::uint64_t dropped, std::size_t addresses, bool more) {
    return "New INVITEs refused or dropped in the last 10 s: " + std::to_string(refused + dropped) + " from " +
           (more ? "more than " : "") + std::to_string(addresses) + (addresses == 1 && !more ? " address" : " addresses") +
           " (" + std::to_string(refused) + " refused, " + std::to_string(dropped) + " dropped)";
}

void InviteTally::Refused(std::uint32_t address, std::int64_t nowMs) {
    std::lock_guard lock(Lock);
    Count(address, nowMs);
    ++RefusedCount;
}

void InviteTally::Dropped(std::uint32_t address, std::int64_t nowMs) {
    std::lock_guard lock(Lock);
    Count(address, nowMs);
    ++DroppedCount;
}

// The caller holds Lock and raises its counter after this call: a sum of zero here is what marks
// the first INVITE of a period.
void InviteTally::Count(std::uint32_t address, std::int64_t nowMs) {
    if (RefusedCount + DroppedCount == 0) PeriodStartMs = nowMs;
    if (address == 0) {
        if (!ZeroAddress && AddressCount >= kMaxAddresses) {
            MoreAddresses = true;
        } else if (!ZeroAddress) {
            ZeroAddress = true;
            ++AddressCount;
        }
        return;
    }
    // Twice the addresses told apart: never more than half full.
    constexpr unsigned kSlotBits = 17;
    static_assert(std::size_t{1} << kSlotBits == 2 * kMaxAddresses);
    // 2^17 slots for at most 2^16 addresses leave free slots at all times, which is what ends the
    // probing loop below.
    if (Slots.empty()) Slots.assign(std::size_t{1} << kSlotBits, 0);
    const std::size_t mask = Slots.size() - 1;
    // Fibonacci hashing: the top bits of the product depend on every octet, so the
    // addresses of one subnet spread over the table.
    const std::uint32_t hash = address * 2654435769u;
    // The top 17 bits give a slot from 0 to 131071; a taken slot moves the search to the next one,
    // wrapping at the end.
    for (std::size_t at = hash >> (32 - kSlotBits);; at = (at + 1) & mask) {
        if (Slots[at] == address) return;
        if (Slots[at] != 0) continue;
        // Reached for an address not yet in the set, so one already counted does not turn the line
        // into "more than".
        if (AddressCount >= kMaxAddresses) {
            MoreAddresses = true;
            return;
        }
        Slots[at] = address;
        ++AddressCount;
        return;
    }
}

std::string InviteTally::DueLine(std::int64_t nowMs) {
    std::lock_guard lock(Lock);
    // A period runs from its first counted INVITE, not by the clock, and its line falls due when
    // it is asked for at 10,000 ms or later. Without INVITEs there is no line.
    if (RefusedCount + DroppedCount == 0 || nowMs - PeriodStartMs < kPeriodMs) return {};
    const std::string line = Line(RefusedCount, DroppedCount, AddressCount, MoreAddresses);
    RefusedCount = 0;
    DroppedCount = 0;
    AddressCount = 0;
    ZeroAddress = false;
    MoreAddresses = false;
    // Empties the slots but keeps the table's memory for the next period.
    std::fill(Slots.begin(), Slots.end(), 0);
    return line;
}

}  // namespace orvanta
