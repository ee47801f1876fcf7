/*
 * Encrypts and decrypts texts with AES-256-GCM. ProtectText lays out nonce, cipher text and
 * authentication tag in one buffer and writes it as Base64 behind the text tag. UnprotectText has
 * IsProtectedText check that form first, cuts the same layout apart and hands out the text only
 * once the authentication tag has matched. Each operation loads the key for itself and wipes its
 * copy at the end.
 */
#include "platform/secret_box.h"

#include <algorithm>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdexcept>

#include "platform/base64.h"
#include "platform/key_store.h"
#include "platform/random.h"

namespace platform {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Holds the key for one operation and wipes it afterwards.
struct ScopedKey {
    explicit ScopedKey(std::string_view application) : Key(LoadSecretKey(application)) {}
    // A plain memset just before the object dies could be optimised away; OPENSSL_cleanse is not.
    ~ScopedKey() { OPENSSL_cleanse(Key.data(), Key.size()); }
    SecretKey Key;
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext NewContext() {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) throw std::runtime_error("EVP_CIPHER_CTX_new failed");
    return ctx;
}

}  // namespace

bool IsProtectedText(std::string_view stored) {
    if (stored.substr(0, kProtectedTextTag.size()) != kProtectedTextTag) return false;
    const auto body = Base64Decode(stored.substr(kProtectedTextTag.size()));
    // At least 12 + 16 = 28 bytes. UnprotectText relies on this when it subtracts both sizes from
    // the body's, which would otherwise wrap around.
    return body && body->size() >= kNonceSize + kTagSize;
}

std::string ProtectText(std::string_view application, std::string_view text) {
    if (text.empty()) return {};
    ScopedKey key(application);
    unsigned char nonce[kNonceSize];
    // GCM loses its protection when a nonce repeats under the same key, so every call draws a new
    // one.
    FillRandom(nonce, sizeof nonce);
    // A text of 5 bytes gives a body of 33: nonce at 0, cipher text at 12, tag at 17.
    std::string body(kNonceSize + text.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(body.data());
    std::copy(nonce, nonce + kNonceSize, out);

    CipherContext ctx = NewContext();
    int len = 0;
    int total = 0;
    // The cipher is set first, and key and nonce in a second call, because the nonce length must
    // be set in between.
    bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.Key.data(), nonce) == 1 &&
              EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &len, reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + total, &len) == 1;
    total += len;
    // The tag exists only after the final step, so it is fetched last.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + kNonceSize + total) == 1;
    if (!ok || static_cast<std::size_t>(total) != text.size()) throw std::runtime_error("AES-GCM encryption failed");
    return std::string(kProtectedTextTag) + Base64Encode(body);
}

UnprotectedText UnprotectText(std::string_view application, std::string_view stored) {
    UnprotectedText result;
    if (stored.empty()) {
        result.Ok = true;
        return result;
    }
    if (!IsProtectedText(stored)) {
        result.Error = "The stored value is not in a known protected form";
        return result;
    }
    const std::string body = *Base64Decode(stored.substr(kProtectedTextTag.size()));
    const auto* in = reinterpret_cast<const unsigned char*>(body.data());
    const std::size_t cipherSize = body.size() - kNonceSize - kTagSize;
    // A failure to load the key or create the context becomes the Error text instead of leaving as
    // an exception.
    try {
        ScopedKey key(application);
        CipherContext ctx = NewContext();
        std::string text(cipherSize, '\0');
        auto* out = reinterpret_cast<unsigned char*>(text.data());
        unsigned char tag[kTagSize];
        // Copied because EVP_CIPHER_CTX_ctrl takes a non-const pointer.
        std::copy(in + kNonceSize + cipherSize, in + body.size(), tag);
        int len = 0;
        bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
                  EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.Key.data(), in) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), out, &len, in + kNonceSize, static_cast<int>(cipherSize)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1;
        int finalLen = 0;
        // The tag is compared here; until this succeeds the decrypted bytes are unverified, so on
        // failure they are wiped and not returned.
        ok = ok && EVP_DecryptFinal_ex(ctx.get(), out + len, &finalLen) == 1;
        if (!ok) {
            OPENSSL_cleanse(text.data(), text.size());
            result.Error = "The stored value was protected with another key or has been altered";
            return result;
        }
        result.Ok = true;
        result.Text = std::move(text);
    } catch (const std::exception& e) {
        result.Error = e.what();
    }
    return result;
}

}  // namespace platform
