#include "sonvira/engine/sip/sip_guards.h"

#include <algorithm>

#include "platform/system_log.h"

namespace sonvira {
namespace {

constexpr std::uint16_t kAuthCategory = 300;
constexpr std::size_t kMaxAccountLength = 64;

}  // namespace

std::string RegisterFailureGuard::FailureLine(std::string_view account, const Ipv4Address& source) {
    // The account comes from the network: nothing in it may end the line or the quotes.
    std::string printable;
    for (const char c : account.substr(0, kMaxAccountLength)) {
        const auto u = static_cast<unsigned char>(c);
        printable += (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') ? '?' : c;
    }
    return "Failed REGISTER authentication for account \"" + printable + "\" from " + IpText(source.Ip) + " port " +
           std::to_string(source.Port);
}

void RegisterFailureGuard::Failed(std::string_view account, const Ipv4Address& source) {
    platform::ReportSystemEvent(platform::EventLogType::Warning, kAuthCategory, FailureLine(account, source));
    const std::int64_t now = clock_.TickCountMs();
    if (addresses_.size() >= kMaxAddresses && addresses_.find(source.Ip) == addresses_.end()) {
        // Forget the addresses that have been quiet longest.
        std::erase_if(addresses_, [&](const auto& entry) { return now - entry.second.LastFailureMs > kForgetMs / 10; });
        if (addresses_.size() >= kMaxAddresses) return;
    }
    Address& address = addresses_[source.Ip];
    if (now - address.LastFailureMs > kForgetMs) address.Failures = 0;
    address.Failures = std::min(address.Failures + 1, 1000);
    address.LastFailureMs = now;
}

bool RegisterFailureGuard::ChallengeAllowed(std::uint32_t ip) {
    const auto found = addresses_.find(ip);
    if (found == addresses_.end()) return true;
    const std::int64_t now = clock_.TickCountMs();
    Address& address = found->second;
    if (now - address.LastFailureMs > kForgetMs) {
        addresses_.erase(found);
        return true;
    }
    if (address.Failures <= kFreeFailures) return true;
    if (now < address.NextChallengeMs) return false;
    const int doublings = std::min(address.Failures - kFreeFailures - 1, 16);
    address.NextChallengeMs = now + std::min(kFirstSpacingMs << doublings, kMaxSpacingMs);
    return true;
}

NewSpeakerLimit::Verdict NewSpeakerLimit::Take(std::uint32_t ip) {
    const std::int64_t now = clock_.TickCountMs();
    if (addresses_.size() >= kMaxAddresses && addresses_.find(ip) == addresses_.end()) {
        std::erase_if(addresses_, [&](const auto& entry) { return now - entry.second.PeriodStartMs >= kPeriodMs; });
        // Every address is still counted: this one is not, which costs the table nothing
        // more than those did (a speaker that reports once gives way to a newer one).
        if (addresses_.size() >= kMaxAddresses) return Verdict::Allowed;
    }
    Address& address = addresses_[ip];
    if (address.Taken == 0 || now - address.PeriodStartMs >= kPeriodMs) address = Address{now, 0, false};
    if (address.Taken < kPerPeriod) {
        ++address.Taken;
        return Verdict::Allowed;
    }
    if (address.Told) return Verdict::Refused;
    address.Told = true;
    return Verdict::FirstRefused;
}

}  // namespace sonvira
