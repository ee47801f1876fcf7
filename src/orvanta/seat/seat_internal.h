// Small texts the seat's files share: random hexadecimal digits and the
// "yyyy/mm/dd hh:nn:ss" of now. (Tags and Call-IDs take their date numbers from the
// registration sessions' helpers.)
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace orvanta {

// `bytes` random bytes as upper-case hexadecimal digits.
std::string RandomHexText(std::size_t bytes);
// A fresh GUID's 32 upper-case hexadecimal digits (braces and hyphens removed).
std::string GuidText();
// An IPv4 address and port as one word (address << 16 | port) that media threads read
// without a lock; 0 when the text is no address or the port none.
std::uint64_t RtpAddressWord(std::string_view ip, std::int32_t port);
// The local date and time now, "yyyy/mm/dd hh:nn:ss".
std::string NowDateTimeText();

// The IPv4 addresses a leg's RTP may come from: the peer's own addresses (signalling,
// contact, SDP connection). Written by the seat thread before the leg's socket receives,
// read by the media threads without a lock.
class RtpSources {
public:
    static constexpr std::size_t kCount = 3;
    void Clear();
    // Texts that are no IPv4 address, and 0.0.0.0, are left out.
    void Set(std::initializer_list<std::string_view> addresses);
    // `address` as the high part of an RtpAddressWord (address word >> 16).
    bool Allows(std::uint64_t address) const;

private:
    std::array<std::atomic<std::uint32_t>, kCount> Words{};
};

// RTP datagrams dropped because of their source: counted, and reported at most once a
// period. Any thread.
class StrayRtpCount {
public:
    static constexpr std::int64_t kReportPeriodMs = 10000;
    // Counts one. True when a report is due at `nowMs`; `dropped` is then the count since
    // the last report.
    bool Count(std::int64_t nowMs, std::uint64_t& dropped);
    std::uint64_t Total() const { return TotalCount.load(); }

private:
    std::atomic<std::uint64_t> TotalCount{0};
    std::atomic<std::uint64_t> Reported{0};
    std::atomic<std::int64_t> LastReportMs{-kReportPeriodMs};
};

}  // namespace orvanta
