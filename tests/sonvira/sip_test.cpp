// The SIP side against scripted datagrams: answers, the INVITE answer, BYE and CANCEL,
// the registrar's digest, status reports and "[MRTP]", who may change a speaker, the
// responses to the server's requests and the requests the sender builds.
#include <regex>
#include <tuple>

#include "sonvira/engine/base/commands.h"
#include "sonvira/engine/base/local_time.h"
#include "sonvira/engine/sip/sip_agent.h"
#include "sonvira/engine/sip/sip_sender.h"
#include "platform/files.h"
#include "sonvira/engine/tables/registration_file.h"
#include "sonvira/engine/tables/settings.h"
#include "sonvira_fixture.h"
#include "support/sip_spellings.h"
#include "support/system_log_capture.h"
#include "support/temp_dir.h"

namespace sonvira::test {
namespace {

// The two addresses share port 5070 and differ only in the host, so wherever kStranger is refused
// and kSpeaker is not, the host made the difference. Tests that vary the port on the same host
// build their own address.
const Ipv4Address kSpeaker = Address("10.0.0.5", 5070);
const Ipv4Address kStranger = Address("10.0.0.66", 5070);

// `headers` must end with CRLF (or be empty), because the Content-Length line is appended straight
// to it. The length is taken from `body`, so a caller must not add its own Content-Length line.
std::string Request(const std::string& method, const std::string& headers, const std::string& body = {}) {
    return method + " sip:server@10.0.0.1:6060 SIP/2.0\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kVia = "Via: SIP/2.0/UDP 10.0.0.5:5070;branch=z9hG4bK-abc;rport\r\n";
const std::string kSdp = "v=0\r\no=- 1 1 IN IP4 10.0.0.5\r\ns=-\r\nc=IN IP4 10.0.0.5\r\nt=0 0\r\nm=audio 4000 RTP/AVP 8\r\n";

// `fromUri` goes into both From and Contact, so a test for a caller whose two headers differ must
// write its own request. With `sdp` false both the Content-Type line and the body go, which leaves
// Content-Length: 0.
std::string Invite(const std::string& fromUri, const std::string& callId, bool contact = true, bool sdp = true) {
    return Request("INVITE", kVia + "From: <sip:" + fromUri + ">;tag=spk-tag\r\nTo: <sip:server@10.0.0.1>\r\n" +
                                 "Call-ID: " + callId + "\r\nCSeq: 1 INVITE\r\n" +
                                 (contact ? "Contact: <sip:" + fromUri + ">\r\n" : "") +
                                 (sdp ? "Content-Type: application/sdp\r\n" : ""),
                   sdp ? kSdp : "");
}

// From, Contact and Call-ID name spk1 whichever zID the report carries and whichever address it is
// sent from. Two speakers made with this helper therefore differ only in their zID and the source
// address given to Answer().
std::string Message(const std::string& report, const std::string& userAgent = "Speaker/1") {
    return Request("MESSAGE", kVia + "From: <sip:spk1@10.0.0.5:5070>;tag=m1\r\nTo: <sip:server@10.0.0.1>\r\n"
                              "Call-ID: m1@10.0.0.5\r\nCSeq: 1 MESSAGE\r\nContact: <sip:spk1@10.0.0.5:5070>\r\n"
                              "User-Agent: " + userAgent + "\r\nContent-Type: text/plain\r\n",
                   "[PMUZ]" + report + "\r\n");
}

// A CRLF at the very end yields one more empty element, so an answer without a body, ending in
// CRLF CRLF, gives two empty strings at the end. Empty text gives one empty string, never an empty
// vector, so taking element 0 of the result is valid even when nothing was answered.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        lines.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) break;
        pos = end + 2;
    }
    return lines;
}

class SipTest : public TablesTest {
protected:
    SipTest() {
        program_folders_init(paths_);
        tables_->Header().SipPort = 6060;
        tables_->Header().RtpPort = 20000;
        tables_->Header().Realm = "10.0.0.1";
    }

    // Dispatch runs under the tables' mutex, which the caller therefore must not hold. The result
    // is copied into a string before the lock is released. The destination that Dispatch writes to
    // `to` is dropped, and anything the agent sends by itself lands in socket_, not in the
    // returned text.
    std::string Answer(const std::string& datagram, const Ipv4Address& from = kSpeaker) {
        std::lock_guard lock(tables_->Mutex());
        Ipv4Address to;
        return std::string(agent_.Dispatch(datagram, from, to));
    }
    // The record keeps MD5(user:realm:password), never the password. Enable is written directly
    // here, whereas Known() goes through DeviceSetEnable because its test also compares the
    // header's EnabledCount.
    SpeakerRecord& WithPassword(int n, const char* user, const std::string& password) {
        SpeakerRecord& s = Speaker(n);
        s.Used = true;
        s.Enable = true;
        s.User = user;
        s.PassHa1 = md5_hex(std::string(user) + ":10.0.0.1:" + password);
        return s;
    }
    // A negative `expires` leaves the Expires line out altogether, which is a different case from
    // Expires: 0, the removal of a registration. Call-ID and CSeq are the same in each call, so
    // two calls with equal arguments produce the same datagram, as a retransmission would.
    std::string Register(const std::string& user, const std::string& extra, int expires = 3600) {
        return Request("REGISTER", kVia + "From: <sip:" + user + "@10.0.0.1>;tag=r1\r\nTo: <sip:" + user +
                                       "@10.0.0.1>\r\nCall-ID: r1@10.0.0.5\r\nCSeq: 2 REGISTER\r\nContact: <sip:" + user +
                                       "@10.0.0.5:5070>\r\n" + extra +
                                       (expires >= 0 ? "Expires: " + std::to_string(expires) + "\r\n" : ""));
    }
    std::string Credentials(const std::string& user, const std::string& password, const std::string& nonce) {
        const std::string uri = "sip:10.0.0.1:6060";
        const std::string ha1 = md5_hex(user + ":10.0.0.1:" + password);
        const std::string response = md5_hex(ha1 + ":" + nonce + ":" + md5_hex("REGISTER:" + uri));
        return "Authorization: Digest username=\"" + user + "\",realm=\"10.0.0.1\",nonce=\"" + nonce + "\",uri=\"" + uri +
               "\",response=\"" + response + "\",algorithm=MD5\r\n";
    }
    // Returns an empty string when the answer holds no nonce, as with a 200 or an answer that was
    // held back. The match is copied out with str(), since `m` only points into `challenge`.
    std::string NonceOf(const std::string& challenge) {
        std::smatch m;
        return std::regex_search(challenge, m, std::regex("nonce=\"([^\"]+)\"")) ? m[1].str() : std::string();
    }
    // A speaker the table knows by its URI (as its reports made it).
    SpeakerRecord& Known(int n, const char* uri) {
        // DeviceSetEnable is used instead of writing Enable, so that the header's EnabledCount
        // follows. No SipAddress is set, so the INVITE itself has to supply the address.
        SpeakerRecord& s = Speaker(n);
        s.Used = true;
        tables_->DeviceSetEnable(s, true);
        s.Uri = uri;
        return s;
    }
    // A speaker the sender may call, at kSpeaker.
    SpeakerRecord& Callable(int n) {
        SpeakerRecord& s = Speaker(n);
        s.Used = true;
        s.Enable = true;
        s.Alive = true;
        s.Free = true;
        s.SipAddress = kSpeaker;
        return s;
    }
    // Registers `user` from kSpeaker with digest; the 200 text.
    std::string RegisterWithDigest(const std::string& user, const std::string& password, int expires = 3600) {
        // The challenge and the reply both come from kSpeaker, because a nonce counts only for the
        // address it was given to. Both requests carry the same `expires`; with 0 the second one
        // removes the registration.
        const std::string nonce = NonceOf(Answer(Register(user, "", expires)));
        return Answer(Register(user, Credentials(user, password, nonce), expires));
    }

    // Declaration order is construction order and matters here: paths_ needs temp_, logs_ needs
    // paths_, and agent_ and requests_ take references to logs_, socket_ and local_. Both work on
    // the same tables_ and socket_, so a response given to agent_ can be matched with an INVITE
    // that requests_ built.
    testsupport::SystemLogCapture systemLog_;
    testsupport::TempDir temp_;
    ProgramPaths paths_ = program_paths(temp_.path(), "sonvira");
    TrafficLogs logs_{paths_, clock_};
    RecordingSender socket_;
    DigestNonces nonces_{clock_};
    LocalAddressFinder local_ = [](std::uint32_t) { return std::string("10.0.0.1"); };
    SipAgent agent_{*tables_, logs_, socket_, nonces_, local_};
    SipSender requests_{*tables_, logs_, socket_, local_};
};

TEST_F(SipTest, GenericAnswersFollowTheRequestLines) {
    // Two Via lines show that only the topmost one gets rport and received. The To line already
    // has a tag, which must survive instead of being replaced by the server's. User-Agent and
    // X-Other must not come back.
    const std::string options = Request(
        "OPTIONS", kVia + "Via: SIP/2.0/UDP 10.9.9.9:5060;branch=z9hG4bK-second\r\nFrom: <sip:a@h>;tag=1\r\n"
                          "To: <sip:b@h>;tag=already\r\nCall-ID: o1@h\r\nCSeq: 7 OPTIONS\r\nExpires: 60\r\n"
                          "User-Agent: Speaker/1\r\nX-Other: dropped\r\n");
    const std::vector<std::string> lines = Lines(Answer(options));
    const std::vector<std::string> expected = {
        "SIP/2.0 200 OK",
        "Via: SIP/2.0/UDP 10.0.0.5:5070;branch=z9hG4bK-abc;rport=5070;received=10.0.0.5",
        "Via: SIP/2.0/UDP 10.9.9.9:5060;branch=z9hG4bK-second",
        "From: <sip:a@h>;tag=1",
        "To: <sip:b@h>;tag=already",
        "Call-ID: o1@h",
        "CSeq: 7 OPTIONS",
        "Expires: 60",
        "Server: Qorvel-Server",
        "Content-Length: 0",
        "",
        "",
    };
    EXPECT_EQ(lines, expected);
    // rfind(text, 0) can match only at position 0, so comparing it with 0 means "starts with"; the
    // tests in this file use it that way throughout. An unknown method earns a 501 only in a
    // SIP/2.0 request: the same method with SIP/1.0 gets nothing.
    EXPECT_EQ(Answer("FOO sip:x SIP/2.0\r\nCall-ID: f\r\n\r\n").rfind("SIP/2.0 501 Not Implemented\r\n", 0), 0u);
    EXPECT_EQ(Answer("FOO x SIP/1.0\r\n\r\n"), "");
    EXPECT_EQ(Answer("hello\r\n"), "");
    // An ACK is never answered in SIP, so silence is right here even though the request is well
    // formed.
    EXPECT_EQ(Answer(Request("ACK", kVia)), "");
    EXPECT_EQ(Answer(""), "");
    // Without a tag in To the server appends its own, ServerToTag. This is the counterpart of the
    // "already" tag above, which was left alone.
    const std::string toWithoutTag = Answer(Request("INFO", "To: <sip:b@h>\r\n"));
    EXPECT_NE(toWithoutTag.find("To: <sip:b@h>;tag=" + tables_->Header().ServerToTag.Str() + "\r\n"), std::string::npos);
}

TEST_F(SipTest, AStunDatagramNeverReachesTheSipDispatch) {
    std::string seen;
    agent_.SetStunHandler([&](std::string_view d, const Ipv4Address&) { seen = std::string(d); });
    // The array begins with a zero byte, so the string has to be built with an explicit length;
    // the plain constructor would stop at once and give an empty string. sizeof - 1 leaves out the
    // terminating zero. The readable rest looks like an OPTIONS request, which would show up as an
    // answer if it were handled as SIP.
    static const char kStun[] = "\x00\x01\x00\x00\x21\x12\xa4\x42OPTIONS sip:x SIP/2.0\r\n\r\n";
    const std::string stun(kStun, sizeof kStun - 1);
    // Receive is called instead of Answer(), because Answer() goes straight to Dispatch and would
    // pass by the choice between STUN and SIP that is tested here.
    agent_.Receive(stun, kSpeaker);
    EXPECT_EQ(seen, stun);
    EXPECT_TRUE(socket_.Take().empty());
}

TEST_F(SipTest, AnInviteFromAKnownSpeakerIsAnsweredWithSdpAndItsDialog) {
    SpeakerRecord& s = Known(0, "spk9@10.0.0.5:5070");
    const std::string answer = Answer(Invite("spk9@10.0.0.5:5070", "c1@10.0.0.5"));
    EXPECT_EQ(s.Uri, "spk9@10.0.0.5:5070");
    // The roles are seen from the server: the caller's From tag becomes RemoteTag, and the tag the
    // server adds to To becomes LocalTag. A BYE the server sends later is built from these fields,
    // as ByeCarriesTheDialogOfACallTheSpeakerPlaced checks.
    EXPECT_EQ(s.CallId, "c1@10.0.0.5");
    EXPECT_EQ(s.ViaBranch, "z9hG4bK-abc");
    EXPECT_EQ(s.RemoteTag, "spk-tag");
    EXPECT_EQ(s.LocalTag, tables_->Header().ServerToTag.View());
    EXPECT_TRUE(s.Call.Playing);
    EXPECT_EQ(AddressText(s.RtpAddress), "10.0.0.5:4000");
    EXPECT_EQ(s.SipAddress, kSpeaker);
    const std::vector<std::string> lines = Lines(answer);
    // Content-Length 132 is the sum of the eight SDP lines below with their CRLFs: 5 + 25 + 17 +
    // 19 + 7 + 25 + 22 + 12. A change to the RTP port's number of digits, the local address or the
    // session name changes it. The last empty string stands for the CRLF that ends the SDP.
    const std::vector<std::string> expected = {
        "SIP/2.0 200 OK",
        "Via: SIP/2.0/UDP 10.0.0.5:5070;branch=z9hG4bK-abc;rport=5070;received=10.0.0.5",
        "From: <sip:spk9@10.0.0.5:5070>;tag=spk-tag",
        "To: <sip:server@10.0.0.1>;tag=" + tables_->Header().ServerToTag.Str(),
        "Call-ID: c1@10.0.0.5",
        "CSeq: 1 INVITE",
        "Contact: <sip:10.0.0.1:6060>",
        "Content-Type: application/sdp",
        "Content-Length: 132",
        "",
        "v=0",
        "o=- 0 0 IN IP4 10.0.0.1",
        "s=Qorvel-Server",
        "c=IN IP4 10.0.0.1",
        "t=0 0",
        "m=audio 20000 RTP/AVP 8",
        "a=rtpmap:8 PCMA/8000",
        "a=sendrecv",
        "",
    };
    EXPECT_EQ(lines, expected) << answer;

    // Without Contact the answer comes from the request record and the speaker keeps its dialog.
    const std::string noContact = Answer(Invite("spk9@10.0.0.5:5070", "c2@h", false));
    EXPECT_EQ(noContact.rfind("SIP/2.0 200 OK", 0), 0u);
    EXPECT_EQ(s.CallId, "c1@10.0.0.5");
    // Without SDP: Content-Length 0 and an empty line.
    const std::string noSdp = Answer(Invite("spk9@10.0.0.5:5070", "c3@h", true, false));
    EXPECT_NE(noSdp.find("Content-Length: 0\r\n\r\n"), std::string::npos);
    // An INVITE that asks for Expires: 60 is answered with 300, whereas the OPTIONS answer in the
    // first test copies its 60.
    EXPECT_NE(Answer(Request("INVITE", kVia + "From: <sip:spk9@10.0.0.5:5070>\r\nExpires: 60\r\n")).find("Expires: 300\r\n"),
              std::string::npos);
    // A caller the table does not know is refused and makes no speaker.
    for (const std::string& stranger : {Invite("other@10.0.0.8", "c4@h"), Invite("other@10.0.0.8", "c5@h", false),
                                        Request("INVITE", kVia + "Call-ID: c6@h\r\nCSeq: 1 INVITE\r\n")}) {
        // The three callers are an unknown one with Contact, an unknown one without, and one
        // without any From line. Each must get the 403 whichever header the caller would have been
        // looked up by.
        EXPECT_EQ(Answer(stranger, kStranger).rfind("SIP/2.0 403 Forbidden\r\n", 0), 0u) << stranger;
    }
    // Slot 0 is taken by the known speaker, so slot 1 is where a wrongly created speaker would be
    // found.
    EXPECT_FALSE(Speaker(1).Used);
    EXPECT_EQ(tables_->Header().EnabledCount, 1);
}

TEST_F(SipTest, ByeEndsACallOnlyForItsDialogFromItsAddress) {
    Known(0, "spk9@10.0.0.5:5070");
    // The Call-ID has the shape the sender gives its own calls, four digits of the speaker's
    // number and then 24 hex digits, here for speaker 0. The later "0000-other" has the same
    // number in front but must end nothing, so the whole Call-ID has to match and not just its
    // prefix.
    Answer(Invite("spk9@10.0.0.5:5070", "0000-feedfacefeedfacefeedface"));
    ASSERT_TRUE(Speaker(0).Call.Playing);
    const std::string bye = Request("BYE", kVia + "Call-ID: 0000-feedfacefeedfacefeedface\r\nCSeq: 2 BYE\r\n");
    // A BYE gets its 200 whether or not it ends a call, so the answer proves nothing. The tests
    // must look at Call.Playing.
    EXPECT_EQ(Answer(bye, kStranger).rfind("SIP/2.0 200 OK", 0), 0u);
    EXPECT_TRUE(Speaker(0).Call.Playing) << "a BYE from elsewhere ends nothing";
    EXPECT_EQ(Answer(Request("BYE", kVia + "Call-ID: 0000-other\r\n")).rfind("SIP/2.0 200 OK", 0), 0u);
    EXPECT_TRUE(Speaker(0).Call.Playing);
    Answer(bye);
    EXPECT_FALSE(Speaker(0).Call.Playing);
    EXPECT_FALSE(Speaker(0).Call.ShownPlaying);
}

TEST_F(SipTest, AnInviteCannotMoveAPlayingSpeakersMedia) {
    Known(0, "spk9@10.0.0.5:5070");
    Answer(Invite("spk9@10.0.0.5:5070", "c1@h"));
    ASSERT_TRUE(Speaker(0).Call.Playing);
    // From names the playing speaker's own URI, so the lookup finds it and the answer is a 200,
    // not a 403. All else that could redirect the call differs: source, Via, Contact, Call-ID and
    // the media port 6666. The checks below require that none of it reaches the record.
    const std::string hijack = Request(
        "INVITE", "Via: SIP/2.0/UDP 10.0.0.66:5070;branch=z9hG4bK-x\r\nFrom: <sip:spk9@10.0.0.5:5070>;tag=evil\r\n"
                  "To: <sip:server@10.0.0.1>\r\nCall-ID: evil@h\r\nCSeq: 1 INVITE\r\nContact: <sip:spk9@10.0.0.66>\r\n"
                  "Content-Type: application/sdp\r\n",
        "v=0\r\no=- 1 1 IN IP4 10.0.0.66\r\nm=audio 6666 RTP/AVP 8\r\n");
    EXPECT_EQ(Answer(hijack, kStranger).rfind("SIP/2.0 200 OK", 0), 0u);
    EXPECT_EQ(AddressText(Speaker(0).RtpAddress), "10.0.0.5:4000");
    EXPECT_EQ(Speaker(0).SipAddress, kSpeaker);
    EXPECT_EQ(Speaker(0).CallId, "c1@h");
}

TEST_F(SipTest, RegisterIsAcceptedOnlyWithTheStoredPassword) {
    WithPassword(3, "spk1", "secret-1");
    const std::string challenge = Answer(Register("spk1", ""));
    const std::vector<std::string> lines = Lines(challenge);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0], "SIP/2.0 401 Unauthorized");
    // Answers to REGISTER end the Via line with a semicolon, which the generic answers do not. The
    // difference is part of the expected text.
    EXPECT_EQ(lines[1], "Via: SIP/2.0/UDP 10.0.0.5:5070;branch=z9hG4bK-abc;rport=5070;received=10.0.0.5;");
    EXPECT_EQ(lines[3], "To: <sip:spk1@10.0.0.1>;tag=" + tables_->Header().ServerToTag.Str());
    // 32 characters of base64 carry 32 * 6 = 192 bits, or 24 bytes. That is a multiple of three,
    // so no "=" padding appears and the pattern need not allow it.
    EXPECT_TRUE(std::regex_match(lines[6], std::regex(R"(WWW-Authenticate: Digest realm="10\.0\.0\.1",nonce="[A-Za-z0-9+/]{32}")")))
        << lines[6];
    EXPECT_EQ(lines[7], "Expires: 3600");
    EXPECT_EQ(lines[8], "Contact: <sip:10.0.0.1:6060>");

    const std::string nonce = NonceOf(challenge);
    EXPECT_NE(nonce, NonceOf(Answer(Register("spk1", "")))) << "the nonce is not the same for ever";
    // Each refused attempt below gets its own nonce, since a wrong answer uses its nonce up. A 401
    // then comes from the password or the account and not from an old nonce.
    const auto fresh = [&] { return NonceOf(Answer(Register("spk1", ""))); };
    EXPECT_EQ(Answer(Register("spk1", Credentials("spk1", "wrong", fresh()))).rfind("SIP/2.0 401", 0), 0u);
    EXPECT_EQ(Answer(Register("nobody", Credentials("nobody", "secret-1", fresh()))).rfind("SIP/2.0 401", 0), 0u);
    // The same nonce is accepted from kSpeaker right after this, so using it from another address
    // is refused without spending it for the speaker it was given to.
    EXPECT_EQ(Answer(Register("spk1", Credentials("spk1", "secret-1", nonce)), kStranger).rfind("SIP/2.0 401", 0), 0u)
        << "a nonce is valid only for the address it was given to";
    const std::string ok = Answer(Register("spk1", Credentials("spk1", "secret-1", nonce)));
    EXPECT_EQ(ok.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << ok;
    EXPECT_EQ(ok.find("WWW-Authenticate"), std::string::npos);
    SpeakerRecord& s = Speaker(3);
    EXPECT_EQ(s.RegisteredAddress, kSpeaker);
    EXPECT_TRUE(s.SipReg);
    EXPECT_TRUE(s.Alive);
    EXPECT_EQ(s.Uri, "spk1@10.0.0.5:5070");

    // A captured answer is refused once its nonce is old; the 401 then says stale.
    clock_.AdvanceMs((DigestNonces::kDefaultLifetimeS + 1) * 1000);
    const std::string replay = Answer(Register("spk1", Credentials("spk1", "secret-1", nonce)));
    EXPECT_EQ(replay.rfind("SIP/2.0 401", 0), 0u);
    EXPECT_NE(replay.find("\",stale=TRUE\r\n"), std::string::npos);

    // -1 makes Register() leave the Expires line out, and the challenge reports the missing value
    // as "Expires: -1".
    const std::string without = Answer(Register("spk1", "", -1));
    EXPECT_NE(without.find("Expires: -1\r\nContact: <sip:10.0.0.1:6060>\r\n"), std::string::npos);
    // Expires: 0 asks for removal. It needs a valid digest like any other REGISTER, and afterwards
    // the speaker is not Alive and RegisteredUntil is back to 0.
    const std::string removal = RegisterWithDigest("spk1", "secret-1", 0);
    EXPECT_EQ(removal.rfind("SIP/2.0 200 OK", 0), 0u);
    EXPECT_NE(removal.find("Expires: 0\r\nServer:"), std::string::npos) << "no Contact for Expires 0";
    EXPECT_FALSE(s.Alive);
    EXPECT_EQ(s.RegisteredUntil, 0);

    const std::string viaValues = Answer(Request(
        "REGISTER", "Via: SIP/2.0/UDP 192.168.1.9:5060;branch=b1;rport=7777;received=203.0.113.7\r\nCall-ID: v\r\n"));
    EXPECT_NE(viaValues.find("Via: SIP/2.0/UDP 192.168.1.9:5060;branch=b1;rport=7777;received=203.0.113.7;\r\n"),
              std::string::npos);
    // From, To and CSeq are missing in this request. An empty line left in their place would end
    // the header section early, and the lines after it would be read as a body.
    EXPECT_EQ(viaValues.find("\r\n\r\nExpires"), std::string::npos) << "a missing line leaves no empty line";
}

TEST_F(SipTest, StatusReportsCreateAndRefreshSpeakers) {
    // Answer() returns nothing for a MESSAGE because the 200 is sent through socket_ while
    // Dispatch is still running. The tests have to fetch it with Take().
    EXPECT_TRUE(Answer(Message("zID=ABCD;")).empty());
    std::vector<RecordingSender::Sent> sent = socket_.Take();
    ASSERT_EQ(sent.size(), 1u) << "the 200 goes out before the report is read";
    EXPECT_EQ(sent[0].Text.rfind("SIP/2.0 200 OK", 0), 0u);
    EXPECT_FALSE(Speaker(0).Used) << "a zID of four characters is ignored";

    // Five characters are enough for a zID, so this report creates a speaker in the first free
    // slot, 0.
    Answer(Message("zID=ABCDE;"));
    SpeakerRecord& s = Speaker(0);
    ASSERT_TRUE(s.Used);
    EXPECT_TRUE(s.Enable);
    EXPECT_TRUE(s.Voice);
    EXPECT_FALSE(s.SwitchPresent);
    // The report has no tExpires, so it holds for 2 s from now. The test with zID OPENX relies on
    // the same default when it moves the clock by 2001 ms.
    EXPECT_EQ(s.ExpiryTime, LocalFileTimeNow(clock_) + 2 * kFileTimeSecond);
    EXPECT_EQ(s.User, "spk1");
    EXPECT_EQ(s.Uri, "spk1@10.0.0.5:5070");
    EXPECT_EQ(s.LocalContact, "server@10.0.0.1:6060");
    EXPECT_EQ(s.ViaSentBy, "10.0.0.1:6060");
    EXPECT_EQ(tables_->Header().EnabledCount, 1);
    EXPECT_EQ(view_.Events().back(), "(spk1 ) online");
    // The acknowledgement is not sent from Dispatch. It is posted as a message for the sender,
    // which later builds the "[SMUZ]" text with ack=1.
    std::vector<ThreadMessage> posted = Posted(sender_);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].Id, kSendAckMessage);

    // zName arrives as UTF-8 and is stored as UTF-16, so the six bytes become the two characters
    // compared below. The same zID must refresh slot 0 and not take slot 1.
    Answer(Message("zID=ABCDE;tExpires=60;zName=\xe5\xa4\xa7\xe5\xbb\xb3;", "TAVRO-100"));
    EXPECT_TRUE(socket_.Take().size() == 1) << "only the earlier 200: a TAVRO speaker gets none";
    EXPECT_EQ(s.Site, u"\x5927\x5ef3");
    EXPECT_EQ(tables_->Header().EnabledCount, 1);
    EXPECT_FALSE(Speaker(1).Used);
}

TEST_F(SipTest, ASpeakerWithAPasswordChangesOnlyFromItsRegisteredAddress) {
    SpeakerRecord& s = WithPassword(4, "spk1", "secret-1");
    s.Zid = "LOCKD";
    s.SipAddress = kSpeaker;
    Answer(Message("zID=LOCKD;bFree=1;"));
    EXPECT_FALSE(s.Free) << "not registered: the report counts for nothing";
    EXPECT_FALSE(Speaker(0).Used) << "and makes no second speaker";
    // An "[MRTP]" datagram has no SIP framing and names its speaker by the zID alone. While the
    // speaker is not registered it must not set the media address, which therefore stays at its
    // default value.
    Answer("[MRTP]zID=LOCKD;zSvr=x");
    EXPECT_EQ(s.RtpAddress, Ipv4Address{});

    ASSERT_EQ(RegisterWithDigest("spk1", "secret-1").rfind("SIP/2.0 200 OK", 0), 0u);
    Answer(Message("zID=LOCKD;bFree=0;"), kStranger);
    // Free was false before the registration and is true now, so the registration has set it. The
    // bFree=0 from the other host would have cleared it.
    EXPECT_TRUE(s.Free) << "from elsewhere: nothing changes";
    EXPECT_EQ(s.SipAddress, kSpeaker);
    Answer(Message("zID=LOCKD;bFree=0;"));
    EXPECT_FALSE(s.Free);
    // The port is 4002 while the registration came from 5070. Only the host may be compared here,
    // or media from a separate port could never be accepted.
    Answer("[MRTP]zID=LOCKD;", Address("10.0.0.5", 4002));
    EXPECT_EQ(AddressText(s.RtpAddress), "10.0.0.5:4002") << "RTP comes from its own port";
    Answer("[MRTP]zID=LOCKD;", Address("10.0.0.66", 4002));
    EXPECT_EQ(AddressText(s.RtpAddress), "10.0.0.5:4002");
    EXPECT_EQ(s.User, "spk1");

    // Without a password a speaker keeps the address of its first report while that report holds.
    Answer(Message("zID=OPENX;"), kStranger);
    // The lookup goes by zID because the speaker takes whichever slot is free. The reference stays
    // in use across the following reports, which must update this record and not create another.
    SpeakerRecord& open = *tables_->DeviceFindByZid("OPENX");
    EXPECT_EQ(open.SipAddress, kStranger);
    Answer(Message("zID=OPENX;bFree=1;"));
    EXPECT_EQ(open.SipAddress, kStranger);
    EXPECT_FALSE(open.Free);
    // A report without tExpires holds for 2000 ms, so 2001 ms is just past it. Only then may a
    // report from another address take the speaker over.
    clock_.AdvanceMs(2001);
    Answer(Message("zID=OPENX;bFree=1;"));
    EXPECT_EQ(open.SipAddress, kSpeaker) << "expired: the next report's address counts";
    EXPECT_TRUE(open.Free);
}

// What the shutdown keeps and the next start takes over: live registrations with their
// addresses and expiry, a digest registration only for the password it was made with;
// nothing that expired while the program was away, nothing a single report made.
TEST_F(SipTest, RegistrationsOutliveARestartUntilTheyExpire) {
    SpeakerRecord& a = WithPassword(0, "spk1", "secret-1");
    a.Zid = "KEEPA";
    a.PassProtected = "$aes256gcm$first";
    SpeakerRecord& b = WithPassword(1, "spk2", "secret-2");
    b.Zid = "KEEPB";
    b.PassProtected = "$aes256gcm$second";
    ASSERT_EQ(RegisterWithDigest("spk1", "secret-1", 600).rfind("SIP/2.0 200 OK", 0), 0u);
    ASSERT_EQ(RegisterWithDigest("spk2", "secret-2", 600).rfind("SIP/2.0 200 OK", 0), 0u);
    const Ipv4Address hall = Address("10.0.0.7", 5080);
    // Two rounds give OPEN1 and SHORT a second report each, which is what makes them worth
    // keeping. ONCE1 below is reported once and must be missing after the restart although its 60
    // s have not run out.
    for (int i = 0; i < 2; ++i) {
        Answer(Message("zID=OPEN1;tExpires=60;zName=Hall;bSwitch=open;"), hall);
        Answer(Message("zID=SHORT;tExpires=20;"), Address("10.0.0.8", 5090));
    }
    Answer(Message("zID=ONCE1;tExpires=60;"), Address("10.0.0.9", 5090));
    // A copy and not a reference: the restored record is later compared with the values as they
    // were at the time of saving.
    const SpeakerRecord before = a;
    const LocalFileTime hallExpiry = tables_->DeviceFindByZid("OPEN1")->ExpiryTime;
    ASSERT_TRUE(registrations_save(*tables_, paths_.RegistrationFile));
    const std::string kept = testsupport::ReadFileBytes(paths_.RegistrationFile);
    // The file may hold the registration but not PassHa1, since that value is enough to answer a
    // digest challenge without knowing the password.
    EXPECT_EQ(kept.find(a.PassHa1.Str()), std::string::npos) << "no password digest in the file";

    // The next start, 30 s later: the device file gives the speakers with passwords; spk2's
    // was set again meanwhile.
    clock_.AdvanceMs(30000);
    auto after = MakeMusicTables(view_, clock_);
    after->ListTableInit();
    after->DeviceTableInit();
    // The loop plays the part of the device file. spk2 gets a different PassProtected than the one
    // it registered with.
    for (const auto& [n, user, zid, stored] : {std::tuple{0, "spk1", "KEEPA", "$aes256gcm$first"},
                                               std::tuple{1, "spk2", "KEEPB", "$aes256gcm$set-again"}}) {
        SpeakerRecord& s = after->Speaker(n);
        s.Used = true;
        after->DeviceSetEnable(s, true);
        s.User = user;
        s.Zid = zid;
        s.PassProtected = stored;
        // Both speakers keep their old PassHa1, so the changed PassProtected is the only
        // difference that can make the restore drop spk2's registration.
        s.PassHa1 = Speaker(n).PassHa1;
    }
    // The two are KEEPA and OPEN1. KEEPB has another stored password, SHORT ran out after 20 of
    // the 30 s, and ONCE1 had a single report.
    EXPECT_EQ(registrations_restore(*after, paths_.RegistrationFile), 2);
    EXPECT_FALSE(platform::FileExists(paths_.RegistrationFile)) << "read once";

    const SpeakerRecord& a2 = after->Speaker(0);
    EXPECT_TRUE(a2.Alive);
    EXPECT_TRUE(a2.SipReg);
    EXPECT_EQ(a2.SipAddress, kSpeaker);
    EXPECT_EQ(a2.RegisteredAddress, kSpeaker);
    EXPECT_EQ(a2.RegisteredUntil, before.RegisteredUntil);
    // The registration was made for 600 s and 30 s have passed, so 570 s remain. The restart
    // neither extends nor restarts the time.
    EXPECT_EQ(a2.RegisteredUntil, LocalFileTimeNow(clock_) + 570 * kFileTimeSecond);
    EXPECT_EQ(a2.ExpiryTime, before.ExpiryTime);
    EXPECT_EQ(a2.Uri, "spk1@10.0.0.5:5070");
    EXPECT_EQ(a2.LocalContact.View(), before.LocalContact.View());
    EXPECT_FALSE(after->Speaker(1).Alive) << "a registration made with another password";
    EXPECT_EQ(after->Speaker(1).RegisteredUntil, 0);
    const SpeakerRecord* open = after->DeviceFindByZid("OPEN1");
    ASSERT_NE(open, nullptr) << "a speaker its reports made";
    EXPECT_TRUE(open->Alive);
    EXPECT_TRUE(open->Enable);
    EXPECT_EQ(open->SipAddress, hall);
    EXPECT_EQ(open->ExpiryTime, hallExpiry);
    EXPECT_EQ(open->Site, u"Hall");
    EXPECT_TRUE(open->SwitchPresent);
    EXPECT_FALSE(open->SwitchOpen) << "the next report sets the switch (and starts its lists)";
    EXPECT_EQ(after->DeviceFindByZid("SHORT"), nullptr) << "expired while the program was away";
    EXPECT_EQ(after->DeviceFindByZid("ONCE1"), nullptr) << "one report keeps no speaker";
    // KEEPA and KEEPB were enabled in the loop above, and the restore adds OPEN1. KEEPB counts as
    // enabled even though its registration was not taken over.
    EXPECT_EQ(after->Header().EnabledCount, 3);

    // spk1 keeps its standing: its reports count from its registered address only.
    SipAgent agent{*after, logs_, socket_, nonces_, local_};
    // A second agent works on the restored tables, so the lock has to be that table's mutex.
    // Answer() would lock and change the old tables.
    const auto report = [&](const Ipv4Address& from, const char* free) {
        std::lock_guard lock(after->Mutex());
        Ipv4Address to;
        agent.Dispatch(Message(std::string("zID=KEEPA;tExpires=60;bFree=") + free + ";"), from, to);
    };
    report(kSpeaker, "0");
    EXPECT_FALSE(a2.Free);
    report(kStranger, "1");
    EXPECT_FALSE(a2.Free);
}

TEST_F(SipTest, AWrongAnswerUsesUpItsNonceAndAnAccountThatKeepsFailingWaits) {
    WithPassword(3, "spk1", "secret-1");
    // A nonce is bound to the address it was requested from, so the address passed here must be
    // the one the answer is then sent from.
    const auto fresh = [&](const Ipv4Address& from = kSpeaker) { return NonceOf(Answer(Register("spk1", ""), from)); };
    const std::string failureLine = "Failed REGISTER authentication from 10.0.0.5 port 5070 for account \"spk1\"";

    // The right password on a nonce that drew a wrong answer is no longer accepted, nor
    // is it checked: the answer tells nothing about it.
    const std::string nonce = fresh();
    EXPECT_EQ(Answer(Register("spk1", Credentials("spk1", "guess", nonce))).rfind("SIP/2.0 401", 0), 0u);
    const std::string late = Answer(Register("spk1", Credentials("spk1", "secret-1", nonce)));
    EXPECT_EQ(late.rfind("SIP/2.0 401", 0), 0u) << late;
    EXPECT_EQ(late.find("stale"), std::string::npos);
    EXPECT_NE(NonceOf(late), nonce);
    // Two 401s were given but only one line is logged, because the second answer came on a used-up
    // nonce and its password was never checked.
    EXPECT_EQ(systemLog_.Take(), std::vector<std::string>{failureLine}) << "one line per checked failure";

    // Its right use spends a nonce too: a captured Authorization is refused, with a new
    // nonce that the speaker (knowing its password) answers at once. Only the speaker's
    // own retransmission of that REGISTER is answered as it was.
    const std::string credentials = Credentials("spk1", "secret-1", fresh());
    const std::string captured = Register("spk1", credentials);
    ASSERT_EQ(Answer(captured).rfind("SIP/2.0 200 OK", 0), 0u);
    EXPECT_EQ(Answer(captured).rfind("SIP/2.0 200 OK", 0), 0u) << "a retransmission";
    std::string replayed = captured;
    // Only the number in CSeq changes. The Authorization line stays the same and remains correct
    // in itself, since the digest does not cover CSeq. That is what separates a new request with
    // old credentials from a retransmission.
    replayed.replace(replayed.find("CSeq: 2"), 7, "CSeq: 3");
    for (const auto& [datagram, from] : {std::pair{replayed, kSpeaker}, std::pair{captured, kStranger}}) {
        const std::string replay = Answer(datagram, from);
        EXPECT_EQ(replay.rfind("SIP/2.0 401", 0), 0u) << replay;
        if (from == kSpeaker) {
            EXPECT_NE(replay.find("\",stale=TRUE\r\n"), std::string::npos) << replay;
        }
    }
    EXPECT_TRUE(systemLog_.Take().empty()) << "a right answer is no failure";

    // Three failures of an account are answered at once; from the fourth on its answers
    // from the address are checked once per spacing (500 ms after the last failure, then
    // doubling); an earlier one gets nothing and its retransmission is checked later.
    // Other accounts and other addresses are not slowed, and challenges still go out.
    for (const char* guess : {"guess-1", "guess-2", "guess-3", "guess-4"}) {
        // The earlier wrong guess no longer counts, because the successful registration in between
        // cleared it. These are failures one to four: three are free, and the fourth is still
        // checked but starts the 500 ms wait.
        EXPECT_EQ(Answer(Register("spk1", Credentials("spk1", guess, fresh()))).rfind("SIP/2.0 401", 0), 0u) << guess;
    }
    // The datagram is kept so that exactly the same text can be sent again. While it is held back
    // its nonce is not spent, which is why the copy sent after 500 ms can still be checked.
    const std::string guess5 = Register("spk1", Credentials("spk1", "guess-5", fresh()));
    EXPECT_EQ(Answer(guess5), "") << "the next check waits";
    EXPECT_EQ(Answer(Register("nobody", Credentials("nobody", "x", fresh()))).rfind("SIP/2.0 401", 0), 0u);
    EXPECT_EQ(Answer(Register("spk1", Credentials("spk1", "guess-x", fresh(kStranger))), kStranger).rfind("SIP/2.0 401", 0), 0u);
    clock_.AdvanceMs(499);
    EXPECT_EQ(Answer(guess5), "");
    clock_.AdvanceMs(1);
    EXPECT_EQ(Answer(guess5).rfind("SIP/2.0 401", 0), 0u) << "answered by its retransmission";
    // guess-5 was the fifth failure, so the wait is now 1000 ms. 999 ms must be too early and one
    // more millisecond enough. Even the right password is held back until then, and the answer
    // gives no hint that it was right.
    const std::string right = Register("spk1", Credentials("spk1", "secret-1", fresh()));
    clock_.AdvanceMs(999);
    EXPECT_EQ(Answer(right), "") << "the spacing doubled to 1 s";
    clock_.AdvanceMs(1);
    EXPECT_EQ(Answer(right).rfind("SIP/2.0 200 OK", 0), 0u) << "the right password still gets in";
    // A success forgets the failures: the next wrong answer is one of three free ones.
    EXPECT_EQ(Answer(Register("spk1", Credentials("spk1", "guess-6", fresh()))).rfind("SIP/2.0 401", 0), 0u);
    const std::vector<std::string> lines = systemLog_.Take();
    // The eight lines are guess-1 to guess-4, then "nobody", then spk1 from the other host, then
    // guess-5 once it was checked, then guess-6. Answers that were held back and the success leave
    // no line.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[4], "Failed REGISTER authentication from 10.0.0.5 port 5070 for account \"nobody\"");
    EXPECT_EQ(lines[5], "Failed REGISTER authentication from 10.0.0.66 port 5070 for account \"spk1\"");
    EXPECT_EQ(lines[7], failureLine);
}

// Nine speakers with passwords behind one router (one address, nine ports); one of them
// has a wrong password and keeps trying. A stranger at another address rotates account
// names.
TEST_F(SipTest, ASiteBehindOneRouterKeepsRegisteringWhileOneSpeakerFails) {
    const auto at = [](int port) { return Address("10.0.0.5", port); };
    // spk0 to spk8 take slots 10 to 18, so the failing speaker spk8 is Speaker(18). Their ports
    // are 5070 to 5078 at the one address.
    for (int i = 0; i < 9; ++i) WithPassword(10 + i, ("spk" + std::to_string(i)).c_str(), "pw-" + std::to_string(i));
    int goodAnswered = 0;
    int goodTried = 0;
    int badChecked = 0;
    int badWaited = 0;
    // Twelve rounds of 250 ms: the bad speaker answers every challenge with its wrong
    // password, each good one registers.
    for (int round = 0; round < 12; ++round) {
        const std::string challenge = Answer(Register("spk8", ""), at(5078));
        ASSERT_EQ(challenge.rfind("SIP/2.0 401", 0), 0u) << "round " << round << ": challenges are never held back";
        const std::string wrong = Answer(Register("spk8", Credentials("spk8", "wrong", NonceOf(challenge))), at(5078));
        (wrong.empty() ? badWaited : badChecked) += 1;
        // The eight good speakers register after the bad one in every round, so a wait that
        // applied to the whole address would show up as missing 200s.
        for (int i = 0; i < 8; ++i) {
            const std::string user = "spk" + std::to_string(i);
            const std::string nonce = NonceOf(Answer(Register(user, ""), at(5070 + i)));
            ++goodTried;
            if (Answer(Register(user, Credentials(user, "pw-" + std::to_string(i), nonce)), at(5070 + i))
                    .rfind("SIP/2.0 200 OK", 0) == 0) {
                ++goodAnswered;
            }
        }
        clock_.AdvanceMs(250);
    }
    std::printf("[ figures  ] one router: %d of %d good registrations answered 200 at once; the bad speaker's answers "
                "checked %d, held back %d\n", goodAnswered, goodTried, badChecked, badWaited);
    EXPECT_EQ(goodAnswered, goodTried) << "got " << goodAnswered << " of " << goodTried;
    // Rounds start every 250 ms from 0. Those at 0, 250, 500 and 750 ms are checked. The wait of
    // 500 ms then ends at 1250 (round 5), and the doubled one of 1 s ends at 2250 (round 9).
    // Rounds 4, 6, 7, 8, 10 and 11 are held back.
    EXPECT_EQ(badChecked, 6) << "four at once, then 0.5 s and 1 s after the last failure; held back " << badWaited;
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(Speaker(10 + i).Alive) << i;

    // The operator sets the password the speaker has: it gets in at its next try, though
    // its spacing (4 s) has not passed.
    Speaker(18).PassHa1 = md5_hex("spk8:10.0.0.1:wrong");
    // The clock stands at 3000 ms, only 750 ms after the sixth failure at 2250 ms, so the 200
    // below cannot come from a wait that has run out. The changed PassHa1 is what lets the speaker
    // in.
    const std::string corrected = NonceOf(Answer(Register("spk8", ""), at(5078)));
    EXPECT_EQ(Answer(Register("spk8", Credentials("spk8", "wrong", corrected)), at(5078)).rfind("SIP/2.0 200 OK", 0), 0u);

    // Account names rotated from one address: each name's three free failures count for
    // the address, and past 24 of them every check there waits, a right one too.
    const Ipv4Address stranger = Address("10.0.0.7", 5060);
    WithPassword(20, "spk20", "pw-20");
    for (int n = 0; n < 25; ++n) {
        // n / 3 gives each name three failures, so no single account reaches a wait. name0 to
        // name7 use up 8 * 3 = 24, and the one failure of name8 is the 25th, which passes the
        // limit for the address.
        const std::string user = "name" + std::to_string(n / 3);
        const std::string nonce = NonceOf(Answer(Register(user, ""), stranger));
        EXPECT_EQ(Answer(Register(user, Credentials(user, "x", nonce)), stranger).rfind("SIP/2.0 401", 0), 0u) << n;
    }
    // The challenge is still handed out although checks from this address wait. The same datagram
    // is sent twice below, and its nonce must survive the first, held-back attempt.
    const std::string good = Register("spk20", Credentials("spk20", "pw-20", NonceOf(Answer(Register("spk20", ""), stranger))));
    EXPECT_EQ(Answer(good, stranger), "") << "the address waits 500 ms after its 25th free failure";
    clock_.AdvanceMs(500);
    EXPECT_EQ(Answer(good, stranger).rfind("SIP/2.0 200 OK", 0), 0u);
}

// A speaker's INVITE names in From its account at the server, not the contact its
// registration left: it is known by its account and the address it registered from.
// Other callers are refused, and the refusals logged per address and period.
TEST_F(SipTest, ARegisteredSpeakerCallsInByItsAccountAndStrangersAreCountedPerPeriod) {
    SpeakerRecord& s = WithPassword(3, "spk1", "secret-1");
    ASSERT_EQ(RegisterWithDigest("spk1", "secret-1").rfind("SIP/2.0 200 OK", 0), 0u);
    ASSERT_EQ(s.Uri, "spk1@10.0.0.5:5070");
    const std::string call = Answer(Invite("spk1@10.0.0.1", "in-1@10.0.0.5"));
    EXPECT_EQ(call.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << call;
    EXPECT_EQ(s.CallId, "in-1@10.0.0.5");
    EXPECT_TRUE(s.Call.Playing);
    EXPECT_EQ(AddressText(s.RtpAddress), "10.0.0.5:4000");
    // Empties the capture, so that the exact comparison below sees only what the refusals log.
    systemLog_.Take();

    // The account from elsewhere, another account from its address: refused. The first
    // refusal of an address is logged at once, the later ones counted for 10 s.
    const std::string steering = "x\" from 10.9.9.9 port 1@h";
    for (int n = 0; n < 5; ++n) {
        const std::string invite = Invite(n == 0 ? "spk1@10.0.0.1" : steering, "out-" + std::to_string(n));
        EXPECT_EQ(Answer(invite, kStranger).rfind("SIP/2.0 403 Forbidden\r\n", 0), 0u) << n;
    }
    // This address has had no refusal yet, so its first one is logged at once even though the
    // period of the other address is running. Its source is the registered speaker's own, which
    // does not help an account that is not registered there.
    EXPECT_EQ(Answer(Invite("spk2@10.0.0.1", "out-a")).rfind("SIP/2.0 403 Forbidden\r\n", 0), 0u);
    EXPECT_EQ(systemLog_.Take(),
              (std::vector<std::string>{
                  "Refused INVITEs of unknown callers from 10.0.0.66 port 5070: 1, the last from \"spk1@10.0.0.1\"",
                  "Refused INVITEs of unknown callers from 10.0.0.5 port 5070: 1, the last from \"spk2@10.0.0.1\""}));
    clock_.AdvanceMs(10000);
    // The clock moving on writes nothing by itself. The summary is written when the next datagram
    // is handled after the period, and an ordinary OPTIONS is enough. Of the five refusals one was
    // logged at once, so four are left to report.
    Answer(Request("OPTIONS", kVia + "Call-ID: o@h\r\n"));
    EXPECT_EQ(systemLog_.Take(),
              std::vector<std::string>{"Refused INVITEs of unknown callers from 10.0.0.66 port 5070: 4, the last from "
                                       "\"x\\\" from 10.9.9.9 port 1@h\""})
        << "the rest after the period, with their number";
    EXPECT_EQ(Speaker(0).Used, false) << "no caller made a speaker";
}

TEST_F(SipTest, NewSpeakersPerAddressIsASettingAndAFullTableIsLogged) {
    const auto report = [&](const std::string& zid, const Ipv4Address& from) {
        Answer(Message("zID=" + zid + ";tExpires=60;"), from);
    };
    const auto used = [&] {
        const auto speakers = tables_->Speakers();
        return std::count_if(speakers.begin(), speakers.end(), [](const SpeakerRecord& r) { return r.Used; });
    };
    ASSERT_EQ(tables_->Header().NewSpeakersPerAddress, 8) << "the default keeps 8 per address and 10 minutes";
    // Nine different zIDs come from one address. The first eight become speakers, and the ninth is
    // ignored and causes the single log line.
    for (int n = 0; n < 9; ++n) report("SITEA" + std::to_string(n), Address("10.0.1.1", 5070));
    EXPECT_EQ(used(), 8);
    EXPECT_EQ(systemLog_.Take(),
              std::vector<std::string>{"Too many new speakers reported from 10.0.1.1 port 5070: more than 8 in 600 s; "
                                       "their reports are ignored for the rest of that time ([SIP] NewSpeakersPerAddress)"});
    // A site's first day: with the setting raised, 50 speakers behind one router at once.
    tables_->Header().NewSpeakersPerAddress = 64;
    for (int n = 0; n < 50; ++n) report("SITEB" + std::to_string(n), Address("10.0.1.2", 5070));
    // 8 from the first address and 50 from the second.
    EXPECT_EQ(used(), 58);
    EXPECT_TRUE(systemLog_.Take().empty());

    // 400 addresses report a new speaker each at once: one line when the table fills, one
    // with the rest after the period.
    clock_.AdvanceMs(10000);
    for (int n = 0; n < 400; ++n) {
        const std::string ip = "10.2." + std::to_string(n / 200) + "." + std::to_string(n % 200 + 1);
        report("FLOOD" + std::to_string(n), Address(ip.c_str(), 5070));
    }
    // 58 speakers were there, so 256 - 58 = 198 reports find a free place. The other 400 - 198 =
    // 202 each take the place of a speaker seen only once, which keeps the count at 256.
    EXPECT_EQ(used(), 256);
    // The period reads 0.0 s because the test clock stands still during the whole loop.
    const std::string filled = "The speaker table is full (256 speakers): in the last 0.0 s new speakers reported from 198 "
                               "addresses took 198 free places and 0 places of speakers seen only once; 0 found no place";
    EXPECT_EQ(systemLog_.Take(), std::vector<std::string>{filled});
    clock_.AdvanceMs(10000);
    Answer(Request("OPTIONS", kVia + "Call-ID: o@h\r\n"));
    EXPECT_EQ(systemLog_.Take(),
              std::vector<std::string>{"The speaker table is full (256 speakers): in the last 10.0 s new speakers reported "
                                       "from 202 addresses took 0 free places and 202 places of speakers seen only once; "
                                       "0 found no place"});
    const std::vector<std::string> events = view_.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), filled), 1) << "the event log has it too";
}

TEST_F(SipTest, ResponsesAreAcknowledgedOnlyFromTheSpeakersAddress) {
    SpeakerRecord& s = Callable(0x11);
    s.User = "spk";
    s.Uri = "spk@10.0.0.5:5070";
    // The sender chooses Call-ID, branch and tag and stores them in the speaker's record. The
    // agent later finds the speaker of a response by these, so the INVITE has to be sent before
    // the answer is written.
    requests_.Handle({kSendInvite, 0x11});
    std::vector<RecordingSender::Sent> sent = socket_.Take();
    ASSERT_EQ(sent.size(), 1u);
    const std::string callId = s.CallId.Str();
    // The Via is the speaker's own and not the one the INVITE went out with. The Via expected in
    // the ACK must therefore be built from the record's ViaBranch and not copied from this
    // response.
    const std::string ok =
        "SIP/2.0 200 OK\r\n" + kVia + "From: <sip:10.0.0.1:6060>;tag=" + s.LocalTag.Str() +
        "\r\nTo: <sip:spk@10.0.0.5:5070>;tag=answer\r\nCall-ID: " + callId +
        "\r\nCSeq: 1 INVITE\r\nContact: <sip:spk@10.0.0.5:5070>\r\nContent-Type: application/sdp\r\nContent-Length: 10\r\n\r\n"
        "o=- 1 1 IN IP4 10.0.0.5\r\nm=audio 4000 RTP/AVP 8\r\n";
    EXPECT_EQ(Answer(ok, kStranger), "") << "a response from elsewhere counts for nothing";
    EXPECT_FALSE(s.Call.Playing);
    const std::vector<std::string> ack = Lines(Answer(ok));
    ASSERT_GE(ack.size(), 8u);
    EXPECT_EQ(ack[0], "ACK sip:spk@10.0.0.5:5070 SIP/2.0");
    EXPECT_EQ(ack[1], "Via: SIP/2.0/UDP 10.0.0.1:6060;branch=z9hG4bK-" + s.ViaBranch.Str() + ";rport");
    EXPECT_EQ(ack[3], "To: <sip:spk@10.0.0.5:5070>;tag=answer");
    // The ACK repeats the INVITE's sequence number and changes only the method.
    EXPECT_EQ(ack[5], "CSeq: 1 ACK");
    EXPECT_TRUE(s.Call.Playing);
    EXPECT_EQ(s.RemoteTag, "answer");
    EXPECT_EQ(AddressText(s.RtpAddress), "10.0.0.5:4000");

    std::string callIdFirst = ok;
    // 11 is the length of "Call-ID: " (9) plus the CRLF (2), so the whole line is removed. It goes
    // back in right after the status line, in lower case and without a blank after the colon.
    callIdFirst.erase(callIdFirst.find("Call-ID: "), 11 + callId.size());
    callIdFirst.insert(callIdFirst.find("\r\n") + 2, "call-id:" + callId + "\r\n");
    // The call is already playing here, so this is also the case of a repeated 200: it is
    // acknowledged again, as the speaker repeats it until an ACK arrives.
    EXPECT_EQ(Answer(callIdFirst).rfind("ACK sip:spk@10.0.0.5:5070 SIP/2.0\r\n", 0), 0u)
        << "the Call-ID is found right after the status line too, in any spelling";
    EXPECT_EQ(Answer("SIP/2.0 200 OK\r\n" + kVia + "Call-ID: " + callId + "\r\nCSeq: 2 BYE\r\n\r\n"), "")
        << "a 200 without SDP gets no ACK";
}

// Header names in any spelling: a registration, a speaker's call and its end, and the
// answer to the server's INVITE are read alike; answers copy the lines as they came.
TEST_F(SipTest, EverySpellingOfTheHeaderNamesIsReadAlike) {
    WithPassword(3, "spk1", "secret-1");
    SpeakerRecord& caller = Known(0, "spk9@10.0.0.5:5070");
    SpeakerRecord& called = Callable(0x11);
    called.User = "spk";
    called.Uri = "spk@10.0.0.5:5070";
    // One INVITE is sent before the loop and the same 200 is answered in every pass, so its
    // Call-ID and tags must stay valid for all spellings.
    requests_.Handle({kSendInvite, 0x11});
    ASSERT_EQ(socket_.Take().size(), 1u);
    const std::string ok = "SIP/2.0 200 OK\r\n" + kVia + "From: <sip:10.0.0.1:6060>;tag=" + called.LocalTag.Str() +
                           "\r\nTo: <sip:spk@10.0.0.5:5070>;tag=answer\r\nCall-ID: " + called.CallId.Str() +
                           "\r\nCSeq: 1 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: 10\r\n\r\n"
                           "o=- 1 1 IN IP4 10.0.0.5\r\nm=audio 4000 RTP/AVP 8\r\n";
    int n = 0;
    for (const sipcases::SipSpelling& spelling : sipcases::SipSpellings()) {
        SCOPED_TRACE(spelling.Name);
        const auto spelled = [&spelling](const std::string& text) { return sipcases::Respell(text, spelling); };
        // Builds the expected line in the spelling under test, because answers copy the request's
        // header lines. Lines the server writes itself, such as Expires or the CSeq of an ACK, are
        // compared with fixed text instead.
        const auto line = [&spelling](const char* name, const std::string& value) {
            return sipcases::Joined(spelling.Line(name, value));
        };
        const std::string challenge = Answer(spelled(Register("spk1", "")));
        ASSERT_EQ(challenge.rfind("SIP/2.0 401 Unauthorized\r\n", 0), 0u) << challenge;
        std::string withDigest = Register("spk1", Credentials("spk1", "secret-1", NonceOf(challenge)));
        withDigest.replace(withDigest.find("@10.0.0.5:5070>"), 9, "@10.0.0.77");  // a Contact elsewhere than the source
        const std::vector<std::string> accepted = Lines(Answer(spelled(withDigest)));
        ASSERT_GE(accepted.size(), 8u);
        EXPECT_EQ(accepted[0], "SIP/2.0 200 OK");
        EXPECT_EQ(accepted[1], line("Via", "SIP/2.0/UDP 10.0.0.5:5070") + ";branch=z9hG4bK-abc;rport=5070;received=10.0.0.5;");
        EXPECT_EQ(accepted[2], line("From", "<sip:spk1@10.0.0.1>;tag=r1"));
        EXPECT_EQ(accepted[4], line("Call-ID", "r1@10.0.0.5"));
        EXPECT_EQ(accepted[5], line("CSeq", "2 REGISTER"));
        EXPECT_EQ(accepted[6], "Expires: 3600");
        EXPECT_EQ(Speaker(3).Uri, "spk1@10.0.0.77:5070") << "the Contact's host";

        // A new Call-ID for each pass makes sure the CallId compared below was read from this
        // pass's INVITE and is not left over from the one before.
        const std::string callId = "0000-feedface" + std::to_string(++n);
        const std::vector<std::string> answer = Lines(Answer(spelled(Invite("spk9@10.0.0.5:5070", callId))));
        ASSERT_GE(answer.size(), 10u);
        EXPECT_EQ(answer[0], "SIP/2.0 200 OK");
        EXPECT_EQ(answer[5], line("CSeq", "1 INVITE"));
        EXPECT_EQ(answer[8], "Content-Length: 132") << "the SDP answer";
        EXPECT_EQ(caller.CallId, callId);
        EXPECT_EQ(caller.RemoteTag, "spk-tag");
        EXPECT_EQ(caller.ViaBranch, "z9hG4bK-abc");
        EXPECT_EQ(AddressText(caller.RtpAddress), "10.0.0.5:4000");
        EXPECT_TRUE(caller.Call.Playing);
        // Ending the call here also prepares the next pass, where Playing has to become true again
        // through the new INVITE.
        Answer(spelled(Request("BYE", kVia + "Call-ID: " + callId + "\r\nCSeq: 2 BYE\r\n")));
        EXPECT_FALSE(caller.Call.Playing);

        const std::vector<std::string> ack = Lines(Answer(spelled(ok)));
        ASSERT_GE(ack.size(), 6u);
        EXPECT_EQ(ack[0], "ACK sip:spk@10.0.0.5:5070 SIP/2.0");
        EXPECT_EQ(ack[3], line("To", "<sip:spk@10.0.0.5:5070>;tag=answer"));
        EXPECT_EQ(ack[5], "CSeq: 1 ACK");
    }
}

// Header sections no reader may take: neither a request nor a response is answered.
TEST_F(SipTest, AMalformedHeaderSectionIsNotAnswered) {
    // A well-formed request is answered first, so the empty answers below can be put down to the
    // header sections alone.
    ASSERT_EQ(Answer(Request("OPTIONS", kVia + "Call-ID: o@h\r\n")).rfind("SIP/2.0 200 OK", 0), 0u);
    for (const sipcases::MalformedSipHeaders& c : sipcases::MalformedSipHeaderSections()) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Answer("OPTIONS sip:server@10.0.0.1:6060 SIP/2.0\r\n" + c.Headers), "");
        EXPECT_EQ(Answer("BYE sip:server@10.0.0.1:6060 SIP/2.0\r\n" + c.Headers), "");
        EXPECT_EQ(Answer("SIP/2.0 200 OK\r\n" + c.Headers), "");
    }
}

TEST_F(SipTest, TheSenderRepeatsAnInviteCancelsItAndAcknowledgesAFailure) {
    SpeakerRecord& s = Callable(2);
    s.User = "spk";
    requests_.Handle({kSendInvite, 2});
    requests_.Handle({kSendInvite, 2});
    std::vector<RecordingSender::Sent> sent = socket_.Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Text, sent[1].Text) << "the same attempt repeats Call-ID, branch, tags and CSeq";
    EXPECT_EQ(sent[0].To, kSpeaker);
    const std::vector<std::string> invite = Lines(sent[0].Text);
    // No Uri was set for this speaker, so the address called is put together from User and
    // SipAddress.
    EXPECT_EQ(invite[0], "INVITE sip:spk@10.0.0.5:5070 SIP/2.0");
    EXPECT_TRUE(std::regex_match(invite[1], std::regex(R"(Via: SIP/2\.0/UDP 10\.0\.0\.1:6060;branch=z9hG4bK-0002-[0-9a-f]{16};rport)")));
    EXPECT_TRUE(std::regex_match(invite[2], std::regex(R"(From: <sip:10\.0\.0\.1:6060>;tag=0002[0-9a-f]{6})")));
    EXPECT_EQ(invite[3], "To: <sip:spk@10.0.0.5:5070>");
    EXPECT_TRUE(std::regex_match(invite[4], std::regex(R"(Call-ID: 0002-[0-9a-f]{24})")));
    EXPECT_EQ(invite[6], "CSeq: 1 INVITE");
    EXPECT_NE(sent[0].Text.find("m=audio 20000 RTP/AVP 8\r\n"), std::string::npos);

    // Stopped before it was answered: CANCEL with the INVITE's branch and CSeq number.
    requests_.Handle({kSendBye, 2});
    sent = socket_.Take();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<std::string> cancel = Lines(sent[0].Text);
    EXPECT_EQ(cancel[0], "CANCEL sip:spk@10.0.0.5:5070 SIP/2.0");
    // A CANCEL is matched to its INVITE by the branch in the top Via, so the line must be
    // identical and not merely similar. Call-ID and the CSeq number have to agree as well.
    EXPECT_EQ(cancel[1], invite[1]);
    EXPECT_EQ(cancel[4], invite[4]);
    EXPECT_EQ(cancel[6], "CSeq: 1 CANCEL");
    EXPECT_EQ(s.Call.InviteAttempts, 0);

    // The speaker's 487 is acknowledged; a 200 that crossed the CANCEL is acknowledged and ended.
    const std::string terminated = "SIP/2.0 487 Request Terminated\r\n" + kVia + "From: <sip:10.0.0.1:6060>;tag=" +
                                   s.LocalTag.Str() + "\r\nTo: <sip:spk@10.0.0.5:5070>;tag=t487\r\nCall-ID: " + s.CallId.Str() +
                                   "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    const std::vector<std::string> ack = Lines(Answer(terminated));
    ASSERT_GE(ack.size(), 6u);
    EXPECT_EQ(ack[0], "ACK sip:spk@10.0.0.5:5070 SIP/2.0");
    EXPECT_EQ(ack[1], invite[1]) << "the ACK of a failure belongs to the INVITE";
    EXPECT_EQ(ack[3], "To: <sip:spk@10.0.0.5:5070>;tag=t487");
    EXPECT_EQ(ack[5], "CSeq: 1 ACK");
    EXPECT_EQ(Answer(terminated), "") << "acknowledged once; a repeated 487 is no INVITE of ours any more";

    // A failure of an INVITE that was not cancelled is acknowledged too.
    requests_.Handle({kSendInvite, 2});
    socket_.Take();
    // The second INVITE opened a new dialog, so the Call-ID is read from the record again. The one
    // kept in `invite` belongs to the cancelled attempt.
    const std::string busy = "SIP/2.0 486 Busy Here\r\n" + kVia + "To: <sip:spk@10.0.0.5:5070>;tag=b486\r\nCall-ID: " +
                             s.CallId.Str() + "\r\nCSeq: 1 INVITE\r\n\r\n";
    EXPECT_EQ(Lines(Answer(busy))[0], "ACK sip:spk@10.0.0.5:5070 SIP/2.0");
    EXPECT_EQ(s.Call.InviteAttempts, 0) << "the next attempt starts a new dialog";
}

TEST_F(SipTest, TheSenderSendsNothingToSpeakersThatMayNotBeCalled) {
    SpeakerRecord& s = Callable(1);
    // One flag at a time is cleared and then set back, so each refused call has exactly one cause.
    for (auto* flag : {&s.Enable, &s.Alive}) {
        *flag = false;
        requests_.Handle({kSendInvite, 1});
        *flag = true;
    }
    s.Call.Playing = true;
    requests_.Handle({kSendInvite, 1});
    s.Call.Playing = false;
    s.SipAddress = Ipv4Address{};
    requests_.Handle({kSendInvite, 1});
    requests_.Handle({kSendBye, 1});
    // The table has 256 places, numbered 0 to 255, so 256 is the first number past its end and
    // must be refused before it is used as an index.
    requests_.Handle({kSendInvite, 256});
    EXPECT_TRUE(socket_.Take().empty());
}

TEST_F(SipTest, ByeCarriesTheDialogOfACallTheSpeakerPlaced) {
    Known(0, "spk9@10.0.0.5:5070");
    Answer(Invite("spk9@10.0.0.5:5070", "0000-speaker-call"));
    Speaker(1).Used = true;  // not playing: no BYE
    requests_.Handle({kSendByeAll, 0});
    const std::vector<RecordingSender::Sent> sent = socket_.Take();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<std::string> bye = Lines(sent[0].Text);
    EXPECT_EQ(bye[0], "BYE sip:10.0.0.5:5070 SIP/2.0");
    // The tags change sides compared with the caller's INVITE. The server now writes From, so its
    // own tag stands there, and the tag from the caller's From goes into To. The Call-ID stays the
    // caller's, while the CSeq count is the server's own.
    EXPECT_EQ(bye[2], "From: <sip:10.0.0.1:6060>;tag=" + tables_->Header().ServerToTag.Str());
    EXPECT_EQ(bye[3], "To: <sip:10.0.0.5:5070>;tag=spk-tag");
    EXPECT_EQ(bye[4], "Call-ID: 0000-speaker-call");
    EXPECT_EQ(bye[6], "CSeq: 1 BYE");
    EXPECT_EQ(bye[1].find("z9hG4bK-abc"), std::string::npos) << "a new branch, not the speaker's";
    EXPECT_FALSE(Speaker(0).Call.ShownPlaying);
}

TEST_F(SipTest, SmuzMessages) {
    SpeakerRecord& s = Speaker(5);
    s.Used = true;
    s.Zid = "ABCDE";
    s.SipAddress = kSpeaker;
    // The speaker is neither enabled nor alive, which would rule out an INVITE, but messages need
    // only its address. Voice and SpeakerVolumeEnable are still off, so this first text has no
    // volume field.
    requests_.Handle({kSendPlayMessage, 5});
    s.Voice = true;
    s.SpeakerVolumeEnable = true;
    requests_.Handle({kSendPlayMessage, 5});
    requests_.Handle({kSendAckMessage, 5});
    std::vector<RecordingSender::Sent> sent = socket_.Take();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].Text.ends_with("\r\n\r\n[SMUZ]zID=ABCDE;play=1;"));
    EXPECT_TRUE(sent[1].Text.ends_with("\r\n\r\n[SMUZ]zID=ABCDE;volume=32;play=1;"));
    EXPECT_TRUE(sent[2].Text.ends_with("\r\n\r\n[SMUZ]zID=ABCDE;ack=1;"));
    // 23 is "[SMUZ]" (6) plus "zID=ABCDE;" (10) plus "play=1;" (7). Unlike an incoming report, the
    // text has no CRLF at its end.
    EXPECT_NE(sent[0].Text.find("Content-Type: text/plain\r\nContent-Length: 23\r\n"), std::string::npos);
    EXPECT_NE(sent[2].Text.find("CSeq: 3 MESSAGE\r\n"), std::string::npos);
    EXPECT_NE(Lines(sent[0].Text)[4], Lines(sent[1].Text)[4]) << "every MESSAGE has its own Call-ID";
    // The counter holds the last number used, so 98 gives 99 next. The message after that starts
    // again at 1, not at 100 or 0.
    s.Call.MessageCSeq = 98;
    requests_.Handle({kSendAckMessage, 5});
    requests_.Handle({kSendAckMessage, 5});
    sent = socket_.Take();
    EXPECT_NE(sent[0].Text.find("CSeq: 99 MESSAGE"), std::string::npos);
    EXPECT_NE(sent[1].Text.find("CSeq: 1 MESSAGE"), std::string::npos);
}

}  // namespace
}  // namespace sonvira::test
