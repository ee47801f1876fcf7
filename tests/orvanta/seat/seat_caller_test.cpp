// Calls into the system against a scripted caller: the PBX and its voice menu, an ATA
// extension account with its digest challenge, a peer host, the refusals, the caller's
// CANCEL and BYE, and the relay of the caller's voice.
#include "orvanta/seat/seat_fixture.h"

#include <arpa/inet.h>

#include "orvanta/media/loopback.h"
#include "orvanta/media/rtp_packet.h"
#include "orvanta/media/udp_source.h"
#include "orvanta/registration/digest.h"
#include "orvanta/registration/nonce_cache.h"
#include "orvanta/seat/caller_throttle.h"
#include "orvanta/seat/invite_screen.h"
#include "orvanta/store/credentials.h"
#include "support/error_capture.h"
#include "support/fail2ban_regex.h"
#include "support/temp_dir.h"

namespace orvanta::test {
namespace {

constexpr std::int32_t kPbxPort = 5070;

class SeatCallerTest : public SeatTest {
protected:
    void SetUp() override {
        SeatTest::SetUp();
        nonces_.SetClock(&zone_);
        PBX_INFO pbx;
        pbx.ServerIP = "127.0.0.1";
        pbx.ServerPort = kPbxPort;
        pbx.UseState = true;
        pbx.IvrInspect = true;
        pbx.IvrPassword = CheapHash("1234");
        pbx.DefaultVolume = false;
        pbx.Volume = 40;
        pbx_.SetAccount(pbx);
        Rewire([](SeatWiring&) {});
        AddStation("101", 6101, "01", kLater);
        AddStation("102", 6102, "01", kLater);
    }

    void Rewire(const std::function<void(SeatWiring&)>& change) {
        SeatWiring wiring = Wiring();
        wiring.NonceCache = &nonces_;
        wiring.Throttle = &throttle_;
        change(wiring);
        seat_->SetWiring(wiring);
    }

    // An INVITE as a caller sends it, from `ip`:`port`, dialling `number`.
    std::string Invite(const std::string& number, const std::string& callId, std::int32_t port,
                       const std::string& auth = {}, const std::string& from = "2001",
                       const std::string& ip = "127.0.0.1", const std::string& offer = {}) {
        const std::string body = offer.empty() ? Sdp(40000, ip) : offer;
        return "INVITE sip:" + number + "@127.0.0.1:5060 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP " + ip + ":" + std::to_string(port) + ";branch=z9hG4bK" + callId + ";rport\r\n"
               "From: <sip:" + from + "@" + ip + ">;tag=caller\r\n"
               "To: <sip:" + number + "@127.0.0.1:5060>\r\n"
               "Call-ID: " + callId + "\r\nCSeq: 1 INVITE\r\n"
               "Contact: <sip:" + from + "@" + ip + ":" + std::to_string(port) + ">\r\n" + auth +
               "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // The console's routing marks an idle seat for a new INVITE before it hands it over.
    void Call(const std::string& text, const std::string& ip = "127.0.0.1", std::int32_t port = kPbxPort) {
        ASSERT_TRUE(SeatIdle());
        seat_->SetCallerState(SipUaState::INCOMING);
        seat_->CallerUaDialog().SetCallId(HeaderOf(text, "Call-ID"));
        Deliver(text, ip, port);
    }
    // A request of the caller inside its dialog.
    std::string InDialog(const std::string& method, std::int32_t cseq, const std::string& extra = {},
                         const std::string& body = {}) const {
        const SipUaDialogState& dialog = seat_->CallerUaDialog();
        return method + " sip:0@127.0.0.1:5060 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(kPbxPort) + ";branch=z9hG4bKin" + std::to_string(cseq) +
               "\r\nFrom: <sip:2001@127.0.0.1>;tag=caller\r\nTo: <sip:0@127.0.0.1:5060>;tag=" + dialog.GetLocalTag() +
               "\r\nCall-ID: " + dialog.GetCallId() + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n" +
               extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    void Digits(const std::string& digits) {
        for (char c : digits) {
            auto event = std::make_unique<CallSessionEventData>();
            event->SetEventType(CallerRfc2833Event);
            event->SetRemotePort(c == '#' ? 11 : c - '0');
            seat_->DispatchNewMem(std::move(event));
            Run();
        }
    }
    std::vector<std::string> ResponseLines() const {
        std::vector<std::string> lines;
        for (const SentSip& s : host_.SentOf("SIP/2.0")) lines.push_back(FirstLineOf(s.Text));
        return lines;
    }
    static std::string FirstLineOf(const std::string& text) { return text.substr(0, text.find("\r\n")); }
    // ATA account 3001 (password "ata-secret") answering the challenge `nonce` for a call
    // to `number`: the Proxy-Authorization line.
    static std::string AtaAnswer(const std::string& nonce, const std::string& number) {
        const std::string uri = "sip:" + number + "@127.0.0.1:5060";
        HASHHEX ha1;
        HASHHEX response;
        DigestCalcHA1("MD5", "3001", "127.0.0.1", "ata-secret", nonce, "", ha1);
        DigestCalcResponse(ha1, nonce, "", "", "", "INVITE", uri, "", response);
        return "Proxy-Authorization: Digest username=\"3001\", realm=\"127.0.0.1\", nonce=\"" + nonce + "\", uri=\"" +
               uri + "\", response=\"" + std::string(response) + "\", algorithm=MD5\r\n";
    }

    NonceKeyCache nonces_;
    CallerThrottle throttle_;
};

TEST_F(SeatCallerTest, APbxCallPassesTheMenuAndItsVoiceReachesTheStations) {
    Call(Invite("0", "pbx-1", kPbxPort));
    EXPECT_EQ(ResponseLines(), (std::vector<std::string>{"SIP/2.0 100 Trying", "SIP/2.0 200 OK"}));
    const std::string ok = host_.SentOf("SIP/2.0")[1].Text;
    EXPECT_EQ(SdpPort(BodyOf(ok)), seat_->GetCallerMediaSocket()->GetBoundPort());
    EXPECT_NE(BodyOf(ok).find("a=rtpmap:8 PCMA/8000"), std::string::npos);
    EXPECT_EQ(seat_->GetCallerState(), SipUaState::CONNECTING);

    Deliver(InDialog("ACK", 1), "127.0.0.1", kPbxPort);
    EXPECT_EQ(seat_->GetCallerState(), SipUaState::CONNECTED);
    EXPECT_EQ(seat_->GetFlow(), 101) << "IVR password checking is on";
    // A wrong password, then the right one closed by "#".
    Digits("99#");
    EXPECT_EQ(seat_->GetFlow(), 101);
    EXPECT_EQ(seat_->CustomerInfoSnapshot().MenuTries, 1);
    Digits("1234#");
    EXPECT_EQ(seat_->GetFlow(), 102);
    // The target number by SIP INFO, the last digit closed by the digit timer.
    Deliver(InDialog("INFO", 2, "Content-Type: application/dtmf-relay\r\n", "Signal=0\r\nDuration=160\r\n"),
            "127.0.0.1", kPbxPort);
    Deliver(InDialog("INFO", 3, "Content-Type: application/dtmf\r\n", "1"), "127.0.0.1", kPbxPort);
    Deliver(InDialog("INFO", 3, "Content-Type: application/dtmf\r\n", "5"), "127.0.0.1", kPbxPort);
    EXPECT_EQ(host_.SentOf("SIP/2.0").size(), 5u) << "every INFO is answered, the repeated one too";
    Advance(3100);
    EXPECT_EQ(seat_->GetFlow(), 202);
    ASSERT_EQ(host_.SentOf("INVITE").size(), 2u);
    EXPECT_EQ(BodyOf(host_.SentOf("MESSAGE")[0].Text), "Volume=40") << "the PBX account's volume";
    EXPECT_NE(InviteTo(6101).Text.find("From: <sip:2001@"), std::string::npos) << "the caller's number";

    LoopbackPeer stationRtp;
    Connect(6101, stationRtp.Port());
    Connect(6102, stationRtp.Port() + 1);
    EXPECT_EQ(seat_->GetFlow(), 204) << "both prompts over: the caller is on the air";

    // Another host's RTP to the caller's port, and RTP from another port of the caller's
    // own address, before the caller sent any, are not relayed and do not take the
    // caller's place; the caller's RTP from the address and port its SDP named is
    // relayed byte for byte.
    RTPPacket packet;
    packet.Reset();
    const std::vector<std::uint8_t> audio(160, 0x55);
    packet.SetPayloadType(8);
    packet.SetPayload(audio.data(), 160);
    packet.Advance(true, true);
    packet.EncodeRTPPacket();
    const std::vector<std::uint8_t> datagram(packet.GetPacket(), packet.GetPacket() + packet.GetPacketLength());
    std::vector<std::uint8_t> received;
    seat_->UdpReadDataFromCaller("127.0.0.9", 40000, datagram.data(), static_cast<std::int32_t>(datagram.size()));
    seat_->UdpReadDataFromCaller("127.0.0.1", 40002, datagram.data(), static_cast<std::int32_t>(datagram.size()));
    EXPECT_FALSE(stationRtp.Receive(received, 200));
    EXPECT_EQ(seat_->GetStrayRtpPackets(), 2u);
    EXPECT_EQ(seat_->CallerUaDialog().GetRemoteRtpPort(), 40000);
    seat_->UdpReadDataFromCaller("127.0.0.1", 40000, datagram.data(), static_cast<std::int32_t>(datagram.size()));
    ASSERT_TRUE(stationRtp.Receive(received));
    EXPECT_EQ(received, datagram);
    EXPECT_EQ(seat_->GetRelayedPackets(0) + seat_->GetRelayedPackets(1), 2u);

    // The caller hangs up: the stations hear the end music (empty), then BYE.
    host_.ClearSent();
    Deliver(InDialog("BYE", 4), "127.0.0.1", kPbxPort);
    EXPECT_EQ(ResponseLines(), std::vector<std::string>{"SIP/2.0 200 OK"});
    EXPECT_EQ(host_.SentOf("BYE").size(), 2u);
    EXPECT_EQ(seat_->GetCallerState(), SipUaState::IDLE);
    EXPECT_EQ(Sql("SELECT BroadcastType, BroadcastTarget FROM BroadcastLog"), "Extension Groups Broadcast|Group 01");
}

TEST_F(SeatCallerTest, ThreeWrongPasswordsEndTheCallAndTheCallerIsRefusedForAWhile) {
    Call(Invite("0", "pbx-2", kPbxPort));
    Deliver(InDialog("ACK", 1), "127.0.0.1", kPbxPort);
    Digits("1#");
    Digits("2#");
    EXPECT_EQ(seat_->CustomerInfoSnapshot().MenuTries, 2);
    EXPECT_TRUE(host_.SentOf("BYE").empty());
    // Silence after the second wrong password is the third; the password-failed prompt
    // (missing here) ends at once and the caller is sent BYE.
    Advance(8100);
    ASSERT_EQ(host_.SentOf("BYE").size(), 1u);
    EXPECT_EQ(seat_->GetFlow(), 0);
    EXPECT_EQ(seat_->GetCallerState(), SipUaState::DISCONNECTING);
    Deliver(Answer(host_.SentOf("BYE")[0], 200, "OK", ""), "127.0.0.1", kPbxPort);
    EXPECT_TRUE(SeatIdle());
    host_.ClearSent();
    Call(Invite("0", "pbx-3", kPbxPort));
    EXPECT_EQ(ResponseLines(), std::vector<std::string>{"SIP/2.0 486 Busy Here."});
}

TEST_F(SeatCallerTest, AnAtaAccountIsChallengedWithoutHoldingTheSeatAndCallsWithItsDigest) {
    Sql("INSERT INTO AtaList (CustomerNO, CustomerPwd, UseState, UserName, Volume, DefaultVolume) VALUES "
        "('3001', '" + ProtectSecret("ata-secret") + "', 'true', 'Desk', 22, 'false')");
    Call(Invite("101", "ata-1", 5090), "127.0.0.1", 5090);
    const std::vector<SentSip> challenge = host_.SentOf("SIP/2.0");
    ASSERT_EQ(challenge.size(), 1u);
    EXPECT_EQ(FirstLineOf(challenge[0].Text), "SIP/2.0 407 Authorization Required");
    std::smatch m;
    const std::string proxyAuth = HeaderOf(challenge[0].Text, "Proxy-Authenticate");
    ASSERT_TRUE(std::regex_match(proxyAuth, m, std::regex("Digest realm=\"127\\.0\\.0\\.1\", nonce=\"([0-9a-f]{32})\", algorithm=MD5")))
        << proxyAuth;
    EXPECT_TRUE(SeatIdle()) << "a challenge holds no seat";

    const std::string nonce = m[1].str();
    const std::string auth = AtaAnswer(nonce, "101");
    host_.ClearSent();
    Call(Invite("101", "ata-2", 5090, auth), "127.0.0.1", 5090);
    EXPECT_EQ(ResponseLines(), (std::vector<std::string>{"SIP/2.0 100 Trying", "SIP/2.0 100 Trying"}));
    EXPECT_EQ(seat_->GetFlow(), 301);
    EXPECT_EQ(seat_->CustomerInfoSnapshot().BroadcastTargetType, 10) << "101 is a station";
    EXPECT_EQ(BodyOf(host_.SentOf("MESSAGE")[0].Text), "Volume=22");
    Connect(6101, 7101);
    EXPECT_EQ(ResponseLines().back(), "SIP/2.0 200 OK") << "the caller is answered when the station answers";
    Deliver(InDialog("ACK", 1), "127.0.0.1", 5090);
    // Prompt (empty) then the beep to the caller: Flow 303, the relay waits for the beep.
    EXPECT_EQ(seat_->GetFlow(), 303);

    EXPECT_FALSE(nonces_.FindPubKey(nonce, "127.0.0.1")) << "a nonce answers one INVITE";
}

TEST_F(SeatCallerTest, APeerHostCallsWithoutTheMenuAndOtherCallersAreRefusedAsTheirCaseSays) {
    Sql("INSERT INTO DMZ (HostAddr, HostName, UseState, PromptMusic, EndMusic, Volume, DefaultVolume) VALUES "
        "('127.0.0.5', 'Hall', 'true', '', '', 30, 'true')");
    Call(Invite("01", "peer-1", 5060, {}, "", "127.0.0.5"), "127.0.0.5", 5060);
    EXPECT_EQ(ResponseLines(), std::vector<std::string>{"SIP/2.0 100 Trying"});
    EXPECT_EQ(seat_->CustomerInfoSnapshot().BroadcastTargetType, 7);
    EXPECT_NE(InviteTo(6101).Text.find("From: <sip:P2PBroadcast@"), std::string::npos);
    EXPECT_EQ(BodyOf(host_.SentOf("MESSAGE")[0].Text), "Volume=35") << "each station's own volume";
    // The caller cancels while the stations ring: 200, 487, and CANCEL to the stations.
    const SentSip invite1 = InviteTo(6101);
    const SentSip invite2 = InviteTo(6102);
    host_.ClearSent();
    Deliver(InDialog("CANCEL", 1), "127.0.0.5", 5060);
    EXPECT_EQ(ResponseLines(), (std::vector<std::string>{"SIP/2.0 200 OK", "SIP/2.0 487 Request Terminated"}));
    EXPECT_EQ(host_.SentOf("CANCEL").size(), 2u);
    Deliver(InDialog("ACK", 1), "127.0.0.5", 5060);
    for (const SentSip& cancel : host_.SentOf("CANCEL")) Deliver(Answer(cancel, 200, "OK", "x"));
    for (const SentSip& invite : {invite1, invite2}) Deliver(Answer(invite, 487, "Request Terminated", "x"));
    EXPECT_TRUE(SeatIdle());

    const struct {
        const char* Why;
        std::string Text;
        std::string Ip;
        bool Earthquake;
        const char* Expected;
    } cases[] = {
        {"a number that names nothing", Invite("999", "peer-2", 5060, {}, "", "127.0.0.5"), "127.0.0.5", false,
         "SIP/2.0 404 Not Found"},
        {"an earthquake warning runs", Invite("01", "peer-3", 5060, {}, "", "127.0.0.5"), "127.0.0.5", true,
         "SIP/2.0 404 Not Found"},
        {"no body", Invite("01", "peer-4", 5060, {}, "", "127.0.0.5").substr(0, Invite("01", "peer-4", 5060, {}, "", "127.0.0.5").find("Content-Type")) + "Content-Length: 0\r\n\r\n",
         "127.0.0.5", false, "SIP/2.0 415 No Message Body for INVITE"},
        {"the PBX's address from another port is no PBX", Invite("0", "pbx-9", 5999), "127.0.0.1", false,
         "SIP/2.0 407 Authorization Required"},
    };
    for (const auto& c : cases) {
        host_.ClearSent();
        host_.earthquake_ = c.Earthquake;
        Call(c.Text, c.Ip, c.Ip == "127.0.0.1" ? 5999 : 5060);
        ASSERT_FALSE(ResponseLines().empty()) << c.Why;
        EXPECT_EQ(ResponseLines().back(), c.Expected) << c.Why;
        Deliver(InDialog("ACK", 1), c.Ip, c.Ip == "127.0.0.1" ? 5999 : 5060);
        Advance(1100);
        EXPECT_TRUE(SeatIdle()) << c.Why;
    }
}

// The screen of new INVITEs over the fixture's database, settings, PBX account and nonce
// cache; it sends through the recording host and hands what passes to `passed`.
class ScreenedCallerTest : public SeatCallerTest {
protected:
    std::unique_ptr<InviteScreen> MakeScreen() {
        InviteScreenWiring wiring;
        wiring.Database = &*database_;
        wiring.PbxInfo = &pbx_;
        wiring.Settings = &settings_;
        wiring.AudioInfo = &audio_;
        wiring.NonceCache = &nonces_;
        wiring.ErrorReport = &errors_;
        wiring.EarthquakeBroadcasting = [this] { return host_.earthquake_.load(); };
        wiring.SendSip = [this](const std::string& ip, const std::string& text, std::int32_t port) {
            host_.SendSip(ip, text, port);
        };
        return std::make_unique<InviteScreen>(std::move(wiring), [this](const ScreenedInvite& invite) {
            passed_.push_back(invite.CallId);
            return true;
        });
    }
    static ScreenedInvite From(const std::string& ip, std::int32_t port, const std::string& text) {
        return {ip, port, HeaderOf(text, "Call-ID"), "caller", text};
    }
    std::vector<std::string> passed_;
};

TEST_F(ScreenedCallerTest, InvitesRefusedBeforeTheCallerIsKnownAreAnsweredWithoutASeatAndTheirCopiesAlike) {
    Sql("INSERT INTO DMZ (HostAddr, HostName, UseState) VALUES ('127.0.0.5', 'Hall', 'true')");
    Sql("INSERT INTO AtaList (CustomerNO, CustomerPwd, UseState) VALUES ('3001', '" + ProtectSecret("ata-secret") +
        "', 'true')");
    const std::unique_ptr<InviteScreen> screen = MakeScreen();
    const std::string noBody = Invite("01", "s-1", 5090, {}, "2001", "127.0.0.9");
    const struct {
        const char* Why;
        ScreenedInvite Invite;
        bool Earthquake;
        const char* Answer;
    } refused[] = {
        {"no body", From("127.0.0.9", 5090, noBody.substr(0, noBody.find("Content-Type")) + "Content-Length: 0\r\n\r\n"),
         false, "SIP/2.0 415 No Message Body for INVITE"},
        {"no codec in common",
         From("127.0.0.9", 5090, Invite("01", "s-2", 5090, {}, "2001", "127.0.0.9",
                                        "v=0\r\no=x 1 1 IN IP4 127.0.0.9\r\ns=-\r\nc=IN IP4 127.0.0.9\r\nt=0 0\r\n"
                                        "m=audio 40000 RTP/AVP 9\r\n")),
         false, "SIP/2.0 415 Codec unsupported."},
        {"an earthquake warning runs", From("127.0.0.1", kPbxPort, Invite("0", "s-3", kPbxPort)), true,
         "SIP/2.0 404 Not Found"},
        {"a peer host dialling a number of nothing", From("127.0.0.5", 5060, Invite("999", "s-4", 5060, {}, "", "127.0.0.5")),
         false, "SIP/2.0 404 Not Found"},
        {"a stranger without credentials", From("127.0.0.9", 5090, Invite("01", "s-5", 5090, {}, "2001", "127.0.0.9")),
         false, "SIP/2.0 407 Authorization Required"},
        {"an answer to a nonce never issued",
         From("127.0.0.9", 5090,
              Invite("01", "s-6", 5090,
                     "Proxy-Authorization: Digest username=\"3001\", realm=\"127.0.0.1\", nonce=\"0123456789abcdef0123456789abcdef\", "
                     "uri=\"sip:01@127.0.0.1:5060\", response=\"0123456789abcdef0123456789abcdef\", algorithm=MD5\r\n",
                     "2001", "127.0.0.9")),
         false, "SIP/2.0 407 Authorization Required"},
    };
    for (const auto& c : refused) {
        host_.ClearSent();
        host_.earthquake_ = c.Earthquake;
        EXPECT_EQ(screen->Screen(c.Invite), InviteScreen::Verdict::Refused) << c.Why;
        // Retransmitted: the same answer again, word for word.
        EXPECT_EQ(screen->Screen(c.Invite), InviteScreen::Verdict::Repeated) << c.Why;
        const std::vector<SentSip> sent = host_.Sent();
        ASSERT_EQ(sent.size(), 2u) << c.Why;
        EXPECT_EQ(FirstLineOf(sent[0].Text), c.Answer) << c.Why;
        EXPECT_EQ(sent[1].Text, sent[0].Text) << c.Why;
        EXPECT_EQ(sent[0].Ip, c.Invite.RemoteIp);
        EXPECT_EQ(sent[0].Port, c.Invite.RemotePort);
        EXPECT_NE(HeaderOf(sent[0].Text, "To").find(";tag="), std::string::npos) << c.Why;
        EXPECT_EQ(HeaderOf(sent[0].Text, "Call-ID"), c.Invite.CallId);
        EXPECT_EQ(HeaderOf(sent[0].Text, "CSeq"), "1 INVITE");
        EXPECT_TRUE(passed_.empty()) << c.Why;
        EXPECT_TRUE(SeatIdle()) << c.Why;
    }
    host_.earthquake_ = false;

    // The PBX, a peer host dialling a station that is online, and an ATA account
    // answering its challenge go on to a seat; the nonce is left for the seat to use up.
    std::smatch issued;
    const std::string challenge = HeaderOf(host_.SentOf("SIP/2.0")[0].Text, "Proxy-Authenticate");
    ASSERT_TRUE(std::regex_search(challenge, issued, std::regex("nonce=\"([0-9a-f]{32})\""))) << challenge;
    const std::string nonce = issued[1].str();
    const std::string auth = AtaAnswer(nonce, "01");
    host_.ClearSent();
    for (const ScreenedInvite& invite : {From("127.0.0.1", kPbxPort, Invite("0", "p-1", kPbxPort)),
                                         From("127.0.0.5", 5060, Invite("101", "p-2", 5060, {}, "", "127.0.0.5")),
                                         From("127.0.0.9", 5090, Invite("01", "p-3", 5090, auth, "2001", "127.0.0.9"))}) {
        EXPECT_EQ(screen->Screen(invite), InviteScreen::Verdict::Passed) << invite.CallId;
    }
    EXPECT_EQ(passed_, (std::vector<std::string>{"p-1", "p-2", "p-3"}));
    EXPECT_TRUE(host_.Sent().empty()) << "the seats answer these";
    EXPECT_TRUE(nonces_.FindPubKey(nonce, "127.0.0.9"));
}

// Lines of the system log that begin with `start`.
std::vector<std::string> LinesStarting(const SystemLogCapture& log, const std::string& start) {
    std::vector<std::string> out;
    for (const std::string& line : log.Lines()) {
        if (line.rfind(start, 0) == 0) out.push_back(line);
    }
    return out;
}

// The number of a line "...: <n> dropped".
std::uint64_t DroppedIn(const std::string& line) {
    const std::size_t colon = line.rfind(": ");
    return colon == std::string::npos ? 0 : std::stoull(line.substr(colon + 2));
}

TEST_F(ScreenedCallerTest, AnAddressOverItsLimitIsDroppedAndNamedWithTheWholeBurstAtMostOncePerPeriod) {
    SystemLogCapture systemLog;
    const std::unique_ptr<InviteScreen> screen = MakeScreen();
    const auto post = [&](const std::string& ip, std::int32_t port, int count) {
        int accepted = 0;
        for (int n = 0; n < count; ++n) accepted += screen->Post(ip, port, "INVITE") ? 1 : 0;
        return accepted;
    };
    const auto report = [&] { screen->ReportDue(clock_.TickCountMs()); };
    const std::string named = "Refused INVITEs over the limit from ";
    EXPECT_EQ(post("127.0.0.9", 5090, 40), 20) << "the burst";
    EXPECT_EQ(post("127.0.0.1", kPbxPort, 100), 100) << "the PBX is not limited";
    EXPECT_EQ(post("127.0.0.8", 5090, 20), 20) << "each address has its own";
    clock_.AdvanceMs(500);
    EXPECT_EQ(post("127.0.0.9", 5091, 10), 5) << "ten a second";
    report();
    EXPECT_TRUE(LinesStarting(systemLog, named).empty()) << "not while the burst goes on";
    clock_.AdvanceMs(InviteRateLimit::kQuietMs);
    report();
    EXPECT_EQ(LinesStarting(systemLog, named),
              std::vector<std::string>{"Refused INVITEs over the limit from 127.0.0.9 port 5091: 25 dropped"})
        << "the whole burst in one line, once it is over";
    EXPECT_EQ(screen->GetDropped(), 25u);

    // An address that keeps flooding: one line in 10 s, counting all it dropped since.
    for (int second = 0; second < 14; ++second) {
        clock_.AdvanceMs(1000);
        post("127.0.0.9", 5092, 20);
        report();
    }
    std::vector<std::string> lines = LinesStarting(systemLog, named);
    ASSERT_EQ(lines.size(), 2u);
    const std::uint64_t second = DroppedIn(lines[1]);
    EXPECT_GT(second, 50u);
    const std::uint64_t pending = screen->GetDropped() - 25 - second;
    EXPECT_GT(pending, 0u) << "dropped after that line";
    clock_.AdvanceMs(InviteRateLimit::kReportPeriodMs);
    report();
    lines = LinesStarting(systemLog, named);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "Refused INVITEs over the limit from 127.0.0.9 port 5092: " + std::to_string(pending) +
                            " dropped")
        << "the rest, and nothing counted twice or lost";

    // Every 10 s, one line with all that was dropped (nothing was screened here).
    std::uint64_t tallied = 0;
    for (const std::string& line : LinesStarting(systemLog, "New INVITEs refused or dropped in the last 10 s: ")) {
        std::smatch counts;
        ASSERT_TRUE(std::regex_search(line, counts, std::regex(R"( from 1 address \(0 refused, (\d+) dropped\)$)")))
            << line;
        tallied += std::stoull(counts[1].str());
    }
    EXPECT_EQ(tallied, screen->GetDropped());
    if (testsupport::Fail2banInstalled()) {
        testsupport::TempDir folder;
        const testsupport::Fail2banResult found =
            testsupport::Fail2banAddresses(folder.path(), "orvanta", "Orvanta", systemLog.Messages());
        EXPECT_EQ(found.Addresses, (std::vector<std::string>{"127.0.0.9", "127.0.0.9", "127.0.0.9"}))
            << "the shipped filter names each address line and nothing else\n" << found.Log;
    }
}

// The count of refused and dropped new INVITEs: one line for each 10 s that had any, with
// the addresses told apart up to a bound.
TEST(InviteTally, OneLineForEveryTenSecondsWithAnyAndTheAddressesTheyCameFrom) {
    InviteTally tally;
    EXPECT_EQ(tally.DueLine(100000), "");
    std::int64_t now = 1000;
    for (std::uint32_t n = 0; n < 3000; ++n) tally.Dropped(htonl(0x7F100000u + n % 1000), now);
    for (std::uint32_t n = 0; n < 300; ++n) tally.Refused(htonl(0x7F100000u + n), now + 5000);
    EXPECT_EQ(tally.DueLine(now + 9999), "") << "the period is not over";
    EXPECT_EQ(tally.DueLine(now + 10000),
              "New INVITEs refused or dropped in the last 10 s: 3300 from 1000 addresses (300 refused, 3000 dropped)");
    EXPECT_EQ(tally.DueLine(now + 30000), "") << "a quiet period has no line";

    now += 40000;
    for (std::uint32_t n = 0; n < 70000; ++n) tally.Dropped(htonl(0x0A000000u + n * 7), now);
    tally.Refused(0, now);
    EXPECT_EQ(tally.DueLine(now + 10000), "New INVITEs refused or dropped in the last 10 s: 70001 from more than " +
                                               std::to_string(InviteTally::kMaxAddresses) +
                                               " addresses (1 refused, 70000 dropped)");
    tally.Refused(htonl(0x7F000001u), now + 20000);
    EXPECT_EQ(tally.DueLine(now + 30000),
              "New INVITEs refused or dropped in the last 10 s: 1 from 1 address (1 refused, 0 dropped)");
}

TEST_F(SeatCallerTest, InDialogMessagesFromTheRightAddressButAnotherPortChangeNothing) {
    ErrorCapture output;  // the event lines, through the debugger output
    ReportEventInfo eventInfo;
    eventInfo.SetDebugOutput(true);
    ReportEventThread events;
    events.SetInfo(&eventInfo);
    Rewire([&](SeatWiring& wiring) { wiring.EventReport = &events; });
    Sql("INSERT INTO DMZ (HostAddr, HostName, UseState) VALUES ('127.0.0.5', 'Hall', 'true')");
    Call(Invite("101", "peer-5", 5060, {}, "", "127.0.0.5"), "127.0.0.5", 5060);
    LoopbackPeer stationRtp;
    Connect(6101, stationRtp.Port());
    Deliver(InDialog("ACK", 1), "127.0.0.5", 5060);
    ASSERT_EQ(seat_->GetFlow(), 303);
    ASSERT_EQ(seat_->GetCallerState(), SipUaState::CONNECTED);
    const SentSip invite = InviteTo(6101);
    const std::string stationBye = "BYE sip:P2PBroadcast@127.0.0.1:5060 SIP/2.0\r\n"
                                   "Via: SIP/2.0/UDP 127.0.0.1:6101;branch=z9hG4bKsb\r\n"
                                   "From: <sip:u101@127.0.0.1:6101>;tag=st6101\r\n"
                                   "To: " + HeaderOf(invite.Text, "From") + "\r\n"
                                   "Call-ID: " + HeaderOf(invite.Text, "Call-ID") + "\r\n"
                                   "CSeq: 7 BYE\r\nContent-Length: 0\r\n\r\n";
    const struct {
        const char* What;
        std::string Text;
        const char* Ip;
        std::int32_t Port;
    } cases[] = {
        {"the caller's BYE", InDialog("BYE", 2), "127.0.0.5", 5999},
        {"the caller's INFO", InDialog("INFO", 2, "Content-Type: application/dtmf\r\n", "5"), "127.0.0.5", 5999},
        {"the caller's CANCEL", InDialog("CANCEL", 1), "127.0.0.5", 5999},
        {"the caller's re-INVITE", InDialog("INVITE", 2, "Content-Type: application/sdp\r\n", Sdp(41000, "127.0.0.5")),
         "127.0.0.5", 5999},
        {"the station's BYE", stationBye, "127.0.0.1", 6999},
        {"the station's repeated 200", Answer(invite, 200, "OK", "st6101", Sdp(stationRtp.Port())), "127.0.0.1", 6999},
    };
    for (const auto& c : cases) {
        host_.ClearSent();
        output.Clear();
        Deliver(c.Text, c.Ip, c.Port);
        EXPECT_TRUE(host_.Sent().empty()) << c.What << " is not answered";
        EXPECT_EQ(seat_->GetCallerState(), SipUaState::CONNECTED) << c.What;
        EXPECT_EQ(seat_->GetCalledState(0), SipUaState::CONNECTED) << c.What;
        EXPECT_EQ(seat_->GetFlow(), 303) << c.What;
        EXPECT_NE(output.Text().find(std::string("Drop SIP from another address:") + c.Ip + ":" + std::to_string(c.Port)),
                  std::string::npos)
            << c.What << "\n" << output.Text();
    }
    // From the right port the caller's BYE is taken: the station hears the end music.
    Deliver(InDialog("BYE", 2), "127.0.0.5", 5060);
    EXPECT_EQ(ResponseLines(), std::vector<std::string>{"SIP/2.0 200 OK"});
    EXPECT_EQ(seat_->GetCallerState(), SipUaState::IDLE);
}

// A disconnect (cut-all, the program's stop) during a peer host's call: the caller's BYE is
// repeated until its 200, and the seat stays busy until then, so a stop can wait for it.
TEST_F(SeatCallerTest, TheDisconnectEventHangsUpTheCallerAndTheSeatWaitsForItsAnswer) {
    Sql("INSERT INTO DMZ (HostAddr, HostName, UseState) VALUES ('127.0.0.5', 'Hall', 'true')");
    Call(Invite("101", "peer-6", 5060, {}, "", "127.0.0.5"), "127.0.0.5", 5060);
    LoopbackPeer stationRtp;
    Connect(6101, stationRtp.Port());
    Deliver(InDialog("ACK", 1), "127.0.0.5", 5060);
    ASSERT_EQ(seat_->GetFlow(), 303);
    host_.ClearSent();
    Post(CallDisconnectEvent);
    Run();
    const auto byesToCaller = [this] {
        std::vector<SentSip> byes;
        for (const SentSip& s : host_.SentOf("BYE")) {
            if (s.Ip == "127.0.0.5") byes.push_back(s);
        }
        return byes;
    };
    ASSERT_EQ(byesToCaller().size(), 1u);
    EXPECT_EQ(seat_->GetCallerState(), SipUaState::DISCONNECTING);
    EXPECT_EQ(seat_->GetFlow(), 0);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM BroadcastLog"), "1");
    Advance(1100);
    ASSERT_EQ(byesToCaller().size(), 2u) << "repeated while unanswered";
    EXPECT_EQ(HeaderOf(byesToCaller()[1].Text, "CSeq"), HeaderOf(byesToCaller()[0].Text, "CSeq"));
    for (const SentSip& bye : host_.SentOf("BYE")) {
        if (bye.Ip != "127.0.0.5") Deliver(Answer(bye, 200, "OK", ""));
    }
    EXPECT_FALSE(SeatIdle()) << "the caller has not answered";
    Deliver(Answer(byesToCaller()[1], 200, "OK", ""), "127.0.0.5", 5060);
    EXPECT_EQ(seat_->GetCallerState(), SipUaState::IDLE);
    EXPECT_TRUE(SeatIdle());
}

// A peer host behind an address translator: its SIP comes from 127.0.0.5, its SDP names
// its own 127.0.0.6. Its RTP from the translator's address is followed, once; the SDP's
// own address:port and further ports of the translator are then dropped.
TEST_F(SeatCallerTest, ACallerBehindAnAddressTranslatorIsFollowedToItsFirstSourceOnly) {
    Sql("INSERT INTO DMZ (HostAddr, HostName, UseState) VALUES ('127.0.0.5', 'Hall', 'true')");
    Call(Invite("101", "nat-1", 5060, {}, "", "127.0.0.5", Sdp(40000, "127.0.0.6")), "127.0.0.5", 5060);
    LoopbackPeer stationRtp;
    Connect(6101, stationRtp.Port());
    Deliver(InDialog("ACK", 1), "127.0.0.5", 5060);
    ASSERT_EQ(seat_->GetFlow(), 303);
    const std::vector<std::uint8_t> datagram(172, 0xD5);
    const struct {
        const char* Ip;
        std::int32_t Port;
        bool Relayed;
    } sources[] = {{"127.0.0.6", 40002, false}, {"127.0.0.5", 41000, true}, {"127.0.0.5", 41002, false},
                   {"127.0.0.6", 40000, false}, {"127.0.0.5", 41000, true}};
    std::vector<std::uint8_t> received;
    for (const auto& source : sources) {
        seat_->UdpReadDataFromCaller(source.Ip, source.Port, datagram.data(), static_cast<std::int32_t>(datagram.size()));
        EXPECT_EQ(stationRtp.Receive(received, source.Relayed ? 2000 : 100), source.Relayed)
            << source.Ip << ":" << source.Port;
    }
    EXPECT_EQ(seat_->CallerUaDialog().GetRemoteRtpIp() + ":" + std::to_string(seat_->CallerUaDialog().GetRemoteRtpPort()),
              "127.0.0.5:41000");
    EXPECT_EQ(seat_->GetStrayRtpPackets(), 3u);
}

TEST_F(SeatCallerTest, ASoftPhoneOfferOfManyCodecsIsTakenUp) {
    Sql("INSERT INTO DMZ (HostAddr, HostName, UseState) VALUES ('127.0.0.5', 'Hall', 'true')");
    // What baresip offers with its usual codec modules: 854 bytes, A-law among them.
    std::string offer =
        "v=0\r\no=- 3121516722 1493572102 IN IP4 127.0.0.5\r\ns=-\r\nc=IN IP4 127.0.0.5\r\nt=0 0\r\n"
        "a=tool:baresip 1.0.0\r\n"
        "m=audio 40000 RTP/AVP 0 8 9 96 97 98 99 3 100 10 101 102 103 104 11 105 106 107 108 109\r\n"
        "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:9 G722/8000\r\n"
        "a=rtpmap:96 G726-40/8000\r\na=rtpmap:97 G726-32/8000\r\na=rtpmap:98 G726-24/8000\r\n"
        "a=rtpmap:99 G726-16/8000\r\na=rtpmap:3 GSM/8000\r\na=rtpmap:100 L16/48000/2\r\n"
        "a=rtpmap:10 L16/44100/2\r\na=rtpmap:101 L16/32000/2\r\na=rtpmap:102 L16/16000/2\r\n"
        "a=rtpmap:103 L16/8000/2\r\na=rtpmap:104 L16/48000\r\na=rtpmap:11 L16/44100\r\n"
        "a=rtpmap:105 L16/32000\r\na=rtpmap:106 L16/16000\r\na=rtpmap:107 L16/8000\r\n"
        "a=rtpmap:108 opus/48000/2\r\na=fmtp:108 stereo=1;sprop-stereo=1\r\n"
        "a=rtpmap:109 telephone-event/8000\r\na=fmtp:109 0-15\r\na=sendrecv\r\na=label:1\r\n"
        "a=rtcp-rsize\r\na=ssrc:654777294 cname:sip:3001@127.0.0.5:5060\r\na=minptime:20\r\na=ptime:20\r\n";
    ASSERT_GT(offer.size(), 800u);
    Call(Invite("01", "soft-1", 5060, {}, "", "127.0.0.5", offer), "127.0.0.5", 5060);
    EXPECT_EQ(ResponseLines(), std::vector<std::string>{"SIP/2.0 100 Trying"}) << "not 415";
    EXPECT_EQ(seat_->GetFlow(), 301);
    EXPECT_EQ(seat_->CallerUaDialog().GetCodec(), 8);
    EXPECT_EQ(seat_->CallerUaDialog().GetTelephoneEventPayloadType(), 109);
}

}  // namespace
}  // namespace orvanta::test
