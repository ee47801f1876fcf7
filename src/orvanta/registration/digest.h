// The one implementation of the MD5 digest of RFC 2617 (H(A1), the request-digest, with
// and without qop) and of the nonces this system issues. The registrar sessions, the
// PBX registration client and the seats all compute through these functions; their
// member functions of the same names are thin forwarders.
//
// Every output is a hex text: 32 lower-case hexadecimal characters and a terminating
// zero, written into a buffer the caller provides. Inputs are hashed without a
// terminator; absent values are empty texts. Pure functions: any thread may call them.
// A failure of the digest library throws std::runtime_error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta {

using HASHHEX = char[33];

// MD5(user ":" realm ":" password); for "md5-sess" (any letter case) then
// MD5(<those 16 raw bytes> ":" nonce ":" cnonce).
void DigestCalcHA1(std::string_view algorithm, std::string_view userName, std::string_view realm,
                   std::string_view password, std::string_view nonce, std::string_view cnonce, HASHHEX& sessionKey);

// MD5(HA1 ":" nonce ":" [nc ":" cnonce ":" qop ":"] MD5(method ":" uri [":" entity])),
// the bracketed part only with a qop, the entity hash only for "auth-int" (any case).
// At most the first 32 characters of `ha1` and `entityHash` are used.
void DigestCalcResponse(std::string_view ha1, std::string_view nonce, std::string_view nonceCount,
                        std::string_view cnonce, std::string_view qop, std::string_view method,
                        std::string_view digestUri, std::string_view entityHash, HASHHEX& response);

// MD5(date ":" time ":" tick ":" random): note the hashed order differs from the
// argument order.
void DigestCalcNonce(std::string_view timeText, std::string_view dateText, std::string_view tickText,
                     std::string_view randomText, HASHHEX& nonce);

// A fresh nonce for a challenge: the day number, the milliseconds since local midnight
// and the millisecond tick of the program's clock, and 128 bits from the kernel's random
// source, so a peer can neither predict nor repeat one.
std::string NewDigestNonce();

// The 16 digest bytes as hex text.
void CvtHex(const std::uint8_t (&bin)[16], HASHHEX& hex);

// Exact comparison of two responses (letter case counts) that takes the same time
// wherever they differ.
bool DigestResponsesEqual(std::string_view expected, std::string_view received);

}  // namespace orvanta
