// build/bin/sonvira, headless, as the registrar and user agent of real speakers: sipp
// registers with digest (accepted and refused), reports its status and takes the
// server's "[SMUZ]" answers, calls the server and ends the call or has it ended;
// baresip registers; hostile datagrams do not stop the program; a restart keeps what the
// cfg files hold, and the speakers it was playing to hear the music again within seconds;
// a start without its SIP, RTP or HTTP socket says why and ends as a failure.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "sonvira/wave_fixture.h"
#include "sonvira_peer_fixture.h"
#include "sonvira_speaker_side.h"

namespace sonvira::peers {
namespace {

class SonviraPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ProgramInstalled(kBinaryDir + "/bin/sonvira")) GTEST_SKIP() << "build/bin/sonvira is not built";
        if (!ProgramInstalled(kSipp)) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
        program_ = std::make_unique<SonviraProgram>(temp_.path());
    }
    void TearDown() override {
        if (program_ && program_->Running()) {
            EXPECT_EQ(program_->Stop(), 0) << "a SIGTERM ends the program cleanly\n" << program_->Output();
        }
    }
    // Speakers of cfg_device.ini with their passwords in the clear, as an operator writes them.
    void WriteSpeakers(const std::vector<std::pair<std::string, std::string>>& accounts) {
        std::string text = "[info]\ntotal=" + std::to_string(accounts.size()) + "\n";
        for (std::size_t n = 0; n < accounts.size(); ++n) {
            const std::string number = std::to_string(n);
            text += "[d" + std::string(4 - number.size(), '0') + number + "]\nused=1\nenable=1\nuser=" + accounts[n].first +
                    "\npass=" + accounts[n].second + "\nsid=SPK" + std::to_string(10000 + n) + "\n";
        }
        WriteFile(program_->Folder() + "cfg_device.ini", text);
    }
    SippResult Sipp(const std::string& scenario, const std::vector<std::string>& csv, const std::string& outOfCall = {}) {
        SippSpeaker sipp(temp_.path(), scenario, csv, program_->Port(), 10, outOfCall);
        return sipp.Wait();
    }

    testsupport::TempDir temp_;
    std::unique_ptr<SonviraProgram> program_;
};

TEST_F(SonviraPeerTest, ASpeakerRegistersWithDigestAndAWrongPasswordIsRefused) {
    WriteSpeakers({{"spk1", "spk-pass-1"}});
    ASSERT_TRUE(program_->Start()) << program_->Output();
    const SippResult accepted = Sipp("register.xml", {"spk1;spk-pass-1;600"});
    ASSERT_EQ(accepted.ExitCode, 0) << accepted.Messages;
    const std::vector<std::string> challenge = MessageLines(accepted.Messages, "SIP/2.0 401 Unauthorized");
    EXPECT_TRUE(std::regex_match(Header(challenge, "WWW-Authenticate"),
                                 std::regex(R"(Digest realm="[0-9.]+",nonce="[A-Za-z0-9+/]{32}")")))
        << accepted.Messages;
    const std::vector<std::string> ok = MessageLines(accepted.Messages, "SIP/2.0 200 OK");
    EXPECT_EQ(Header(ok, "Expires"), "600");
    EXPECT_EQ(Header(ok, "Server"), "Qorvel-Server");
    EXPECT_NE(program_->Output().find("(spk1 ) online"), std::string::npos) << program_->Output();

    const SippResult refused = Sipp("refused.xml", {"spk1;wrong-pass;600"});
    EXPECT_EQ(refused.ExitCode, 0) << "the credentials must draw a new 401\n" << refused.Messages;
    EXPECT_EQ(refused.Messages.find("SIP/2.0 200 OK"), std::string::npos);
    const SippResult unknown = Sipp("refused.xml", {"nobody;spk-pass-1;600"});
    EXPECT_EQ(unknown.ExitCode, 0) << unknown.Messages;

    // The traffic log holds the exchange with the digest answers masked.
    const std::string log = program_->SipLog();
    EXPECT_NE(log.find("--- << 127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find("response=\"********\""), std::string::npos);
    EXPECT_FALSE(std::regex_search(log, std::regex(R"(response="[0-9a-f]{32}")")));
}

TEST_F(SonviraPeerTest, StatusReportsCreateAndRefreshASpeakerAndAreAnswered) {
    ASSERT_TRUE(program_->Start()) << program_->Output();
    const SippResult reports = Sipp("sonvira_report.xml", {"spk7;PEER7;Hall;[PMUZ]"}, "sonvira_smuz.xml");
    ASSERT_EQ(reports.ExitCode, 0) << reports.Messages;
    // Two reports, two "[SMUZ]" acknowledgements to the speaker's address.
    std::size_t acks = 0;
    for (std::size_t at = 0; (at = reports.Messages.find("[SMUZ]zID=PEER7;ack=1;", at)) != std::string::npos; ++at) ++acks;
    EXPECT_EQ(acks, 2u) << reports.Messages;
    const std::vector<std::string> smuz = MessageLines(reports.Messages, "MESSAGE sip:spk7@127.0.0.1:");
    ASSERT_FALSE(smuz.empty()) << reports.Messages;
    EXPECT_EQ(Header(smuz, "Content-Type"), "text/plain");
    // Made once, refreshed once: one online line.
    const std::string output = program_->Output();
    const std::size_t first = output.find("(spk7 Hall) online");
    ASSERT_NE(first, std::string::npos) << output;
    EXPECT_EQ(output.find("(spk7 Hall) online", first + 1), std::string::npos);
}

TEST_F(SonviraPeerTest, TheCallOfASpeakerWhoseReportExpiredIsEndedByTheServer) {
    ASSERT_TRUE(program_->Start()) << program_->Output();
    // The speaker calls in, but its status report has expired: it is offline, and the
    // next speaker pass ends its call with a BYE in the call's dialog.
    SippSpeaker waiting(temp_.path(), "sonvira_call_held.xml", {"spk9;HELD9;[PMUZ]"}, program_->Port(), 10,
                        "sonvira_smuz.xml");
    const SippResult held = waiting.Wait();
    ASSERT_EQ(held.ExitCode, 0) << held.Messages << program_->Output();
    const std::vector<std::string> invite = MessageLines(held.Messages, "INVITE sip:");
    // The 200 to the INVITE, not the ones to and of the report.
    const std::vector<std::string> ok = MessageLines(held.Messages, "SIP/2.0 200 OK", held.Messages.find("INVITE sip:"));
    const std::vector<std::string> bye = MessageLines(held.Messages, "BYE sip:");
    EXPECT_EQ(Header(ok, "CSeq"), "2 INVITE");
    EXPECT_EQ(Header(ok, "Content-Type"), "application/sdp");
    EXPECT_TRUE(std::regex_match(Header(ok, "Contact"), std::regex(R"(<sip:127\.0\.0\.1:\d+>)")));
    EXPECT_NE(held.Messages.find("m=audio " + std::to_string(program_->RtpPort()) + " RTP/AVP 8"), std::string::npos);
    ASSERT_FALSE(bye.empty()) << held.Messages;
    EXPECT_EQ(Header(bye, "Call-ID"), Header(invite, "Call-ID"));
    EXPECT_EQ(TagOf(Header(bye, "From")), TagOf(Header(ok, "To"))) << "the server's own tag of the dialog";
    EXPECT_EQ(TagOf(Header(bye, "To")), TagOf(Header(invite, "From"))) << "the speaker's tag";
    EXPECT_EQ(program_->Stop(), 0) << program_->Output();
}

TEST_F(SonviraPeerTest, BaresipRegistersWithItsOrdinaryAccount) {
    if (!ProgramInstalled(kBaresip)) GTEST_SKIP() << "baresip is not installed (Debian packages baresip, baresip-core)";
    WriteSpeakers({{"spk3", "bs-pass-3"}});
    ASSERT_TRUE(program_->Start()) << program_->Output();
    const std::string folder = BaresipFolder(temp_.path(), FreeUdpPort(), program_->Port(), "spk3", "bs-pass-3");
    PeerProcess baresip({kBaresip, "-f", folder}, temp_.path() + "/baresip.out");
    const bool registered = WaitUntil([&] { return program_->Output().find("(spk3 ) online") != std::string::npos; }, 8000,
                                      [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    baresip.Stop(0);
    EXPECT_TRUE(registered) << program_->Output() << ReadFile(temp_.path() + "/baresip.out");
    EXPECT_NE(program_->SipLog().find("SIP/2.0 200 OK"), std::string::npos);
}

TEST_F(SonviraPeerTest, HostileDatagramsLeaveTheProgramServing) {
    WriteSpeakers({{"spk4", "spk-pass-4"}});
    ASSERT_TRUE(program_->Start()) << program_->Output();
    const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-h\r\n";
    std::string manyVias;
    for (int i = 0; i < 600; ++i) manyVias += via;
    const std::vector<std::string> hostile = {
        "HELLO WORLD\r\n\r\n",
        "SIP/2.0 2x0 OK\r\n" + via + "Call-ID: 0000-x\r\n\r\n",
        "SIP/2.0 200 OK\r\n" + via + "Call-ID: ffff-" + std::string(300, 'z') + "\r\napplication/sdp\r\n\r\n",
        "REGISTER sip:x SIP/2.0\r\nAuthorization: Digest " + std::string(3000, ',') + "username=" + std::string(900, 'u') +
            "\r\nExpires: 99999999999999\r\n\r\n",
        "INVITE sip:x SIP/2.0\r\n" + manyVias + "User-Agent: a\r\nUser-Agent: b\r\nFrom: <sip:\r\nContact: <sip:>\r\n\r\n",
        "MESSAGE sip:x SIP/2.0\r\nContent-Length: 5\r\n\r\n[PMUZ]zID=;zID=" + std::string(500, 'Z') + ";tExpires=-9\r\n",
        "[MRTP]" + std::string(4000, ';'),
        "BYE sip:x SIP/2.0\r\nCall-ID: \r\n\r\n",
        std::string("\x00\x01\x00\x08\x21\x12\xa4\x42garbage-stun", 20),
        std::string("INVITE\x00sip:x SIP/2.0\r\n\r\n", 24),
        std::string(16376, 'A'),
        std::string(20000, 'B'),
        std::string(),
    };
    LoopbackSipSocket attacker([](const std::string&, int, const std::string&) {});
    for (int round = 0; round < 10; ++round) {
        for (const std::string& datagram : hostile) attacker.Send("127.0.0.1", datagram, program_->Port());
    }
    std::string junk(2048, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    for (int i = 0; i < 50; ++i) attacker.Send("127.0.0.1", junk, program_->Port());

    const SippResult after = Sipp("register.xml", {"spk4;spk-pass-4;600"});
    EXPECT_EQ(after.ExitCode, 0) << after.Messages << program_->Output();
    EXPECT_TRUE(program_->Running());
}

TEST_F(SonviraPeerTest, ARestartKeepsWhatTheCfgFilesHold) {
    WriteSpeakers({{"spk5", "spk-pass-5"}, {"spk6", "spk-pass-6"}});
    WriteFile(program_->Folder() + "cfg_group.ini", "[group_0001]\ngroup_name=Yard\ntotal_user=1\nsid_0000=SPK10001,spk6,\n");
    WriteFile(program_->Folder() + "cfg_playlist.ini",
              "[info]\ntotal_list=1\n[list_0000]\nlist_name=Noon\nenable=1\ntotal_song=1\nsong_0000=1,/music/noon.wav\n");
    ASSERT_TRUE(program_->Start()) << program_->Output();
    ASSERT_EQ(Sipp("register.xml", {"spk6;spk-pass-6;600"}).ExitCode, 0);
    EXPECT_EQ(program_->Stop(), 0);
    const std::string device = ReadFile(program_->Folder() + "cfg_device.ini");
    EXPECT_EQ(device.find("spk-pass-6"), std::string::npos) << "the passwords are stored protected";
    EXPECT_NE(device.find("pass=$aes256gcm$"), std::string::npos);
    const std::string groups = ReadFile(program_->Folder() + "cfg_group.ini");
    const std::string lists = ReadFile(program_->Folder() + "cfg_playlist.ini");

    ASSERT_TRUE(program_->Start()) << program_->Output();
    const SippResult again = Sipp("register.xml", {"spk6;spk-pass-6;600"});
    EXPECT_EQ(again.ExitCode, 0) << "the protected password is read back\n" << again.Messages;
    EXPECT_EQ(Sipp("register.xml", {"spk5;spk-pass-5;600"}).ExitCode, 0);
    EXPECT_EQ(program_->Stop(), 0);
    EXPECT_EQ(ReadFile(program_->Folder() + "cfg_device.ini"), device);
    EXPECT_EQ(ReadFile(program_->Folder() + "cfg_group.ini"), groups);
    EXPECT_EQ(ReadFile(program_->Folder() + "cfg_playlist.ini"), lists);
}

TEST_F(SonviraPeerTest, SighupSavesAndStartsTheProgramAgain) {
    WriteSpeakers({{"spk2", "spk-pass-2"}});
    ASSERT_TRUE(program_->Start()) << program_->Output();
    program_->Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] {
        const std::string out = program_->Output();
        const std::size_t first = out.find("Sonvira Music/Audio Server");
        return first != std::string::npos && out.find("Sonvira Music/Audio Server", first + 1) != std::string::npos;
    }, 5000)) << program_->Output();
    ASSERT_TRUE(program_->WaitAnswering()) << program_->Output();
    EXPECT_NE(ReadFile(program_->Folder() + "sonvira.ini").find("MaxDelay=3000"), std::string::npos)
        << "the settings were saved before the start";
    EXPECT_EQ(Sipp("register.xml", {"spk2;spk-pass-2;600"}).ExitCode, 0);
}

// The arrival of the first packet after `since` that carries sound and is of another
// stream than `oldSsrc`.
std::optional<std::chrono::steady_clock::time_point> MusicSince(RtpCollector& rtp, std::chrono::steady_clock::time_point since,
                                                                std::optional<std::uint32_t> oldSsrc = std::nullopt) {
    for (const Packet& p : rtp.Packets()) {
        if (p.At < since || p.Bytes.size() != 172 || p.Silent()) continue;
        const std::uint32_t ssrc = static_cast<std::uint32_t>(p.Bytes[8]) << 24 | p.Bytes[9] << 16 | p.Bytes[10] << 8 | p.Bytes[11];
        if (!oldSsrc || ssrc != *oldSsrc) return p.At;
    }
    return std::nullopt;
}

// Save/Restart and SIGHUP end every call and start the program again: the new copy
// takes the registrations over and calls the speakers again at once. Headless, and in
// the window, whose SIGHUP closes it as a confirmed Save/Restart does.
TEST_F(SonviraPeerTest, MusicResumesWithinFiveSecondsOfARestart) {
    if (!ProgramInstalled("/usr/bin/sox")) GTEST_SKIP() << "sox is not installed";
    using Clock = std::chrono::steady_clock;
    std::vector<std::int16_t> tone(8000 * 20);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(i % 16 < 8 ? 6000 : -6000);
    const std::string song = temp_.path() + "/tone.wav";
    sonvira::test::WriteBytes(song, sonvira::test::WaveOf(tone));
    for (const bool windowed : {false, true}) {
        SCOPED_TRACE(windowed ? "in its window" : "headless");
        SonviraProgram program(temp_.path() + (windowed ? "/windowed" : "/headless"));
        program.SetWindowed(windowed);
        std::string settings = ReadFile(program.Folder() + "sonvira.ini");
        settings.replace(settings.find("[LogFile]"), 0, "MaxDelay=1000\nBiasDelay=0\n");
        WriteFile(program.Folder() + "sonvira.ini", settings);
        std::string devices = "[info]\ntotal=3\n";
        std::string group = "[group_0000]\ngroup_name=Hall\ntotal_user=3\n";
        for (int n = 0; n < 3; ++n) {
            const std::string user = "spk" + std::to_string(n + 1);
            devices += "[d000" + std::to_string(n) + "]\nused=1\nenable=1\nuser=" + user + "\npass=pw-" + user +
                       "\nsid=SPK1000" + std::to_string(n) + "\n";
            group += "sid_000" + std::to_string(n) + "=SPK1000" + std::to_string(n) + "," + user + ",\n";
        }
        WriteFile(program.Folder() + "cfg_device.ini", devices);
        WriteFile(program.Folder() + "cfg_group.ini", group);
        WriteFile(program.Folder() + "cfg_playlist.ini", "[info]\ntotal_list=1\n[list_0000]\nlist_name=Hall music\nenable=1\n"
                                                         "playmode=2\ngroup=1\ntotal_song=1\nsong_0000=1," + song + "\n");
        ASSERT_TRUE(program.Start()) << program.Output();

        std::vector<std::unique_ptr<RtpCollector>> rtp;
        std::vector<std::unique_ptr<SippSpeaker>> speakers;
        for (int n = 0; n < 3; ++n) {
            rtp.push_back(std::make_unique<RtpCollector>());
            const std::string user = "spk" + std::to_string(n + 1);
            speakers.push_back(std::make_unique<SippSpeaker>(
                temp_.path(), "register_stay.xml", std::vector<std::string>{user + ";pw-" + user + ";600"}, program.Port(), 60,
                "station_answer.xml", std::vector<std::string>{"-set", "rtp_port", std::to_string(rtp.back()->Port())}));
        }
        const Clock::time_point begin = Clock::now();
        ASSERT_TRUE(WaitUntil([&] {
            for (auto& r : rtp) {
                if (!MusicSince(*r, begin)) return false;
            }
            return true;
        }, 15000)) << "the speakers hear the list before the restart\n" << program.Output();
        std::vector<std::uint32_t> ssrcs;
        for (auto& r : rtp) {
            const Packet last = r->Packets().back();
            ssrcs.push_back(static_cast<std::uint32_t>(last.Bytes[8]) << 24 | last.Bytes[9] << 16 | last.Bytes[10] << 8 | last.Bytes[11]);
        }

        const Clock::time_point restart = Clock::now();
        program.Signal(SIGHUP);
        WaitUntil([&] {
            for (std::size_t n = 0; n < rtp.size(); ++n) {
                if (!MusicSince(*rtp[n], restart, ssrcs[n])) return false;
            }
            return true;
        }, 10000);
        for (std::size_t n = 0; n < rtp.size(); ++n) {
            const auto again = MusicSince(*rtp[n], restart, ssrcs[n]);
            const long long ms =
                std::chrono::duration_cast<std::chrono::milliseconds>((again ? *again : Clock::now()) - restart).count();
            std::printf("[ figures  ] %s, speaker %zu: music again %lld ms after the restart\n",
                        windowed ? "window" : "headless", n + 1, ms);
            EXPECT_TRUE(again && ms <= 5000) << "speaker " << n + 1 << ": " << (again ? "music again only " : "no music ")
                                             << ms << " ms after the restart (at most 5000)";
        }
        if (HasFailure()) std::printf("%s", program.Output().c_str());
        EXPECT_EQ(program.Stop(), 0) << program.Output();
    }
}

TEST_F(SonviraPeerTest, StandardErrorHoldsTheSipPortAndTheTraceOnlyWhenAskedFor) {
    ASSERT_TRUE(program_->Start()) << program_->Output();
    EXPECT_EQ(program_->Stop(), 0);
    const std::string quiet = program_->Output();
    EXPECT_NE(quiet.find("SIP signalling on UDP port " + std::to_string(program_->Port()) + "\n"), std::string::npos)
        << quiet;
    for (const char* trace : {"add_device:", "JACK", "jack", "Jack"}) {
        EXPECT_EQ(quiet.find(trace), std::string::npos) << trace << " in\n" << quiet;
    }
    // The capture devices are named in the trace; the sound server of the test run has two.
    if (std::getenv("ORVANTA_SOUND_SERVER") == nullptr) return;
    program_->SetEnvironment({"SONVIRA_DEBUG_OUTPUT=1"});
    ASSERT_TRUE(program_->Start()) << program_->Output();
    EXPECT_EQ(program_->Stop(), 0);
    const std::string verbose = program_->Output().substr(quiet.size());
    EXPECT_NE(verbose.find("add_device: "), std::string::npos) << verbose;
}

TEST_F(SonviraPeerTest, OneCopyPerProgramFolder) {
    ASSERT_TRUE(program_->Start()) << program_->Output();
    SonviraProgram second(temp_.path());
    // Same folder, same lock folder: the second copy ends at once with code 1.
    EXPECT_FALSE(second.Start());
    EXPECT_EQ(second.WaitExit(3000), 1);
    // So does an installed copy of the program on the same folder (a service beside a run
    // from the checkout).
    const std::string installed = temp_.path() + "/installed/sonvira";
    std::filesystem::create_directories(temp_.path() + "/installed");
    std::filesystem::copy_file(kBinaryDir + "/bin/sonvira", installed);
    SonviraProgram third(temp_.path());
    third.SetExecutable(installed);
    EXPECT_FALSE(third.Start());
    EXPECT_EQ(third.WaitExit(3000), 1) << "an installed copy ran beside the built one on one folder";
    EXPECT_TRUE(program_->Running());
}

// A socket of another program on 127.0.0.1:`port` (a TCP one listens).
class HeldPort {
public:
    HeldPort(int type, int port) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        held_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                (type != SOCK_STREAM || ::listen(fd_, 1) == 0);
    }
    ~HeldPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool Held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

TEST_F(SonviraPeerTest, AStartWithoutASocketItNeedsSaysWhyAndEndsAsAFailure) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* Name;
        const char* Socket;  // "SIP", "RTP" or "HTTP"
        bool Windowed;
    };
    const std::vector<Case> cases = {
        {"headless, the SIP port taken", "SIP", false},
        {"headless, the RTP port taken", "RTP", false},
        {"headless, the HTTP port taken", "HTTP", false},
        {"in its window, the SIP port taken", "SIP", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SonviraProgram program(temp_.path() + "/case" + std::to_string(++n));
        program.SetWindowed(c.Windowed);
        const std::string socket = c.Socket;
        const int port = socket == "SIP" ? program.Port() : socket == "RTP" ? program.RtpPort() : orvanta::test::FreeTcpPort();
        if (socket == "HTTP") {
            WriteFile(program.Folder() + "sonvira.ini",
                      ReadFile(program.Folder() + "sonvira.ini") + "[HTTP]\nPort=" + std::to_string(port) + "\n");
        }
        const HeldPort held(socket == "HTTP" ? SOCK_STREAM : SOCK_DGRAM, port);
        ASSERT_TRUE(held.Held()) << port;
        const Clock::time_point spawned = Clock::now();
        ASSERT_TRUE(program.Spawn());
        const std::string p = std::to_string(port);
        const std::string reason = socket == "HTTP" ? "HTTP port " + p + " (TCP) could not be bound"
                                                    : socket + " port " + p + ": Address already in use";
        int code = -1;
        double endedMs = 0;
        if (c.Windowed) {
            // The window goes on after its box, as a window does; a service stop then ends
            // the run as the failure it was.
            const std::string box = "Error: SIP can't be bound to INADDR_ANY:" + p + " !! Please check SIP port.";
            ASSERT_TRUE(WaitUntil([&] { return program.Output().find(box) != std::string::npos; }, 20000))
                << program.Output();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_TRUE(program.Running());
            const Clock::time_point stopped = Clock::now();
            code = program.Stop(5000);
            endedMs = std::chrono::duration<double, std::milli>(Clock::now() - stopped).count();
        } else {
            // Headless nobody sees a server without its socket: it ends at once.
            code = program.WaitExit(20000);
            endedMs = std::chrono::duration<double, std::milli>(Clock::now() - spawned).count();
            EXPECT_NE(program.Output().find("Sonvira cannot run: " + reason), std::string::npos) << program.Output();
        }
        EXPECT_EQ(code, 1) << program.Output();
        const std::string output = program.Output();
        if (socket == "SIP") {
            EXPECT_EQ(output.find("SIP signalling"), std::string::npos) << output;
        }
        if (socket == "RTP") {
            EXPECT_EQ(output.find("port=" + p + ", OK."), std::string::npos) << output;
            EXPECT_NE(output.find("rtp_sck=-1, port=" + p + ", failed."), std::string::npos) << output;
        }
        std::printf("[ figures  ] %s: ended with %d, %.0f ms after %s\n", c.Name, code, endedMs,
                    c.Windowed ? "SIGTERM" : "the start");
        std::fflush(stdout);
    }
}

}  // namespace
}  // namespace sonvira::peers
