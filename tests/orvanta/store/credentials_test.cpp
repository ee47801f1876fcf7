// Credential forms: Base64, the key store file and its permissions, protected secrets
// (new form, older Base64 form, another key, altered text) and password hashes.
#include "orvanta/store/credentials.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "orvanta/store/base64.h"
#include "platform/key_store.h"
#include "store_fixture.h"

namespace orvanta::test {
namespace {

TEST(Base64Test, StandardVectorsAndMalformedTexts) {
    // Each pair is checked in both directions. The last vector gives its length of 3 explicitly,
    // because a plain literal would end at the zero byte; its bits 111111 111111 111000 000000 are
    // the values 63, 63, 56 and 0, hence "//4A".
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\x00", 3), "//4A"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Base64Encode(plain), encoded);
        EXPECT_EQ(Base64Decode(encoded), plain) << encoded;
    }
    // Near misses that a lenient decoder might take: missing or misplaced padding, foreign
    // characters, blanks and line ends. In "Zh==" the 'h' is 33, binary 100001, whose low four
    // bits do not belong to the one decoded byte and must be zero, so "f" has "Zg==" as its one
    // spelling.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zh==", "Zm8=Zm8=", "=Zm8", "Zm 9v", "Zm9v\n"}) {
        EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
    }
}

class CredentialTest : public ProgramFolderTest {
protected:
    std::string KeyFile() const { return configHome_ + "/orvanta/secret.key"; }
};

TEST_F(CredentialTest, KeyFileIsCreatedPrivateOnFirstUseAndThenReused) {
    const platform::SecretKey first = platform::LoadSecretKey("orvanta");
    struct stat st {};
    ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat((configHome_ + "/orvanta").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(platform::LoadSecretKey("orvanta"), first);
    EXPECT_NE(first, platform::SecretKey{});
    // The folder follows XDG_CONFIG_HOME, never the program folder.
    EXPECT_EQ(platform::KeyStoreFile("orvanta"), KeyFile());
}

TEST_F(CredentialTest, KeyFileThatOthersMayReadOrThatIsDamagedIsRefused) {
    // Protecting a text first creates the key file whose mode the loop changes, and leaves a value
    // that must open again once the mode is restored.
    const std::string protectedText = ProtectSecret("station-pw");
    // Each mode adds something for group or others to the owner's read and write. 0601 gives
    // others no read right at all, yet is refused as well.
    for (mode_t loose : {0640, 0604, 0660, 0601}) {
        ASSERT_EQ(::chmod(KeyFile().c_str(), loose), 0);
        try {
            platform::LoadSecretKey("orvanta");
            ADD_FAILURE() << "mode " << std::oct << loose << " was accepted";
        } catch (const platform::KeyStoreError& e) {
            EXPECT_NE(std::string(e.what()).find("permissions"), std::string::npos) << e.what();
        }
        EXPECT_THROW(ProtectSecret("x"), platform::KeyStoreError);
        // The two directions fail differently: protecting throws, while unprotecting returns a
        // result with Ok false and an Error that names the key file.
        const UnprotectResult refused = UnprotectSecret(protectedText);
        EXPECT_FALSE(refused.Ok);
        EXPECT_NE(refused.Error.find(KeyFile()), std::string::npos) << refused.Error;
    }
    ASSERT_EQ(::chmod(KeyFile().c_str(), 0600), 0);
    EXPECT_EQ(UnprotectSecret(protectedText).Text, "station-pw");

    // Five bytes instead of 32. The mode is set to 0600 again so that the length is the one reason
    // left for a refusal.
    WriteWholeFile(KeyFile(), "short");
    ASSERT_EQ(::chmod(KeyFile().c_str(), 0600), 0);
    EXPECT_THROW(platform::LoadSecretKey("orvanta"), platform::KeyStoreError);

    ASSERT_EQ(::unlink(KeyFile().c_str()), 0);
    // The link's target has the right length and mode, so the refusal must come from the link
    // itself. The old key file is removed first because symlink fails on a name that exists.
    WriteWholeFile(root_ + "/elsewhere.key", std::string(32, 'k'));
    ASSERT_EQ(::chmod((root_ + "/elsewhere.key").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((root_ + "/elsewhere.key").c_str(), KeyFile().c_str()), 0);
    EXPECT_THROW(platform::LoadSecretKey("orvanta"), platform::KeyStoreError);
}

TEST_F(CredentialTest, ProtectedSecretsRoundTripAndNeverShowTheClearText) {
    const std::string clear = "p@ss wörd 密碼";
    const std::string a = ProtectSecret(clear);
    const std::string b = ProtectSecret(clear);
    EXPECT_EQ(a.rfind("$aes256gcm$", 0), 0u);
    EXPECT_NE(a, b);  // a fresh nonce each time
    EXPECT_EQ(a.find("ss w"), std::string::npos);
    EXPECT_TRUE(IsProtectedSecret(a));
    const UnprotectResult back = UnprotectSecret(a);
    ASSERT_TRUE(back.Ok) << back.Error;
    EXPECT_EQ(back.Text, clear);
    EXPECT_FALSE(back.NeedsRewrite);
    EXPECT_EQ(ProtectSecret(""), "");
    EXPECT_TRUE(UnprotectSecret("").Ok);
}

TEST_F(CredentialTest, OlderBase64FormIsReadAndFlaggedForRewriting) {
    const UnprotectResult legacy = UnprotectSecret("cGFzc3dvcmQ=");  // "password"
    ASSERT_TRUE(legacy.Ok);
    EXPECT_EQ(legacy.Text, "password");
    EXPECT_TRUE(legacy.NeedsRewrite);
    EXPECT_TRUE(IsLegacyBase64("cGFzc3dvcmQ="));
    EXPECT_FALSE(UnprotectSecret("not base64!").Ok);
    EXPECT_FALSE(UnprotectSecret("$other$AAAA").Ok);
}

TEST_F(CredentialTest, AnotherKeyOrAnAlteredValueIsNotAccepted) {
    const std::string stored = ProtectSecret("1234");
    std::string altered = stored;
    // Writes 'A', or 'B' where an 'A' stood, so the text surely differs. Base64 padding takes at
    // most the last two places, so the third character from the end is not padding.
    altered[altered.size() - 3] = altered[altered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(UnprotectSecret(altered).Ok);

    // Length and mode are right, so the key itself loads and the failure has to come from opening
    // the text with it.
    WriteWholeFile(KeyFile(), std::string(32, '\x5A'));  // another machine's key
    ASSERT_EQ(::chmod(KeyFile().c_str(), 0600), 0);
    const UnprotectResult other = UnprotectSecret(stored);
    EXPECT_FALSE(other.Ok);
    EXPECT_NE(other.Error.find("another key"), std::string::npos);
}

TEST_F(CredentialTest, PasswordHashesAreSaltedAndVerifyInBothForms) {
    const std::string hash = HashPassword("admin123");
    EXPECT_EQ(hash.rfind("$pbkdf2-sha256$600000$", 0), 0u);
    EXPECT_TRUE(IsPasswordHash(hash));
    EXPECT_NE(HashPassword("admin123"), hash);
    EXPECT_TRUE(VerifyPassword("admin123", hash).Matches);
    EXPECT_FALSE(VerifyPassword("admin124", hash).Matches);
    EXPECT_FALSE(VerifyPassword("admin123", hash).NeedsRewrite());

    // A hash written by another writer with its own work factor verifies too.
    EXPECT_TRUE(VerifyPassword("secret", CheapHash("secret")).Matches);

    const PasswordCheck legacy = VerifyPassword("admin", "YWRtaW4=");
    EXPECT_TRUE(legacy.Matches);
    EXPECT_EQ(legacy.Form, CredentialForm::LegacyBase64);
    EXPECT_TRUE(legacy.NeedsRewrite());
    EXPECT_FALSE(VerifyPassword("admin2", "YWRtaW4=").Matches);

    EXPECT_FALSE(VerifyPassword("", "").Matches);
    // In order: a work factor of 0, one far too large, an empty salt with a three-byte hash, a
    // factor that is no number, and a bare "admin". The last has five characters, which is no
    // Base64 length, so a password stored in clear does not match itself.
    const std::string malformed[] = {"$pbkdf2-sha256$0$MDEyMzQ1Njc=$AAAAAAAAAAAAAAAAAAAAAA==",
                                     "$pbkdf2-sha256$99999999$MDEyMzQ1Njc=$AAAAAAAAAAAAAAAAAAAAAA==",
                                     "$pbkdf2-sha256$1000$$AAAA", "$pbkdf2-sha256$x$a$b", "admin"};
    for (const std::string& m : malformed) EXPECT_FALSE(VerifyPassword("admin", m).Matches) << m;
}

}  // namespace
}  // namespace orvanta::test
