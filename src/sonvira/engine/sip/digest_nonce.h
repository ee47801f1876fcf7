// The registrar's digest nonces: 32 characters of Base64 that carry their time of issue,
// a random salt and a keyed hash of both and the client's address. A nonce is valid only
// for the address it was given to, only for a limited time, and for one answer: a wrong
// answer uses it up as its right use does, so neither a password list nor a captured
// Authorization gets anywhere with it. Only the answered nonces of the last lifetime are
// kept.
//
// Threads: used on the SIP receive thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.h"

namespace sonvira {

class DigestNonces {
public:
    static constexpr std::int64_t kDefaultLifetimeS = 300;
    static constexpr std::size_t kMaxAnswered = 16384;

    explicit DigestNonces(const platform::Clock& clock, std::int64_t lifetimeS = kDefaultLifetimeS);

    std::string Make(std::uint32_t clientIp) const;

    enum class Check { Valid, Stale, Replayed, Spent, Invalid };
    // Of a nonce made here for this address: Spent when wrongly answered before; else
    // Stale when too old; else Replayed when rightly answered before; else Valid.
    // Invalid: not made here for this address.
    Check Verify(std::string_view nonce, std::uint32_t clientIp) const;
    // An answer to a nonce that Verify found made here was checked: the nonce is used up.
    // `request` names the request a right answer came in (its retransmissions repeat it).
    void Answered(std::string_view nonce, bool right, std::string_view request = {});
    // Whether `request` is the one that rightly answered the nonce (a retransmission).
    bool AnsweredBy(std::string_view nonce, std::string_view request) const;

private:
    std::string Sign(std::uint32_t issued, std::uint32_t salt, std::uint32_t clientIp) const;
    std::uint32_t NowS() const;

    const platform::Clock& clock_;
    std::int64_t lifetimeS_;
    std::array<std::uint8_t, 32> key_{};
    struct Answer {
        bool Right = false;
        std::string Request;
    };
    using Key = std::pair<std::uint32_t, std::string>;
    static std::optional<Key> KeyOf(std::string_view nonce);

    // Answered nonces by time of issue.
    std::map<Key, Answer> answered_;
    // Answered nonces issued up to this time were forgotten for room (0: none).
    std::uint32_t forgottenUpTo_ = 0;
};

}  // namespace sonvira
