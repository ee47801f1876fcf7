// Secrets stored encrypted with the key of the protected key store: AES-256-GCM with a
// fresh nonce, written as a tag holding '$' (which Base64 never produces) followed by
// the Base64 of nonce, cipher text and authentication tag. A value in this form can
// therefore be told from an older clear or Base64 value.
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kProtectedTextTag = "$aes256gcm$";

// The protected form of `text` under the key of `application` (see key_store.h); the
// empty text stays empty. Throws KeyStoreError when the key store cannot be used.
std::string ProtectText(std::string_view application, std::string_view text);

struct UnprotectedText {
    bool Ok = false;
    std::string Text;
    std::string Error;  // why the value could not be read
};

// Reverses ProtectText. A value that is not in the protected form, was made with
// another key or was altered is not Ok. The empty text gives the empty text.
UnprotectedText UnprotectText(std::string_view application, std::string_view stored);

// Whether `stored` has the protected form (tag and a body long enough).
bool IsProtectedText(std::string_view stored);

}  // namespace platform
