// The SIP text functions: one table per decoder, the encoders' round trips and the
// first-line classifiers of the datagram router.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "orvanta/sip/sip_api.h"
#include "orvanta/sip/sip_auth_headers.h"
#include "orvanta/sip/sip_errors.h"
#include "platform/system_log.h"
#include "sip_test_util.h"

namespace orvanta {
namespace {

using siptest::DecodeError;

// Puts a URL record into one line to compare. Empty fields leave no trace in it, so "host=h" also
// states that user, port and the rest are empty. The order of the Add calls is the order the
// expected texts must use.
std::string Fields(const Sip_URL& u) {
    return siptest::FieldList()
        .Add("user", u.User)
        .Add("port", u.Port)
        .Add("host", u.Host)
        .Add("transport", u.Transport)
        .Add("userparam", u.UserParam)
        .Add("method", u.Method)
        .Add("ttl", u.Ttl)
        .Add("maddr", u.Maddr)
        .Add("other", u.OtherParams)
        .Text();
}

// Decoding the text and encoding the record gives `encoded`, which decodes to a record
// that encodes the same again.
template <typename Record>
void ExpectRoundTrip(std::string_view text, std::string_view encoded, void (*decode)(std::string_view, Record&),
                     std::string (*encode)(const Record&)) {
    SCOPED_TRACE(std::string(text));
    Record record;
    decode(text, record);
    EXPECT_EQ(encode(record), encoded);
    // A fresh record is needed for the second pass, because the URL decoder appends to OtherParams
    // that are already there and the parameters would otherwise appear twice.
    Record again;
    decode(encode(record), again);
    // The first encoding may reorder the text, so only from here on must it stay fixed: what the
    // encoder wrote has to come back unchanged.
    EXPECT_EQ(encode(again), encoded);
}

TEST(SipStrToInt, AcceptsSignedDecimalAndRejectsEverythingElse) {
    struct Case {
        std::string_view text;
        // Read for valid rows only; in the others the 0 is a filler and the error text is checked
        // instead.
        std::int32_t value;
        bool valid;
    };
    // Both ends of the 32-bit range are taken and the next number beyond each is refused. Blanks
    // on either side, hex prefixes, exponents, doubled signs and digits outside ASCII are refused
    // too, while one sign and leading zeros pass.
    const Case cases[] = {
        {"0", 0, true},           {"5060", 5060, true},        {"-5", -5, true},
        {"+7", 7, true},          {"007", 7, true},            {"2147483647", 2147483647, true},
        {"-2147483648", INT32_MIN, true},
        {"", 0, false},           {"+", 0, false},             {"-", 0, false},
        {"2147483648", 0, false}, {"-2147483649", 0, false},   {" 1", 0, false},
        {"1 ", 0, false},         {"1 2", 0, false},           {"0x10", 0, false},
        {"$10", 0, false},        {"1e3", 0, false},           {"+-1", 0, false},
        {"--1", 0, false},        {"12a", 0, false},           {"\xd9\xa0", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        if (c.valid) {
            EXPECT_EQ(SipStrToInt(c.text), c.value);
        } else {
            // The message quotes the input as it came, blanks included, so " 1" is reported as '
            // 1'. The header decoders let this same message through, and their tables below expect
            // it word for word.
            EXPECT_EQ(DecodeError([&] { SipStrToInt(c.text); }),
                      "'" + std::string(c.text) + "' is not a valid integer value");
        }
    }
}

TEST(DecodeSipUrl, Table) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view before;  // OtherParams already in the record
        std::string_view fields;  // Fields()
        // Empty means the decode must not raise. A row with an error still has its fields checked,
        // since they show how far the decoder came.
        std::string_view error;
    };
    // The user is what stands before the '@', so "user:pw" stays together. A parameter needs a
    // known name and a value to reach its own field: "transport" and "transport=" both end up as a
    // bare "transport" in the others, and "Transport=UDP" goes there whole because names are
    // compared by case.
    const Case cases[] = {
        {"user host port transport and bare parameter", "sip:alice@h.example:5070;transport=udp;lr", "",
         "user=alice port=5070 host=h.example transport=udp other=lr", ""},
        {"two semicolons before maddr", "sip:h;;maddr=10.0.0.1", "", "host=h maddr=10.0.0.1", ""},
        {"bare transport goes to the others", "sip:h;transport", "", "host=h other=transport", ""},
        {"transport with = and no value", "sip:h;transport=", "", "host=h other=transport", ""},
        {"every known parameter", "sip:h;user=phone;method=INVITE;ttl=16;x=1;maddr=m;transport=tcp", "",
         "host=h transport=tcp userparam=phone method=INVITE ttl=16 maddr=m other=x=1", ""},
        {"names are case-sensitive", "sip:h; Transport=UDP", "", "host=h other=Transport=UDP", ""},
        {"later occurrence wins", "sip:h;transport=udp;transport=tcp", "", "host=h transport=tcp", ""},
        {"empty names are skipped", "sip:h; = x ;y", "", "host=h other=y", ""},
        {"password stays in the user", "sip:user:pw@h", "", "user=user:pw host=h", ""},
        {"left blanks and CR LF dropped", "sip:  bob@h:5060\r\n", "", "user=bob port=5060 host=h", ""},
        {"negative port is taken as written", "sip:h:-1", "", "port=-1 host=h", ""},
        {"appends to a record not cleared", "sip:h;b=2", "a", "host=h other=a;b=2", ""},
        {"upper-case scheme is not decoded", "SIP:alice@h", "", "", ""},
        {"secure scheme is not decoded", "sips:alice@h", "", "", ""},
        {"leading blank is not skipped", " sip:alice@h", "", "", ""},
        {"empty port raises after the host is set", "sip:alice@h:", "", "user=alice host=h",
         "'' is not a valid integer value"},
        {"letters in the port", "sip:h:50a;transport=udp", "", "host=h", "'50a' is not a valid integer value"},
        {"port beyond 32 bits", "sip:h:99999999999", "", "host=h", "'99999999999' is not a valid integer value"},
        {"trailing blank after the port", "sip:h:5060 ", "", "host=h", "'5060 ' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sip_URL url;
        // Filled before the decode to show that the decoder adds to the record and does not clear
        // it: "a" followed by ";b=2" gives "a;b=2". A caller that reuses a record has to clear it
        // first.
        url.OtherParams = c.before;
        // The decode runs inside this check, so it must come before the comparison of the fields.
        EXPECT_EQ(DecodeError([&] { DecodeSipUrl(c.text, url); }), c.error);
        // After an error the record is half filled. With "sip:h:50a;transport=udp" the host is
        // set, then the port raises, and the transport is not reached.
        EXPECT_EQ(Fields(url), c.fields);
    }
}

TEST(EncodeSipUrl, RoundTrips) {
    struct Case {
        std::string_view text;
        std::string_view encoded;  // known parameters first, in fixed order
    };
    // The encoder writes transport, user, method, ttl and maddr in that order and then the others
    // as they were collected. In the third row "lr" and "x=1" stand apart in the input and come
    // out together at the end as ";lr;x=1".
    const Case cases[] = {
        {"sip:alice@h.example:5070;transport=udp;lr", "sip:alice@h.example:5070;transport=udp;lr"},
        {"sip:10.0.0.5", "sip:10.0.0.5"},
        {"sip:h;lr;maddr=m;x=1;ttl=2;method=BYE;user=ip;transport=tcp",
         "sip:h;transport=tcp;user=ip;method=BYE;ttl=2;maddr=m;lr;x=1"},
        {"sip:100@10.0.0.5:3092\r\n", "sip:100@10.0.0.5:3092"},
    };
    for (const auto& c : cases) ExpectRoundTrip(c.text, c.encoded, DecodeSipUrl, EncodeSipUrl);
    // An empty record still gives the scheme, so an empty result cannot serve as a test for a URL
    // that was not set.
    EXPECT_EQ(EncodeSipUrl(Sip_URL{}), "sip:");
}

TEST(ClearSip, EveryRecordBackToItsInitialValues) {
    Sip_Start_URL start;
    // The line fills the request side of the record, nested URI included, so that the checks after
    // the clear have something to find if a field is left behind.
    DecodeSipStartLine("INVITE sip:100@h:5060;x=1 SIP/2.0", start);
    ClearSipStartLine(start);
    EXPECT_EQ(start.Kind, 0);
    EXPECT_EQ(start.MethodCode, 0);
    EXPECT_EQ(start.Version, "");
    EXPECT_EQ(Fields(start.RequestUri), "");
    EXPECT_EQ(start.StatusCode, 0);

    Sip_Contact_URL contact;
    DecodeSipH_Contact("Contact: \"A\" <sip:a@h:1>;q=1;action=x;expires=5;y", contact);
    ClearSipContact(contact);
    // Joined, the strings are empty only if each of them is, so one comparison covers them all.
    EXPECT_EQ(contact.DisplayName + contact.Q + contact.Action + contact.Expires + contact.OtherParams, "");
    EXPECT_EQ(Fields(contact.Url), "");

    // Set directly and not through the decoder; both members differ from 0, so a clear that misses
    // one shows.
    Sip_CSeq cseq{5, SipMethodCode::Bye};
    ClearSipCSeq(cseq);
    EXPECT_EQ(cseq.Number, 0);
    EXPECT_EQ(cseq.Method, 0);

    Sip_WWW_Authenticate www;
    DecodeSipH_WWWAuthenticate("WWW-Authenticate: Digest realm=\"r\",nonce=\"n\",x=1", www);
    ClearSipWWWAuthenticate(www);
    EXPECT_EQ(www.Scheme + www.Realm + www.Nonce + www.OtherParams, "");
    Sip_Proxy_Authenticate proxy;
    // Qop stands in for the nonce used above, so the two challenge clears are tried with different
    // fields filled.
    DecodeSipH_ProxyAuthenticate("Proxy-Authenticate: Digest realm=\"r\",qop=auth", proxy);
    ClearSipProxyAuthenticate(proxy);
    EXPECT_EQ(proxy.Scheme + proxy.Realm + proxy.Qop, "");
}

TEST(DecodeSipStartLine, Table) {
    struct Case {
        const char* name;
        std::string_view line;
        // 1 for a request, 2 for a status line, 0 for a line that is neither or whose status code
        // could not be read.
        int kind;
        // 0 for a method that is not known, which includes a known one in lower case. Such a line
        // is still a request of kind 1, but its URI is left undecoded.
        int method;
        std::string_view version;
        std::string_view uri;  // Fields() of RequestUri
        std::int32_t status;
        std::string_view error;
    };
    // Kind and Version do not go together: "SIP/2.0 180" has no blank after the code, so Version
    // is set while Kind stays 0. A second blank also matters. Before a URI it leaves the URI empty
    // without an error, because the URL decoder does not skip a leading blank; before a status
    // code it makes the code an empty text, which raises.
    const Case cases[] = {
        {"INVITE request", "INVITE sip:100@10.0.0.5:3092 SIP/2.0", 1, 1, "SIP/2.0", "user=100 port=3092 host=10.0.0.5", 0, ""},
        {"request with CR LF", "BYE sip:h SIP/2.0\r\n", 1, 9, "SIP/2.0", "host=h", 0, ""},
        {"REGISTER", "REGISTER sip:10.0.0.1 SIP/2.0", 1, 12, "SIP/2.0", "host=10.0.0.1", 0, ""},
        {"PUBLISH keeps its own code here", "PUBLISH sip:h SIP/2.0", 1, 8, "SIP/2.0", "host=h", 0, ""},
        {"lower-case method", "invite sip:100@h SIP/2.0", 1, 0, "SIP/2.0", "", 0, ""},
        {"unknown method", "FOO sip:h SIP/2.0", 1, 0, "SIP/2.0", "", 0, ""},
        {"extra blank before the URI", "INVITE  sip:100@h SIP/2.0", 1, 1, "SIP/2.0", "", 0, ""},
        {"request line without URI", "INVITE SIP/2.0", 0, 0, "", "", 0, ""},
        {"status line", "SIP/2.0 180 Ringing", 2, 0, "SIP/2.0", "", 180, ""},
        {"status line with CR LF", "SIP/2.0 200 OK\r\n", 2, 0, "SIP/2.0", "", 200, ""},
        {"status line without reason", "SIP/2.0 180", 0, 0, "SIP/2.0", "", 0, ""},
        {"letter in the code", "SIP/2.0 1a0 Ringing", 0, 0, "SIP/2.0", "", 0,
         "'1a0' is not a valid integer value"},
        {"two blanks before the code", "SIP/2.0  180 Ringing", 0, 0, "SIP/2.0", "", 0,
         "'' is not a valid integer value"},
        {"other protocol", "HTTP/1.1 200 OK", 0, 0, "", "", 0, ""},
        {"empty line", "", 0, 0, "", "", 0, ""},
        {"trailing blank after the version", "INVITE sip:h SIP/2.0 ", 0, 0, "", "", 0, ""},
        {"bad port in the request URI", "INVITE sip:h:x SIP/2.0", 1, 1, "SIP/2.0", "host=h", 0,
         "'x' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sip_Start_URL start;
        EXPECT_EQ(DecodeError([&] { DecodeSipStartLine(c.line, start); }), c.error);
        // Checked after errors as well. For "INVITE sip:h:x SIP/2.0" the kind, method, version and
        // host are already set when the port raises, so a caller that catches the error holds a
        // record that looks like a request.
        EXPECT_EQ(start.Kind, c.kind);
        EXPECT_EQ(start.MethodCode, c.method);
        EXPECT_EQ(start.Version, c.version);
        EXPECT_EQ(Fields(start.RequestUri), c.uri);
        EXPECT_EQ(start.StatusCode, c.status);
    }
}

TEST(DecodeSipH_Contact, Table) {
    struct Case {
        const char* name;
        std::string_view line;
        std::string_view displayName;
        std::string_view url;
        std::string_view q;
        std::string_view action;
        std::string_view expires;
        std::string_view others;
        std::string_view error;
    };
    // The angle brackets decide who owns a parameter: after '>' it belongs to the contact, while
    // in a bare URI "expires=3600" lands in the URL's others and Expires stays empty. The display
    // name keeps its quotes. A comma does not end the contact, so in a list the text of the second
    // entry becomes part of the first one's Expires.
    const Case cases[] = {
        {"quoted name, port, expires and q", "Contact: \"Bob\" <sip:bob@10.0.0.9:5062>;expires=3600;q=0.5", "\"Bob\"",
         "user=bob port=5062 host=10.0.0.9", "0.5", "", "3600", "", ""},
        {"no angle brackets: expires stays in the URI", "Contact: sip:bob@10.0.0.9:5062;expires=3600", "",
         "user=bob port=5062 host=10.0.0.9 other=expires=3600", "", "", "", "", ""},
        {"compact form", "m: <sip:bob@h>;expires=60\r\n", "", "user=bob host=h", "", "", "60", "", ""},
        {"header name is case-sensitive", "contact: <sip:bob@h>", "", "", "", "", "", "", ""},
        {"star", "Contact: *", "", "", "", "", "", "", ""},
        {"word before a bare URI", "Contact: Bob sip:bob@h", "Bob", "", "", "", "", "", ""},
        {"action and other parameters", "Contact: <sip:bob@h;transport=udp>;foo;action=proxy;bar=1;expires=",
         "", "user=bob host=h transport=udp", "", "proxy", "", "foo;bar=1;expires", ""},
        {"only the first of a list", "Contact: <sip:a@h>;expires=5, <sip:b@h>", "", "user=a host=h", "", "", "5, <sip:b@h>", "",
         ""},
        {"bad port", "Contact: <sip:bob@h:x>;expires=1", "", "user=bob host=h", "", "", "", "",
         "'x' is not a valid integer value"},
        {"'>' before '<'", "Contact: a>b<sip:x@h", "a>b", "", "", "", "", "b<sip:x@h", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sip_Contact_URL contact;
        // The URI is decoded before the contact's own parameters. With "<sip:bob@h:x>;expires=1"
        // the port raises first, which is why Expires is expected to be empty in that row.
        EXPECT_EQ(DecodeError([&] { DecodeSipH_Contact(c.line, contact); }), c.error);
        EXPECT_EQ(contact.DisplayName, c.displayName);
        // The nested URL is compared through Fields(), so parameters inside the brackets show up
        // here and not in the contact's own members.
        EXPECT_EQ(Fields(contact.Url), c.url);
        EXPECT_EQ(contact.Q, c.q);
        EXPECT_EQ(contact.Action, c.action);
        EXPECT_EQ(contact.Expires, c.expires);
        EXPECT_EQ(contact.OtherParams, c.others);
    }
}

TEST(EncodeSipH_Contact, RoundTrips) {
    struct Case {
        std::string_view line;
        std::string_view encoded;
    };
    // Known parameters come first and in the encoder's order, so "expires=3600;q=0.5" turns into
    // "q=0.5;expires=3600". The compact "m:" is written out as "Contact:", and the encoder ends
    // the line with CR LF whether or not the input had it.
    const Case cases[] = {
        {"Contact: \"Bob\" <sip:bob@10.0.0.9:5062>;expires=3600;q=0.5",
         "Contact: \"Bob\" <sip:bob@10.0.0.9:5062>;q=0.5;expires=3600\r\n"},
        {"Contact: <sip:10.0.0.1:3092>", "Contact: <sip:10.0.0.1:3092>\r\n"},
        {"m: <sip:a@h;lr;transport=udp>;x=1;action=redirect", "Contact: <sip:a@h;transport=udp;lr>;action=redirect;x=1\r\n"},
    };
    for (const auto& c : cases) ExpectRoundTrip(c.line, c.encoded, DecodeSipH_Contact, EncodeSipH_Contact);
}

// Collects what is written to the debug output while it lives. The sink holds a bare pointer to
// this object, so the object must not be copied or moved, and two of them must not overlap: the
// first to go removes the sink for both.
class DebugCapture {
public:
    DebugCapture() { platform::SetDebugOutputSinkForTesting(&DebugCapture::Sink, this); }
    // Without this a later debug line would be written into a destroyed object. It sets no sink at
    // all and does not bring back an earlier one.
    ~DebugCapture() { platform::SetDebugOutputSinkForTesting(nullptr, nullptr); }
    std::string Lines;

private:
    // Static because the sink is a plain function pointer; the object travels in the context
    // argument.
    static void Sink(std::string_view text, void* context) {
        // One line break per call, so that two messages cannot pass for one longer message in a
        // comparison.
        static_cast<DebugCapture*>(context)->Lines.append(text).append("\n");
    }
};

TEST(DecodeSipH_CSeq, Table) {
    struct Case {
        const char* name;
        std::string_view line;
        std::int32_t number;
        // PUBLISH gives 0 here though the start line decoder gives it 8, so the method codes of
        // the two records cannot be compared for that method.
        int method;
        std::string_view error;
        // True where the decoder reports the line on the debug output instead of raising. That
        // happens when no blank parts number and method, as in "7INVITE"; a header name that does
        // not match is passed over without a word.
        bool badFormatLine;
    };
    // The record starts at 5 / MESSAGE, so an untouched record is visible.
    const Case cases[] = {
        {"PUBLISH yields 0", "CSeq: 7 PUBLISH", 7, 0, "", false},
        {"INVITE with CR LF", "CSeq: 101 INVITE\r\n", 101, 1, "", false},
        {"no blank after the colon", "CSeq:7 BYE", 7, 9, "", false},
        {"REGISTER", "CSeq: 2 REGISTER", 2, 12, "", false},
        {"lower-case method", "CSeq: 2 invite", 2, 0, "", false},
        {"negative number", "CSeq: -3 ACK", -3, 5, "", false},
        {"number and method not separated", "CSeq: 7INVITE", 5, 3, "", true},
        {"number only", "CSeq: 7\r\n", 5, 3, "", true},
        {"header name is case-sensitive", "cseq: 1 INVITE", 5, 3, "", false},
        {"letters in the number", "CSeq: x INVITE", 5, 3, "'x' is not a valid integer value", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row and before the decode, so a message from one row cannot count for
        // the next.
        DebugCapture debug;
        Sip_CSeq cseq{5, SipMethodCode::Message};
        EXPECT_EQ(DecodeError([&] { DecodeSipH_CSeq(c.line, cseq); }), c.error);
        // Number and method are written together or not at all: "CSeq: x INVITE" raises on the
        // number and leaves 5 and 3 in place, although the method could have been read.
        EXPECT_EQ(cseq.Number, c.number);
        EXPECT_EQ(cseq.Method, c.method);
        // An exact comparison, so the rows without the flag also prove that nothing was written.
        EXPECT_EQ(debug.Lines, c.badFormatLine ? "DecodeSipH_CSeq a Bad format\n" : "");
    }
}

TEST(DecodeSipH_Challenge, Table) {
    struct Case {
        const char* name;
        std::string_view value;  // after the header name
        // Declared in the order the rows list them. Since they are all of one type, a value put in
        // the wrong column still compiles.
        std::string_view scheme, realm, domain, nonce, opaque, stale, algorithm, qop, others;
    };
    // Parameters are cut at each comma, even inside quotes: qop="auth,auth-int" becomes the value
    // "auth with its one quote, and auth-int" goes to the others. Quotes are taken off only as a
    // pair, so a half-quoted value keeps its quote. The others are joined with ';' although commas
    // parted them in the header.
    const Case cases[] = {
        {"digest challenge", " Digest realm=\"10.0.0.1\",nonce=\"abc\",algorithm=MD5", "Digest", "10.0.0.1", "", "abc",
         "", "", "MD5", "", ""},
        {"scheme word in lower case", " digest realm=\"r\"", "Digest", "r", "", "", "", "", "", "", ""},
        {"basic sets only the scheme", " Basic realm=\"r\"", "Basic", "", "", "", "", "", "", "", ""},
        {"quoted comma is cut", " Digest realm=\"r\", qop=\"auth,auth-int\", nonce=\"n\"", "Digest", "r", "", "n", "",
         "", "", "\"auth", "auth-int\""},
        {"every field and the others",
         " Digest realm=\"r\",stale=FALSE,domain=\"sip:x\",opaque=\"o\",foo=\"bar\",baz,qop=auth", "Digest", "r",
         "sip:x", "", "o", "FALSE", "", "auth", "foo=\"bar\";baz"},
        {"empty value goes to the others", " Digest realm=,nonce=\"n\"", "Digest", "", "", "n", "", "", "", "",
         "realm"},
        {"quote on one side is kept", " Digest realm=\"half", "Digest", "\"half", "", "", "", "", "", "", ""},
        {"a lone quote", " Digest realm=\"", "Digest", "", "", "", "", "", "", "", ""},
        {"parameter names are case-sensitive", " Digest Realm=\"r\"", "Digest", "", "", "", "", "", "", "",
         "Realm=\"r\""},
        {"other scheme", " NTLM abc", "", "", "", "", "", "", "", "", ""},
        {"scheme without a blank after it", " Digest", "", "", "", "", "", "", "", "", ""},
        {"CR LF is dropped", " Digest nonce=\"n\"\r\n", "Digest", "", "", "n", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sip_Proxy_Authenticate proxy;
        // The value brings its own leading blank, so the header line has the usual form and the
        // same text can serve both decoders.
        DecodeSipH_ProxyAuthenticate("Proxy-Authenticate:" + std::string(c.value), proxy);
        Sip_WWW_Authenticate www;
        DecodeSipH_WWWAuthenticate("WWW-Authenticate:" + std::string(c.value), www);
        // The casts give both pointers the base type, which the list needs for its elements to
        // agree. Each expectation is then written once and holds for both headers.
        for (const Sip_Challenge* got : {static_cast<const Sip_Challenge*>(&proxy), static_cast<const Sip_Challenge*>(&www)}) {
            EXPECT_EQ(got->Scheme, c.scheme);
            EXPECT_EQ(got->Realm, c.realm);
            EXPECT_EQ(got->Domain, c.domain);
            EXPECT_EQ(got->Nonce, c.nonce);
            EXPECT_EQ(got->Opaque, c.opaque);
            EXPECT_EQ(got->Stale, c.stale);
            EXPECT_EQ(got->Algorithm, c.algorithm);
            EXPECT_EQ(got->Qop, c.qop);
            EXPECT_EQ(got->OtherParams, c.others);
        }
    }
}

TEST(DecodeSipH_Challenge, HeaderNameMustMatchExactly) {
    Sip_Proxy_Authenticate proxy;
    DecodeSipH_ProxyAuthenticate("proxy-authenticate: Digest realm=\"r\"", proxy);
    // The second call reuses the record, which is sound because neither call may write to it; the
    // one check below fails if either does.
    DecodeSipH_ProxyAuthenticate("WWW-Authenticate: Digest realm=\"r\"", proxy);
    EXPECT_EQ(proxy.Scheme, "");
    Sip_WWW_Authenticate www;
    DecodeSipH_WWWAuthenticate("Proxy-Authenticate: Digest realm=\"r\"", www);
    EXPECT_EQ(www.Scheme, "");
}

TEST(FirstLineClassifiers, Table) {
    struct Case {
        std::string_view line;
        bool request;
        std::string_view method;
        // -1 means no status could be read, which differs from a raised error: the code has to be
        // followed by a blank, so "SIP/2.0 404" gives -1 even though the number is there.
        std::int32_t status;
    };
    // The three functions judge a line separately. With CR LF still attached a line is no request,
    // yet its method is read, so the line end has to be removed before IsSipRequestLine is asked.
    // "X SIP/2.0" is the reverse: a request whose method is empty.
    const Case cases[] = {
        {"OPTIONS sip:h SIP/2.0", true, "OPTIONS", -1},
        {"OPTIONS sip:h SIP/2.0\r\n", false, "OPTIONS", -1},
        {"FOO bar SIP/2.0", true, "FOO", -1},
        {"X SIP/2.0", true, "", -1},
        {" SIP/2.0", false, "", -1},
        {"SIP/2.0 404 Not Found", false, "", 404},
        {"SIP/2.0 404", false, "", -1},
        {"SIP/2.0 404\r\n", false, "", -1},
        {"", false, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        EXPECT_EQ(IsSipRequestLine(c.line), c.request);
        EXPECT_EQ(GetSipRequestMethod(c.line), c.method);
        EXPECT_EQ(GetSipStatusCode(c.line), c.status);
    }
    // Here the code stands between two blanks but is not a number, so the call raises where the
    // rows above return -1. A caller has to be ready for both.
    EXPECT_EQ(DecodeError([] { GetSipStatusCode("SIP/2.0 4x4 Bad"); }), "'4x4' is not a valid integer value");
}

// A decoder handed a view into the very record it fills reads the text as it was: the
// record ends as it does when the same text is handed over as a separate string. The
// texts are long, so the fields live on the heap and a write moves them.
TEST(SipDecoders, OwnFieldDecodesLikeASeparateText) {
    // Holds a user, host, port, transport and others, so the decode writes to each of the fields
    // that are used as its source below.
    const std::string url = "sip:a-rather-long-user-name@a-rather-long-host.example:5070;transport=tcp;x=1;y";
    for (std::string Sip_URL::*field : {&Sip_URL::User, &Sip_URL::Host, &Sip_URL::OtherParams}) {
        Sip_URL own;
        Sip_URL separate;
        // Both records start from the same contents. This matters for OtherParams, which is added
        // to and not replaced, so the old text remains part of the expected result.
        own.*field = separate.*field = url;
        DecodeSipUrl(own.*field, own);
        DecodeSipUrl(url, separate);
        EXPECT_EQ(Fields(own), Fields(separate));
        // Two records that both failed to decode would also be equal; this makes sure that a real
        // host was read.
        EXPECT_NE(Fields(own).find("host=a-rather-long-host.example"), std::string::npos) << Fields(own);
    }

    const std::string line = "REGISTER " + url + " SIP/2.0\r\n";
    // A pointer to member cannot reach into the nested RequestUri, so functions pick the field.
    // The plus sign turns each lambda into a plain function pointer, which gives the list one
    // element type.
    for (std::string* (*field)(Sip_Start_URL&) : {+[](Sip_Start_URL& s) { return &s.Version; },
                                                  +[](Sip_Start_URL& s) { return &s.RequestUri.User; },
                                                  +[](Sip_Start_URL& s) { return &s.RequestUri.OtherParams; }}) {
        Sip_Start_URL own;
        Sip_Start_URL separate;
        *field(own) = *field(separate) = line;
        // The text lies in a field that this call fills, Version or a part of the URI, so the
        // decoder must not read from it again after the first write.
        DecodeSipStartLine(*field(own), own);
        DecodeSipStartLine(line, separate);
        EXPECT_EQ(own.Kind, 1);
        EXPECT_EQ(own.MethodCode, SipMethodCode::Register);
        EXPECT_EQ(own.Version, separate.Version);
        EXPECT_EQ(Fields(own.RequestUri), Fields(separate.RequestUri));
    }

    // A complete credentials text that can itself be a nonce: it has no comma, so it is not cut
    // when it is read as a parameter value.
    const std::string nonce = "Digest realm=a-rather-long-realm.example";
    SipAuthorizationHeader own;
    SipAuthorizationHeader separate;
    for (SipAuthorizationHeader* h : {&own, &separate}) h->Decode("Authorization: Digest nonce=" + nonce);
    // Decodes the record's nonce as a header value of its own. The realm can only come from that
    // text, since the first decode had no realm parameter.
    own.Decode(own.GetNonce());
    separate.Decode(nonce);
    EXPECT_EQ(own.GetRealm(), "a-rather-long-realm.example");
    // Compared with the other record and not with a fixed text, so it does not say whether a
    // second decode keeps the old nonce, only that both records agree.
    EXPECT_EQ(own.GetNonce(), separate.GetNonce());
    EXPECT_EQ(own.GetScheme(), separate.GetScheme());
}

TEST(SipTextHelpers, BlanksAndDigits) {
    // Blanks and tabs go wherever they stand, which joins "36" and "00" to 3600, but CR LF stays
    // and has to be removed separately.
    EXPECT_EQ(RemoveSipBlanks(" 36\t00 \r\n"), "3600\r\n");
    EXPECT_EQ(RemoveSipBlanks(""), "");
    // An empty text counts as digits, so a true result does not mean that there is a number to
    // convert.
    EXPECT_TRUE(IsDigitString(""));
    EXPECT_TRUE(IsDigitString("0123456789"));
    EXPECT_FALSE(IsDigitString("12 3"));
    EXPECT_FALSE(IsDigitString("-1"));
}

}  // namespace
}  // namespace orvanta
