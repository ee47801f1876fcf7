// The music server's start and stop with real sockets on 127.0.0.1: the SIP socket
// answers, the status thread writes the status bar, a port in use is reported without a
// spinning receive thread, and what the files hold is there again after a restart.
#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "orvanta/registration/peer_support.h"
#include "sonvira/engine/music_server.h"
#include "sonvira_fixture.h"
#include "support/temp_dir.h"

namespace sonvira::test {
namespace {

using orvanta::test::FreeUdpPort;
using orvanta::test::LoopbackSipSocket;
using orvanta::test::WaitUntil;

class ServerTest : public ::testing::Test {
protected:
    ServerTest() {
        previousConfig_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        ::setenv("XDG_CONFIG_HOME", (temp_.path() + "/config").c_str(), 1);
        port_ = FreeUdpPort();
        rtpPort_ = FreeUdpPort();
        std::ofstream(temp_ / "sonvira.ini") << "[SIP]\nPort=" << port_ << "\n[RTP]\nPort=" << rtpPort_
                                             << "\n[LogFile]\nsip=1\n";
    }
    ~ServerTest() override {
        if (previousConfig_.empty()) {
            ::unsetenv("XDG_CONFIG_HOME");
        } else {
            ::setenv("XDG_CONFIG_HOME", previousConfig_.c_str(), 1);
        }
    }
    std::unique_ptr<MusicServer> MakeServer() {
        ServerOptions options;
        options.ProgramFolder = temp_.path() + "/";
        options.LocalAddress = [](std::uint32_t) { return std::string("127.0.0.1"); };
        options.ShippedLanguageFolder = std::string(ORVANTA_SOURCE_DIR) + "/src/sonvira/lang/";
        options.Capture.DeviceNames = [] { return std::vector<std::string>{}; };
        return std::make_unique<MusicServer>(view_, platform::DefaultClock(), options);
    }

    testsupport::TempDir temp_;
    std::string previousConfig_;
    int port_ = 0;
    int rtpPort_ = 0;
    RecordingView view_;
};

TEST_F(ServerTest, StartsAnswersAndStopsInOrder) {
    auto server = MakeServer();
    server->Start();
    ASSERT_TRUE(server->SipOpen());
    EXPECT_EQ(server->SipPort(), port_);
    EXPECT_EQ(view_.Status(3), "SIP: " + std::to_string(port_));
    EXPECT_EQ(view_.Status(4), "RTP: " + std::to_string(rtpPort_));
    EXPECT_EQ(server->Rtp().Port(), rtpPort_);

    std::string answer;
    std::mutex lock;
    LoopbackSipSocket peer([&](const std::string&, int, const std::string& text) {
        std::lock_guard guard(lock);
        answer = text;
    });
    const std::string options = "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.Port()) +
                                ";branch=z9hG4bK-1\r\nCall-ID: o@h\r\nCSeq: 1 OPTIONS\r\n\r\n";
    peer.Send("127.0.0.1", options, port_);
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard guard(lock);
        return answer.rfind("SIP/2.0 200 OK", 0) == 0;
    }, 3000));
    EXPECT_TRUE(WaitUntil([&] { return view_.Status(1) == "VD: 0/256" && !view_.Status(0).empty(); }, 3000));

    const auto begin = std::chrono::steady_clock::now();
    server->ConfirmedExit();
    server->Stop();
    // Every worker is woken from its wait; one that waited out its own (the STUN client's
    // 30 s cycle) would take longer. Ending the HTTP server's 64 workers takes seconds on
    // a loaded machine under ThreadSanitizer.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    const std::string settings = testsupport::ReadFileBytes(temp_ / "sonvira.ini");
    EXPECT_NE(settings.find("MaxDelay=3000"), std::string::npos);
    EXPECT_NE(settings.find("Language=0"), std::string::npos);
    EXPECT_NE(testsupport::ReadFileBytes(temp_ / "lang/Englist.ini").find("[DeviceEvent]"), std::string::npos)
        << "the shipped language file was copied in";
}

TEST_F(ServerTest, APortInUseIsReportedAndNothingSpins) {
    const int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto server = MakeServer();
    server->Start();
    EXPECT_FALSE(server->SipOpen());
    ASSERT_EQ(view_.Errors().size(), 1u) << "the RTP port is free";
    EXPECT_EQ(view_.Errors()[0], "Error: SIP can't be bound to INADDR_ANY:" + std::to_string(port_) +
                                     " !! Please check SIP port.");
    const std::vector<std::string> events = view_.Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "Failed bind() \n"), events.end());
    server->Stop();
    ::close(blocker);
}

TEST_F(ServerTest, ARestartKeepsWhatTheFilesHold) {
    std::ofstream(temp_ / "cfg_device.ini") << "[info]\ntotal=1\n[d0000]\nused=1\nenable=1\nuser=spk1\npass=pw-1\n"
                                                "sid=ABCDE\nsipaddr=127.0.0.1:5070\n";
    std::ofstream(temp_ / "cfg_group.ini") << "[group_0002]\ngroup_name=Hall\ntotal_user=1\nsid_0000=ABCDE,spk1,\n";
    std::ofstream(temp_ / "cfg_playlist.ini") << "[info]\ntotal_list=1\n[list_0000]\nlist_name=Noon\nenable=1\n"
                                                  "total_song=1\nsong_0000=1,/music/noon.wav\n";
    for (int run = 0; run < 2; ++run) {
        auto server = MakeServer();
        server->Start();
        {
            std::lock_guard lock(server->Tables().Mutex());
            const MusicTables& tables = server->Tables();
            EXPECT_EQ(tables.Speaker(0).Zid, "ABCDE") << run;
            EXPECT_TRUE(tables.Speaker(0).HasPassword());
            EXPECT_FALSE(tables.Speaker(0).PassHa1.Empty()) << "the protected password is read back";
            EXPECT_EQ(tables.Speaker(0).GroupMask, 1u << 2);
            EXPECT_EQ(tables.List(16).Name, u"Noon");
            EXPECT_EQ(tables.Rows().PlaylistOrder(), std::vector<int>{16});
            EXPECT_EQ(tables.Header().EnabledCount, 1);
        }
        server->Stop();
    }
    EXPECT_EQ(testsupport::ReadFileBytes(temp_ / "cfg_device.ini").find("pw-1"), std::string::npos);
}

}  // namespace
}  // namespace sonvira::test
