// build/bin/sonvira's HTTP text API and STUN against real programs on 127.0.0.1: curl
// with and without credentials for every get item and set command, a request split over
// segments and more connections than the server serves at once; its built-in page in
// headless Chromium; Debian's STUN client against its STUN server, and its STUN client
// against Debian's STUN server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/base64.h"
#include "sonvira_peer_fixture.h"
#include "support/loopback_tcp.h"

namespace sonvira::peers {
namespace {

constexpr const char* kCurl = "/usr/bin/curl";
constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kStunClient = "/usr/bin/stun";
constexpr const char* kStunServer = "/usr/sbin/stund";

using orvanta::test::FreeTcpPort;
using testsupport::ConnectLoopbackTcp;
using testsupport::ReadUntilClosed;

class SonviraNetworkPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = std::make_unique<SonviraProgram>(temp_.path());
        httpPort_ = FreeTcpPort();
        stunPort_ = FreeUdpPort();
        stunAlternatePort_ = FreeUdpPort();
        song_ = temp_.path() + "/song one.wav";
        WriteFile(song_, "RIFF");
        WriteFile(program_->Folder() + "cfg_device.ini",
                  "[info]\ntotal=2\n[d0000]\nused=1\nenable=1\nuser=spk1\nsid=z1\nsite=Hall\n"
                  "[d0001]\nused=1\nenable=0\nuser=spk2\nsid=z2\nsite=Gym\n");
    }
    // The settings file with the HTTP and STUN keys; `extra` is appended.
    bool Start(const std::string& extra = {}) {
        const std::string settings = ReadFile(program_->Folder() + "sonvira.ini");
        WriteFile(program_->Folder() + "sonvira.ini",
                  settings + "[HTTP]\nPort=" + std::to_string(httpPort_) +
                      "\nRxTimeout=4000\nAuthUser=admin\nAuthPassword=pa55 word\n[STUN-server]\nenable=1\nport1=" +
                      std::to_string(stunPort_) + "\nport2=" + std::to_string(stunAlternatePort_) + "\n" + extra);
        if (!program_->Start()) return false;
        return WaitUntil([&] { return ConnectTcpAndClose(); }, 3000);
    }
    bool ConnectTcpAndClose() {
        const int fd = ConnectLoopbackTcp(httpPort_);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }
    // curl's output (headers and body) and its exit code.
    std::pair<std::string, int> Curl(const std::vector<std::string>& arguments) {
        static int run = 0;
        const std::string out = temp_.path() + "/curl-" + std::to_string(++run) + ".out";
        std::vector<std::string> argv = {kCurl, "-s", "-i", "-g", "--max-time", "10", "--noproxy", "*"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        PeerProcess curl(argv, out);
        const bool ended = curl.WaitExit(15000);
        return {ReadFile(out), ended ? curl.ExitCode() : -1};
    }
    std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(httpPort_) + path; }
    std::string Api(const std::string& query) {
        const auto [out, code] = Curl({"-u", "admin:pa55 word", Url("/api/" + query)});
        EXPECT_EQ(code, 0) << query;
        return out;
    }

    testsupport::TempDir temp_;
    std::unique_ptr<SonviraProgram> program_;
    int httpPort_ = 0;
    int stunPort_ = 0;
    int stunAlternatePort_ = 0;
    std::string song_;
};

TEST_F(SonviraNetworkPeerTest, CurlReadsAndChangesEverythingTheApiOffers) {
    if (!ProgramInstalled(kCurl)) GTEST_SKIP() << "curl is not installed";
    ASSERT_TRUE(Start()) << program_->Output();
    EXPECT_EQ(ReadFile(program_->Folder() + "sonvira.ini").find("pa55 word"), std::string::npos);

    // Without credentials, with wrong ones, and for each method.
    auto [denied, code] = Curl({Url("/api/get?list")});
    EXPECT_EQ(denied.rfind("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm= \"Ostra Server\"\r\n", 0), 0u) << denied;
    EXPECT_EQ(Curl({"-u", "admin:guess", Url("/")}).first.rfind("HTTP/1.0 401 Unauthorized\r\n", 0), 0u);
    EXPECT_EQ(Curl({"-u", "admin:pa55 word", "-X", "POST", Url("/api/get?list")}).first.rfind("HTTP/1.0 404 Not Found", 0), 0u);
    EXPECT_EQ(Curl({"-u", "admin:pa55 word", "-X", "PUT", Url("/")}).second, 52);  // empty reply
    EXPECT_EQ(Curl({"-u", "admin:pa55 word", Url("/index.html")}).first.rfind("HTTP/1.0 200 OK\r\nContent-Type: text/html", 0), 0u);

    // Set commands: a new list on the second tab, then each command on it.
    std::string reply = Api("set?new.playlist");
    const std::size_t name = reply.find("playlist2-1.(\r\nname=\"(temp-");
    ASSERT_NE(name, std::string::npos) << reply;
    EXPECT_NE(reply.find("mode=LOO\r\ngain=50\r\n)\r\ntotal.list=1\r\n\r\n"), std::string::npos) << reply;
    struct SetCase {
        std::string query;
        std::string shows;
    };
    const SetCase sets[] = {
        {"playlist2-1.name=Morning%20bell", "name=\"Morning bell\"\r\n"},
        {"playlist2-1.enable=1", "enable=1\r\n"},
        {"playlist2-1.gain=30", "gain=30\r\n"},
        {"playlist2-1.gain=130", "gain=30\r\n"},
        {"playlist2-1.mode=SRNx", "mode=SRN\r\n"},
        {"playlist2-1.add.group=2", "group2.(\r\nname=\"\"\r\n)\r\n"},
        {"playlist2-1.add.sid=z2", "user2.(user=spk2,sid=z2,site=\"Gym\")\r\n"},
        {"playlist2-1.add.song=" + std::string("/no/such.wav") + "&playlist2-1.add.song=" +
             song_.substr(0, song_.find(' ')) + "%20one.wav",
         "song1.(enable=1,error=0,file=\"" + song_ + "\")\r\n)\r\n"},
        {"group2.name=East&group2.add.sid=z1",
         "group2.(\r\nname=\"East\"\r\nuser1.(user=spk1,sid=z1,site=\"Hall\")\r\n)\r\n\r\n"},
        {"playlist2-1.del.song=1", "gain=30\r\nuser2.(user=spk2,sid=z2,site=\"Gym\")\r\ngroup2.(\r\nname=\"East\"\r\n"
                                   "user1.(user=spk1,sid=z1,site=\"Hall\")\r\n)\r\n)\r\n"},
        {"playlist2-1.del.group=2&playlist2-1.del.sid=z2", "gain=30\r\n)\r\n"},
        {"group2.del.sid=z1", "group2.(\r\nname=\"East\"\r\n)\r\n\r\n"},
        {"playlist2-1.close=1", "total.list=0\r\n"},
        // Back in the list (its enable flag is the scheduler's by now: a list with no song left
        // may have been switched off by a pass in between).
        {"playlist2-1.open=1", "playlist2-1.(\r\nname=\"Morning bell\"\r\n"},
    };
    for (const SetCase& c : sets) {
        reply = Api("set?" + c.query);
        EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n", 0), 0u) << c.query;
        EXPECT_NE(reply.find(c.shows), std::string::npos) << c.query << "\n" << reply;
    }

    // Get items.
    struct GetCase {
        std::string item;
        std::string shows;
        std::string absent;
    };
    const GetCase gets[] = {
        {"list", "user1.(user=spk1,sid=z1,site=\"Hall\",enable=1,alive=0,free=0,playing=0)\r\n", ""},
        {"list", "group32.(\r\n", ""},
        {"list.users", "user2.(user=spk2,sid=z2,site=\"Gym\",enable=0,", "total.list=1"},
        {"list.user2", "user2.(", "user1.("},
        {"list.user300", "\r\n\r\ntotal.list=0\r\n\r\n", "user"},
        {"list.playlists", "playlist2-1.(\r\n", "group1.("},
        {"list.playlist2-1", "total.list=1\r\n", ""},
        {"list.playlist1", "total.list=0\r\n", "playlist"},
        {"list.groups", "group2.(\r\nname=\"East\"\r\n)\r\n\r\ngroup3.(", "user1.("},
        {"list.group2", "group2.(", "group3.("},
        {"list.group33", "total.list=0\r\n\r\n", "group"},
        {"foo", "Content-Length: 16\r\n\r\ntotal.list=0\r\n\r\n", ""},
    };
    for (const GetCase& c : gets) {
        reply = Api("get?" + c.item);
        EXPECT_NE(reply.find(c.shows), std::string::npos) << c.item << "\n" << reply;
        if (!c.absent.empty()) {
            EXPECT_EQ(reply.find(c.absent), std::string::npos) << c.item << "\n" << reply;
        }
    }
}

TEST_F(SonviraNetworkPeerTest, SplitRequestsAndTooManyConnections) {
    ASSERT_TRUE(Start()) << program_->Output();
    const std::string request = "GET /api/get?list.user1 HTTP/1.0\r\nAuthorization: Basic " +
                                platform::Base64Encode("admin:pa55 word") + "\r\n\r\n";
    int fd = ConnectLoopbackTcp(httpPort_);
    for (std::size_t at = 0; at < request.size(); at += 7) {
        ::send(fd, request.data() + at, std::min<std::size_t>(7, request.size() - at), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    EXPECT_NE(ReadUntilClosed(fd, 5000).find("user1.(user=spk1,sid=z1,site=\"Hall\""), std::string::npos);
    ::close(fd);

    // The program serves 64 connections at once, 8 from one address (127.0.0.2 to
    // 127.0.0.9 stand in for eight hosts, none the one whose connection above may still be
    // closing); the 65th is closed at once, and after the slow
    // ones time out (a request begun is given RxTimeout, 4 s, however loaded the machine
    // that sends the 65th) the server answers again.
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) {
        const std::string host = "127.0.0." + std::to_string(2 + i / 8);
        idle.push_back(ConnectLoopbackTcp(httpPort_, host.c_str()));
        ::send(idle.back(), "GET ", 4, MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fd = ConnectLoopbackTcp(httpPort_, "127.0.0.10");
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(ReadUntilClosed(fd, 1000), "");
    ::close(fd);
    for (int s : idle) {
        EXPECT_EQ(ReadUntilClosed(s, 10000), "");
        ::close(s);
    }
    EXPECT_NE(Curl({"-u", "admin:pa55 word", Url("/api/get?list.user1")}).first.find("user1.("), std::string::npos);
    EXPECT_NE(program_->Output().find("refused: 64 connections are served already"), std::string::npos);
}

TEST_F(SonviraNetworkPeerTest, ChromiumShowsThePageOnlyWithCredentials) {
    if (!ProgramInstalled(kChromium)) GTEST_SKIP() << "chromium is not installed";
    ASSERT_TRUE(Start()) << program_->Output();
    auto browse = [&](const std::string& url, const std::string& name) {
        const std::string out = temp_.path() + "/" + name + ".html";
        // Every host but 127.0.0.1 is made unreachable, and the browser's own traffic off.
        PeerProcess chromium({kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                              "--disable-background-networking", "--disable-component-update", "--disable-sync",
                              "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
                              "--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=127.0.0.1",
                              "--user-data-dir=" + temp_.path() + "/chromium-" + name, "--dump-dom", url},
                             out);
        EXPECT_TRUE(chromium.WaitExit(60000));
        return ReadFile(out);
    };
    const std::string page = browse("http://admin:pa55%20word@127.0.0.1:" + std::to_string(httpPort_) + "/", "with");
    EXPECT_NE(page.find("<h1>Sonvira Music Server</h1>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>user1</td><td>spk1</td><td>z1</td><td>Hall</td><td>1</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>group32</td>"), std::string::npos);
    const std::string refused = browse("http://127.0.0.1:" + std::to_string(httpPort_) + "/", "without");
    EXPECT_EQ(refused.find("Sonvira Music Server"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("<td>spk1</td>"), std::string::npos);
}

TEST_F(SonviraNetworkPeerTest, DebianStunClientAgainstTheServer) {
    if (!ProgramInstalled(kStunClient)) GTEST_SKIP() << "stun is not installed (Debian package stun-client)";
    ASSERT_TRUE(Start()) << program_->Output();
    ASSERT_TRUE(WaitUntil([&] { return program_->Output().find("Start STUN server") != std::string::npos; }, 3000));
    const int sourcePort = FreeUdpPort();
    const std::string out = temp_.path() + "/stun.out";
    PeerProcess stun({kStunClient, "127.0.0.1:" + std::to_string(stunPort_), "1", "-v", "-p", std::to_string(sourcePort)},
                     out);
    ASSERT_TRUE(stun.WaitExit(20000));
    const std::string text = ReadFile(out);
    EXPECT_NE(text.find("MappedAddress = 127.0.0.1:" + std::to_string(sourcePort)), std::string::npos) << text;
    EXPECT_NE(text.find("ok=1"), std::string::npos) << text;
}

TEST_F(SonviraNetworkPeerTest, TheStunClientAsksDebiansStunServer) {
    if (!ProgramInstalled(kStunServer)) GTEST_SKIP() << "stund is not installed (Debian package stun-server)";
    const int primary = FreeUdpPort();
    int secondary = FreeUdpPort();
    PeerProcess stund({kStunServer, "-h", "127.0.0.1", "-a", "127.0.0.2", "-p", std::to_string(primary), "-o",
                       std::to_string(secondary)},
                      temp_.path() + "/stund.out");
    // The addresses the server reports are written to the trace.
    program_->SetEnvironment({"SONVIRA_DEBUG_OUTPUT=1"});
    ASSERT_TRUE(Start("[STUN-client]\nenable=1\nserver=127.0.0.1:" + std::to_string(primary) + "\n"))
        << program_->Output();
    // The SIP socket's request goes out 0.5 s after the start; stund answers with the address it saw.
    EXPECT_TRUE(WaitUntil(
        [&] { return program_->Output().find("my sip: 127.0.0.1:" + std::to_string(program_->Port())) != std::string::npos; },
        5000))
        << program_->Output() << ReadFile(temp_.path() + "/stund.out");
    EXPECT_NE(program_->Output().find("stun svr: 127.0.0.1:" + std::to_string(primary)), std::string::npos);
    EXPECT_NE(ReadFile(program_->Folder() + "sonvira.ini").find("server=127.0.0.1:" + std::to_string(primary)),
              std::string::npos);
}

}  // namespace
}  // namespace sonvira::peers
