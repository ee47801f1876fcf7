// Stored credentials. Operator and IVR passwords are kept as salted slow hashes and only
// compared; the passwords that a digest or a registration needs in the clear (stations,
// ATA accounts, the PBX account, the auto-login credential) are encrypted with the key
// of the protected key store. Both stored forms begin with a tag holding '$', which
// Base64 never produces, so the older Base64 values can be told apart, accepted and
// rewritten.
#pragma once

#include <string>
#include <string_view>

namespace orvanta {

// The key store name under which the program keeps its key.
inline constexpr std::string_view kKeyStoreApplication = "orvanta";

// "$pbkdf2-sha256$<iterations>$<salt>$<hash>" (salt and hash in Base64).
std::string HashPassword(std::string_view password);

enum class CredentialForm { None, Hashed, Protected, LegacyBase64 };

struct PasswordCheck {
    bool Matches = false;
    CredentialForm Form = CredentialForm::None;  // the form of the matching stored value
    // The match was against the older form: store HashPassword(password) in its place.
    bool NeedsRewrite() const { return Matches && Form == CredentialForm::LegacyBase64; }
};

// Compares a password with a stored value in either form. An empty stored value never
// matches.
PasswordCheck VerifyPassword(std::string_view password, std::string_view stored);

// "$aes256gcm$" followed by the Base64 of nonce, cipher text and tag; the empty text
// stays empty (no credential). Throws platform::KeyStoreError when the key store cannot
// be used.
std::string ProtectSecret(std::string_view text);

struct UnprotectResult {
    bool Ok = false;
    std::string Text;
    // The value was in the older Base64 form: store ProtectSecret(Text) in its place.
    bool NeedsRewrite = false;
    std::string Error;  // why the value could not be read
};

// Reverses ProtectSecret and also reads the older Base64 form. The empty text gives the
// empty text.
UnprotectResult UnprotectSecret(std::string_view stored);

// Whether a stored value is in the form HashPassword / ProtectSecret make.
bool IsPasswordHash(std::string_view stored);
bool IsProtectedSecret(std::string_view stored);
// A value without the tag that is canonical Base64: the older form.
bool IsLegacyBase64(std::string_view stored);

}  // namespace orvanta
