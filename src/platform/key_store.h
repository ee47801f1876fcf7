// The protected key store: one random 256-bit key per application, kept in a file that
// only its owner may read, in the user's configuration folder and so outside the
// program folder (a copied program folder or database carries no key).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class KeyStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kSecretKeySize = 32;
using SecretKey = std::array<std::uint8_t, kSecretKeySize>;

// "$XDG_CONFIG_HOME/<application>/" when XDG_CONFIG_HOME is an absolute path, otherwise
// "$HOME/.config/<application>/". Throws KeyStoreError when neither is set.
std::string KeyStoreFolder(std::string_view application);
std::string KeyStoreFile(std::string_view application);

// The application's key. On first use the folder is created (mode 0700) and the file
// written with a fresh random key (mode 0600). Throws KeyStoreError, and uses nothing,
// when the file is not a regular file owned by this user, when group or others have any
// permission on it, when it does not hold exactly 32 bytes, or when it cannot be created
// or read. Safe to call from any thread.
SecretKey LoadSecretKey(std::string_view application);

}  // namespace platform
