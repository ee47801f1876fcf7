// What a seat reads of a received datagram: the same fields whatever the spelling of the
// header names, and nothing of a datagram whose header section is malformed.
#include <gtest/gtest.h>

#include <string>

#include "orvanta/runtime/helpers.h"
#include "orvanta/seat/sip_message_fields.h"
#include "support/sip_spellings.h"

namespace orvanta {
namespace {

// The last line ends in CRLF too, and the expected text of the first test ends with this same
// constant, so a body cut or trimmed by the decoder fails the comparison.
const std::string kBody = "v=0\r\no=- 1 1 IN IP4 127.0.0.9\r\ns=-\r\nc=IN IP4 127.0.0.9\r\nt=0 0\r\n"
                          "m=audio 40000 RTP/AVP 8\r\n";

// The values differ wherever two fields could be mixed up: the From user is 2001 but the
// Remote-Party-ID and digest users are 3001, and the Contact expires in 60 while the Expires
// header says 120. Content-Length is worked out from kBody, so the body can be edited without
// recounting.
const std::string kInvite =
    "INVITE sip:101@127.0.0.1:5060 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.9:5090;branch=z9hG4bK-a;rport\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-b\r\n"
    "Record-Route: <sip:10.0.0.1;lr>, <sip:10.0.0.2;lr>\r\n"
    "From: \"Desk\" <sip:2001@127.0.0.9>;tag=caller\r\n"
    "To: <sip:101@127.0.0.1:5060>\r\n"
    "Call-ID: c-1@127.0.0.9\r\n"
    "CSeq: 2 INVITE\r\n"
    "Contact: <sip:2001@127.0.0.9:5090>;expires=60\r\n"
    "Remote-Party-ID: \"Desk\" <sip:3001@127.0.0.9>;party=calling;screen=no\r\n"
    "Proxy-Authorization: Digest username=\"3001\", realm=\"127.0.0.1\", nonce=\"n1\", "
    "uri=\"sip:101@127.0.0.1:5060\", response=\"r1\", algorithm=MD5\r\n"
    "Expires: 120\r\n"
    "User-Agent: Desk Phone 1.0\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" + kBody;

// The fields a seat acts on, in one text.
std::string Summary(const SipMessageFields& m) {
    std::string routes;
    for (const std::string& r : m.RecordRouteLines) routes += r + " ";
    // Nothing separates ViaText from "routes=", because each line of it ends in CRLF. Values that
    // may keep the blanks around them go through Trim, so spacing after the colon does not count
    // as a difference.
    return "kind=" + std::to_string(m.StartLine.Kind) + " method=" + std::to_string(m.StartLine.MethodCode) +
           " callId=" + m.MessageCallId + " fromTag=" + m.FromHeader.GetTag() + " fromUser=" + m.FromHeader.GetUser() +
           " remoteUri=" + std::string(Trim(m.FromHeader.GetHeaderValue())) +
           " localUri=" + std::string(Trim(m.ToHeader.GetHeaderValue())) + " cseq=" + std::to_string(m.CSeq.Number) +
           "/" + std::to_string(m.CSeq.Method) + " contact=" + EncodeSipUrl(m.Contact.Url) + ";expires=" +
           m.Contact.Expires + " via=" + m.ViaText + "routes=" + routes + "rpid=" + m.RemotePartyId.GetUser() +
           " auth=" + m.ProxyAuthorizationHeader.GetUserName() + "/" + m.ProxyAuthorizationHeader.GetResponse() +
           " expires=" + std::to_string(m.ExpiresHeader.GetValue()) + " agent=" + std::string(Trim(m.UserAgent)) +
           " type=" + m.ContentType + " body=" + m.BodyText();
}

TEST(SipMessageFields, EverySpellingOfTheHeaderNamesGivesTheSameFields) {
    // Not a plain copy of kInvite: the Via lines come out in reverse order, the Record-Route line
    // is split in two without its angle brackets, and the agent is in lower case. Code that relies
    // on any of these finds the change here first.
    const std::string expected =
        "kind=1 method=1 callId=c-1@127.0.0.9 fromTag=caller fromUser=2001 remoteUri=\"Desk\" "
        "<sip:2001@127.0.0.9>;tag=caller localUri=<sip:101@127.0.0.1:5060> cseq=2/1 "
        "contact=sip:2001@127.0.0.9:5090;expires=60 via=10.0.0.1:5060;branch=z9hG4bK-b\r\n"
        "127.0.0.9:5090;branch=z9hG4bK-a;rport\r\nroutes=sip:10.0.0.1;lr sip:10.0.0.2;lr rpid=3001 auth=3001/r1 "
        "expires=120 agent=desk phone 1.0 type=application/sdp body=" + kBody;
    for (const sipcases::SipSpelling& spelling : sipcases::SipSpellings()) {
        SCOPED_TRACE(spelling.Name);
        // Only the text handed to Decode changes from one spelling to the next; the expected
        // fields are built once, outside the loop.
        const std::string text = sipcases::Respell(kInvite, spelling);
        SipMessageFields message;
        std::string errors;
        EXPECT_TRUE(message.Decode(text, [&errors](const std::string& e) { errors += e; }).Ok());
        EXPECT_EQ(Summary(message), expected) << text;
        EXPECT_EQ(errors, "");
        // The lines the seat copies into its answers, as they came (continued ones joined).
        EXPECT_EQ(message.FromHeader.GetHeaderText(),
                  sipcases::Joined(spelling.Line("From", "\"Desk\" <sip:2001@127.0.0.9>;tag=caller")));
    }
}

TEST(SipMessageFields, AMalformedHeaderSectionLeavesNothingDecoded) {
    for (const sipcases::MalformedSipHeaders& c : sipcases::MalformedSipHeaderSections()) {
        SCOPED_TRACE(c.Name);
        SipMessageFields message;
        std::string errors;
        // The request line is well formed, so the headers alone cause the refusal. They are
        // appended as they stand, so a case has to bring its own line ends.
        const SipReadResult read = message.Decode("BYE sip:101@127.0.0.1 SIP/2.0\r\n" + c.Headers,
                                                  [&errors](const std::string& e) { errors += e; });
        // The fault is compared as well as the outcome, so a section refused for the wrong reason
        // still fails.
        EXPECT_EQ(read.What, SipReadResult::Outcome::Malformed);
        EXPECT_EQ(read.Fault, c.Fault);
        // A good BYE line came first, so zero shows that Decode does not keep what precedes the
        // bad headers.
        EXPECT_EQ(message.StartLine.Kind, 0) << "nothing of it is acted on";
        EXPECT_EQ(message.MessageCallId, "");
        EXPECT_EQ(message.FromHeader.GetTag(), "");
        EXPECT_NE(errors.find("Malformed SIP message: "), std::string::npos) << errors;
    }
}

}  // namespace
}  // namespace orvanta
