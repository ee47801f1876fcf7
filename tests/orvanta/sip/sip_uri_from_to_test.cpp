// UniformResourceLocators and the From and To header classes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "orvanta/sip/sip_from_to.h"
#include "orvanta/sip/sip_uri.h"
#include "sip_test_util.h"

namespace orvanta {
namespace {

using siptest::DecodeError;
using siptest::Join;

// Checks how a SIP URI and the From and To headers are split into fields, and how a To header is
// put together again. This function turns a URI into one line of its filled fields, and the tables
// compare that line, so an unexpected field fails a row as surely as a missing one. Empty texts
// and zero numbers are left out, so a port of 0 looks like no port. Decoding runs through
// DecodeError, which turns a decoder's exception into text; the object is then compared even after
// a failure. From and To share one row type and one check template.
std::string Fields(const UniformResourceLocators& u) {
    return siptest::FieldList()
        .Add("scheme", u.GetScheme())
        .Add("user", u.GetUser())
        .Add("host", u.GetHost())
        .Add("port", u.GetPort())
        .Add("bracketed", u.GetBracketed() ? 1 : 0)
        .Add("transport", u.GetTransport())
        .Add("userparam", u.GetUserParam())
        .Add("method", u.GetMethod())
        .Add("ttl", u.GetTtl())
        .Add("maddr", u.GetMaddr())
        .Add("tag", u.GetTag())
        .Add("branch", u.GetBranch())
        .Add("received", u.GetReceived())
        .Add("comp", u.GetComp())
        .Add("rport", u.GetRport())
        .Add("params", Join(u.GetParameters()))
        .Text();
}

TEST(UniformResourceLocators, DecodeTable) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view fields;
        std::string_view error;
    };
    // For a row with an error, the fields are those set before the throw: "sip:h;rport=ab" keeps
    // scheme and host. A port with a letter is skipped without an error, while an empty one or one
    // too large throws. A parameter with a field of its own is stored there and not in the list; a
    // bare rport has no value and goes to the list.
    const Case cases[] = {
        {"bracketed URI with parameters", "<sip:alice@10.0.0.1:5060;transport=UDP;lr>",
         "scheme=sip user=alice host=10.0.0.1 port=5060 bracketed=1 transport=UDP params=[lr]", ""},
        {"blanks inside the parts are removed", "sip : alice @ host : 5060", "scheme=sip user=alice host=host port=5060",
         ""},
        {"no scheme but a port: the first ':' ends the scheme", "host:5060", "scheme=host host=5060", ""},
        {"letter in the port is ignored", "sip:h:5a", "scheme=sip host=h", ""},
        {"empty port", "sip:h:", "scheme=sip host=h", "'' is not a valid integer value"},
        {"port beyond 32 bits", "sip:h:99999999999", "scheme=sip host=h", "'99999999999' is not a valid integer value"},
        {"every named parameter in any case",
         "sip:h;RPORT=5066;Tag=AbC;Branch=z9;received=1.2.3.4;comp=sigcomp;TTL=1;Maddr=m;user=phone;method=BYE;"
         "transport=tcp",
         "scheme=sip host=h transport=tcp userparam=phone method=BYE ttl=1 maddr=m tag=AbC branch=z9 "
         "received=1.2.3.4 comp=sigcomp rport=5066",
         ""},
        {"bare rport is a parameter", "sip:h;rport", "scheme=sip host=h params=[rport]", ""},
        {"empty rport value", "sip:h;rport=", "scheme=sip host=h", "'' is not a valid integer value"},
        {"non-digit rport", "sip:h;rport=ab", "scheme=sip host=h", "rport value is not a digit for URL."},
        {"two semicolons give an empty parameter", "sip:h;;x", "scheme=sip host=h params=[],[x]", ""},
        {"parameters keep their trimmed text", "sip:h; x = 1 ;b;", "scheme=sip host=h params=[x = 1],[b]", ""},
        {"star", "*", "host=*", ""},
        {"closing bracket without an opening one", "sip:h:5060>", "scheme=sip host=h port=5060", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row, so fields left by a decode that threw cannot reach the next.
        UniformResourceLocators uri;
        EXPECT_EQ(DecodeError([&] { uri.DecodeUrl(c.text); }), c.error);
        EXPECT_EQ(Fields(uri), c.fields);
        // The text is kept exactly as given, with its blanks and brackets, and also when decoding
        // failed.
        EXPECT_EQ(uri.GetText(), c.text);
    }
}

// Blanks and tabs inside scheme, user, host and port, with and without parameters, and
// parts that are already clean: the URI of every From and To.
TEST(UniformResourceLocators, BlanksAndTabsInsideTheParts) {
    struct Case {
        std::string_view text;
        std::string_view fields;
    };
    // Blanks go before a part is judged: ":50\t60" becomes port 5060, while "5 a" becomes "5a",
    // which holds a letter and gives no port. Long and short parts are mixed, with and without
    // blanks, so that both the plain and the shortened copies are covered.
    const Case cases[] = {
        {"<sip:40001@127.0.0.1>", "scheme=sip user=40001 host=127.0.0.1 bracketed=1"},
        {"<sip:\tal ice@ho\tst :50\t60>", "scheme=sip user=alice host=host port=5060 bracketed=1"},
        {"sip:\tal ice@ho\tst :50 60;x", "scheme=sip user=alice host=host port=5060 params=[x]"},
        {"s i\tp:h: 5\t0 ;x", "scheme=sip host=h port=50 params=[x]"},
        {"sip:h:5 a", "scheme=sip host=h"},
        {"sip:a-rather-long-user-name-with-no-blanks@a-rather-long-host-name.example",
         "scheme=sip user=a-rather-long-user-name-with-no-blanks host=a-rather-long-host-name.example"},
        {"sip:a-rather long user name\twith blanks@h", "scheme=sip user=a-ratherlongusernamewithblanks host=h"},
    };
    // Lives through all rows, so each decode starts in an object that held other text before, here
    // the short rows as well as the long ones.
    UniformResourceLocators reused;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        UniformResourceLocators uri;
        uri.DecodeUrl(c.text);
        EXPECT_EQ(Fields(uri), c.fields);
        // A URI that held a longer text before decodes the same.
        reused.Clear();
        // Must follow Clear; the result has to equal that of the new object, so nothing of the
        // earlier row may remain.
        reused.DecodeUrl(c.text);
        EXPECT_EQ(Fields(reused), c.fields);
    }
}

TEST(UniformResourceLocators, ClearAndSetters) {
    UniformResourceLocators uri;
    // Fills fields of every kind, text, number, flag and list, so the empty line after Clear shows
    // that each kind is emptied.
    uri.DecodeUrl("<sip:a@h:1;transport=udp;tag=t;rport=2;x>");
    uri.Clear();
    EXPECT_EQ(Fields(uri), "");
    uri.SetTransport("t");
    // The port is given as text, and the blanks around it do not count: " 7 " is stored as 7.
    uri.SetRport(" 7 ");
    uri.AddParameter("p");
    EXPECT_EQ(Fields(uri), "transport=t rport=7 params=[p]");
    // Empties more than the list: transport and rport, set above through their own setters, are
    // gone as well.
    uri.ClearParameters();
    EXPECT_EQ(Fields(uri), "");
}

// One header line and what must be read from it. The tag and parameters columns belong to the
// header itself; those of the URI appear in uriFields. An empty error means the decode must
// succeed.
struct HeaderCase {
    const char* name;
    std::string_view line;
    // True when the line uses the one-letter name, "f" for From or "t" for To.
    bool compact;
    std::string_view displayName;
    bool quoted;
    // The URI as written, with its brackets if it has them. For a bare URI this runs on through
    // the parameters.
    std::string_view uriText;
    std::string_view uriFields;
    std::string_view tag;
    std::string_view parameters;
    std::string_view error;
};

// Works for any header class with these getters. The checks are not fatal, so one row reports all
// its mismatches and the next row still runs.
template <typename Header>
void CheckHeader(const HeaderCase& c) {
    SCOPED_TRACE(c.name);
    Header header;
    // The getters are compared after an error too, which fixes the order of the work: in the row
    // with the empty port, the display name and URI text are already set, but the tag is not.
    EXPECT_EQ(DecodeError([&] { header.Decode(c.line); }), c.error);
    EXPECT_EQ(header.GetCompactForm(), c.compact);
    EXPECT_EQ(header.GetDisplayName(), c.displayName);
    EXPECT_EQ(header.GetQuotedDisplayName(), c.quoted);
    EXPECT_EQ(header.GetUri().GetText(), c.uriText);
    EXPECT_EQ(Fields(header.GetUri()), c.uriFields);
    EXPECT_EQ(header.GetTag(), c.tag);
    EXPECT_EQ(Join(header.GetParameters()), c.parameters);
    // The whole line is kept as received, including a CR LF that the parsed values drop.
    EXPECT_EQ(header.GetHeaderText(), c.line);
}

TEST(SipFromHeader, DecodeTable) {
    // Brackets decide who owns a parameter: in "<sip:a@h>;tag=2" the tag is the header's, while in
    // "sip:alice@h;tag=t1" it is the URI's and the header's own tag stays empty. One blank before
    // '<' separates it from the name; a second one stays in the name. Where the value or the
    // brackets cannot be made out, the decode fails before any field is set.
    const HeaderCase cases[] = {
        {"quoted name, bracketed URI, tag and one more parameter",
         "From: \"Alice Smith\" <sip:alice@10.0.0.1:5060;transport=udp>;tag=abc123;x-info=1", false, "Alice Smith",
         true, "<sip:alice@10.0.0.1:5060;transport=udp>",
         "scheme=sip user=alice host=10.0.0.1 port=5060 bracketed=1 transport=udp", "abc123", "[x-info=1]", ""},
        {"compact name", "f: \"Alice\" <sip:alice@h>;tag=t", true, "Alice", true, "<sip:alice@h>",
         "scheme=sip user=alice host=h bracketed=1", "t", "", ""},
        {"bare URI takes the tag", "From: sip:alice@h;tag=t1", false, "", false, "sip:alice@h;tag=t1",
         "scheme=sip user=alice host=h tag=t1", "", "", ""},
        {"two words before '<'", "From: Alice Smith <sip:alice@h>", false, "Alice Smith", false, "<sip:alice@h>",
         "scheme=sip user=alice host=h bracketed=1", "", "", ""},
        {"two blanks before '<': one stays", "From: Alice Smith  <sip:alice@h>", false, "Alice Smith ", false,
         "<sip:alice@h>", "scheme=sip user=alice host=h bracketed=1", "", "", ""},
        {"one word before a bare URI", "From: Alice sip:alice@h", false, "Alice", false, "sip:alice@h",
         "scheme=sip user=alice host=h", "", "", ""},
        {"quoted name then a bare URI", "From: \"Bob\" sip:bob@h;tag=9", false, "Bob", true, "sip:bob@h;tag=9",
         "scheme=sip user=bob host=h tag=9", "", "", ""},
        {"tag name in any case, value keeps its case", "From: <sip:a@h>;TAG=MiXed", false, "", false, "<sip:a@h>",
         "scheme=sip user=a host=h bracketed=1", "MiXed", "", ""},
        {"lone word after the tag is dropped", "From: <sip:a@h>;tag=1;lone", false, "", false, "<sip:a@h>",
         "scheme=sip user=a host=h bracketed=1", "1", "", ""},
        {"letter in the port raises nothing", "From: <sip:a@h:x5>;tag=1", false, "", false, "<sip:a@h:x5>",
         "scheme=sip user=a host=h bracketed=1", "1", "", ""},
        {"value alone", "<sip:a@h>;tag=2", false, "", false, "<sip:a@h>", "scheme=sip user=a host=h bracketed=1", "2",
         "", ""},
        {"blank before the colon of the name", "From : <sip:a@h>", false, "", false, "<sip:a@h>",
         "scheme=sip user=a host=h bracketed=1", "", "", ""},
        {"line end dropped", "From: <sip:a@h>;tag=1\r\n", false, "", false, "<sip:a@h>",
         "scheme=sip user=a host=h bracketed=1", "1", "", ""},
        {"colon inside a quoted name", "From: \"Ali:ce\" <sip:a@h>", false, "", false, "", "", "", "",
         "Unavailable From Value."},
        {"unclosed quote", "From: \"Bob <sip:b@h>", false, "", false, "", "", "", "", "Unavailable From Value."},
        {"bracket not closed", "From: <sip:alice@h;tag=1", false, "", false, "", "", "", "", "Unavailable From uri."},
        {"no colon", "From: alice", false, "", false, "", "", "", "", "Unavailable From Value."},
        {"empty port", "From: \"A\" <sip:a@h:>;tag=1", false, "A", true, "<sip:a@h:>",
         "scheme=sip user=a host=h bracketed=1", "", "", "'' is not a valid integer value"},
    };
    // The class is named here because it cannot be deduced from the row.
    for (const auto& c : cases) CheckHeader<SipFromHeader>(c);
}

TEST(SipToHeader, DecodeTable) {
    // A From line shows that only the class's own name is removed. The rest is read as a bare URI:
    // the first colon ends the scheme "From", the text up to '@' gives the user "<sip:100", and
    // the host is "h".
    const HeaderCase cases[] = {
        {"compact name", "t: \"Desk\" <sip:100@h>;tag=x;p=1", true, "Desk", true, "<sip:100@h>",
         "scheme=sip user=100 host=h bracketed=1", "x", "[p=1]", ""},
        {"long name in any case", "TO: <sip:100@h>", false, "", false, "<sip:100@h>",
         "scheme=sip user=100 host=h bracketed=1", "", "", ""},
        {"another name stays in the value, which then reads as a bare URI", "From: <sip:100@h>", false, "", false,
         "From: <sip:100@h>", "scheme=From user=<sip:100 host=h", "", "", ""},
        {"no colon", "To: 100", false, "", false, "", "", "", "", "Unavailable To Value."},
        {"bracket not closed", "To: <sip:100@h", false, "", false, "", "", "", "", "Unavailable To uri."},
    };
    for (const auto& c : cases) CheckHeader<SipToHeader>(c);
}

TEST(SipFromHeader, UserAndClear) {
    SipFromHeader from;
    from.Decode("From: \"Station 7\" <sip:7007@10.0.0.7:5060>;tag=77");
    // The user comes from the URI inside the header, so clearing the header has to clear that URI
    // as well.
    EXPECT_EQ(from.GetUser(), "7007");
    from.Clear();
    EXPECT_EQ(from.GetUser(), "");
    EXPECT_EQ(from.GetTag(), "");
    EXPECT_EQ(from.GetHeaderText(), "");
    EXPECT_FALSE(from.GetQuotedDisplayName());
    // Decode does not empty what it does not set: the tag survives a bare value.
    from.SetTag("kept");
    // Code that decodes into a used header must call Clear first, or a line without a tag seems to
    // have the old one.
    from.Decode("<sip:a@h>");
    EXPECT_EQ(from.GetTag(), "kept");
}

TEST(SipNameAddrHeader, HeaderValueTable) {
    struct Case {
        std::string_view text;
        std::string_view fromValue;
        std::string_view toValue;
    };
    // Only the class's own name is cut, long or compact, in any case and with blanks or tabs
    // before the colon. What follows the colon stays untouched, so "From: <sip:a@h>" gives a value
    // with a leading blank. Any other text comes back whole, even "sip:a@h", where the word before
    // the colon is no header name.
    const Case cases[] = {
        {"From: <sip:a@h>;tag=1", " <sip:a@h>;tag=1", "From: <sip:a@h>;tag=1"},
        {"FROM:<sip:a@h>", "<sip:a@h>", "FROM:<sip:a@h>"},
        {"f: <sip:a@h>", " <sip:a@h>", "f: <sip:a@h>"},
        {"To: <sip:b@h>", "To: <sip:b@h>", " <sip:b@h>"},
        {"t:<sip:b@h>", "t:<sip:b@h>", "<sip:b@h>"},
        {"From : <sip:a@h>", " <sip:a@h>", "From : <sip:a@h>"},
        {"to\t:<sip:b@h>", "to\t:<sip:b@h>", "<sip:b@h>"},
        {"sip:a@h", "sip:a@h", "sip:a@h"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        SipFromHeader from;
        // Only the text is set, without a decode, so the value must come from the text itself and
        // not from parsed fields.
        from.SetHeaderText(c.text);
        EXPECT_EQ(from.GetHeaderValue(), c.fromValue);
        SipToHeader to;
        to.SetHeaderText(c.text);
        EXPECT_EQ(to.GetHeaderValue(), c.toValue);
    }
}

TEST(SipToHeader, EncodeRoundTrips) {
    struct Case {
        std::string_view line;
        std::string_view localTag;  // set before encoding when not empty
        std::string_view encoded;
    };
    // Encoding writes one blank after the colon and the tag name in lower case, keeps the compact
    // name, and puts the tag before the other parameters. Quotes stay only where the name had
    // them. With local tag "new", "To:<sip:100@h>;Tag=old" becomes "To: <sip:100@h>;tag=new".
    const Case cases[] = {
        {"To: \"Desk A\" <sip:100@h:5060>;tag=abc;x=1", "", "To: \"Desk A\" <sip:100@h:5060>;tag=abc;x=1"},
        {"To: Desk <sip:100@h>", "", "To: Desk <sip:100@h>"},
        {"t: <sip:100@h>;x=1", "", "t: <sip:100@h>;x=1"},
        {"To: sip:100@h;tag=1", "", "To: sip:100@h;tag=1"},
        {"To: <sip:100@10.0.0.5>", "local1", "To: <sip:100@10.0.0.5>;tag=local1"},
        {"To:<sip:100@h>;Tag=old", "new", "To: <sip:100@h>;tag=new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        SipToHeader to;
        to.Decode(c.line);
        // Replaces a tag from the line instead of adding a second one. Rows with no local tag skip
        // this, since setting an empty text would be a change of its own.
        if (!c.localTag.empty()) to.SetTag(c.localTag);
        const std::string encoded = to.Encode();
        EXPECT_EQ(encoded, c.encoded);
        SipToHeader again;
        again.Decode(encoded);
        // The encoded form must be stable: decoding and encoding it again changes nothing, even
        // where the first pass altered the spacing or the case of the received line.
        EXPECT_EQ(again.Encode(), encoded);
        // Compared with the first object and not with the row, so it includes a tag set after
        // decoding.
        EXPECT_EQ(again.GetTag(), to.GetTag());
        EXPECT_EQ(again.GetDisplayName(), to.GetDisplayName());
    }
}

}  // namespace
}  // namespace orvanta
