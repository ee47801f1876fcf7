#include "orvanta/registration/digest.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "orvanta/registration/session_values.h"
#include "orvanta/runtime/helpers.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace orvanta {
namespace {

constexpr std::size_t kHexLength = 32;

// MD5 fetched from the provider once: EVP_md5() is fetched again at every use, under
// the provider store's lock.
const EVP_MD* Md5Method() {
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched != nullptr ? fetched : EVP_md5();
}

// One MD5 computation over several texts in turn.
class Md5 {
public:
    Md5() : context_(Acquire()) {
        if (context_ == nullptr || EVP_DigestInit_ex(context_, Md5Method(), nullptr) != 1) {
            Release(context_);
            Fail();
        }
    }
    ~Md5() { Release(context_); }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    Md5& Add(std::string_view text) {
        if (!text.empty() && EVP_DigestUpdate(context_, text.data(), text.size()) != 1) Fail();
        return *this;
    }
    Md5& Add(const std::uint8_t (&bytes)[16]) {
        if (EVP_DigestUpdate(context_, bytes, sizeof bytes) != 1) Fail();
        return *this;
    }
    Md5& Colon() { return Add(":"); }

    void Final(std::uint8_t (&out)[16]) {
        unsigned int length = 0;
        unsigned char digest[EVP_MAX_MD_SIZE];
        if (EVP_DigestFinal_ex(context_, digest, &length) != 1 || length != 16) Fail();
        std::copy(digest, digest + 16, out);
    }
    void FinalHex(HASHHEX& out) {
        std::uint8_t digest[16];
        Final(digest);
        CvtHex(digest, out);
    }

private:
    [[noreturn]] static void Fail() { throw std::runtime_error("MD5 digest failed."); }

    // Each thread keeps a context and starts it again for every digest: a new one costs
    // allocations and the provider's set-up, several times per registration. A digest
    // begun while the thread's is in use gets one of its own.
    struct Kept {
        EVP_MD_CTX* Context = EVP_MD_CTX_new();
        bool InUse = false;
        ~Kept() { EVP_MD_CTX_free(Context); }
    };
    static Kept& ThreadKept() {
        thread_local Kept kept;
        return kept;
    }
    static EVP_MD_CTX* Acquire() {
        Kept& kept = ThreadKept();
        if (kept.Context == nullptr || kept.InUse) return EVP_MD_CTX_new();
        kept.InUse = true;
        return kept.Context;
    }
    static void Release(EVP_MD_CTX* context) {
        Kept& kept = ThreadKept();
        if (context != nullptr && context == kept.Context) {
            kept.InUse = false;
        } else {
            EVP_MD_CTX_free(context);
        }
    }

    EVP_MD_CTX* context_;
};

// 16 bytes from the kernel's generator, drawn a page at a time per thread: one system
// call per 256 challenges. A byte handed out is wiped from the page.
void NonceRandomBytes(std::uint8_t (&out)[16]) {
    thread_local std::array<std::uint8_t, 4096> page;
    thread_local std::size_t used = page.size();
    if (used == page.size()) {
        platform::FillRandom(page.data(), page.size());
        used = 0;
    }
    std::memcpy(out, page.data() + used, sizeof out);
    OPENSSL_cleanse(page.data() + used, sizeof out);
    used += sizeof out;
}

// The first 32 characters: a hex text of a digest is never longer.
std::string_view HexPart(std::string_view text) { return text.substr(0, kHexLength); }

}  // namespace

void CvtHex(const std::uint8_t (&bin)[16], HASHHEX& hex) { DigestToHex(bin, hex); }

void DigestCalcHA1(std::string_view algorithm, std::string_view userName, std::string_view realm,
                   std::string_view password, std::string_view nonce, std::string_view cnonce, HASHHEX& sessionKey) {
    std::uint8_t ha1[16];
    Md5().Add(userName).Colon().Add(realm).Colon().Add(password).Final(ha1);
    if (EqualsIgnoringCase(algorithm, "md5-sess")) {
        Md5().Add(ha1).Colon().Add(nonce).Colon().Add(cnonce).Final(ha1);
    }
    CvtHex(ha1, sessionKey);
    OPENSSL_cleanse(ha1, sizeof ha1);
}

void DigestCalcResponse(std::string_view ha1, std::string_view nonce, std::string_view nonceCount,
                        std::string_view cnonce, std::string_view qop, std::string_view method,
                        std::string_view digestUri, std::string_view entityHash, HASHHEX& response) {
    HASHHEX ha2;
    Md5 a2;
    a2.Add(method).Colon().Add(digestUri);
    if (EqualsIgnoringCase(qop, "auth-int")) a2.Colon().Add(HexPart(entityHash));
    a2.FinalHex(ha2);

    Md5 r;
    r.Add(HexPart(ha1)).Colon().Add(nonce).Colon();
    if (!qop.empty()) r.Add(nonceCount).Colon().Add(cnonce).Colon().Add(qop).Colon();
    r.Add(std::string_view(ha2, kHexLength));
    r.FinalHex(response);
}

void DigestCalcNonce(std::string_view timeText, std::string_view dateText, std::string_view tickText,
                     std::string_view randomText, HASHHEX& nonce) {
    Md5().Add(dateText).Colon().Add(timeText).Colon().Add(tickText).Colon().Add(randomText).FinalHex(nonce);
}

std::string NewDigestNonce() {
    const platform::Clock& clock = platform::DefaultClock();
    const platform::LocalDateTime now = clock.LocalNow();
    std::uint8_t random[16];
    NonceRandomBytes(random);
    HASHHEX nonce;
    DigestCalcNonce(std::to_string(TimeStampTime(now)), std::to_string(TimeStampDate(now)),
                    std::to_string(static_cast<std::int32_t>(clock.TickCountMs())), DigestToHex(random), nonce);
    return std::string(nonce, kHexLength);
}

bool DigestResponsesEqual(std::string_view expected, std::string_view received) {
    return expected.size() == received.size() &&
           CRYPTO_memcmp(expected.data(), received.data(), expected.size()) == 0;
}

}  // namespace orvanta
