// SipViaValue (decode, the seats' received/rport adjustment, rebuild) and
// SipRemotePartyIdValue.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "orvanta/sip/sip_remote_party_id.h"
#include "orvanta/sip/sip_via.h"
#include "sip_test_util.h"

namespace orvanta {
namespace {

using siptest::DecodeError;
using siptest::Join;

// Each parameter goes in its own brackets, so an empty one still shows and the borders stay
// visible: "x = 1;y;;z=2" gives "[x=1][y][][z=2]".
std::string Parameters(const SipViaValue& via) {
    std::string text;
    for (std::int32_t i = 0; i < via.GetParameterCount(); ++i) text += "[" + via.GetParameter(i) + "]";
    return text;
}

// Each row is decoded, read through the getters and built again. The input and the built text
// often differ, because building writes the known parameters in a fixed order and leaves out a
// bare or unusable rport.
TEST(SipViaValue, DecodeAndBuildTable) {
    struct Case {
        const char* name;
        std::string_view value;
        std::string_view protocol;
        std::string_view sentBy;
        // Zero means that no usable port was given. Only rportPresent tells a bare "rport" from
        // one that is absent.
        std::int32_t rport;
        bool rportPresent;
        std::string_view parameters;
        std::string_view comment;
        std::string_view error;  // of Decode
        std::string_view built;  // BulidValue, or its error
    };
    // Decoding runs from left to right, and a failure keeps what was read before it. In "letter in
    // the port" the host h is already stored when '50a' fails, but branch=b is never reached, so
    // the built value is just "SIP/2.0/UDP h".
    const Case cases[] = {
        {"rport without value", "SIP/2.0/UDP 10.0.0.7:5060;rport;branch=z9hG4bK1", "SIP/2.0/UDP", "10.0.0.7:5060", 0,
         true, "", "", "", "SIP/2.0/UDP 10.0.0.7:5060;branch=z9hG4bK1"},
        {"rport 65535 is not usable", "SIP/2.0/UDP h;rport=65535", "SIP/2.0/UDP", "h", 0, true, "", "", "",
         "SIP/2.0/UDP h"},
        {"rport of letters", "SIP/2.0/UDP h;rport=abc", "SIP/2.0/UDP", "h", 0, true, "", "", "", "SIP/2.0/UDP h"},
        {"received without rport is not written back", "SIP/2.0/UDP h;received=1.2.3.4;branch=b", "SIP/2.0/UDP", "h", 0,
         false, "", "", "", "SIP/2.0/UDP h;branch=b"},
        {"fixed order of the written parameters", "SIP/2.0/UDP h;branch=b;rport=5000;ttl=3", "SIP/2.0/UDP", "h", 5000,
         true, "", "", "", "SIP/2.0/UDP h;ttl=3;branch=b;rport=5000"},
        {"other parameters joined, bare and empty", "SIP/2.0/UDP h;x = 1;y;;z=2", "SIP/2.0/UDP", "h", 0, false,
         "[x=1][y][][z=2]", "", "", "SIP/2.0/UDP h;x=1;y;;z=2"},
        {"names in any case", "SIP/2.0/UDP h;MADDR=239.1.1.1;Comp=sigcomp;RPORT=5070", "SIP/2.0/UDP", "h", 5070, true, "",
         "", "", "SIP/2.0/UDP h;maddr=239.1.1.1;comp=sigcomp;rport=5070"},
        {"blank after the last ';' does not hide rport", "SIP/2.0/UDP h;branch=b; rport ", "SIP/2.0/UDP", "h", 0, true,
         "", "", "", "SIP/2.0/UDP h;branch=b"},
        {"comment takes what follows it", "SIP/2.0/UDP h (a comment;x=1)", "SIP/2.0/UDP", "h", 0, false, "",
         "a comment;x=1", "", "SIP/2.0/UDP h (a comment;x=1)"},
        {"negative port is stored, not shown", "SIP/2.0/UDP h:-5", "SIP/2.0/UDP", "h", 0, false, "", "", "",
         "SIP/2.0/UDP h"},
        {"lower-case protocol", "sip/2.0/UDP h", "", "", 0, false, "", "", "The protocol name is invalid.",
         "No protocol for Via header value on SipViaValue::BulidValue"},
        {"no blank at all", "SIP/2.0/UDP", "", "SIP/2.0/UDP", 0, false, "", "", "",
         "No protocol for Via header value on SipViaValue::BulidValue"},
        {"empty host", "SIP/2.0/UDP :5060", "SIP/2.0/UDP", "", 0, false, "", "", "",
         "No sent-by for Via header value on SipViaValue::BulidValue"},
        {"letter in the port", "SIP/2.0/UDP h:50a;branch=b", "SIP/2.0/UDP", "h", 0, false, "", "",
         "'50a' is not a valid integer value", "SIP/2.0/UDP h"},
        {"IPv6 reference", "SIP/2.0/UDP [::1]:5060", "SIP/2.0/UDP", "[", 0, false, "", "",
         "':1]:5060' is not a valid integer value", "SIP/2.0/UDP ["},
        {"rport beyond 32 bits", "SIP/2.0/UDP h;rport=99999999999", "SIP/2.0/UDP", "h", 0, false, "", "",
         "'99999999999' is not a valid integer value", "SIP/2.0/UDP h"},
    };
    for (const auto& c : cases) {
        // All rows share the checks below, so the row's name is added to each failure message.
        SCOPED_TRACE(c.name);
        SipViaValue via;
        // DecodeError gives an empty text when nothing fails, which is what the good rows expect.
        // The getters are read after a failed Decode too, since the parts it leaves behind are
        // also fixed by the table.
        EXPECT_EQ(DecodeError([&] { via.Decode(c.value); }), c.error);
        EXPECT_EQ(via.GetProtocol(), c.protocol);
        EXPECT_EQ(via.GetSentBy(), c.sentBy);
        EXPECT_EQ(via.GetRport(), c.rport);
        EXPECT_EQ(via.GetRportPresent(), c.rportPresent);
        EXPECT_EQ(Parameters(via), c.parameters);
        EXPECT_EQ(via.GetComment(), c.comment);
        // The header text is the input as given, even in the rows where Decode fails or the built
        // value drops a parameter.
        EXPECT_EQ(via.GetHeaderText(), c.value);
        std::string built;
        const std::string error = DecodeError([&] { built = via.BulidValue(); });
        // One column serves both outcomes: the built text when BulidValue succeeds, otherwise its
        // error.
        EXPECT_EQ(error.empty() ? built : error, c.built);
    }
}

// What a seat does for the topmost Via of its answer: the datagram came from another
// address and port than the sent-by names.
TEST(SipViaValue, ReceivedAndRportFromTheSource) {
    SipViaValue via;
    // The bare rport matters here: in the table above a received without any rport is not written
    // back.
    via.Decode("SIP/2.0/UDP 10.0.0.7:5060;rport;branch=z9hG4bKabc");
    const std::string sourceIp = "192.168.1.9";
    const std::int32_t sourcePort = 6000;
    if (sourceIp != via.GetHost()) via.SetReceived(sourceIp);
    // The port is compared with the one in sent-by, 6000 against 5060, and not with the rport,
    // which has no value yet.
    if (sourcePort != via.GetPort()) via.SetRport(sourcePort);
    // The sent-by stays as the sender wrote it. The new received comes before the branch, and the
    // rport now carries its value at the end, whatever place it had in the input.
    EXPECT_EQ(via.BulidValue(), "SIP/2.0/UDP 10.0.0.7:5060;received=192.168.1.9;branch=z9hG4bKabc;rport=6000");

    // Ports outside 1..65534 leave the set one alone.
    via.SetRport(65535);
    via.SetRport(0);
    EXPECT_EQ(via.GetRport(), 6000);

    // Round trip: the built value decodes to the same parts.
    SipViaValue again;
    // Equal texts show that building is stable. The two getters then show that received and branch
    // came back in their own fields and not among the other parameters.
    again.Decode(via.BulidValue());
    EXPECT_EQ(again.BulidValue(), via.BulidValue());
    EXPECT_EQ(again.GetReceived(), "192.168.1.9");
    EXPECT_EQ(again.GetBranch(), "z9hG4bKabc");
}

// The steps share one object, so the later checks rely on the values set before them.
TEST(SipViaValue, SettersAndAccessors) {
    SipViaValue via;
    EXPECT_EQ(via.GetSentBy(), "");
    // Blanks around the host and around the port are dropped, so " h : 5062 " gives "h" and 5062.
    via.SetSentBy(" h : 5062 ");
    EXPECT_EQ(via.GetHost(), "h");
    EXPECT_EQ(via.GetPort(), 5062);
    // A colon promises a port, so the empty text after it is an error, while a host without a
    // colon is accepted.
    EXPECT_EQ(DecodeError([&] { via.SetSentBy("h:"); }), "'' is not a valid integer value");
    // The enclosing parentheses are not part of the stored comment; BulidValue writes them itself.
    via.SetComment("(note)");
    EXPECT_EQ(via.GetComment(), "note");
    via.SetRportText(" 5 ");
    EXPECT_EQ(via.GetRport(), 5);
    // Blank text and "0" are passed over without an error, so the 5 set above must survive both
    // calls.
    via.SetRportText("   ");
    via.SetRportText("0");
    EXPECT_EQ(via.GetRport(), 5);
    via.AddParameter("p");
    EXPECT_EQ(via.GetParameterCount(), 1);
    // With one parameter, index 1 is just past the end. Indexes out of range give an empty text,
    // which an empty parameter gives as well, so only GetParameterCount tells the two apart.
    EXPECT_EQ(via.GetParameter(1), "");
    EXPECT_EQ(via.GetParameter(-1), "");
}

// Decode takes a whole header line, with the name in any case, or the value alone. The table fixes
// which part ends up in which field.
TEST(SipRemotePartyIdValue, DecodeTable) {
    struct Case {
        const char* name;
        std::string_view line;
        std::string_view displayName;
        bool quoted;
        std::string_view user;
        std::string_view uriHost;
        std::string_view screen, party, idType, privacy;
        std::string_view parameters;
        std::string_view uriParameters;
        std::string_view error;
    };
    // The angle brackets decide who owns the parameters. After "<sip:2001@h>" they belong to the
    // header, so party=calling fills the party. Without brackets "sip:2001@h;party=calling" leaves
    // the party empty and gives the parameter to the URI.
    const Case cases[] = {
        {"quoted name, party, screen and privacy",
         "Remote-Party-ID: \"John Doe\" <sip:2001@10.0.0.1>;party=calling;screen=yes;privacy=Off", "John Doe", true,
         "2001", "10.0.0.1", "yes", "calling", "", "Off", "", "", ""},
        {"names in any case, others kept, bare word dropped",
         "remote-party-id: <sip:2001@h>;PARTY=calling;ID-TYPE=subscriber;x=1;lone", "", false, "2001", "h", "",
         "calling", "subscriber", "", "[x=1]", "", ""},
        {"star", "Remote-Party-ID: *", "", false, "", "*", "", "", "", "", "", "", ""},
        {"bare URI owns its parameters", "Remote-Party-ID: sip:2001@h;party=calling", "", false, "2001", "h", "", "",
         "", "", "", "[party=calling]", ""},
        {"value alone", "Bob <sip:2001@h>;screen=no\r\n", "Bob", false, "2001", "h", "no", "", "", "", "", "", ""},
        {"bracket not closed", "Remote-Party-ID: <sip:2001@h", "", false, "", "", "", "", "", "", "", "",
         "Unavailable Remote-Party-ID uri."},
        {"one word", "Remote-Party-ID: anonymous", "", false, "", "", "", "", "", "", "", "",
         "Unavailable Remote-Party-ID Value."},
        {"unclosed quote", "Remote-Party-ID: \"Bob <sip:b@h>", "", false, "", "", "", "", "", "", "", "",
         "Unavailable Remote-Party-ID Value."},
        {"bad rport inside the URI", "Remote-Party-ID: <sip:2001@h;rport=x>", "", false, "2001", "h", "", "", "", "", "",
         "", "rport value is not a digit for URL."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SipRemotePartyIdValue rpid;
        // Most failing rows leave all fields empty, but the bad rport is found only after the user
        // and host of the URI were stored, so those two stay.
        EXPECT_EQ(DecodeError([&] { rpid.Decode(c.line); }), c.error);
        EXPECT_EQ(rpid.GetDisplayName(), c.displayName);
        EXPECT_EQ(rpid.GetQuotedDisplayName(), c.quoted);
        EXPECT_EQ(rpid.GetUser(), c.user);
        EXPECT_EQ(rpid.GetUri().GetHost(), c.uriHost);
        EXPECT_EQ(rpid.GetScreen(), c.screen);
        EXPECT_EQ(rpid.GetParty(), c.party);
        EXPECT_EQ(rpid.GetIdType(), c.idType);
        EXPECT_EQ(rpid.GetPrivacy(), c.privacy);
        // Only parameters without a field of their own are listed here: party, screen, id-type and
        // privacy are taken out, and a bare word such as "lone" is dropped.
        EXPECT_EQ(Join(rpid.GetParameters()), c.parameters);
        EXPECT_EQ(Join(rpid.GetUri().GetParameters()), c.uriParameters);
    }
}

TEST(SipRemotePartyIdValue, ClearEmptiesEverything) {
    SipRemotePartyIdValue rpid;
    // The line fills every field that is checked below, including the quoted flag, so a field that
    // Clear forgets would show.
    rpid.Decode("Remote-Party-ID: \"A\" <sip:1@h>;party=calling;x=1");
    rpid.Clear();
    // The joined text is empty only if all four parts are.
    EXPECT_EQ(rpid.GetDisplayName() + rpid.GetUser() + rpid.GetParty() + rpid.GetHeaderText(), "");
    EXPECT_TRUE(rpid.GetParameters().empty());
    EXPECT_FALSE(rpid.GetQuotedDisplayName());
}

}  // namespace
}  // namespace orvanta
