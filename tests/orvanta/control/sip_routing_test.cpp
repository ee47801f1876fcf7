// The routing of received datagrams: which session gets each one, what is dropped and
// what is reported. Sessions here are not started, so a routed event stays in the
// receiver's queue for the test to read.
#include <gtest/gtest.h>

#include <cstring>

#include "orvanta/control/control_fixture.h"
#include "orvanta/control/traffic_lines.h"
#include "orvanta/registration/call_register_session.h"
#include "orvanta/registration/register_client.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/invite_screen.h"
#include "orvanta/store/pbx_info.h"
#include "support/sip_spellings.h"
#include "support/system_log_capture.h"

#include <regex>

namespace orvanta {
namespace {

using testsupport::SystemLogCapture;

// A datagram with the given start line, Call-ID line and From line (empty: left out).
std::string Datagram(const std::string& startLine, const std::string& callIdLine = "Call-ID: call-1@127.0.0.1",
                     const std::string& fromLine = "From: <sip:30001@127.0.0.1>;tag=ft-1",
                     const std::string& body = "") {
    // The Via, To and CSeq texts are the same in every datagram, whatever its method, so a test
    // sets its dialogs apart by Call-ID and From tag.
    std::string text = startLine + "\r\nVia: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-1\r\n";
    // A header left out takes its line end with it. An empty line here would end the header
    // section early and turn the headers after it into body.
    if (!fromLine.empty()) text += fromLine + "\r\n";
    text += "To: <sip:30001@127.0.0.1>\r\n";
    if (!callIdLine.empty()) text += callIdLine + "\r\n";
    // Content-Length counts the body alone and is 0 without one. The empty line that ends the
    // headers is written either way.
    text += "CSeq: 1 METHOD\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

// An SDP offer of A-law.
const std::string kOffer = "v=0\r\no=pbx 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                           "m=audio 40000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";

// A new INVITE with that offer, the default Call-ID and From tag.
std::string OfferedInvite(const std::string& startLine = "INVITE sip:101@127.0.0.1:5060 SIP/2.0") {
    return Datagram(startLine, "Call-ID: call-1@127.0.0.1", "From: <sip:30001@127.0.0.1>;tag=ft-1", kOffer);
}

// Fixture with five seats, a full pool of register sessions, the register client and a running
// INVITE screen. Tests plant dialogs or states, feed datagrams through Receive and read the
// outcome from Queued, from the reports in reports_ and from the operator messages in host_.
class RoutingTest : public test::ControlTest {
protected:
    void SetUp() override {
        test::ControlTest::SetUp();
        RunTimeControl& control = CreatedControl();
        // The index in the pool is also the number given to the seat. Queued walks the same five
        // indices, so both loops must change together.
        for (std::int32_t i = 0; i < 5; ++i) control.Parts().Seats.Set(i, std::make_unique<CallSession>(i));
        for (std::int32_t i = 0; i < RunTimeControl::kRegisterPoolSize; ++i) {
            control.Parts().Registrations.SetRegisterSession(i, std::make_unique<CallRegisterSession>());
        }
        control.Parts().Registrations.SetRegisterClient(std::make_unique<RegisterClient>());
        ScreenInvites(control);
        // What creating the control and starting the screen reported is thrown away, because
        // several tests check that a certain text is absent.
        reports_.Clear();
    }

    // New INVITEs pass the screen when they come from the PBX (127.0.0.1:5062) with an offer.
    static void ScreenInvites(RunTimeControl& control) {
        // This is also the default source address of Receive, so an INVITE from a test counts as
        // the PBX's unless the test names another address or port.
        PBX_INFO pbx;
        pbx.ServerIP = "127.0.0.1";
        pbx.ServerPort = 5062;
        pbx.UseState = true;
        control.Parts().Records.PBX_INFO.SetAccount(pbx);
        control.StartInviteScreen();
    }

    // Hands the text to the receiver by pointer and length, so it may hold zero bytes. On return
    // the datagram has been dealt with, and Queued can be read at once.
    void Receive(const std::string& text, const std::string& ip = "127.0.0.1", std::int32_t port = 5062) {
        control_->Parts().Routing.UdpRecv(ip, port, reinterpret_cast<const std::uint8_t*>(text.data()),
                          static_cast<std::int32_t>(text.size()));
        // A new INVITE is screened on the screen's thread.
        if (InviteScreen* screen = control_->Parts().Routing.GetInviteScreen()) {
            // Without this wait Queued could be read before the screen's thread has given the
            // INVITE to a seat. The limit is five seconds, and a timeout fails the test but lets
            // it run on.
            EXPECT_TRUE(screen->WaitDone(5000));
        }
    }

    // Where the datagrams went: "seat N", "register N", "client" for each queued event.
    std::vector<std::string> Queued() {
        // The list is ordered by seat, then register session, then client, and not by arrival. It
        // reads the counts without taking events, so events from earlier steps show up again in
        // later calls.
        std::vector<std::string> out;
        for (std::int32_t i = 0; i < 5; ++i) {
            // One entry for each waiting event: a count of 2 at seat 0 gives "seat 0" twice.
            for (std::int32_t n = control_->Parts().Seats.Get(i)->GetQueueCount(); n > 0; --n) out.push_back("seat " + std::to_string(i));
        }
        for (std::int32_t i = 0; i < RunTimeControl::kRegisterPoolSize; ++i) {
            for (std::int32_t n = control_->Parts().Registrations.GetRegisterSession(i)->GetQueueCount(); n > 0; --n) {
                out.push_back("register " + std::to_string(i));
            }
        }
        for (std::int32_t n = control_->Parts().Registrations.GetRegisterClient()->GetQueueCount(); n > 0; --n) out.push_back("client");
        return out;
    }

    // Lets a test plant a Call-ID and tags in a session without any exchange of messages. A later
    // change through the same reference is seen by the next lookup.
    SipUaDialogState& DialogOf(const SessionThread& session) {
        // A session in the middle of a transaction; only its own thread writes it otherwise.
        return const_cast<SipUaDialogState&>(session.GetUaDialog());
    }
};

TEST_F(RoutingTest, ANewRegisterGoesToAnIdleRegistrationSessionAsARequestEvent) {
    const std::string text = Datagram("REGISTER sip:127.0.0.1:5060 SIP/2.0");
    // Port 5099 is not the PBX's. A REGISTER is taken from there all the same, since the PBX
    // address matters for new INVITEs.
    Receive(text, "127.0.0.1", 5099);
    ASSERT_EQ(Queued(), std::vector<std::string>{"register 0"});
    CallRegisterSession* session = control_->Parts().Registrations.GetRegisterSession(0);
    // The session is marked while the datagram is being routed, before any thread of its own runs.
    // That mark keeps the next new REGISTER from treating it as idle.
    EXPECT_EQ(session->GetUaState(), SipUaState::REGISTING);

    // The session's own loop would take it; here the test looks at the record.
    session->SetUaState(SipUaState::IDLE);
    // Another Call-ID makes this a new registration. Session 0 is idle again and comes first by
    // index, so a search starting at 0 would pick it a second time, and the result would be
    // "register 0" twice.
    Receive(Datagram("REGISTER sip:127.0.0.1:5060 SIP/2.0", "Call-ID: call-2@127.0.0.1"));
    EXPECT_EQ(Queued(), (std::vector<std::string>{"register 0", "register 1"}))
        << "the search goes on after the session handed out last";
}

TEST_F(RoutingTest, ARegisterOfADialogInProgressGoesToItsSession) {
    // Session 7 is chosen because the search for an idle session would give 0 in a fresh pool, so
    // a hit on 7 can come from the dialog lookup alone.
    SipUaDialogState& dialog = DialogOf(*control_->Parts().Registrations.GetRegisterSession(7));
    dialog.SetCallId("call-1@127.0.0.1");
    dialog.SetRemoteTag("ft-1");
    Receive(Datagram("REGISTER sip:127.0.0.1:5060 SIP/2.0"));
    EXPECT_EQ(Queued(), std::vector<std::string>{"register 7"});
    // Session 0 was not marked busy on the way: a REGISTER that finds its dialog takes up no idle
    // session.
    EXPECT_EQ(control_->Parts().Registrations.GetRegisterSession(0)->GetUaState(), SipUaState::IDLE);
}

// The same Call-ID with another tag ahead of it does not end the search; a session that
// takes another dialog is found by that one only.
TEST_F(RoutingTest, ARegisterFindsItsDialogPastTheSameCallIdWithAnotherTag) {
    RegistrationPool& pool = control_->Parts().Registrations;
    // Session 2 comes before 7 and has the right Call-ID, but its tag is ft-2. A lookup that
    // stopped at the first equal Call-ID would end here without a match.
    SipUaDialogState& other = DialogOf(*pool.GetRegisterSession(2));
    other.SetCallId("call-1@127.0.0.1");
    other.SetRemoteTag("ft-2");
    SipUaDialogState& own = DialogOf(*pool.GetRegisterSession(7));
    own.SetCallId("call-1@127.0.0.1");
    // The From tag ft-1 is planted as the local tag here and as the remote tag in the test before.
    // Either one identifies the dialog.
    own.SetLocalTag("ft-1");
    Receive(Datagram("REGISTER sip:127.0.0.1:5060 SIP/2.0"));
    EXPECT_EQ(Queued(), std::vector<std::string>{"register 7"});

    // Session 7 gives up call-1 and takes call-2. The REGISTER for call-2 then joins the one
    // already waiting there, while call-1 matches neither session 2 (tag ft-2) nor session 7, and
    // so goes to idle session 0.
    own.Reset();
    own.SetCallId("call-2@127.0.0.1");
    own.SetLocalTag("ft-1");
    Receive(Datagram("REGISTER sip:127.0.0.1:5060 SIP/2.0", "Call-ID: call-2@127.0.0.1"));
    Receive(Datagram("REGISTER sip:127.0.0.1:5060 SIP/2.0"));
    EXPECT_EQ(Queued(), (std::vector<std::string>{"register 0", "register 7", "register 7"}))
        << "call-1 went to an idle session";
}

TEST_F(RoutingTest, WithEverySessionBusyRegistersWaitInTheShortestQueueUntilAllAreFull) {
    // With each session marked busy the search for an idle one fails, and every REGISTER below has
    // to wait in some session's queue.
    for (std::int32_t i = 0; i < RunTimeControl::kRegisterPoolSize; ++i) {
        control_->Parts().Registrations.GetRegisterSession(i)->SetUaState(SipUaState::REGISTING);
    }
    // A power cut's worth of stations: each REGISTER waits behind a busy session.
    constexpr std::int32_t kRoom = RunTimeControl::kRegisterPoolSize * RegistrationPool::kMaxQueuedPerSession;
    // Each REGISTER has its own Call-ID, so none of them finds a dialog and each goes through the
    // choice of a queue.
    for (std::int32_t n = 0; n < kRoom; ++n) {
        Receive(Datagram("REGISTER sip:127.0.0.1:5060 SIP/2.0", "Call-ID: storm-" + std::to_string(n)));
    }
    EXPECT_EQ(Queued().size(), static_cast<std::size_t>(kRoom));
    for (std::int32_t i = 0; i < RunTimeControl::kRegisterPoolSize; ++i) {
        // kRoom is the pool size times the bound per session, so with nothing dropped each queue
        // must end exactly at its bound.
        EXPECT_EQ(control_->Parts().Registrations.GetRegisterSession(i)->GetQueueCount(), RegistrationPool::kMaxQueuedPerSession);
    }
    EXPECT_TRUE(host_.Information().empty());
    EXPECT_EQ(control_->Parts().Routing.GetDroppedRegisters(), 0u);

    // Only past the bound is one dropped, and the drop is logged.
    Receive(Datagram("REGISTER sip:127.0.0.1:5060 SIP/2.0", "Call-ID: one-too-many"));
    // The second drop shows that the operator is told each time and that the counter goes on to 2.
    // The log line looked for below is the one with a count of 1.
    Receive(Datagram("REGISTER sip:127.0.0.1:5060 SIP/2.0", "Call-ID: two-too-many"));
    EXPECT_EQ(Queued().size(), static_cast<std::size_t>(kRoom));
    EXPECT_EQ(host_.Information(), (std::vector<std::string>{"Register Overload!", "Register Overload!"}));
    EXPECT_EQ(control_->Parts().Routing.GetDroppedRegisters(), 2u);
    EXPECT_TRUE(reports_.Contains(" fn:TMainForm::UdpRecv LN:"));
    EXPECT_TRUE(reports_.Contains("Register Overload! 1 REGISTER(s) dropped")) << reports_.Text();
}

TEST_F(RoutingTest, AnInviteTakesAnIdleSeatAndItsRetransmissionFindsTheSameSeat) {
    const std::string invite = OfferedInvite();
    Receive(invite);
    ASSERT_EQ(Queued(), std::vector<std::string>{"seat 0"});
    CallSession* seat = control_->Parts().Seats.Get(0);
    // Routing itself marks the seat and stores the Call-ID and From tag in its caller dialog,
    // before the seat's thread has handled anything. The retransmission below is matched by these
    // values.
    EXPECT_EQ(seat->GetCallerState(), SipUaState::INCOMING);
    EXPECT_EQ(seat->CallerUaDialog().GetCallId(), "call-1@127.0.0.1");
    EXPECT_EQ(seat->CallerUaDialog().GetLocalTag(), "ft-1");

    // The same bytes again: four seats are still idle, but the dialog lookup finds seat 0 first.
    // Without it one call would take up two seats.
    Receive(invite);
    EXPECT_EQ(Queued(), (std::vector<std::string>{"seat 0", "seat 0"}));
    // The event carries the Call-ID as its key, the sender's address and port, and the text
    // unchanged.
    const auto event = seat->TakeEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetEventType(), RecvSipRequestEvent);
    EXPECT_EQ(event->GetKey(), "call-1@127.0.0.1");
    EXPECT_EQ(event->GetRemoteIp(), "127.0.0.1");
    EXPECT_EQ(event->GetRemotePort(), 5062);
    EXPECT_EQ(event->GetMessage(), invite);
}

TEST_F(RoutingTest, WithNoIdleSeatAnInviteIsAnOverload) {
    // The seats are kept from being idle by their flow value alone; their caller state is not
    // touched.
    for (std::int32_t i = 0; i < 5; ++i) control_->Parts().Seats.Get(i)->SetFlow(1200);
    Receive(OfferedInvite());
    EXPECT_TRUE(Queued().empty());
    EXPECT_EQ(host_.Information(), std::vector<std::string>{"Seat Overload!"});
}

TEST_F(RoutingTest, InDialogRequestsAndResponsesReachTheSeatOfTheirDialog) {
    // The dialog is planted in one of the seat's called dialogs, so the lookup has to go through
    // those as well as the caller dialog. Seat 3 is used because an idle search would give seat 0.
    control_->Parts().Seats.Get(3)->CalledUaDialog(12).SetCallId("call-1@127.0.0.1");
    control_->Parts().Seats.Get(3)->CalledUaDialog(12).SetLocalTag("ft-1");
    // Seven requests and two responses. Their headers are all alike, down to the CSeq, so the kind
    // of event follows from the start line.
    for (const char* startLine : {"BYE sip:a@127.0.0.1 SIP/2.0", "ACK sip:a@127.0.0.1 SIP/2.0",
                                  "CANCEL sip:a@127.0.0.1 SIP/2.0", "INFO sip:a@127.0.0.1 SIP/2.0",
                                  "UPDATE sip:a@127.0.0.1 SIP/2.0", "NOTIFY sip:a@127.0.0.1 SIP/2.0",
                                  "REFER sip:a@127.0.0.1 SIP/2.0", "SIP/2.0 200 OK", "SIP/2.0 487 Request Terminated"}) {
        Receive(Datagram(startLine));
    }
    EXPECT_EQ(Queued(), std::vector<std::string>(9, "seat 3"));
    EXPECT_EQ(control_->Parts().Seats.Get(3)->TakeEvent()->GetEventType(), RecvSipRequestEvent);
    // One event was taken above and seven are taken here, which leaves the ninth: the 487, a
    // response.
    for (int i = 0; i < 7; ++i) control_->Parts().Seats.Get(3)->TakeEvent();
    EXPECT_EQ(control_->Parts().Seats.Get(3)->TakeEvent()->GetEventType(), RecvSipResponseEvent);
}

TEST_F(RoutingTest, AnswersToThePbxRegistrationReachTheClientButA487DoesNot) {
    SipUaDialogState& dialog = DialogOf(*control_->Parts().Registrations.GetRegisterClient());
    dialog.SetCallId("call-1@127.0.0.1");
    dialog.SetLocalTag("ft-1");
    Receive(Datagram("SIP/2.0 401 Unauthorized"));
    Receive(Datagram("SIP/2.0 200 OK"));
    // This 487 has the client's own Call-ID and tag, so it is left out because of its status code
    // and not for want of a dialog.
    Receive(Datagram("SIP/2.0 487 Request Terminated"));
    // A REGISTER of another dialog goes to the register pool, not to the client. It comes first in
    // the list below although it arrived last, because Queued lists the pool before the client.
    Receive(Datagram("REGISTER sip:127.0.0.1 SIP/2.0", "Call-ID: call-9@127.0.0.1"));
    EXPECT_EQ(Queued(), (std::vector<std::string>{"register 0", "client", "client"}));
}

// Datagrams that reach no session, and what is reported for them.
TEST_F(RoutingTest, DatagramsThatReachNoSession) {
    struct Case {
        const char* name;
        std::string text;
        const char* report;  // part of the report line; nullptr: nothing reported
    };
    // Some cases come in contrast: "INVITE" is a known method and "invite" is not, and a Call-ID
    // after the empty line is body text that does not count as a header.
    const std::vector<Case> cases = {
        {"OPTIONS", Datagram("OPTIONS sip:127.0.0.1 SIP/2.0"), nullptr},
        {"BYE of no dialog", Datagram("BYE sip:a@127.0.0.1 SIP/2.0"), nullptr},
        {"response of no dialog", Datagram("SIP/2.0 200 OK"), nullptr},
        {"not SIP", "hello there\r\n\r\n", nullptr},
        {"empty line only", "\r\n", nullptr},
        {"PRACK", Datagram("PRACK sip:a@127.0.0.1 SIP/2.0"), "unsupport method StartLine:PRACK sip:a@127.0.0.1 SIP/2.0"},
        {"SUBSCRIBE", Datagram("SUBSCRIBE sip:a@127.0.0.1 SIP/2.0"), "unsupport method StartLine:SUBSCRIBE"},
        {"lower-case method", Datagram("invite sip:a@127.0.0.1 SIP/2.0"), "unsupport method StartLine:invite"},
        {"no Call-ID", Datagram("INVITE sip:a@127.0.0.1 SIP/2.0", ""), "No Call-ID StartLine:"},
        {"From without tag", Datagram("INVITE sip:a@127.0.0.1 SIP/2.0", "Call-ID: x@y", "From: <sip:a@127.0.0.1>"),
         "From Header has no Tag StartLine:INVITE sip:a@127.0.0.1 SIP/2.0"},
        {"no From", Datagram("SIP/2.0 200 OK", "Call-ID: x@y", ""), "From Header has no Tag StartLine:SIP/2.0 200 OK"},
        {"Call-ID only in the body",
         Datagram("INVITE sip:a@127.0.0.1 SIP/2.0", "", "From: <sip:a@127.0.0.1>;tag=t", "i: body@x\r\n"),
         "No Call-ID StartLine:"},
        {"status code not a number", Datagram("SIP/2.0 2x0 OK"), "is not a valid integer value"},
        {"binary junk", std::string("\x01\x02\xff\xfe" "junk\r\n\x80\x81\x00\x7f", 12), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the report of an earlier case cannot satisfy this one.
        reports_.Clear();
        Receive(c.text);
        EXPECT_TRUE(Queued().empty());
        const std::string lines = reports_.Text();
        // Only the traffic line, and the report named; a new call that reaches no seat is
        // counted, not written.
        const bool newCall = c.text.rfind("INVITE ", 0) == 0;
        // The prefix is compared with its case and its blank, so "invite sip:..." is no new call
        // and its traffic line is expected. An INVITE without Call-ID has no traffic line, but its
        // report is still looked for below.
        EXPECT_EQ(lines.find("Recv From:127.0.0.1:5062") != std::string::npos, !newCall) << lines;
        if (c.report != nullptr) {
            EXPECT_NE(lines.find(c.report), std::string::npos) << lines;
        } else {
            // Reports name their function, as in "fn:TMainForm::UdpRecv", so the absence of this
            // text means that nothing was reported.
            EXPECT_EQ(lines.find("TMainForm::"), std::string::npos) << lines;
        }
    }
    EXPECT_TRUE(host_.Information().empty());
}

// A flood of new INVITEs from 300 addresses: read no further than their To header, never
// written to the traffic log, and counted; what belongs to a dialog, and the PBX's new
// call, are not held up behind them.
TEST_F(RoutingTest, AFloodOfNewInvitesIsCountedNotWrittenAndHoldsUpNothingOfADialogNorThePbx) {
    SystemLogCapture systemLog;
    CallSession* seat = control_->Parts().Seats.Get(3);
    seat->CalledUaDialog(12).SetCallId("call-1@127.0.0.1");
    seat->CalledUaDialog(12).SetLocalTag("ft-1");
    InviteScreen* screen = control_->Parts().Routing.GetInviteScreen();
    ASSERT_NE(screen, nullptr);
    constexpr int kAddresses = 300;
    constexpr int kEach = 10;
    for (int n = 0; n < kAddresses * kEach; ++n) {
        // The addresses take turns: each of the 300 sends ten INVITEs, with 299 from the others
        // between two of its own. That makes 3000 in all.
        const int address = n % kAddresses;
        const std::string ip = "127.0." + std::to_string(16 + address / 200) + "." + std::to_string(1 + address % 200);
        const std::string id = "flood-" + std::to_string(n);
        const std::string flood = "INVITE sip:01@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + ip +
                                  ":5060;branch=z9hG4bK-" + id + "\r\nFrom: <sip:x@" + ip + ">;tag=" + id +
                                  "\r\nTo: <sip:01@127.0.0.1>\r\nCall-ID: " + id +
                                  "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
        // UdpRecv is called directly because Receive waits for the screen after every datagram,
        // and then no backlog could build up.
        control_->Parts().Routing.UdpRecv(ip, 5060, reinterpret_cast<const std::uint8_t*>(flood.data()),
                                          static_cast<std::int32_t>(flood.size()));
        if (n == kAddresses * kEach / 2) {
            // An answer to a station in the midst of it: at the seat before the next datagram.
            const std::string answer = Datagram("SIP/2.0 200 OK");
            control_->Parts().Routing.UdpRecv("127.0.0.1", 5062, reinterpret_cast<const std::uint8_t*>(answer.data()),
                                              static_cast<std::int32_t>(answer.size()));
            // Checked without waiting for the screen: the answer must be in the seat's queue when
            // UdpRecv returns, however many INVITEs are still to be screened.
            EXPECT_EQ(seat->GetQueueCount(), 1);
        }
    }
    const std::string pbxCall = Datagram("INVITE sip:101@127.0.0.1:5060 SIP/2.0", "Call-ID: pbx-call@127.0.0.1",
                                         "From: <sip:30001@127.0.0.1>;tag=ft-1", kOffer);
    control_->Parts().Routing.UdpRecv("127.0.0.1", 5062, reinterpret_cast<const std::uint8_t*>(pbxCall.data()),
                                      static_cast<std::int32_t>(pbxCall.size()));
    ASSERT_TRUE(screen->WaitDone(30000));
    // Seat 0 holds the PBX's call and seat 3 the answer sent halfway. No INVITE of the flood got a
    // seat.
    EXPECT_EQ(Queued(), (std::vector<std::string>{"seat 0", "seat 3"})) << "the PBX's call took a seat";

    // The time passed in lies one period ahead, so the tally falls due without the test waiting
    // for it.
    screen->ReportDue(platform::DefaultClock().TickCountMs() + InviteTally::kPeriodMs);
    const std::vector<std::string> lines = systemLog.Lines();
    const auto tally = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("New INVITEs refused or dropped in the last 10 s: ", 0) == 0;
    });
    ASSERT_NE(tally, lines.end());
    std::smatch counts;
    // The groups are, in order, the total, the number of addresses, the refused and the dropped.
    // The whole line must match, so text added to the tally breaks this test.
    ASSERT_TRUE(std::regex_match(*tally, counts, std::regex(R"(.*: (\d+) from (\d+) addresses \((\d+) refused, (\d+) dropped\))")))
        << *tally;
    std::cout << "[ figures  ] " << *tally << "; " << screen->GetOverCapacity() << " over the screen's capacity\n";
    EXPECT_EQ(counts[1].str(), std::to_string(kAddresses * kEach)) << "every one counted, once";
    EXPECT_EQ(counts[2].str(), std::to_string(kAddresses));
    // The drops must equal those made for lack of capacity. A drop for any other cause, such as a
    // limit per address, would make the left side larger.
    EXPECT_EQ(std::stoull(counts[4].str()), screen->GetOverCapacity()) << "within every address's limit";
    // How many are refused and how many dropped depends on how fast the screen's thread keeps up,
    // so a lower bound is all that can be asked.
    EXPECT_GE(std::stoull(counts[3].str()), 1u);
    const std::string traffic = reports_.Text();
    std::size_t written = 0;
    // Each search starts one character after the last hit, so every written line from a flood
    // address is counted once.
    for (std::size_t at = traffic.find("Recv From:127.0.1"); at != std::string::npos;
         at = traffic.find("Recv From:127.0.1", at + 1)) {
        ++written;
    }
    EXPECT_EQ(written, static_cast<std::size_t>(InviteScreen::kRefusalsWrittenPerPeriod))
        << "the first few refusals written, " << written << " of the flood in all";
    EXPECT_NE(traffic.find("Recv From:127.0.0.1:5062 Len:" + std::to_string(pbxCall.size())), std::string::npos)
        << "the INVITE that reached a seat is written";
    EXPECT_NE(traffic.find(*tally), std::string::npos) << "the count is in the traffic log too";
}

TEST_F(RoutingTest, TheCompactFormsAreRecognisedAndTheLastHeaderCounts) {
    // Each header comes twice, the compact form first, and the later one wins. The tag ends at the
    // semicolon before "x=1", and the blanks around "last@x" are cut off. There is no Via, To or
    // CSeq, and the INVITE is still routed.
    std::string text = "INVITE sip:a@127.0.0.1 SIP/2.0\r\nf: <sip:a@127.0.0.1>;tag=old\r\ni: first@x\r\n"
                       "From: \"A\" <sip:a@127.0.0.1>;tag=new;x=1\r\nCall-ID:   last@x  \r\n\r\n" + kOffer;
    Receive(text);
    ASSERT_EQ(Queued(), std::vector<std::string>{"seat 0"});
    EXPECT_EQ(control_->Parts().Seats.Get(0)->CallerUaDialog().GetCallId(), "last@x");
    EXPECT_EQ(control_->Parts().Seats.Get(0)->CallerUaDialog().GetLocalTag(), "new");
}

// Header names in any spelling: the REGISTER reaches the session of its dialog (so its
// Call-ID and From tag were read exactly), the INVITE an idle seat marked with both.
TEST_F(RoutingTest, EverySpellingOfTheHeaderNamesRoutesAlike) {
    SipUaDialogState& dialog = DialogOf(*control_->Parts().Registrations.GetRegisterSession(7));
    dialog.SetCallId("call-1@127.0.0.1");
    dialog.SetRemoteTag("ft-1");
    int n = 0;
    for (const sipcases::SipSpelling& spelling : sipcases::SipSpellings()) {
        SCOPED_TRACE(spelling.Name);
        // A new Call-ID for each spelling, so that the INVITE cannot match a dialog that a seat
        // was given in an earlier round.
        const std::string callId = "inv-" + std::to_string(++n) + "@127.0.0.1";
        Receive(sipcases::Respell(Datagram("REGISTER sip:127.0.0.1:5060 SIP/2.0"), spelling), "127.0.0.1", 5099);
        Receive(sipcases::Respell(Datagram("INVITE sip:101@127.0.0.1:5060 SIP/2.0", "Call-ID: " + callId,
                                       "From: <sip:30001@127.0.0.1>;tag=ft-1", kOffer),
                              spelling));
        // Nothing takes events from session 7, so its queue grows by one for each spelling and
        // must equal n.
        EXPECT_EQ(control_->Parts().Registrations.GetRegisterSession(7)->GetQueueCount(), n);
        std::int32_t seats = 0;
        for (std::int32_t i = 0; i < 5; ++i) {
            CallSession* seat = control_->Parts().Seats.Get(i);
            // The test does not fix which seat gets the INVITE. It looks for the seats with an
            // event, and the count below shows that there was just one.
            if (seat->GetQueueCount() == 0) continue;
            ++seats;
            EXPECT_EQ(seat->CallerUaDialog().GetCallId(), callId);
            EXPECT_EQ(seat->CallerUaDialog().GetLocalTag(), "ft-1");
            EXPECT_EQ(seat->TakeEvent()->GetKey(), callId);
            // Frees the seat for the next spelling. Otherwise the five seats would be used up
            // after five rounds.
            seat->SetCallerState(SipUaState::IDLE);
        }
        EXPECT_EQ(seats, 1) << "seats given the INVITE";
    }
    EXPECT_EQ(reports_.Text().find("TMainForm::"), std::string::npos) << reports_.Text();
    EXPECT_TRUE(host_.Information().empty());
}

// Header sections no reader may take: dropped with one warning that names the fault.
TEST_F(RoutingTest, AMalformedHeaderSectionIsDroppedWithItsFault) {
    for (const sipcases::MalformedSipHeaders& c : sipcases::MalformedSipHeaderSections()) {
        SCOPED_TRACE(c.Name);
        reports_.Clear();
        // The start line is a good one and the rest comes from the case, so the drop is due to the
        // header section alone.
        Receive("REGISTER sip:127.0.0.1:5060 SIP/2.0\r\n" + c.Headers);
        EXPECT_TRUE(Queued().empty());
        const std::string expected = "Malformed SIP message: " + std::string(platform::SipHeaderFaultText(c.Fault));
        EXPECT_NE(reports_.Text().find(expected), std::string::npos) << reports_.Text();
        EXPECT_NE(reports_.Text().find("StartLine:REGISTER sip:127.0.0.1:5060 SIP/2.0"), std::string::npos);
    }
}

TEST_F(RoutingTest, WhileNotReadyOnlyTheTrafficLineIsWritten) {
    // The same REGISTER goes to session 0 in other tests, so the empty queues below come from this
    // flag.
    control_->Parts().Records.MiscInfo.SetReady(false);
    Receive(Datagram("REGISTER sip:127.0.0.1:5060 SIP/2.0"));
    EXPECT_TRUE(Queued().empty());
    EXPECT_TRUE(reports_.Contains("Recv From:127.0.0.1:5062"));
}

TEST_F(RoutingTest, ADatagramOfTheFullSizeIsRoutedWholeAndAZeroByteEndsTheText) {
    std::string text = Datagram("REGISTER sip:127.0.0.1:5060 SIP/2.0");
    // The filling stands after the empty line while Content-Length still says 0, so the REGISTER
    // is routed even though more bytes follow than it announces.
    text.resize(2048, 'x');  // the rest is body
    Receive(text);
    auto event = control_->Parts().Registrations.GetRegisterSession(0)->GetQueueCount();
    ASSERT_EQ(event, 1);

    control_->Parts().Registrations.GetRegisterSession(0)->SetUaState(SipUaState::IDLE);
    const std::string whole = OfferedInvite("INVITE sip:a@127.0.0.1 SIP/2.0");
    // The zero byte is added as a string of length one, because a literal "\0" would be read as an
    // empty C string and add nothing.
    Receive(whole + std::string(1, '\0') + "ignored");
    const auto invite = control_->Parts().Seats.Get(0)->TakeEvent();
    ASSERT_NE(invite, nullptr);
    EXPECT_EQ(invite->GetMessage(), whole);
}

TEST_F(RoutingTest, TheTrafficLineMasksTheDigestResponse) {
    std::string withAuth = Datagram("REGISTER sip:127.0.0.1:5060 SIP/2.0");
    // Put in ahead of Content-Length, so that the new header stands inside the header section and
    // not after the empty line.
    withAuth.insert(withAuth.find("Content-Length"),
                    "Authorization: Digest username=\"30001\",realm=\"127.0.0.1\",nonce=\"abc\","
                    "uri=\"sip:127.0.0.1\",response=\"0123456789abcdef0123456789abcdef\",algorithm=MD5\r\n");
    Receive(withAuth, "127.0.0.1", 5099);
    const std::string lines = reports_.Text();
    // Len is the size of the datagram as received, with the full response value in it, although
    // the text written after it is masked and shorter.
    EXPECT_NE(lines.find(" Recv From:127.0.0.1:5099 Len:" + std::to_string(withAuth.size()) + "Data:\nREGISTER sip:"),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("0123456789abcdef0123456789abcdef"), std::string::npos) << lines;
    EXPECT_NE(lines.find("response=\"********\""), std::string::npos);
    // The session gets the datagram as it came.
    EXPECT_NE(control_->Parts().Registrations.GetRegisterSession(0)->GetQueueCount(), 0);
}

TEST_F(RoutingTest, BeforeThePoolsExistEveryDatagramIsDropped) {
    control_.reset();
    RunTimeControl& control = CreatedControl();
    // The new control starts without a screen, so one is set up again here. The pools are left
    // empty, which is what this test is about.
    ScreenInvites(control);
    reports_.Clear();
    Receive(Datagram("REGISTER sip:127.0.0.1:5060 SIP/2.0"));
    Receive(OfferedInvite("INVITE sip:a@127.0.0.1 SIP/2.0"));
    Receive(Datagram("SIP/2.0 200 OK"));
    EXPECT_EQ(host_.Information(), (std::vector<std::string>{"Register Overload!", "Seat Overload!"}));
    // With no sessions in place the lookups answer "not found", as -1 and false, which is why the
    // response above could be dropped without a message.
    EXPECT_EQ(control.Parts().Registrations.FindIndexByCallIDForRegister("call-1@127.0.0.1", "ft-1"), -1);
    EXPECT_FALSE(control.Parts().Registrations.IsRegisterClientDialog("call-1@127.0.0.1", "ft-1"));
    // The dropped REGISTER is logged, the one line reported.
    EXPECT_EQ(control.Parts().Routing.GetDroppedRegisters(), 1u);
    const std::string text = reports_.Text();
    EXPECT_NE(text.find("Register Overload! 1 REGISTER(s) dropped"), std::string::npos) << text;
    // The first and the last " fn:" stand at the same place, so the text holds no second report.
    EXPECT_EQ(text.find(" fn:"), text.rfind(" fn:")) << text;
}

// Station sound reports: a MESSAGE changes the value of a station that has an entry.
TEST_F(RoutingTest, SoundReportsUpdateOnlyStationsWithAnEntry) {
    struct Case {
        const char* name;
        std::string fromLine;
        std::string reportLine;
        std::string expected;  // the entry of "30001" afterwards
    };
    // The value is what follows the prefix, less its last character and then trimmed: " 42 x"
    // becomes " 42 " and then "42". A single character leaves nothing, so "-2" stays. A report
    // line among the headers does not count.
    const std::vector<Case> cases = {
        {"a report", "From: <sip:30001@127.0.0.1>;tag=m1", "[VL320]Sound=2500x", "2500"},
        {"compact From", "f: <sip:30001@127.0.0.1>;tag=m1", "[VL320]Sound=17;", "17"},
        {"blanks trimmed, last character dropped", "From: <sip:30001@127.0.0.1>;tag=m1", "[VL320]Sound= 42 x", "42"},
        {"lower-case from", "from: <sip:30001@127.0.0.1>;tag=m1", "[VL320]Sound=99x", "99"},
        {"a report line among the headers", "From: <sip:30001@127.0.0.1>;tag=m1\r\n[VL320]Sound=5x", "Volume=3", "-2"},
        {"prefix and one character", "From: <sip:30001@127.0.0.1>;tag=m1", "[VL320]Sound=1", "-2"},
        {"no report line", "From: <sip:30001@127.0.0.1>;tag=m1", "Volume=3", "-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, so a "-2" afterwards means that the message changed nothing.
        control_->Parts().Sounds.SetDeviceSound("30001", "-2");
        const std::string text = "MESSAGE sip:127.0.0.1 SIP/2.0\r\n" + c.fromLine +
                                 "\r\nCall-ID: m@x\r\nContent-Type: text/plain\r\n\r\n" + c.reportLine + "\r\n";
        Receive(text);
        EXPECT_EQ(control_->Parts().Sounds.GetDeviceSound("30001"), c.expected);
    }
    EXPECT_TRUE(Queued().empty());

    // The same report as in the first case, now without an entry. The empty result shows that a
    // report does not create one.
    control_->Parts().Sounds.RemoveDeviceSound("30001");
    Receive("MESSAGE sip:127.0.0.1 SIP/2.0\r\nFrom: <sip:30001@127.0.0.1>;tag=m1\r\nCall-ID: m@x\r\n\r\n"
            "[VL320]Sound=2500x\r\n");
    EXPECT_EQ(control_->Parts().Sounds.GetDeviceSound("30001"), "") << "a station whose leg has ended gets no entry";
}

TEST(TrafficLines, TheLineFormsOfBothDirections) {
    // The two directions differ in one blank: "Len:4Data:" when receiving, "Len:2 Data:" when
    // sending. Anything that reads these lines has to allow for both.
    EXPECT_EQ(ReceivedTrafficLine("2024/5/6 10:00:00", "10.0.0.2", 5062, 4, "ab\r\n"),
              "2024/5/6 10:00:00 Recv From:10.0.0.2:5062 Len:4Data:\nab\r\n");
    EXPECT_EQ(SentTrafficLine("2024/5/6 10:00:00", "10.0.0.2", 5062, 2, "  "),
              "2024/5/6 10:00:00 Send To:10.0.0.2:5062 Len:2 Data:\n  ");
}

TEST(TrafficLines, DigestResponsesAndBasicCredentialsAreMaskedAndNothingElse) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The mask is eight stars whatever the length of the value. A bare value ends at the comma,
    // and an unterminated one is masked to the end with no quote added. Names must match whole:
    // "xresponse" is left alone, and "Basically" is not Basic, though its response is masked.
    const std::vector<Case> cases = {
        {"Authorization: Digest username=\"a\",response=\"abc\",nonce=\"n\"\r\n",
         "Authorization: Digest username=\"a\",response=\"********\",nonce=\"n\"\r\n"},
        {"Proxy-Authorization: Digest response=abc, cnonce=\"c\"\n",
         "Proxy-Authorization: Digest response=********, cnonce=\"c\"\n"},
        {"authorization : digest Response = \"abc\"", "authorization : digest Response = \"********\""},
        {"Authorization: Digest response=\"unterminated", "Authorization: Digest response=\"********"},
        // Not an Authorization header: left as it is.
        {"X-Note: response=\"abc\"\r\nWWW-Authenticate: Digest nonce=\"n\"\r\n",
         "X-Note: response=\"abc\"\r\nWWW-Authenticate: Digest nonce=\"n\"\r\n"},
        {"Authorization: Digest xresponse=\"keep\"", "Authorization: Digest xresponse=\"keep\""},
        // Basic carries the password itself (here "alice:secret").
        {"Authorization: Basic YWxpY2U6c2VjcmV0\r\nCSeq: 1 REGISTER\r\n",
         "Authorization: Basic ********\r\nCSeq: 1 REGISTER\r\n"},
        {"proxy-authorization:basic   YWxpY2U6c2VjcmV0 \n", "proxy-authorization:basic   ******** \n"},
        {"Authorization: Basic", "Authorization: Basic"},
        {"Authorization: Basically response=\"abc\"", "Authorization: Basically response=\"********\""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(MaskDigestResponses(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orvanta
