// Digest checks against the passwords stored in "Config.a": the one comparison the
// registrar (stations and ATA accounts registering) and the seats (an ATA account's call)
// share, and the seats' check of an ATA account's INVITE.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orvanta/store/database.h"

namespace orvanta {

struct StoredDigestCheck {
    bool Matches = false;
    std::string Error;    // why the stored password could not be read (it then does not match)
    std::string Rewrite;  // after a match on the older Base64 form: the protected form to store instead
    // Why such a match could not be protected for the rewrite (the match still counts).
    std::string RewriteError;
    // After a match: hex H(A1) of the user, the realm and the password (without md5-sess),
    // the key later answers for the same realm are checked with.
    std::string Ha1;
};

// Whether `response` equals, letter case counting, the RFC 2617 answer without qop (no
// client nonce) for the password stored in `stored` (protected, or the older Base64
// form). An empty password never matches. A match on the older form that cannot be
// protected (no usable key store) still matches; RewriteError says why.
StoredDigestCheck CheckStoredDigest(std::string_view stored, std::string_view user, std::string_view realm,
                                    std::string_view nonce, std::string_view uri, std::string_view response,
                                    std::string_view algorithm, std::string_view method);

inline constexpr std::int32_t kAtaDigestMatches = 0;
inline constexpr std::int32_t kAtaDigestFails = 4;

// The check of a call from an ATA account: kAtaDigestMatches when the answer holds for
// the single enabled AtaList row of `user`, kAtaDigestFails otherwise (no such row,
// disabled, no password, a wrong answer, a stored password that cannot be read or a key
// store that cannot be used, a database failure). `error` is set for the last three, and
// also when a match on a password of the older form could not be written back in the
// protected form (the answer still matches). Any thread.
std::int32_t VerifyAtaUser(ConfigDatabase& database, const std::string& user, const std::string& realm,
                           const std::string& nonce, const std::string& uri, const std::string& response,
                           const std::string& algorithm, const std::string& method, std::string& error);

}  // namespace orvanta
