/*
 * Makes and reads the stored forms of a credential, and lets the shape of a value decide its path.
 * A value with the hash tag is taken apart and bounded by ParseHash before DeriveHash spends any
 * work on it; a value without '$' can only be old Base64. Secrets that must be read back go
 * through the platform's protected text instead. No state is kept between calls.
 */
#include "orvanta/store/credentials.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <optional>
#include <stdexcept>

#include "orvanta/store/base64.h"
#include "platform/secret_box.h"
#include "platform/random.h"

namespace orvanta {
namespace {

constexpr std::string_view kHashTag = "$pbkdf2-sha256$";
// The work factor of new hashes (about a third of a second on a current PC); stored
// values carry their own, so it can be raised without breaking them.
constexpr int kHashIterations = 600000;
// Bounds the count read from a stored value, so a damaged one cannot tie up a check: at most about
// 17 times the work of a new hash (10000000 / 600000).
constexpr int kMaxHashIterations = 10000000;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kHashSize = 32;

struct ParsedHash {
    int Iterations = 0;
    std::string Salt;
    std::string Hash;
};

std::optional<ParsedHash> ParseHash(std::string_view stored) {
    if (stored.substr(0, kHashTag.size()) != kHashTag) return std::nullopt;
    std::string_view rest = stored.substr(kHashTag.size());
    const std::size_t d1 = rest.find('$');
    if (d1 == std::string_view::npos) return std::nullopt;
    const std::size_t d2 = rest.find('$', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    const std::string_view iterations = rest.substr(0, d1);
    // Eight digits are enough for the cap and hold the sum below to 99999999, so it cannot
    // overflow an int before the range check.
    if (iterations.empty() || iterations.size() > 8) return std::nullopt;
    ParsedHash parsed;
    for (char c : iterations) {
        if (c < '0' || c > '9') return std::nullopt;
        parsed.Iterations = parsed.Iterations * 10 + (c - '0');
    }
    if (parsed.Iterations < 1 || parsed.Iterations > kMaxHashIterations) return std::nullopt;
    auto salt = Base64Decode(rest.substr(d1 + 1, d2 - d1 - 1));
    auto hash = Base64Decode(rest.substr(d2 + 1));
    // The size of the decoded hash becomes the length VerifyPassword derives, hence the limits of
    // 16 to 64 bytes.
    if (!salt || !hash || salt->size() < 8 || hash->size() < 16 || hash->size() > 64) return std::nullopt;
    parsed.Salt = std::move(*salt);
    parsed.Hash = std::move(*hash);
    return parsed;
}

std::string DeriveHash(std::string_view password, const std::string& salt, int iterations, std::size_t size) {
    std::string out(size, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(size),
                          reinterpret_cast<unsigned char*>(out.data())) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return out;
}

// The time taken does not tell where the first differing byte is; only a difference in length
// returns early.
bool EqualInConstantTime(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool IsPasswordHash(std::string_view stored) { return ParseHash(stored).has_value(); }

bool IsProtectedSecret(std::string_view stored) { return platform::IsProtectedText(stored); }

bool IsLegacyBase64(std::string_view stored) {
    return !stored.empty() && stored.find('$') == std::string_view::npos && Base64Decode(stored).has_value();
}

std::string HashPassword(std::string_view password) {
    std::string salt(kSaltSize, '\0');
    platform::FillRandom(salt.data(), salt.size());
    const std::string hash = DeriveHash(password, salt, kHashIterations, kHashSize);
    return std::string(kHashTag) + std::to_string(kHashIterations) + "$" + Base64Encode(salt) + "$" +
           Base64Encode(hash);
}

PasswordCheck VerifyPassword(std::string_view password, std::string_view stored) {
    PasswordCheck check;
    if (stored.empty()) return check;
    if (const auto parsed = ParseHash(stored)) {
        check.Form = CredentialForm::Hashed;
        // Salt, iterations and length come from the stored value, not from the constants above, so
        // a hash made with another work factor still verifies.
        check.Matches = EqualInConstantTime(DeriveHash(password, parsed->Salt, parsed->Iterations, parsed->Hash.size()),
                                            parsed->Hash);
        return check;
    }
    // Whatever is neither form, an encrypted secret included, leaves with Form None and no match.
    if (!IsLegacyBase64(stored)) return check;
    check.Form = CredentialForm::LegacyBase64;
    check.Matches = EqualInConstantTime(*Base64Decode(stored), password);
    return check;
}

std::string ProtectSecret(std::string_view text) { return platform::ProtectText(kKeyStoreApplication, text); }

UnprotectResult UnprotectSecret(std::string_view stored) {
    UnprotectResult result;
    if (stored.empty()) {
        result.Ok = true;
        return result;
    }
    // Base64 has no '$', so the first character is enough to separate the older form from
    // protected text.
    if (stored.front() != '$') {
        if (!IsLegacyBase64(stored)) {
            result.Error = "The stored value is neither protected nor Base64";
            return result;
        }
        result.Ok = true;
        result.Text = *Base64Decode(stored);
        result.NeedsRewrite = true;
        return result;
    }
    platform::UnprotectedText plain = platform::UnprotectText(kKeyStoreApplication, stored);
    result.Ok = plain.Ok;
    result.Text = std::move(plain.Text);
    result.Error = std::move(plain.Error);
    return result;
}

}  // namespace orvanta
