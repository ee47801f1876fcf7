/*
 * Makes and checks digest nonces that carry their own proof of origin. A nonce is the Base64 form
 * of its issue time, a salt and a shortened HMAC that also covers the client's address, so nothing
 * is stored until one is answered. Answered nonces go into a map ordered by issue time, which is
 * what tells a fresh nonce from a used one. No method here locks, so callers must keep Answered
 * apart from the checks.
 */
#include "sonvira/engine/sip/digest_nonce.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <optional>

#include "platform/base64.h"
#include "platform/random.h"

namespace sonvira {
namespace {

// Issue time in seconds, a random salt (each challenge its own nonce), the MAC.
constexpr std::size_t kTimeBytes = 4;
constexpr std::size_t kSaltBytes = 4;
// The first 16 of the 32 bytes HMAC-SHA256 yields; a nonce is 24 bytes raw and 32 characters in
// Base64.
constexpr std::size_t kMacBytes = 16;

std::uint32_t ReadU32(const std::string& raw, std::size_t at) {
    std::uint32_t value = 0;
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the higher
    // bits.
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(raw[at + i]);
    return value;
}

// The nonce's bytes when it has a nonce's form.
std::optional<std::string> Raw(std::string_view nonce) {
    std::optional<std::string> raw = platform::Base64Decode(nonce);
    // The exact length makes the fixed offsets and the 24-byte comparison in Verify stay within
    // the string.
    if (!raw || raw->size() != kTimeBytes + kSaltBytes + kMacBytes) return std::nullopt;
    return raw;
}

}  // namespace

// The key is drawn per object, so nonces from before a restart come out as Invalid.
DigestNonces::DigestNonces(const platform::Clock& clock, std::int64_t lifetimeS) : clock_(clock), lifetimeS_(lifetimeS) {
    platform::FillRandom(key_.data(), key_.size());
}

std::uint32_t DigestNonces::NowS() const { return static_cast<std::uint32_t>(clock_.MonotonicNs() / 1000000000); }

// Time and salt are written high byte first, as ReadU32 reads them: 258 becomes 0, 0, 1, 2. The
// address goes into the MAC but not into the result, so Verify must be given it again and a nonce
// used from another address fails.
std::string DigestNonces::Sign(std::uint32_t issued, std::uint32_t salt, std::uint32_t clientIp) const {
    unsigned char input[kTimeBytes + kSaltBytes + 4];
    for (std::size_t i = 0; i < 4; ++i) {
        input[i] = static_cast<unsigned char>(issued >> (24 - 8 * i));
        input[kTimeBytes + i] = static_cast<unsigned char>(salt >> (24 - 8 * i));
        input[kTimeBytes + kSaltBytes + i] = static_cast<unsigned char>(clientIp >> (8 * i));
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), input, sizeof input, mac, &macLength);
    std::string raw(reinterpret_cast<const char*>(input), kTimeBytes + kSaltBytes);
    raw.append(reinterpret_cast<const char*>(mac), kMacBytes);
    return raw;
}

std::string DigestNonces::Make(std::uint32_t clientIp) const {
    std::uint32_t salt = 0;
    platform::FillRandom(&salt, sizeof salt);
    return platform::Base64Encode(Sign(NowS(), salt, clientIp));
}

// The order of the results matters: a wrongly answered nonce is Spent even when too old, and an
// old one is Stale even when answered. With a lifetime of 300, a nonce issued at 100 is still good
// at 400 and stale at 401.
DigestNonces::Check DigestNonces::Verify(std::string_view nonce, std::uint32_t clientIp) const {
    const std::optional<std::string> raw = Raw(nonce);
    if (!raw) return Check::Invalid;
    const std::uint32_t issued = ReadU32(*raw, 0);
    const std::string expected = Sign(issued, ReadU32(*raw, kTimeBytes), clientIp);
    if (CRYPTO_memcmp(expected.data(), raw->data(), expected.size()) != 0) return Check::Invalid;
    const std::int64_t age = static_cast<std::int64_t>(NowS()) - static_cast<std::int64_t>(issued);
    const bool old = age < 0 || age > lifetimeS_;
    const auto found = answered_.find({issued, std::string(nonce)});
    if (found != answered_.end() && !found->second.Right) return Check::Spent;
    if (old) return Check::Stale;
    if (found != answered_.end()) return Check::Replayed;
    // One forgotten for room may have been answered: it never counts as fresh.
    return issued <= forgottenUpTo_ ? Check::Stale : Check::Valid;
}

std::optional<DigestNonces::Key> DigestNonces::KeyOf(std::string_view nonce) {
    const std::optional<std::string> raw = Raw(nonce);
    if (!raw) return std::nullopt;
    return Key{ReadU32(*raw, 0), std::string(nonce)};
}

// Looks only at the nonce's form, so it belongs after a Verify that has checked the MAC.
void DigestNonces::Answered(std::string_view nonce, bool right, std::string_view request) {
    const std::optional<Key> key = KeyOf(nonce);
    if (!key) return;
    // Past its lifetime a nonce is stale whatever it saw.
    const std::int64_t oldest = static_cast<std::int64_t>(NowS()) - lifetimeS_;
    while (!answered_.empty() && static_cast<std::int64_t>(answered_.begin()->first.first) < oldest) {
        answered_.erase(answered_.begin());
    }
    while (answered_.size() >= kMaxAnswered) {
        // Dropping a nonce issued at 500 raises the mark to 500; unanswered ones issued up to then
        // now count as Stale too.
        forgottenUpTo_ = std::max(forgottenUpTo_, answered_.begin()->first.first);
        answered_.erase(answered_.begin());
    }
    // A wrong answer spends a nonce for good, also one rightly answered before.
    Answer& answer = answered_[*key];
    // The first right answer's request is kept, so AnsweredBy can recognise that request when it
    // is sent again.
    if (!right || answer.Request.empty()) answer.Request = right ? std::string(request) : std::string();
    answer.Right = right;
}

bool DigestNonces::AnsweredBy(std::string_view nonce, std::string_view request) const {
    const std::optional<Key> key = KeyOf(nonce);
    if (!key || request.empty()) return false;
    const auto found = answered_.find(*key);
    return found != answered_.end() && found->second.Right && found->second.Request == request;
}

}  // namespace sonvira
