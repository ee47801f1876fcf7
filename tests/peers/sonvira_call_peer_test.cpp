// The server calling real speakers: the music server's engine (the one build/bin/sonvira
// runs) in this process on 127.0.0.1, told to call a speaker as its scheduler will, and
// sipp or baresip answering: INVITE, ACK and BYE; CANCEL while the speaker rings.
#include <gtest/gtest.h>

#include "sonvira/engine/base/commands.h"
#include "sonvira_engine_fixture.h"

namespace sonvira::peers {
namespace {

// Fixture for calls to a speaker outside the engine. The engine runs in this same process and
// works on the same tables, so each helper takes the tables' mutex for its own short access and
// lets it go before the test waits on anything.
class SonviraCallPeerTest : public SonviraEnginePeerTest {
protected:
    // A speaker the scheduler would call, at a sipp port.
    void SpeakerAt(int index, int port) {
        std::lock_guard lock(server_->Tables().Mutex());
        SpeakerRecord& s = server_->Tables().Speaker(index);
        s.Used = true;
        server_->Tables().DeviceSetEnable(s, true);
        s.Alive = true;
        s.Free = true;
        s.User = "spk";
        s.Uri.Assign("spk@127.0.0.1:" + std::to_string(port));
        s.SipAddress.Ip = htonl(INADDR_LOOPBACK);
        s.SipAddress.Port = static_cast<std::uint16_t>(port);
    }
    void Post(std::uint32_t command, int index) {
        std::lock_guard lock(server_->Tables().Mutex());
        server_->Tables().PostToSender(command, index);
    }
    // Returns a copy made under the lock, so a caller may read it freely but it never changes
    // afterwards. Polling lambdas must call this again on each pass.
    SpeakerCall Call(int index) {
        std::lock_guard lock(server_->Tables().Mutex());
        return server_->Tables().Speaker(index).Call;
    }
};

TEST_F(SonviraCallPeerTest, ASipSpeakerIsCalledAcknowledgedAndHungUp) {
    StartServer();
    SippSpeaker speaker(temp_.path(), "sonvira_answer.xml", {"x"}, 0);
    ASSERT_TRUE(speaker.WaitListening());
    // Filled in only once sipp listens, so the INVITE cannot go out to a port nobody has opened
    // yet.
    SpeakerAt(4, speaker.Port());
    Post(kSendInvite, 4);
    ASSERT_TRUE(WaitUntil([&] { return Call(4).Playing; }, 5000)) << speaker.Messages() << FolderText(folder_ + "log/sip");
    // Playing can turn true before the ACK shows up in sipp's messages, so both are awaited before
    // the BYE is posted.
    ASSERT_TRUE(WaitUntil([&] { return speaker.Messages().find("ACK sip:") != std::string::npos; }, 3000));
    Post(kSendBye, 4);
    const SippResult result = speaker.Wait();
    ASSERT_EQ(result.ExitCode, 0) << result.Messages;
    EXPECT_FALSE(Call(4).ShownPlaying);

    const std::vector<std::string> invite = MessageLines(result.Messages, "INVITE sip:spk@127.0.0.1:");
    const std::vector<std::string> ok = MessageLines(result.Messages, "SIP/2.0 200 OK");
    const std::vector<std::string> ack = MessageLines(result.Messages, "ACK sip:");
    const std::vector<std::string> bye = MessageLines(result.Messages, "BYE sip:");
    // The Call-ID starts with the speaker index padded to four digits, so index 4 gives "0004-",
    // followed by 24 lowercase hex digits.
    EXPECT_TRUE(std::regex_match(Header(invite, "Call-ID"), std::regex("0004-[0-9a-f]{24}")));
    // An ACK repeats the INVITE's sequence number, 1; the BYE is a new request in the same dialog
    // and so counts on to 2.
    EXPECT_EQ(Header(ack, "CSeq"), "1 ACK");
    EXPECT_EQ(Header(ack, "Call-ID"), Header(invite, "Call-ID"));
    EXPECT_EQ(Header(bye, "CSeq"), "2 BYE");
    EXPECT_EQ(TagOf(Header(bye, "From")), TagOf(Header(invite, "From")));
    // The To tag is chosen by the speaker in its 200 OK. The BYE must return it, along with the
    // caller's own From tag, or the speaker cannot match it to the call.
    EXPECT_EQ(TagOf(Header(bye, "To")), TagOf(Header(ok, "To")));
}

TEST_F(SonviraCallPeerTest, AStopWhileTheSpeakerRingsCancelsTheInvite) {
    StartServer();
    SippSpeaker speaker(temp_.path(), "sonvira_cancelled.xml", {"x"}, 0);
    ASSERT_TRUE(speaker.WaitListening());
    SpeakerAt(6, speaker.Port());
    Post(kSendInvite, 6);
    ASSERT_TRUE(WaitUntil([&] { return Call(6).InProgress; }, 5000)) << speaker.Messages();
    {
        // The braces release the mutex before speaker.Wait(); holding it there would keep the
        // engine off the tables while sipp still waits for the CANCEL.
        std::lock_guard lock(server_->Tables().Mutex());
        server_->Tables().DeviceStopCall(server_->Tables().Speaker(6));
    }
    const SippResult result = speaker.Wait();
    ASSERT_EQ(result.ExitCode, 0) << result.Messages;
    const std::vector<std::string> invite = MessageLines(result.Messages, "INVITE sip:");
    const std::vector<std::string> cancel = MessageLines(result.Messages, "CANCEL sip:");
    const std::vector<std::string> ack = MessageLines(result.Messages, "ACK sip:");
    // A CANCEL names the INVITE it stops by the same Via branch and sequence number; only the
    // method in CSeq differs.
    EXPECT_EQ(Header(cancel, "Via"), Header(invite, "Via"));
    EXPECT_EQ(Header(cancel, "CSeq"), "1 CANCEL");
    EXPECT_EQ(Header(ack, "Via"), Header(invite, "Via")) << "the ACK of a failure belongs to the INVITE";
    EXPECT_EQ(Header(ack, "CSeq"), "1 ACK");
    EXPECT_EQ(Call(6).InviteAttempts, 0);
    EXPECT_FALSE(Call(6).Playing);
}

TEST_F(SonviraCallPeerTest, BaresipRegistersIsCalledAndHungUp) {
    if (!ProgramInstalled(kBaresip)) GTEST_SKIP() << "baresip is not installed (Debian packages baresip, baresip-core)";
    // Section d0000 is the speaker read below at index 0, and its user and password must equal
    // those given to BaresipFolder for the registration to succeed.
    WriteFile(folder_ + "cfg_device.ini", "[info]\ntotal=1\n[d0000]\nused=1\nenable=1\nuser=spk3\npass=bs-pass-3\nsid=BARES\n");
    StartServer();
    const std::string folder = BaresipFolder(temp_.path(), FreeUdpPort(), port_, "spk3", "bs-pass-3");
    PeerProcess baresip({kBaresip, "-f", folder}, temp_.path() + "/baresip.out");
    const auto registered = [&] {
        std::lock_guard lock(server_->Tables().Mutex());
        return server_->Tables().Speaker(0).SipReg && server_->Tables().Speaker(0).Alive;
    };
    ASSERT_TRUE(WaitUntil(registered, 8000)) << ReadFile(temp_.path() + "/baresip.out");
    Post(kSendInvite, 0);
    // The outcome is kept rather than asserted at once, so that even an unanswered call still gets
    // its BYE and baresip is stopped before the checks.
    const bool answered = WaitUntil([&] { return Call(0).Playing; }, 8000);
    Post(kSendBye, 0);
    // A 200 OK alone could be the answer to the INVITE; the CSeq line ties it to the BYE.
    const bool ended = WaitUntil(
        [&] { return ReceivedInSipLog(FolderText(folder_ + "log/sip"), {"SIP/2.0 200 OK\r\n", "CSeq: 2 BYE\r\n"}); }, 5000);
    baresip.Stop(0);
    EXPECT_TRUE(answered) << ReadFile(temp_.path() + "/baresip.out") << FolderText(folder_ + "log/sip");
    EXPECT_TRUE(ended) << FolderText(folder_ + "log/sip");
    EXPECT_NE(FolderText(folder_ + "log/sip").find("ACK sip:spk3@127.0.0.1:"), std::string::npos);
}

}  // namespace
}  // namespace sonvira::peers
