/*
 * Makes the seat's random and date texts, and decides which RTP source a leg accepts. Addresses
 * are packed into single words, so media threads can compare them without a lock. Expect loads the
 * peer before its socket receives; Judge then only gives a verdict, leaving the caller to move the
 * target and latch.
 */
#include "orvanta/seat/seat_internal.h"

#include <arpa/inet.h>

#include "platform/datetime.h"
#include "platform/random.h"

namespace orvanta {

std::string RandomHexText(std::size_t bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string raw(bytes, '\0');
    platform::FillRandom(raw.data(), raw.size());
    std::string text;
    text.reserve(bytes * 2);
    for (unsigned char c : raw) {
        text += kDigits[c >> 4];
        text += kDigits[c & 0x0F];
    }
    return text;
}

std::string GuidText() { return platform::RandomGuidText(); }

std::uint64_t RtpAddressWord(std::string_view ip, std::int32_t port) {
    in_addr address{};
    const std::string text(ip);
    // Zero can mean "no address" because a valid port is never 0. The address stays in network
    // byte order, so words are for comparing, not ordering.
    if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, text.c_str(), &address) != 1) return 0;
    return (static_cast<std::uint64_t>(address.s_addr) << 16) | static_cast<std::uint16_t>(port);
}

std::string NowDateTimeText() { return platform::NowText(platform::kDateTimePattern); }

void RtpSources::Clear() {
    for (auto& word : Words) word.store(0);
}

void RtpSources::Set(std::initializer_list<std::string_view> addresses) {
    std::size_t n = 0;
    for (const std::string_view address : addresses) {
        // Port 1 only satisfies the range check and is shifted out again. Unused slots are zeroed
        // below, so no earlier peer's address remains.
        const std::uint64_t word = RtpAddressWord(address, 1);
        if (word == 0 || (word >> 16) == 0 || n == kCount) continue;
        Words[n++].store(static_cast<std::uint32_t>(word >> 16));
    }
    while (n < kCount) Words[n++].store(0);
}

bool RtpSources::Allows(std::uint64_t address) const {
    // Zero marks an empty slot and would otherwise match one.
    if (address == 0) return false;
    for (const auto& word : Words) {
        if (word.load() == address) return true;
    }
    return false;
}

void RtpSourceLatch::Expect(std::uint64_t offer, std::initializer_list<std::string_view> peer) {
    Peer.Set(peer);
    Offer.store(offer);
    StrayReported.store(false);
    Latched.store(false);
}

void RtpSourceLatch::Clear() { Expect(0, {}); }

RtpSourceLatch::Verdict RtpSourceLatch::Judge(std::uint64_t source, std::uint64_t target) const {
    if (source == 0) return Verdict::Drop;
    // The current target passes even after latching. Before that, a datagram from the offer's
    // address but another port, say 4002 instead of 4000, is dropped.
    if (source == target) return Verdict::Take;
    if (IsLatched()) return Verdict::Drop;
    const std::uint64_t address = source >> 16;
    if (address == (Offer.load(std::memory_order_relaxed) >> 16) || !Peer.Allows(address)) return Verdict::Drop;
    return Verdict::Move;
}

}  // namespace orvanta
