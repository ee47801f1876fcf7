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

// A peer's own IPv4 addresses (where its SIP comes from, its contact). Written by the
// seat thread before the leg's socket receives, read by the media threads without a lock.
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

// Which source a leg takes its peer's RTP from, and so where the leg's RTP goes. The
// leg sends to the address and port of the peer's SDP and takes datagrams from there.
// Where an address translator evidently stands between (the datagram comes from another
// of the peer's own addresses than the SDP's), the leg moves to that source; another
// port of the SDP's address is never taken, as a forged source or another program on
// the peer's host is all it can be. The first source taken is kept for the call:
// whatever comes later from elsewhere, forged or not, cannot draw the stream on.
// Datagrams from elsewhere are dropped; the first of a call is reported.
// The seat thread sets it up while the leg's socket does not receive; one media thread
// at a time judges and latches.
class RtpSourceLatch {
public:
    enum class Verdict { Take, Move, Drop };

    // The seat thread: a peer whose SDP named `offer` (an RtpAddressWord), with its own
    // addresses `peer`; nothing taken or reported yet.
    void Expect(std::uint64_t offer, std::initializer_list<std::string_view> peer);
    void Clear();
    // A datagram from `source` (an RtpAddressWord) to a leg whose RTP goes to `target`:
    // Take it, Move the target to its source and take it, or Drop it.
    Verdict Judge(std::uint64_t source, std::uint64_t target) const;
    // After Take or Move: true the first time of the call. Once latched, the datagrams
    // only read the flag and leave its cache line alone.
    bool Latch() { return !Latched.load(std::memory_order_relaxed) && !Latched.exchange(true); }
    bool IsLatched() const { return Latched.load(std::memory_order_relaxed); }
    // For a dropped datagram: true for the first of the call, the one to report.
    bool FirstStray() { return !StrayReported.load(std::memory_order_relaxed) && !StrayReported.exchange(true); }

private:
    std::atomic<std::uint64_t> Offer{0};
    std::atomic<bool> Latched{false};
    std::atomic<bool> StrayReported{false};
    RtpSources Peer;
};

}  // namespace orvanta
