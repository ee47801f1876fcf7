// RegisterClient against a scripted PBX: the REGISTER texts, the digest answer, the
// states it writes, its retransmission schedule on the SIP timer (moved by the test's
// clock) and the console's two PBX timers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orvanta/registration/client_fixture.h"
#include "orvanta/registration/pbx_registration.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/store/credentials.h"

namespace orvanta {
namespace {

using test::DigestParam;
using test::ExpectedResponse;
using test::Header;

// The account's server, the default source of Answer() and the destination that Sent() expects.
// The REGISTER texts expected below spell the address out again, so a change here has to be made
// there too.
constexpr const char* kPbxIp = "192.168.1.1";

// The client runs on the test's own thread: Post() queues an event and drains the queue at once,
// so a test can look at states and sent texts as soon as the call returns.
class RegisterClientTest : public test::RegisterClientFixture {
protected:
    void SetUp() override {
        RegisterClientFixture::SetUp();
        pbx_.SetAccount(Account());
        settings_.SetLocalIp("192.168.1.10");
        settings_.SetSipPort(3092);
        client_.SetOnSendSip(sent_.Callback());
    }

    // A complete account. The password is stored protected, while the digests expected below are
    // computed from its plain text. IntervalTime is the lifetime in seconds and comes back as
    // "Expires: 300".
    static PBX_INFO Account(const std::string& password = "pbx-pw") {
        PBX_INFO info;
        info.ServerIP = kPbxIp;
        info.ServerPort = 5060;
        info.UserName = "8001";
        info.UserPassword = ProtectSecret(password);
        info.UseState = true;
        info.IntervalTime = 300;
        return info;
    }

    // The defaults suit an event that carries nothing but its type, such as RegisterToPbxEvent.
    // Received SIP messages also need the Call-ID as key, the text and the sender's address.
    void Post(std::int32_t type, const std::string& key = "", const std::string& message = "",
              const std::string& ip = "", int port = -1) {
        auto event = std::make_unique<CallSessionEventData>();
        event->SetEventType(type);
        event->SetKey(key);
        event->SetMessage(message);
        event->SetRemoteIp(ip);
        event->SetRemotePort(port);
        client_.DispatchNewMem(std::move(event));
        client_.ProcessQueue();
    }

    // What the client sent since the last look.
    std::vector<std::string> Sent() {
        // Take() empties the recorder, so each datagram is seen by one call only. A later empty
        // result therefore means that nothing was sent since the previous look.
        std::vector<std::string> texts;
        for (const auto& d : sent_.Take()) {
            EXPECT_EQ(d.Ip, kPbxIp);
            EXPECT_EQ(d.Port, 5060);
            texts.push_back(d.Text);
        }
        return texts;
    }

    std::string RegisterToPbx() {
        Post(RegisterToPbxEvent);
        const auto sent = Sent();
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The empty string then keeps front() off an empty vector.
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? std::string() : sent.front();
    }

    // The PBX's answer to `request`, routed to the client by its Call-ID.
    void Answer(const std::string& request, const std::string& statusLine, const std::string& extraLines = "",
                const std::string& fromIp = kPbxIp, const std::string& cseq = "") {
        // Via, From, To, Call-ID and CSeq are copied from the request, since those identify the
        // answer's transaction and dialog. An empty `cseq` keeps the request's own, and each line
        // in `extraLines` must bring its own CRLF.
        std::string text = statusLine + "\r\n";
        text += "Via: " + Header(request, "Via") + ";received=192.168.1.10\r\n";
        text += "From: " + Header(request, "From") + "\r\n";
        text += "To: " + Header(request, "To") + ";tag=as5d8f2e71\r\n";
        text += "Call-ID: " + Header(request, "Call-ID") + "\r\n";
        text += "CSeq: " + (cseq.empty() ? Header(request, "CSeq") : cseq) + "\r\n";
        text += extraLines;
        text += "Server: PBX\r\nContent-Length: 0\r\n\r\n";
        Post(RecvSipResponseEvent, Header(request, "Call-ID"), text, fromIp, 5060);
    }

    void Challenge(const std::string& request, const std::string& parameters) {
        Answer(request, "SIP/2.0 401 Unauthorized", "WWW-Authenticate: Digest " + parameters + "\r\n");
    }

    // As the tests use them: 0 is no attempt yet, 1 an attempt under way, 2 registered and 3
    // failed.
    std::int32_t State() const { return pbx_.GetRegisterState(); }

    test::SendRecorder sent_;
};

TEST_F(RegisterClientTest, AnswersAQopChallengeAndRegisters) {
    const std::string first = RegisterToPbx();
    const auto lines = test::TextLines(first);
    // Ten headers, the request line and the closing empty line. It is an ASSERT because the
    // indexes below would otherwise read past the end.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "REGISTER sip:192.168.1.1:5060 SIP/2.0");
    // The tag is the clock's date as a day number with the time as its fraction, then the client's
    // id: 10:00 is 10/24 of a day, hence .4166666667.
    EXPECT_EQ(lines[1], "From: <sip:8001@192.168.1.1:5060>;tag=45418.4166666667.4005");
    EXPECT_EQ(lines[2], "To: <sip:8001@192.168.1.1:5060>");
    EXPECT_EQ(lines[3], "Contact: <sip:8001@192.168.1.10:3092>");
    EXPECT_EQ(lines[4], "CSeq: 1 REGISTER");
    // Only the start of the branch is fixed; the rest differs from one request to the next, which
    // the comparison of the two Via headers below relies on.
    EXPECT_EQ(lines[5].rfind("Via: SIP/2.0/UDP 192.168.1.10:3092;branch=z9hG4bK", 0), 0u) << lines[5];
    // Seconds of the shared clock, milliseconds since midnight, day number, id, address.
    EXPECT_EQ(lines[6], "Call-ID: 0-36000000-739012-4005@192.168.1.10");
    EXPECT_EQ(lines[7], "Expires: 300");
    EXPECT_EQ(lines[8], "Max-Forwards: 32");
    EXPECT_EQ(lines[9], "Allow: INVITE, OPTIONS, ACK, BYE, CANCEL, INFO, REFER, NOTIFY, UPDATE");
    EXPECT_EQ(lines[10], "Content-Length: 0");
    EXPECT_EQ(lines[11], "");
    EXPECT_EQ(State(), 1);
    EXPECT_EQ(client_.GetUaState(), SipUaState::REGISTING);
    // Both the Call-ID and the client's own From tag must match. The second call passes the tag
    // that the PBX puts on To, which does not identify the client's side.
    EXPECT_TRUE(client_.IsRegisterClientDialog("0-36000000-739012-4005@192.168.1.10", "45418.4166666667.4005"));
    EXPECT_FALSE(client_.IsRegisterClientDialog("0-36000000-739012-4005@192.168.1.10", "as5d8f2e71"));

    Challenge(first, "realm=\"asterisk\",nonce=\"5f1a2b3c\",qop=\"auth\",opaque=\"0f3e\",algorithm=MD5");
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::string second = sent.front();
    // The signed REGISTER stays in the dialog, with the same Call-ID and From, but is a new
    // transaction: the CSeq goes up by one and the Via gets a new branch.
    EXPECT_EQ(Header(second, "CSeq"), "2 REGISTER");
    EXPECT_EQ(Header(second, "Call-ID"), Header(first, "Call-ID"));
    EXPECT_EQ(Header(second, "From"), Header(first, "From"));
    EXPECT_NE(Header(second, "Via"), Header(first, "Via"));
    const std::string auth = Header(second, "Authorization");
    // The client makes up the cnonce itself, so the test reads it back and computes the expected
    // response from it.
    const std::string cnonce = DigestParam(auth, "cnonce");
    EXPECT_EQ(cnonce.size(), 16u);
    EXPECT_EQ(auth, "Digest username=\"8001\",realm=\"asterisk\",nonce=\"5f1a2b3c\",uri=\"sip:192.168.1.1:5060\","
                    "qop=auth,nc=00000001,cnonce=\"" + cnonce + "\",algorithm=MD5,response=\"" +
                        ExpectedResponse("8001", "asterisk", "pbx-pw", "5f1a2b3c", "sip:192.168.1.1:5060", "REGISTER",
                                         "00000001", cnonce, "auth") +
                        "\",opaque=\"0f3e\"");
    // The Authorization line stands between Call-ID and Expires.
    const auto secondLines = test::TextLines(second);
    // The added header moves Expires from index 7 to index 8.
    EXPECT_EQ(secondLines[7].rfind("Authorization:", 0), 0u);
    EXPECT_EQ(secondLines[8], "Expires: 300");

    Answer(second, "SIP/2.0 200 OK", "Contact: <sip:8001@192.168.1.10:3092>;expires=300\r\n");
    EXPECT_EQ(State(), 2);
    EXPECT_EQ(pbx_.Get().RegisterTime, "2024/5/6 10:00:00");
    // Success ends the dialog: the client is idle again and its Call-ID is emptied, so a late copy
    // of the answer finds no dialog to match.
    EXPECT_EQ(client_.GetUaState(), SipUaState::IDLE);
    EXPECT_EQ(client_.GetUaDialog().GetCallId(), "");

    // The next attempt is a fresh dialog.
    time_.AdvanceMs(290000);
    const std::string again = RegisterToPbx();
    EXPECT_EQ(Header(again, "CSeq"), "1 REGISTER");
    // The Call-ID contains the milliseconds since midnight, so 290 seconds later it has 36290000
    // where the first had 36000000.
    EXPECT_NE(Header(again, "Call-ID"), Header(first, "Call-ID"));
    EXPECT_EQ(State(), 1);
    EXPECT_TRUE(errors_.Text().empty()) << errors_.Text();
}

// The whole header is compared, so a qop, nc, cnonce or algorithm that the challenge did not offer
// would fail the test. The blank after the comma in the challenge also has to be accepted.
TEST_F(RegisterClientTest, AChallengeWithoutQopIsAnsweredWithoutIt) {
    const std::string first = RegisterToPbx();
    Challenge(first, "realm=\"pbx.example.com\", nonce=\"a6f3b20c\"");
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Header(sent.front(), "Authorization"),
              "Digest username=\"8001\",realm=\"pbx.example.com\",nonce=\"a6f3b20c\",uri=\"sip:192.168.1.1:5060\","
              "response=\"" +
                  ExpectedResponse("8001", "pbx.example.com", "pbx-pw", "a6f3b20c", "sip:192.168.1.1:5060",
                                   "REGISTER") +
                  "\"");
}

TEST_F(RegisterClientTest, AnswersThatAreNotForTheOutstandingRegisterChangeNothing) {
    const std::string first = RegisterToPbx();
    // An empty CSeq or FromTag keeps what the request had, so each case changes only what it
    // names.
    struct Case {
        const char* Name;
        std::string Status;
        std::string FromIp;
        std::string CSeq;
        std::string FromTag;
    };
    // The first three would register the client but for one wrong detail each. The last two match
    // the REGISTER but carry a status that leaves the attempt waiting; even the 403 does not end
    // it.
    const std::vector<Case> cases = {
        {"other CSeq", "SIP/2.0 200 OK", kPbxIp, "2 REGISTER", ""},
        {"other From tag", "SIP/2.0 200 OK", kPbxIp, "", "1234"},
        {"from another address", "SIP/2.0 200 OK", "192.168.1.66", "", ""},
        {"provisional", "SIP/2.0 100 Trying", kPbxIp, "", ""},
        {"another final answer", "SIP/2.0 403 Forbidden", kPbxIp, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string request = first;
        if (!c.FromTag.empty()) {
            // 5 is the length of ";tag=" and 21 that of the client's tag "45418.4166666667.4005".
            // The first ";tag=" in the text is the one on From, as To has none in a REGISTER.
            request.replace(request.find(";tag=") + 5, 21, c.FromTag);
        }
        Answer(request, c.Status, "", c.FromIp, c.CSeq);
        EXPECT_EQ(State(), 1);
        EXPECT_EQ(client_.GetUaState(), SipUaState::REGISTING);
        EXPECT_TRUE(Sent().empty());
    }
    // A request that carries the dialog's Call-ID is no answer either.
    Post(RecvSipRequestEvent, Header(first, "Call-ID"), first, kPbxIp, 5060);
    EXPECT_EQ(State(), 1);
}

// The REGISTER goes out at 0 s and is repeated at 1 s and 2 s; the third expiry, at 4 s, sends
// nothing and fails the attempt. The last wait is thus twice as long as the others.
TEST_F(RegisterClientTest, ASilentPbxGetsTwoRepeatsAndTheAttemptFailsAfterFourSeconds) {
    const std::string first = RegisterToPbx();
    AdvanceMs(1000);
    // A repeat is the same text byte for byte, branch and CSeq included, which is how the PBX can
    // tell a retransmission from a new request.
    EXPECT_EQ(Sent(), std::vector<std::string>{first});
    AdvanceMs(1000);
    EXPECT_EQ(Sent(), std::vector<std::string>{first});
    // This stops at 3.9 s, just short of the last expiry, so that the 100 ms below pin the failure
    // to the fourth second.
    AdvanceMs(1900);
    EXPECT_EQ(State(), 1);
    AdvanceMs(100);
    EXPECT_EQ(State(), 3);
    EXPECT_EQ(pbx_.Get().RegisterTime, "2024/5/6 10:00:04");
    EXPECT_EQ(client_.GetUaState(), SipUaState::IDLE);
    EXPECT_TRUE(Sent().empty());
    // No entry may stay behind on the timer, where it could expire during a later attempt.
    EXPECT_EQ(timer_.QueueLength(), 0u);
    // Every expiry was an entry of the client's own id.
    EXPECT_EQ(fired_, (std::vector<std::int32_t>{4005, 4005, 4005}));
}

// The signed REGISTER starts a schedule of its own, with repeats after 1 s and 2 s and failure at
// 3 s. Its last wait is one second, against two for a REGISTER that got no answer at all.
TEST_F(RegisterClientTest, APbxThatFallsSilentAfterItsChallengeFailsTheAttemptThreeSecondsLater) {
    Challenge(RegisterToPbx(), "realm=\"asterisk\",nonce=\"5f1a2b3c\",qop=\"auth\"");
    const std::string withCredentials = Sent().at(0);
    AdvanceMs(1000);
    AdvanceMs(1000);
    EXPECT_EQ(Sent(), (std::vector<std::string>{withCredentials, withCredentials}));
    AdvanceMs(900);
    EXPECT_EQ(State(), 1);
    AdvanceMs(100);
    EXPECT_EQ(State(), 3);
}

TEST_F(RegisterClientTest, AWrongPasswordFailsAfterTheThirdAnswerWithCredentials) {
    pbx_.SetAccount(Account("not-the-pbx-password"));
    std::string request = RegisterToPbx();
    // The plain REGISTER has CSeq 1, so the three signed ones carry 2, 3 and 4. Each challenge
    // brings a new nonce, and only the fourth, n3, makes the client give up.
    for (int answered = 0; answered < 3; ++answered) {
        Challenge(request, "realm=\"asterisk\",nonce=\"n" + std::to_string(answered) + "\"");
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        request = sent.front();
        EXPECT_EQ(Header(request, "CSeq"), std::to_string(answered + 2) + " REGISTER");
        EXPECT_EQ(State(), 1);
    }
    Challenge(request, "realm=\"asterisk\",nonce=\"n3\"");
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(State(), 3);
    EXPECT_EQ(client_.GetUaState(), SipUaState::IDLE);
    EXPECT_EQ(timer_.QueueLength(), 0u);
}

TEST_F(RegisterClientTest, AnIncompleteOrUnusedAccountSendsNothing) {
    // Each change is applied to a fresh complete account, so exactly one condition is missing per
    // case. Lambdas without captures convert to the plain function pointers.
    const std::vector<std::pair<const char*, void (*)(PBX_INFO&)>> cases = {
        {"not in use", [](PBX_INFO& a) { a.UseState = false; }},
        {"no server", [](PBX_INFO& a) { a.ServerIP.clear(); }},
        {"port 0", [](PBX_INFO& a) { a.ServerPort = 0; }},
        {"no user", [](PBX_INFO& a) { a.UserName.clear(); }},
        {"no password", [](PBX_INFO& a) { a.UserPassword.clear(); }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        PBX_INFO account = Account();
        change(account);
        pbx_.SetAccount(account);
        EXPECT_FALSE(PostRegisterToPbx(pbx_.Get(), &client_));
        // The event is posted directly as well, past the check in PostRegisterToPbx(), to show
        // that the client makes the same check itself. The state stays 0 and does not become a
        // failure.
        Post(RegisterToPbxEvent);
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(State(), 0);
    }
}

TEST_F(RegisterClientTest, EventLinesNameTheClientItsStateAndTheServer) {
    ReportEventInfo info;
    info.SetDebugOutput(true);
    ReportEventThread events;
    events.SetInfo(&info);
    client_.SetReports(errors_.Report(), nullptr, &events);
    RegisterToPbx();
    const std::string text = errors_.Text();
    // The state and address columns are padded to 16 characters. The request to register is logged
    // while the client is still IDLE, the sending once it is REGISTING.
    EXPECT_NE(text.find("10:00:00.000 Seat:4005 Caller:IDLE            Flow:0000 Msg:REGISTER to PBX."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Seat:4005 Caller:REGISTING       Flow:0000 RIP:192.168.1.1     Msg:Send SIP:REGISTER "
                        "sip:192.168.1.1:5060 SIP/2.0"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Msg:Caller TimerA Start.Key:"), std::string::npos);
}

TEST_F(RegisterClientTest, TheConsoleTimersAskForRegistrationAndKeepItAlive) {
    // Re-registration: only an idle client with a complete account is asked.
    EXPECT_TRUE(PostRegisterToPbx(pbx_.Get(), &client_));
    // PostRegisterToPbx() only queues the event; the client sends when the queue is processed.
    // From then on it is REGISTING, so the next call is refused.
    client_.ProcessQueue();
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_FALSE(PostRegisterToPbx(pbx_.Get(), &client_));
    EXPECT_FALSE(PostRegisterToPbx(pbx_.Get(), nullptr));

    // The keep-alive: two blanks to the PBX, only while registered.
    test::SendRecorder keepAlive;
    // A copy, so the states set below do not touch the registration that the client writes to.
    PBX_INFO info = pbx_.Get();
    for (std::int32_t state : {0, 1, 3}) {
        info.RegisterState = state;
        EXPECT_FALSE(SendPbxKeepAlive(info, keepAlive.Callback()));
    }
    info.RegisterState = 2;
    EXPECT_TRUE(SendPbxKeepAlive(info, keepAlive.Callback()));
    const auto sent = keepAlive.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Text, "  ");
    EXPECT_EQ(sent[0].Ip, kPbxIp);
    EXPECT_EQ(sent[0].Port, 5060);
}

TEST(PbxRegisterTimer, IntervalIsTenSecondsBeforeExpiryAndNeverZero) {
    // Each result is the larger of the interval less ten seconds and half the interval, held
    // between 1000 and 2147483647 ms. 300 gives 290000; for 15, half (7500) beats 5000; for 1,
    // half would be 500 and is raised to 1000; the largest interval is capped instead of
    // overflowing.
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
        {300, 290000}, {60, 50000}, {7200, 7190000}, {15, 7500}, {10, 5000}, {1, 1000}, {0, 1000}, {-30, 1000},
        {2147483, 2147473000}, {2147483647, 2147483647},
    };
    for (const auto& [intervalTime, expected] : cases) {
        EXPECT_EQ(PbxRegisterTimerIntervalMs(intervalTime), expected) << intervalTime;
    }
}

}  // namespace
}  // namespace orvanta
