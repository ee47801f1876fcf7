// The RFC 2617 computation against the RFC's own example and values computed by an
// independent MD5 (Python's hashlib), and the nonces.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "orvanta/registration/call_register_session.h"
#include "orvanta/registration/digest.h"
#include "orvanta/registration/register_client.h"
#include "platform/clock.h"

namespace orvanta {
namespace {

constexpr const char* kNonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
constexpr const char* kCnonce = "0a4f113b";

std::string Ha1(std::string_view algorithm) {
    HASHHEX out;
    DigestCalcHA1(algorithm, "Mufasa", "testrealm@host.com", "Circle Of Life", kNonce, kCnonce, out);
    return out;
}

std::string Response(std::string_view ha1, std::string_view qop, std::string_view entity = "") {
    HASHHEX out;
    DigestCalcResponse(ha1, kNonce, "00000001", kCnonce, qop, "GET", "/dir/index.html", entity, out);
    return out;
}

TEST(Digest, Rfc2617ExampleAndItsVariants) {
    const std::string ha1 = Ha1("MD5");
    EXPECT_EQ(ha1, "939e7578ed9e3c518a452acee763bce9");
    EXPECT_EQ(Ha1(""), ha1);
    EXPECT_EQ(Ha1("md5"), ha1);
    // The RFC's own example response (qop auth).
    EXPECT_EQ(Response(ha1, "auth"), "6629fae49393a05397450978507c4ef1");
    // Without qop the RFC 2069 form: nonce count and client nonce are not hashed.
    EXPECT_EQ(Response(ha1, ""), "670fd8c2df070c60b045671b8b24ff02");
    // auth-int in any case adds the entity hash.
    EXPECT_EQ(Response(ha1, "auth-int", "d41d8cd98f00b204e9800998ecf8427e"), "5e6610ecf9ba3017a4870ad48e3ad30b");
    EXPECT_EQ(Response(ha1, "AUTH-INT", "d41d8cd98f00b204e9800998ecf8427e"), "03b30671546babef62af594bd514544f");
}

TEST(Digest, SessionKeyHashesTheRawBytesInAnyLetterCase) {
    for (const char* algorithm : {"md5-sess", "MD5-sess", "MD5-SESS"}) {
        EXPECT_EQ(Ha1(algorithm), "71f45625a6e5fcdd072ce44e8e101a01") << algorithm;
    }
    // Not the hash over the 32-character text.
    EXPECT_NE(Ha1("md5-sess"), "5edb191b66dce1584c16cb7e7346fcee");
}

TEST(Digest, NonceHashesTheDateFirstAndNewNoncesAreUnpredictable) {
    HASHHEX nonce;
    DigestCalcNonce("43200000", "738000", "123456", "abc", nonce);
    EXPECT_STREQ(nonce, "f0620e397c5eb671ea71c3cdd66a7ffb");

    // Within one frozen millisecond every nonce still differs: the random part decides.
    platform::ManualClock frozen;
    platform::ScopedClockOverride useFrozen(frozen);
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string fresh = NewDigestNonce();
        ASSERT_EQ(fresh.size(), 32u);
        EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos) << fresh;
        seen.insert(fresh);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Digest, ResponsesCompareExactly) {
    EXPECT_TRUE(DigestResponsesEqual("6629fae49393a05397450978507c4ef1", "6629fae49393a05397450978507c4ef1"));
    EXPECT_FALSE(DigestResponsesEqual("6629fae49393a05397450978507c4ef1", "6629FAE49393A05397450978507C4EF1"));
    EXPECT_FALSE(DigestResponsesEqual("6629fae49393a05397450978507c4ef1", "6629fae49393a05397450978507c4ef"));
    EXPECT_FALSE(DigestResponsesEqual("6629fae49393a05397450978507c4ef1", ""));
}

TEST(Digest, SessionMembersComputeTheSharedFunction) {
    CallRegisterSession session;
    RegisterClient client;
    HASHHEX a;
    HASHHEX b;
    session.DigestCalcHA1("MD5", "Mufasa", "testrealm@host.com", "Circle Of Life", kNonce, kCnonce, a);
    client.DigestCalcHA1("MD5", "Mufasa", "testrealm@host.com", "Circle Of Life", kNonce, kCnonce, b);
    EXPECT_STREQ(a, "939e7578ed9e3c518a452acee763bce9");
    EXPECT_STREQ(b, a);
    session.DigestCalcResponse(a, kNonce, "00000001", kCnonce, "auth", "GET", "/dir/index.html", "", a);
    EXPECT_STREQ(a, "6629fae49393a05397450978507c4ef1");
}

}  // namespace
}  // namespace orvanta
