// The music server's start and stop with real sockets on 127.0.0.1: the SIP socket
// answers, the status thread writes the status bar, a port in use is reported without a
// spinning receive thread, what the files hold is there again after a restart, and a
// switch report answered before the lists are read still starts its list.
#include <arpa/inet.h>
#include <fstream>
#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "orvanta/registration/peer_support.h"
#include "sonvira/engine/music_server.h"
#include "sonvira_fixture.h"
#include "support/temp_dir.h"
#include "wave_fixture.h"

namespace sonvira::test {
namespace {

using orvanta::test::FreeUdpPort;
using orvanta::test::LoopbackSipSocket;
using orvanta::test::WaitUntil;

// Gives each test a server folder and configuration folder of its own and two free UDP ports. The
// ports go into the settings file before a server is made, so the server finds them at its start.
class ServerTest : public ::testing::Test {
protected:
    ServerTest() {
        // The value is copied into a string because the pointer from getenv may no longer be valid
        // after setenv.
        previousConfig_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        ::setenv("XDG_CONFIG_HOME", (temp_.path() + "/config").c_str(), 1);
        port_ = FreeUdpPort();
        rtpPort_ = FreeUdpPort();
        std::ofstream(temp_ / "sonvira.ini") << "[SIP]\nPort=" << port_ << "\n[RTP]\nPort=" << rtpPort_
                                             << "\n[LogFile]\nsip=1\n";
    }
    ~ServerTest() override {
        // A variable that was unset or empty before is removed again; otherwise the old value is
        // put back, so later tests in this process do not inherit the temporary folder.
        if (previousConfig_.empty()) {
            ::unsetenv("XDG_CONFIG_HOME");
        } else {
            ::setenv("XDG_CONFIG_HOME", previousConfig_.c_str(), 1);
        }
    }
    // `listingMs`: how long listing the capture devices takes.
    std::unique_ptr<MusicServer> MakeServer(int listingMs = 0) {
        ServerOptions options;
        options.ProgramFolder = temp_.path() + "/";
        options.LocalAddress = [](std::uint32_t) { return std::string("127.0.0.1"); };
        options.ShippedLanguageFolder = std::string(ORVANTA_SOURCE_DIR) + "/src/sonvira/lang/";
        // The delay is captured by value because the server calls this function after MakeServer
        // has returned. The list is empty, so no test depends on the machine's audio devices.
        options.Capture.DeviceNames = [listingMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(listingMs));
            return std::vector<std::string>{};
        };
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
    // The peer's callback may run while the test reads the answer, so both sides take this lock.
    // Both variables are declared before the peer and so outlive it.
    std::mutex lock;
    LoopbackSipSocket peer([&](const std::string&, int, const std::string& text) {
        std::lock_guard guard(lock);
        answer = text;
    });
    // The Via header names the peer's own port, which is where the answer is sent back to; its
    // branch starts with z9hG4bK, as SIP requires.
    const std::string options = "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.Port()) +
                                ";branch=z9hG4bK-1\r\nCall-ID: o@h\r\nCSeq: 1 OPTIONS\r\n\r\n";
    peer.Send("127.0.0.1", options, port_);
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard guard(lock);
        return answer.rfind("SIP/2.0 200 OK", 0) == 0;
    }, 3000));
    // These texts come from the status thread in its own time, so the test waits for them instead
    // of reading once.
    EXPECT_TRUE(WaitUntil([&] { return view_.Status(1) == "VD: 0/256" && !view_.Status(0).empty(); }, 3000));

    const auto begin = std::chrono::steady_clock::now();
    server->ConfirmedExit();
    server->Stop();
    // Every worker is woken from its wait; one that waited out its own (the STUN client's
    // 30 s cycle) would take longer. Ending the HTTP server's 64 workers takes seconds on
    // a loaded machine under ThreadSanitizer.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    // The test wrote only the ports and a log switch, so MaxDelay and Language can only have been
    // added by the server. The file is read after Stop, when nothing writes to it any more.
    const std::string settings = testsupport::ReadFileBytes(temp_ / "sonvira.ini");
    EXPECT_NE(settings.find("MaxDelay=3000"), std::string::npos);
    EXPECT_NE(settings.find("Language=0"), std::string::npos);
    EXPECT_NE(testsupport::ReadFileBytes(temp_ / "lang/Englist.ini").find("[DeviceEvent]"), std::string::npos)
        << "the shipped language file was copied in";
}

TEST_F(ServerTest, APortInUseIsReportedAndNothingSpins) {
    // Holds the SIP port on all addresses before the server starts, so the server's own bind to it
    // must fail. The socket stays open until after Stop.
    const int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto server = MakeServer();
    server->Start();
    EXPECT_FALSE(server->SipOpen());
    // The count is asserted before the first entry is read, since an empty list would have no
    // element 0.
    ASSERT_EQ(view_.Errors().size(), 1u) << "the RTP port is free";
    EXPECT_EQ(view_.Errors()[0], "Error: SIP can't be bound to INADDR_ANY:" + std::to_string(port_) +
                                     " !! Please check SIP port.");
    const std::vector<std::string> events = view_.Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "Failed bind() \n"), events.end());
    // Stop has to return although the SIP socket never opened.
    server->Stop();
    ::close(blocker);
}

TEST_F(ServerTest, ARestartKeepsWhatTheFilesHold) {
    // The password is in plain text only in this hand-written file; after the two runs the file
    // must no longer contain it.
    std::ofstream(temp_ / "cfg_device.ini") << "[info]\ntotal=1\n[d0000]\nused=1\nenable=1\nuser=spk1\npass=pw-1\n"
                                                "sid=ABCDE\nsipaddr=127.0.0.1:5070\n";
    std::ofstream(temp_ / "cfg_group.ini") << "[group_0002]\ngroup_name=Hall\ntotal_user=1\nsid_0000=ABCDE,spk1,\n";
    std::ofstream(temp_ / "cfg_playlist.ini") << "[info]\ntotal_list=1\n[list_0000]\nlist_name=Noon\nenable=1\n"
                                                  "total_song=1\nsong_0000=1,/music/noon.wav\n";
    // The first run reads the files written above, the second what the first one left behind, so a
    // value lost on saving shows up in run 1.
    for (int run = 0; run < 2; ++run) {
        auto server = MakeServer();
        server->Start();
        {
            // The server's threads are running, so the tables are read under their lock. The inner
            // block releases it before Stop, which might otherwise wait for a thread that needs
            // it.
            std::lock_guard lock(server->Tables().Mutex());
            const MusicTables& tables = server->Tables();
            EXPECT_EQ(tables.Speaker(0).Zid, "ABCDE") << run;
            EXPECT_TRUE(tables.Speaker(0).HasPassword());
            EXPECT_FALSE(tables.Speaker(0).PassHa1.Empty()) << "the protected password is read back";
            // The speaker is a member of group_0002, which is bit 2, so the mask is 4.
            EXPECT_EQ(tables.Speaker(0).GroupMask, 1u << 2);
            // list_0000 of the file lands at index 16 of the tables, where the playlists begin.
            EXPECT_EQ(tables.List(16).Name, u"Noon");
            EXPECT_EQ(tables.Rows().PlaylistOrder(), std::vector<int>{16});
            EXPECT_EQ(tables.Header().EnabledCount, 1);
        }
        server->Stop();
    }
    EXPECT_EQ(testsupport::ReadFileBytes(temp_ / "cfg_device.ini").find("pw-1"), std::string::npos);
}

// The start-up answers speakers while it still lists the capture devices (slow on some
// machines) and before it reads the lists: a report that opens a speaker's switch then
// must still start the list bound to it.
TEST_F(ServerTest, ASwitchReportBeforeTheListsAreReadStartsItsList) {
    const std::string uuid = "00112233-4455-6677-8899-aabbccddeeff";
    // The speaker's uuid_open is the uuid of the list below; this is all that ties the switch to
    // the list.
    std::ofstream(temp_ / "cfg_device.ini") << "[info]\ntotal=1\n[d0000]\nused=1\nenable=1\nswitch=1\nsid=GATE1\n"
                                                "uuid_open=" << uuid << "\n";
    std::vector<std::int16_t> tone(16000);
    // A square wave of 16 samples: eight at 4000, then eight at -4000.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(i % 16 < 8 ? 4000 : -4000);
    WriteBytes(temp_ / "gate.wav", WaveOf(tone));
    // The list is disabled in the file, so it is the switch report that has to start it.
    std::ofstream(temp_ / "cfg_playlist.ini") << "[info]\ntotal_list=1\n[list_0000]\nuuid=" << uuid
                                              << "\nlist_name=Gate\nenable=0\ntotal_song=1\nsong_0000=1,"
                                              << temp_ / "gate.wav" << "\n";
    // The capture listing takes 1000 ms, so reports sent 0, 50 and 100 ms after the first answer
    // reach different moments of the same start-up phase.
    for (const int delayMs : {0, 50, 100}) {
        auto server = MakeServer(1000);
        std::mutex lock;
        std::vector<std::string> answers;
        LoopbackSipSocket peer([&](const std::string&, int, const std::string& text) {
            std::lock_guard guard(lock);
            answers.push_back(text);
        });
        // Answers to both requests arrive in one list, and each begins with the same status line;
        // the method at the end of the CSeq line tells them apart.
        const auto answered = [&](const std::string& method) {
            std::lock_guard guard(lock);
            return std::any_of(answers.begin(), answers.end(), [&](const std::string& a) {
                return a.rfind("SIP/2.0 200 OK", 0) == 0 && a.find(" " + method + "\r\n") != std::string::npos;
            });
        };
        const std::string head = " sip:music@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                                 std::to_string(peer.Port()) + ";branch=z9hG4bK-";
        // Start is held up by the slow listing, so it runs on its own thread while the test
        // already talks to the server.
        std::thread start([&] { server->Start(); });
        // The first answer: an OPTIONS every few milliseconds until one comes.
        const bool up = WaitUntil([&] {
            // A datagram sent before the socket is open is lost, so every check sends the request
            // again.
            peer.Send("127.0.0.1", "OPTIONS" + head + "o\r\nCall-ID: o@h\r\nCSeq: 1 OPTIONS\r\n\r\n", port_);
            return answered("OPTIONS");
        }, 5000);
        std::chrono::steady_clock::time_point sent;
        bool reportAnswered = false;
        bool listsRead = false;
        // Failures are only noted until the thread is joined: an assertion returning early would
        // destroy a joinable std::thread and end the whole program.
        if (up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            sent = std::chrono::steady_clock::now();
            peer.Send("127.0.0.1",
                      "MESSAGE" + head + "m\r\nFrom: <sip:gate@127.0.0.1>;tag=g\r\nTo: <sip:music@127.0.0.1>\r\n"
                      "Call-ID: m@h\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\n\r\n"
                      "[PMUZ]zID=GATE1;tExpires=60;bVoice=1;bSwitch=open;\r\n", port_);
            reportAnswered = WaitUntil([&] { return answered("MESSAGE"); }, 3000);
            std::lock_guard guard(server->Tables().Mutex());
            // Looked up right after the answer: a null result shows that the lists were still
            // unread when the report was handled.
            listsRead = server->Tables().ListFindByUuid(ParseUuid(uuid)) != nullptr;
        }
        start.join();
        ASSERT_TRUE(up);
        ASSERT_TRUE(reportAnswered);
        EXPECT_FALSE(listsRead) << "the report must come before the lists are read";
        // The list is looked up afresh under the lock on each try, since it may not have been in
        // the tables a moment earlier.
        const auto active = [&] {
            std::lock_guard guard(server->Tables().Mutex());
            const ListRecord* list = server->Tables().ListFindByUuid(ParseUuid(uuid));
            return list != nullptr && list->Active;
        };
        const bool started = WaitUntil(active, 3000);
        // Counted from the sending of the report, so the time includes the rest of the start-up.
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
        std::printf("[ figures  ] switch report %d ms after the first SIP answer: list %s %lld ms after the report\n",
                    delayMs, started ? "active" : "still idle", ms);
        EXPECT_TRUE(started) << "report " << delayMs << " ms after the first SIP answer: list not started " << ms
                             << " ms after it";
        // The next round uses the same ports, so this server must have released them by then.
        server->Stop();
    }
}

}  // namespace
}  // namespace sonvira::test
