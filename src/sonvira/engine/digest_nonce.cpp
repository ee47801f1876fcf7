/*
 * Makes and checks nonces without a record of them. Make signs the current second, a random salt
 * and the client's address; Verify takes time and salt back out of the text, signs them again with
 * the caller's address and compares. Both depend on the key drawn in the constructor, so a nonce
 * made by another DigestNonces object is Invalid.
 */
#include "sonvira/engine/digest_nonce.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/base64.h"
#include "platform/random.h"

namespace sonvira {
namespace {

// Issue time in seconds, a random salt (each challenge its own nonce), the MAC.
constexpr std::size_t kTimeBytes = 4;
constexpr std::size_t kSaltBytes = 4;
// The first 16 of the 32 bytes of the SHA-256 MAC. 4 + 4 + 16 = 24 bytes make 32 Base64 characters
// without padding.
constexpr std::size_t kMacBytes = 16;

}  // namespace

DigestNonces::DigestNonces(const platform::Clock& clock, std::int64_t lifetimeS) : clock_(clock), lifetimeS_(lifetimeS) {
    platform::FillRandom(key_.data(), key_.size());
}

std::string DigestNonces::Sign(std::uint32_t issued, std::uint32_t salt, std::uint32_t clientIp) const {
    unsigned char input[kTimeBytes + kSaltBytes + 4];
    for (std::size_t i = 0; i < 4; ++i) {
        input[i] = static_cast<unsigned char>(issued >> (24 - 8 * i));
        input[kTimeBytes + i] = static_cast<unsigned char>(salt >> (24 - 8 * i));
        // The address enters the MAC but not the nonce, so Verify has to be told it.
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
    const auto now = static_cast<std::uint32_t>(clock_.MonotonicNs() / 1000000000);
    std::uint32_t salt = 0;
    platform::FillRandom(&salt, sizeof salt);
    return platform::Base64Encode(Sign(now, salt, clientIp));
}

DigestNonces::Check DigestNonces::Verify(std::string_view nonce, std::uint32_t clientIp) const {
    const std::optional<std::string> raw = platform::Base64Decode(nonce);
    if (!raw || raw->size() != kTimeBytes + kSaltBytes + kMacBytes) return Check::Invalid;
    std::uint32_t issued = 0;
    std::uint32_t salt = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        issued = (issued << 8) | static_cast<unsigned char>((*raw)[i]);
        salt = (salt << 8) | static_cast<unsigned char>((*raw)[kTimeBytes + i]);
    }
    const std::string expected = Sign(issued, salt, clientIp);
    // Compared before the age is looked at, so Stale is said only of a nonce whose MAC is right.
    if (CRYPTO_memcmp(expected.data(), raw->data(), expected.size()) != 0) return Check::Invalid;
    const std::int64_t age = clock_.MonotonicNs() / 1000000000 - static_cast<std::int64_t>(issued);
    // With the default lifetime an age of 300 s is still Valid and 301 s is Stale.
    return age >= 0 && age <= lifetimeS_ ? Check::Valid : Check::Stale;
}

}  // namespace sonvira
