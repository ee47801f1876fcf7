// The check the peer tests' SIP sides make on every answer they receive: what it lets
// through (what a server may change) and what it holds up, alone and in a sipp trace.
#include <gtest/gtest.h>

#include "support/sip_answer_check.h"

namespace testsupport {
namespace {

// Holds SipAnswerCheck against answers made from one matching INVITE and 200 OK by small text
// replacements, so a case departs from a good exchange just where its name says. The first test
// gives each case a fresh checker, then takes one checker through an INVITE and a BYE, where the
// order of Sent and Received decides which request and To tag count. The second test wraps the
// same messages as a sipp trace. A replacement whose text is not found fails the test, so no case
// can pass on an unaltered message.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Its topmost Via has an rport without a value and its To has no tag: the two places where a good
// answer differs from the request by more than layout.
const std::string kInvite =
    "INVITE sip:01@127.0.0.1:5060 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.2:5070;rport;branch=z9hG4bK-a\r\n"
    "Via: SIP/2.0/UDP 127.0.0.9:5080;branch=z9hG4bK-b\r\n"
    "From: <sip:2001@127.0.0.2>;tag=caller\r\nTo: <sip:01@127.0.0.1>\r\n"
    "Call-ID: call-1\r\nCSeq: 2 INVITE\r\nContent-Length: 0\r\n\r\n";
// Here rport carries 5070, the port of the topmost Via, and To has gained tag=seat, which the BYE
// further down has to repeat.
const std::string kOk =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 127.0.0.2:5070;branch=z9hG4bK-a;rport=5070\r\n"
    "Via: SIP/2.0/UDP 127.0.0.9:5080;branch=z9hG4bK-b\r\n"
    "From: <sip:2001@127.0.0.2>;tag=caller\r\nTo: <sip:01@127.0.0.1>;tag=seat\r\n"
    "Call-ID: call-1\r\nCSeq: 2 INVITE\r\nContent-Length: 0\r\n\r\n";

TEST(AnswerCheck, EveryFieldAnAnswerCopiesIsHeldAgainstItsRequest) {
    const struct {
        const char* Case;
        std::string Answer;
        const char* Names;  // in the mismatch; empty: it matches
    } cases[] = {
        {"as sent, rport filled in", kOk, ""},
        {"rport dropped, received added", Replace(kOk, "z9hG4bK-a;rport=5070", "z9hG4bK-a;received=127.0.0.3"), ""},
        {"received added, then a ';'", Replace(kOk, "rport=5070", "rport=5070;received=127.0.0.1;"), ""},
        {"blanks of its own", Replace(kOk, "Via: SIP/2.0/UDP 127.0.0.9:5080;", "Via: SIP/2.0/UDP  127.0.0.9:5080 ; "), ""},
        {"a compact form", Replace(kOk, "Call-ID: call-1", "i: call-1"), ""},
        {"100 without a To tag", Replace(Replace(kOk, "200 OK", "100 Trying"), ";tag=seat", ""), ""},
        {"CSeq number", Replace(kOk, "CSeq: 2 INVITE", "CSeq: 3 INVITE"), "CSeq \"3 INVITE\", the request's \"2 INVITE\""},
        {"CSeq method", Replace(kOk, "CSeq: 2 INVITE", "CSeq: 2 BYE"), "CSeq"},
        {"branch", Replace(kOk, "z9hG4bK-a", "z9hG4bK-x"), "branch z9hG4bK-x, the request's z9hG4bK-a"},
        {"sent-by", Replace(kOk, "127.0.0.2:5070;", "127.0.0.2:5071;"), "topmost Via names"},
        {"a parameter added", Replace(kOk, "rport=5070", "rport=5070;ttl=1"), "topmost Via is not the request's"},
        {"second Via", Replace(kOk, "127.0.0.9:5080", "127.0.0.9:5081"), "Via 2"},
        {"a Via left out", Replace(kOk, "Via: SIP/2.0/UDP 127.0.0.9:5080;branch=z9hG4bK-b\r\n", ""), "1 Via values"},
        {"Call-ID", Replace(kOk, "Call-ID: call-1", "Call-ID: call-2"), "Call-ID \"call-2\""},
        {"From tag", Replace(kOk, "tag=caller", "tag=other"), "From tag \"other\""},
        {"no To tag on a final answer", Replace(Replace(kOk, "200 OK", "486 Busy Here"), ";tag=seat", ""), "no To tag"},
    };
    for (const auto& c : cases) {
        // A new checker per case, so no request or To tag of an earlier case takes part in the
        // verdict.
        SipAnswerCheck check;
        check.Sent(kInvite);
        const std::string mismatch = check.Received(c.Answer);
        if (std::string(c.Names).empty()) {
            EXPECT_EQ(mismatch, "") << c.Case;
        } else {
            // Names is a fragment, so the wording around it may change; the values quoted in it
            // may not.
            EXPECT_NE(mismatch.find(c.Names), std::string::npos) << c.Case << ":\n" << mismatch;
            EXPECT_NE(mismatch.find("--- request ---\nINVITE"), std::string::npos) << c.Case << ": both texts shown";
        }
    }

    // One To tag over the answers of one transaction, and the tag a request in the
    // dialog carries.
    SipAnswerCheck check;
    check.Sent(kInvite);
    // The 180 sets the transaction's To tag to "seat"; the next answer, a 200 with "other", is
    // held against that and not against the INVITE, which has none.
    EXPECT_EQ(check.Received(Replace(kOk, "200 OK", "180 Ringing")), "");
    EXPECT_NE(check.Received(Replace(kOk, "tag=seat", "tag=other")).find("earlier answer"), std::string::npos);
    // Replace changes the first match alone, so the request line, the CSeq and the To header each
    // need a pattern of their own.
    const std::string bye = Replace(Replace(Replace(kInvite, "INVITE sip", "BYE sip"), "2 INVITE", "3 BYE"),
                                    "<sip:01@127.0.0.1>", "<sip:01@127.0.0.1>;tag=seat");
    check.Sent(Replace(bye, "z9hG4bK-a", "z9hG4bK-c"));
    const std::string byeOk = Replace(Replace(kOk, "2 INVITE", "3 BYE"), "z9hG4bK-a", "z9hG4bK-c");
    EXPECT_EQ(check.Received(byeOk), "");
    // The expected text names z9hG4bK-c as the request's branch: the answer is held against the
    // BYE although its branch is the one the INVITE had.
    EXPECT_NE(check.Received(Replace(byeOk, "z9hG4bK-c", "z9hG4bK-a")).find("branch z9hG4bK-a, the request's z9hG4bK-c"),
              std::string::npos)
        << "the BYE's answer with the INVITE's Via";
    EXPECT_NE(check.Received(Replace(byeOk, "tag=seat", "tag=new")).find("To tag \"new\", the request's \"seat\""),
              std::string::npos);
    // Neither the Call-ID nor the branch belongs to anything sent, so there is no request to
    // compare with.
    EXPECT_NE(check.Received(Replace(Replace(kOk, "call-1", "call-9"), "z9hG4bK-a", "z9hG4bK-z")).find("no request"),
              std::string::npos);
    // 0x80 carries RTP version 2 in its top two bits, and 0x08 is payload type 8, A-law.
    EXPECT_EQ(check.Received("\x80\x08 not SIP"), "") << "an RTP packet is no answer";
}

TEST(AnswerCheck, ASippTraceHasItsAnswersHeldAgainstWhatSippSent) {
    const auto block = [](const std::string& title, const std::string& message) {
        return "----------------------------------------------- 2026-12-18 07:08:48.597198\n" + title + "\n\n" + message +
               "\n";
    };
    const std::string wrong = Replace(kOk, "CSeq: 2 INVITE", "CSeq: 1 INVITE");
    const std::string trace = block("UDP message sent (300 bytes):", kInvite) +
                              block("UDP message received [300] bytes :", Replace(kOk, "200 OK", "180 Ringing")) +
                              block("UDP message received [300] bytes :", wrong) +
                              // cut off while sipp wrote it
                              block("UDP message received [300] bytes :", "SIP/2.0 200 OK\r\nCSeq: 7 INV");
    const std::vector<std::string> mismatches = SippTraceAnswerMismatches(trace);
    // Of three received messages the 180 fits and the cut-off one must be passed over, or its "7
    // INV" would count as a second mismatch.
    ASSERT_EQ(mismatches.size(), 1u);
    EXPECT_NE(mismatches[0].find("CSeq \"1 INVITE\", the request's \"2 INVITE\""), std::string::npos) << mismatches[0];
}

}  // namespace
}  // namespace testsupport
