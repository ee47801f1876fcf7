/*
 * Checks a digest answer by recovering the stored password, computing the expected answer from it
 * and comparing the two. The account check reads the row, runs that comparison and, after a match
 * on an older stored form, writes the protected form back. Failures travel as texts beside the
 * verdict, so trouble with the rewrite never turns a match into a refusal.
 */
#include "orvanta/registration/stored_digest.h"

#include <exception>

#include <openssl/crypto.h>

#include "orvanta/registration/digest.h"
#include "orvanta/store/broadcast_directory.h"
#include "orvanta/store/credentials.h"

namespace orvanta {

StoredDigestCheck CheckStoredDigest(std::string_view stored, std::string_view user, std::string_view realm,
                                    std::string_view nonce, std::string_view uri, std::string_view response,
                                    std::string_view algorithm, std::string_view method) {
    StoredDigestCheck check;
    UnprotectResult password = UnprotectSecret(stored);
    // Declared after the password, so it is destroyed first and wipes the text on each way out,
    // early returns and exceptions included.
    struct Wipe {
        std::string& Text;
        ~Wipe() { OPENSSL_cleanse(Text.data(), Text.size()); }
    } wipe{password.Text};
    if (!password.Ok) {
        check.Error = password.Error;
        return check;
    }
    // An account without a password has no credential to check.
    if (password.Text.empty()) return check;

    HASHHEX ha1;
    HASHHEX expected;
    DigestCalcHA1(algorithm, user, realm, password.Text, nonce, "", ha1);
    DigestCalcResponse(std::string_view(ha1, 32), nonce, "", "", "", method, uri, "", expected);
    OPENSSL_cleanse(ha1, sizeof ha1);
    check.Matches = DigestResponsesEqual(std::string_view(expected, 32), response);
    if (check.Matches) {
        HASHHEX key;
        // The empty algorithm and nonce give a key that does not depend on this challenge, so it
        // can check answers to later nonces, which ha1 above could not under md5-sess.
        DigestCalcHA1("", user, realm, password.Text, "", "", key);
        check.Ha1.assign(key, 32);
    }
    if (check.Matches && password.NeedsRewrite) {
        // Caught here because the answer has already matched: Rewrite stays empty and only
        // RewriteError tells of the failure.
        try {
            check.Rewrite = ProtectSecret(password.Text);
        } catch (const std::exception& e) {
            check.RewriteError = e.what();
        }
    }
    return check;
}

std::int32_t VerifyAtaUser(ConfigDatabase& database, const std::string& user, const std::string& realm,
                           const std::string& nonce, const std::string& uri, const std::string& response,
                           const std::string& algorithm, const std::string& method, std::string& error) {
    const AtaCredential credential = ReadAtaCredential(database, user);
    if (!credential.Ok) {
        error = credential.Error;
        return kAtaDigestFails;
    }
    // A disabled account fails without touching error, which keeps whatever the caller had in it.
    if (!credential.Enabled) return kAtaDigestFails;
    StoredDigestCheck check;
    try {
        check = CheckStoredDigest(credential.StoredPassword, user, realm, nonce, uri, response, algorithm, method);
    } catch (const std::exception& e) {
        error = "AtaList " + user + ": " + e.what();
        return kAtaDigestFails;
    }
    // An unreadable password leaves Matches false, so the next line refuses the call with this
    // text set.
    if (!check.Error.empty()) error = "AtaList " + user + ": " + check.Error;
    if (!check.Matches) return kAtaDigestFails;
    if (!check.RewriteError.empty()) error = "The password of " + user + " stays in its older form: " + check.RewriteError;
    // Reached with a text only when protecting succeeded; whatever the write does, the result is
    // still a match.
    if (!check.Rewrite.empty()) RewriteAtaPassword(database, user, check.Rewrite, error);
    return kAtaDigestMatches;
}

}  // namespace orvanta
