// The registrar's digest nonces: 32 characters of Base64 that carry their time of issue,
// a random salt and a keyed hash of both and the client's address. A nonce is valid only for the
// address it was given to and only for a limited time, so a captured Authorization
// cannot be replayed from elsewhere or for ever; nothing is stored per nonce.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace sonvira {

class DigestNonces {
public:
    static constexpr std::int64_t kDefaultLifetimeS = 300;

    explicit DigestNonces(const platform::Clock& clock, std::int64_t lifetimeS = kDefaultLifetimeS);

    std::string Make(std::uint32_t clientIp) const;

    enum class Check { Valid, Stale, Invalid };
    // Valid: made here for this address and within its lifetime; Stale: made here for
    // this address but too old; Invalid otherwise.
    Check Verify(std::string_view nonce, std::uint32_t clientIp) const;

private:
    std::string Sign(std::uint32_t issued, std::uint32_t salt, std::uint32_t clientIp) const;

    const platform::Clock& clock_;
    std::int64_t lifetimeS_;
    std::array<std::uint8_t, 32> key_{};
};

}  // namespace sonvira
