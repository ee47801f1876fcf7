// The digest check of an ATA account's call against the password stored in "Config.a",
// with answers computed here from RFC 2617's formula.
#include "orvanta/registration/stored_digest.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <string>

#include "orvanta/registration/registration_fixture.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/store_fixture.h"

namespace orvanta {
namespace {

// The helpers that compute answers and the calls to VerifyAtaUser share these three values. They
// must stay the same on both sides, since a digest over another realm, nonce or URI would fail for
// every account.
constexpr const char* kRealm = "192.0.2.10";
constexpr const char* kNonce = "6b1e0c3f9f2a4d7e8c5b1a0d2e3f4a5b";
constexpr const char* kUri = "sip:01@192.0.2.10:3092";

// Returns the 16 digest bytes themselves rather than their hex text. The string is built with an
// explicit length because a digest may contain a zero byte, at which a C string would end.
std::string Md5Raw(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// md5-sess: the session key hashes the 16 raw bytes of H(user:realm:password), the nonce
// and an empty client nonce.
std::string SessionResponse(const std::string& user, const std::string& password) {
    // The last colon comes before the empty client nonce and must stay, or another text would be
    // hashed.
    const std::string ha1 = test::Md5Hex(Md5Raw(user + ":" + kRealm + ":" + password) + ":" + kNonce + ":");
    return test::Md5Hex(ha1 + ":" + kNonce + ":" + test::Md5Hex(std::string("INVITE:") + kUri));
}

// Each test gets a fresh AtaList in which one account stands for one situation. 3001 and 3002
// share a password and differ only in UseState, so a different result for them can come only from
// that flag. 3005 has the prefix of the protected form but a body that cannot be read back.
class AtaDigestTest : public test::UpgradedDatabaseTest {
protected:
    void SetUp() override {
        UpgradedDatabaseTest::SetUp();
        Sql("INSERT INTO AtaList (CustomerNO, CustomerPwd, UseState) VALUES "
            "('3001', '" + ProtectSecret("gate-pw") + "', 'true'),"
            "('3002', '" + ProtectSecret("gate-pw") + "', 'false'),"
            "('3003', 'bGVnYWN5LXB3', 'true'),"  // "legacy-pw" in the older form
            "('3004', '', 'true'),"
            "('3005', '$aes256gcm$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA', 'true');");
    }

    std::int32_t Verify(const std::string& user, const std::string& response, const std::string& algorithm,
                        std::string& error) {
        return VerifyAtaUser(*database_, user, kRealm, kNonce, kUri, response, algorithm, "INVITE", error);
    }

    // Builds the answer from the password given here and not from the stored row, so a test can
    // present a correctly computed answer for a disabled, unknown or passwordless account and
    // still expect a refusal.
    static std::string Plain(const std::string& user, const std::string& password) {
        return test::ExpectedResponse(user, kRealm, password, kNonce, kUri, "INVITE");
    }
};

TEST_F(AtaDigestTest, OnlyTheExactAnswerOfAnEnabledAccountMatches) {
    std::string upper = Plain("3001", "gate-pw");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* Name;
        std::string User;
        std::string Response;
        std::string Algorithm;
        std::int32_t Result;
    };
    // The algorithm chooses the formula: the md5-sess answer matches under MD5-SESS and fails
    // under MD5, while an empty algorithm is taken as MD5. The row for 3004 carries the correct
    // answer for an empty password and must still fail. In the SQL row the quote has to stay part
    // of the account name, which then matches no account.
    const Case cases[] = {
        {"right", "3001", Plain("3001", "gate-pw"), "MD5", kAtaDigestMatches},
        {"no algorithm", "3001", Plain("3001", "gate-pw"), "", kAtaDigestMatches},
        {"wrong password", "3001", Plain("3001", "gate-pw2"), "MD5", kAtaDigestFails},
        {"upper-case hex", "3001", upper, "MD5", kAtaDigestFails},
        {"md5-sess in capitals", "3001", SessionResponse("3001", "gate-pw"), "MD5-SESS", kAtaDigestMatches},
        {"md5-sess answer for plain MD5", "3001", SessionResponse("3001", "gate-pw"), "MD5", kAtaDigestFails},
        {"disabled account", "3002", Plain("3002", "gate-pw"), "MD5", kAtaDigestFails},
        {"no password", "3004", Plain("3004", ""), "MD5", kAtaDigestFails},
        {"unknown account", "3999", Plain("3999", "gate-pw"), "MD5", kAtaDigestFails},
        {"account as SQL text", "3001' OR '1'='1", Plain("3001' OR '1'='1", "gate-pw"), "MD5", kAtaDigestFails},
        {"empty response", "3001", "", "MD5", kAtaDigestFails},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(Verify(c.User, c.Response, c.Algorithm, error), c.Result) << c.Name;
        // A refused answer is an ordinary result, so the error text stays empty; it is kept for
        // failures to read the password or the database.
        EXPECT_EQ(error, "") << c.Name;
    }
}

TEST_F(AtaDigestTest, AnOlderFormPasswordMatchesAndIsStoredProtected) {
    std::string error;
    // The wrong answer comes first to show that a failed check leaves the stored text as it was.
    // Only the match below rewrites it, and the last check then reads the new form.
    EXPECT_EQ(Verify("3003", Plain("3003", "wrong"), "MD5", error), kAtaDigestFails);
    EXPECT_EQ(Sql("SELECT CustomerPwd FROM AtaList WHERE CustomerNO = '3003'"), "bGVnYWN5LXB3");

    EXPECT_EQ(Verify("3003", Plain("3003", "legacy-pw"), "MD5", error), kAtaDigestMatches);
    EXPECT_EQ(error, "");
    const std::string stored = Sql("SELECT CustomerPwd FROM AtaList WHERE CustomerNO = '3003'");
    EXPECT_TRUE(stored.starts_with("$aes256gcm$")) << stored;
    EXPECT_EQ(UnprotectSecret(stored).Text, "legacy-pw");
    EXPECT_EQ(Verify("3003", Plain("3003", "legacy-pw"), "MD5", error), kAtaDigestMatches);
}

TEST_F(AtaDigestTest, AnUnreadablePasswordOrDatabaseFailsWithAReason) {
    std::string error;
    EXPECT_EQ(Verify("3005", Plain("3005", ""), "MD5", error), kAtaDigestFails);
    EXPECT_NE(error.find("AtaList 3005: "), std::string::npos) << error;

    // Verify is tied to the fixture's database, so this case calls VerifyAtaUser directly with a
    // database in a folder that does not exist.
    ConfigDatabase missing(folder_ + "nowhere/");
    error.clear();
    EXPECT_EQ(VerifyAtaUser(missing, "3001", kRealm, kNonce, kUri, Plain("3001", "gate-pw"), "MD5", "INVITE", error),
              kAtaDigestFails);
    EXPECT_TRUE(error.starts_with("Cannot open file error: ")) << error;

    // Dropped last, because the checks above need the table. The error is cleared before each call
    // so that a text left from the previous failure cannot satisfy the next expectation.
    Sql("DROP TABLE AtaList;");
    error.clear();
    EXPECT_EQ(Verify("3001", Plain("3001", "gate-pw"), "MD5", error), kAtaDigestFails);
    EXPECT_EQ(error, "get data error: no such table: AtaList");
}

}  // namespace
}  // namespace orvanta
