// Authorization, Proxy-Authorization and Expires headers.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "orvanta/runtime/helpers.h"
#include "orvanta/sip/sip_auth_headers.h"
#include "sip_test_util.h"

namespace orvanta {
namespace {

using siptest::DecodeError;

// Lists the fields that are not empty, in a fixed order that differs from the order in the header:
// cnonce comes out before qop and nc even where it was sent after them.
std::string Fields(const SipCredentialsHeader& h) {
    return siptest::FieldList()
        .Add("scheme", h.GetScheme())
        .Add("username", h.GetUserName())
        .Add("realm", h.GetRealm())
        .Add("nonce", h.GetNonce())
        .Add("uri", h.GetUri())
        .Add("response", h.GetResponse())
        .Add("algorithm", h.GetAlgorithm())
        .Add("cnonce", h.GetCnonce())
        .Add("opaque", h.GetOpaque())
        .Add("qop", h.GetQop())
        .Add("nc", h.GetNc())
        .Text();
}

struct CredentialsCase {
    const char* name;
    std::string_view value;  // after "<header name>:"
    std::string_view fields;
    // Where set, the decode must raise. A scheme counts only with something after it, so " Digest"
    // alone fails just as an empty value does.
    bool noScheme;
};

// One table for both header classes. Unlike the challenge decoders, this one drops a quote that
// stands on one side only: "abc,realm=def" in quotes is cut at the comma into "abc and def", and
// each part loses its single quote. Parameter names match in any case, and unknown ones are
// dropped without being kept.
const CredentialsCase kCredentialsCases[] = {
    {"digest credentials",
     " Digest username=\"100\", realm=\"10.0.0.1\", nonce=\"abc\", uri=\"sip:10.0.0.1:3092\", algorithm=MD5, "
     "response=\"0123abcd\"",
     "scheme=Digest username=100 realm=10.0.0.1 nonce=abc uri=sip:10.0.0.1:3092 response=0123abcd algorithm=MD5",
     false},
    {"qop, nc, cnonce and opaque; bare and unknown parameters ignored",
     " Digest username=\"100\",bare,foo=bar,cnonce=\"c1\",qop=auth,nc=00000001,opaque=\"o\"",
     "scheme=Digest username=100 cnonce=c1 opaque=o qop=auth nc=00000001", false},
    {"parameter names in any case, later occurrence wins", " Digest USERNAME=\"a\",UserName=\"b\"",
     "scheme=Digest username=b", false},
    {"quote on one side only", " Digest username=\"abc,realm=def\"", "scheme=Digest username=abc realm=def", false},
    {"quoted comma is cut", " Digest realm=\"a,b\",nonce=\"n\"", "scheme=Digest realm=a nonce=n", false},
    {"no response parameter", " Digest username=\"100\"\r\n", "scheme=Digest username=100", false},
    {"basic token", " Basic dXNlcjpwYXNz", "scheme=Basic", false},
    {"scheme only", " Digest", "", true},
    {"empty value", "", "", true},
};

// The classes differ in header name and in the text of the error, so these two are passed in and
// the rest is shared.
template <typename Header>
void CheckCredentials(std::string_view headerName, std::string_view noSchemeMessage) {
    for (const auto& c : kCredentialsCases) {
        SCOPED_TRACE(c.name);
        const std::string line = std::string(headerName) + ":" + std::string(c.value);
        Header header;
        EXPECT_EQ(DecodeError([&] { header.Decode(line); }), c.noScheme ? noSchemeMessage : "");
        // Also compared after an error, where the new header must still be empty.
        EXPECT_EQ(Fields(header), c.fields);

        // Upper-case header name, and the value alone, decode the same.
        std::string upper = line;
        // Stops at the end of the header name, because the scheme and the values after it have to
        // stay as they were.
        for (std::size_t i = 0; i < headerName.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
        // The second variant has no header name at all. Trimmed, " Digest" becomes "Digest", which
        // must be refused with the same message as the full line.
        for (const std::string& variant : {upper, std::string(Trim(c.value))}) {
            SCOPED_TRACE(variant);
            Header other;
            EXPECT_EQ(DecodeError([&] { other.Decode(variant); }), c.noScheme ? noSchemeMessage : "");
            EXPECT_EQ(Fields(other), c.fields);
        }
    }
}

TEST(SipAuthorizationHeader, DecodeTable) {
    CheckCredentials<SipAuthorizationHeader>("Authorization", "No Authentication Mechanisms for Authorization.");
}

TEST(SipProxyAuthorizationHeader, DecodeTable) {
    CheckCredentials<SipProxyAuthorizationHeader>("Proxy-Authorization",
                                                  "No Authentication Mechanisms for Proxy-Authorization.");
}

TEST(SipAuthorizationHeader, ErrorKeepsEarlierFieldsAndClearEmpties) {
    SipAuthorizationHeader header;
    header.Decode("Authorization: Digest username=\"100\",response=\"r\"");
    EXPECT_EQ(DecodeError([&] { header.Decode("Authorization:Digest"); }),
              "No Authentication Mechanisms for Authorization.");
    // A failed decode does not clear the record, so old credentials remain readable until Clear is
    // called.
    EXPECT_EQ(header.GetUserName(), "100");
    header.Clear();
    EXPECT_EQ(Fields(header), "");
    EXPECT_EQ(header.GetResponse(), "");
}

TEST(SipExpiresHeader, DecodeTable) {
    struct Case {
        std::string_view line;
        std::int32_t value;  // after the decode; the record held 77 before
        std::string_view text;
        std::string_view error;
    };
    // Blanks are removed before the number is read, so "36 0\t0" is 3600. The message for
    // "Max-Expires: 5" shows the same: the blank is gone, and the unmatched name is still part of
    // the supposed number. The value -1 is accepted, but its text is empty.
    const Case cases[] = {
        {"Expires: 3600", 3600, "3600", ""},
        {"3600", 3600, "3600", ""},
        {"expires: 3600\r\n", 3600, "3600", ""},
        {"Expires: 36 0\t0", 3600, "3600", ""},
        {"Expires: 0", 0, "0", ""},
        {"Expires: -5", -5, "-5", ""},
        {"Expires: -1", -1, "", ""},
        {"Expires:", 77, "77", "'' is not a valid integer value"},
        {"Expires: abc", 77, "77", "'abc' is not a valid integer value"},
        {"Max-Expires: 5", 77, "77", "'Max-Expires:5' is not a valid integer value"},
        {"Expires: 99999999999", 77, "77", "'99999999999' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        SipExpiresHeader expires;
        // Starts from 77 and not from the initial -1, so a failed decode that resets the value can
        // be told from one that leaves it alone.
        expires.Decode("77");
        EXPECT_EQ(DecodeError([&] { expires.Decode(c.line); }), c.error);
        EXPECT_EQ(expires.GetValue(), c.value);
        EXPECT_EQ(expires.GetValueText(), c.text);
    }
    SipExpiresHeader expires;
    // -1 stands for no value, both in a new header and after Clear, so a decoded "-1" cannot be
    // told from a header that was not set.
    EXPECT_EQ(expires.GetValue(), -1);
    expires.Decode("Expires: 60");
    expires.Clear();
    EXPECT_EQ(expires.GetValue(), -1);
    EXPECT_EQ(expires.GetValueText(), "");
}

TEST(SipReferToHeader, ConstructsAndDestroys) {
    // Kept in every seat and never read or written: it must cost nothing to make, copy
    // and free, and fail in none of those.
    static_assert(std::is_nothrow_default_constructible_v<SipReferToHeader>);
    static_assert(std::is_nothrow_destructible_v<SipReferToHeader>);
    // Copying is only required to be possible; the run below then makes five, copies them and
    // checks that nothing is thrown.
    static_assert(std::is_copy_constructible_v<SipReferToHeader>);
    EXPECT_NO_THROW({
        std::vector<SipReferToHeader> seats(5);
        std::vector<SipReferToHeader> copies = seats;
        EXPECT_EQ(copies.size(), 5u);
    });
}

}  // namespace
}  // namespace orvanta
