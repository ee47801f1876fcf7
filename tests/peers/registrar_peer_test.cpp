// build/bin/orvanta as the registrar of real SIP stations: sipp stations with digest
// (one, an unregistration, a wrong password, 300 at once), baresip with its ordinary
// account settings, and hostile datagrams that must not stop it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <regex>

#include "peer_fixture.h"

namespace orvanta::peers {
namespace {

// Plays SIP stations against the program over loopback UDP and judges it by the answers they get,
// the DeviceLists rows and the Err_ and IP_ logs. Each test gets its own folder and program from
// the fixture, adds its accounts before Start, lets a peer talk to the program and then reads the
// table through Registration or a query of its own. The peers are a bare socket where the test
// must control single datagrams, sipp for scripted exchanges and baresip for a real client.
// TearDown stops whatever still runs and checks its exit code.
constexpr const char* kBaresip = "/usr/bin/baresip";

using test::MessageLines;

class ProgramRegistrarTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = MissingForSipp();
        if (!missing.empty()) GTEST_SKIP() << missing;
        program_ = std::make_unique<OrvantaProgram>(temp_.path());
    }
    void TearDown() override {
        // googletest runs TearDown even after a skip in SetUp, and program_ is still null then.
        // After the kill test the program is no longer running, so there is no exit code to check.
        if (program_ && program_->Running()) {
            EXPECT_EQ(program_->Stop(), 0) << "a SIGTERM ends the program cleanly\n" << program_->Output();
        }
    }
    // The registration columns of a station: UserInfo|HostInfo|HostPort|RecvAddr|RecvPort|LocalIP|LocalPort|
    // lifetime in seconds (ETime - STime).
    std::string Registration(const std::string& account) {
        // Each column adds its value and a bar, and the last || joins the lifetime. The ifnull
        // matters because one NULL would make the whole row NULL; a station without a binding
        // therefore reads as seven bars.
        std::string columns;
        for (const char* column : {"UserInfo", "HostInfo", "HostPort", "RecvAddr", "RecvPort", "LocalIP", "LocalPort"}) {
            columns += std::string("ifnull(") + column + ",'')||'|'||";
        }
        // julianday does not parse dates with slashes, hence the replace. The difference is in
        // days, so it is multiplied by 86400, and it is rounded before the cast because a cast
        // truncates: 3604.9999 would otherwise read 3604 instead of 3605. NULL times give an empty
        // lifetime.
        return program_->Sql("select " + columns +
                             "ifnull(cast(round((julianday(replace(ETime,'/','-'))-julianday(replace(STime,'/','-')))"
                             "*86400) as int),'') from DeviceLists where CustomerNO='" + account + "'");
    }

    // Declared before program_ so that it is destroyed after it: the folder outlives the program
    // that works in it.
    testsupport::TempDir temp_;
    std::unique_ptr<OrvantaProgram> program_;
};

TEST_F(ProgramRegistrarTest, ABindingAnsweredWithA200SurvivesTheProgramKilledAtOnce) {
    program_->AddStations({{"30001", "st-pass-1"}});
    ASSERT_TRUE(program_->Start()) << program_->Output();
    // These three are captured by reference in the socket's callback, so they are declared before
    // the socket and outlive it. The mutex guards answers between the callback and the test's
    // thread.
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<std::string> answers;
    test::LoopbackSipSocket station([&](const std::string&, int, const std::string& text) {
        // Killed the moment the 200 arrives: nothing the program does after it counts.
        if (text.rfind("SIP/2.0 200", 0) == 0) ::kill(program_->Pid(), SIGKILL);
        std::lock_guard lock(mutex);
        answers.push_back(text);
        answered.notify_all();
    });
    const std::string target = "127.0.0.1:" + std::to_string(program_->Port());
    const std::string contact = "127.0.0.1:" + std::to_string(station.Port());
    const auto request = [&](int cseq, const std::string& authorization) {
        return RegisterRequest(target, contact, "30001", "kill", cseq, authorization);
    };
    // The count is a running total, so 2 includes the challenge. The predicate also covers an
    // answer that arrived before the wait began; after 5 s without enough answers it returns
    // false.
    const auto waitAnswers = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return answered.wait_for(lock, std::chrono::seconds(5), [&] { return answers.size() >= count; });
    };
    station.Send("127.0.0.1", request(1, ""), program_->Port());
    ASSERT_TRUE(waitAnswers(1));
    std::string challenge;
    {
        // Copied under the lock, since another answer could make the vector move its strings while
        // the digest is worked out.
        std::lock_guard lock(mutex);
        challenge = answers[0];
    }
    // The first REGISTER carried no credentials only to draw the nonce; this one answers it, with
    // the CSeq raised to 2.
    station.Send("127.0.0.1", request(2, DigestAuthorization(challenge, target, "30001", "st-pass-1")), program_->Port());
    ASSERT_TRUE(waitAnswers(2));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(answers[1].rfind("SIP/2.0 200 OK", 0), 0u) << answers[1];
    }
    // The signal is sent before the 200 is stored, but the process may take a moment to disappear:
    // up to 100 checks 20 ms apart, about 2 s.
    for (int i = 0; i < 100 && program_->Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(program_->Running());
    // Read by the sqlite3 shell from what the killed program left: the binding is there.
    EXPECT_EQ(program_->Sql("select HostInfo, HostPort from DeviceLists where CustomerNO='30001'"),
              "127.0.0.1|" + std::to_string(station.Port()));
}

TEST_F(ProgramRegistrarTest, AStationRegistersWithDigestAndUnregisters) {
    program_->AddStations({{"30001", "st-pass-1"}, {"30002", "st-pass-2"}});
    ASSERT_TRUE(program_->Start()) << program_->Output();

    const SippResult registered = RunSipp(temp_.path(), *program_, "register.xml", {"30001;st-pass-1;3600"}, 1);
    ASSERT_EQ(registered.ExitCode, 0) << registered.Messages;
    const std::vector<std::string> challenge = MessageLines(registered.Messages, "SIP/2.0 401 Unauthorized");
    // Guards the index 6 used next; a shorter answer ends the test here instead of reading past
    // the vector.
    ASSERT_GE(challenge.size(), 8u) << registered.Messages;
    EXPECT_TRUE(std::regex_match(
        challenge[6], std::regex(R"(WWW-Authenticate: Digest realm="127\.0\.0\.1", nonce="[0-9a-f]{32}", algorithm=MD5)")))
        << challenge[6];

    const std::vector<std::string> ok = MessageLines(registered.Messages, "SIP/2.0 200 OK");
    // Compared line by line, each pattern against the whole line, so an added, missing or
    // reordered header fails. CSeq 2 shows that the 200 answers the second REGISTER, the one with
    // the digest.
    const std::vector<std::string> expected = {
        R"(SIP/2\.0 200 OK)",
        R"(Via: SIP/2\.0/UDP 127\.0\.0\.1:(\d+);branch=\S+)",
        R"(From: <sip:30001@127\.0\.0\.1>;tag=\S+)",
        R"(To: <sip:30001@127\.0\.0\.1>;tag=\S+)",
        R"(Call-ID: \S+)",
        R"(CSeq: 2 REGISTER)",
        R"(Expires: 3600)",
        R"(Contact: <sip:30001@127\.0\.0\.1:(\d+)>;expires=3600)",
        R"(Content-Length: 0)",
    };
    ASSERT_EQ(ok.size(), expected.size()) << registered.Messages;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(std::regex_match(ok[i], std::regex(expected[i]))) << ok[i];
    // The station's port is not known in advance, so it is taken from the Contact and used to
    // check the table and the traffic log.
    std::smatch contact;
    ASSERT_TRUE(std::regex_match(ok[7], contact, std::regex(R"(Contact: <sip:30001@127\.0\.0\.1:(\d+)>.*)")));
    const std::string stationPort = contact[1];

    // The contact is the datagram's source: no receive address, port 5060; 3600 + 5 s.
    EXPECT_EQ(Registration("30001"), "30001|127.0.0.1|" + stationPort + "||5060|127.0.0.1|" +
                                         std::to_string(program_->Port()) + "|3605");
    // The second account never registered, so this also shows that the first one's binding touched
    // only its own row.
    EXPECT_EQ(Registration("30002"), "|||||||");

    // The traffic log shows the exchange, with the digest answer masked.
    const std::string traffic = program_->Log("IP_");
    EXPECT_NE(traffic.find("Recv From:127.0.0.1:" + stationPort), std::string::npos);
    EXPECT_NE(traffic.find("Send To:127.0.0.1:" + stationPort), std::string::npos);
    EXPECT_NE(traffic.find("response=\"********\""), std::string::npos);
    EXPECT_FALSE(std::regex_search(traffic, std::regex(R"(response="[0-9a-f]{32}")")));

    // The same scenario with a lifetime of 0, which in SIP removes the binding.
    const SippResult unregistered = RunSipp(temp_.path(), *program_, "register.xml", {"30001;st-pass-1;0"}, 1);
    ASSERT_EQ(unregistered.ExitCode, 0) << unregistered.Messages;
    const std::vector<std::string> bye = MessageLines(unregistered.Messages, "SIP/2.0 200 OK");
    // With no binding left, the 200 must list no Contact and no Expires.
    EXPECT_EQ(std::count_if(bye.begin(), bye.end(),
                            [](const std::string& l) { return l.rfind("Expires:", 0) == 0 || l.rfind("Contact:", 0) == 0; }),
              0);
    EXPECT_EQ(Registration("30001"), "|||||||");
}

TEST_F(ProgramRegistrarTest, AWrongPasswordGetsNoAcceptance) {
    program_->AddStations({{"30003", "right-pass"}});
    ASSERT_TRUE(program_->Start()) << program_->Output();
    const SippResult refused = RunSipp(temp_.path(), *program_, "refused.xml", {"30003;wrong-pass;3600"}, 1);
    EXPECT_EQ(refused.ExitCode, 0) << "the credentials must draw a new 401\n" << refused.Messages;
    EXPECT_EQ(refused.Messages.find("SIP/2.0 200 OK"), std::string::npos);
    EXPECT_EQ(Registration("30003"), "|||||||");
}

TEST_F(ProgramRegistrarTest, ThreeHundredStationsRegisterAtOnce) {
    std::vector<std::pair<std::string, std::string>> accounts;
    std::vector<std::string> csv;
    // Accounts 31000 to 31299, each with a password made from its number, so the table and the
    // sipp rows must be built from the same string.
    for (int i = 0; i < 300; ++i) {
        const std::string number = std::to_string(31000 + i);
        accounts.emplace_back(number, "pw-" + number);
        csv.push_back(number + ";pw-" + number + ";3600");
    }
    program_->AddStations(accounts);
    ASSERT_TRUE(program_->Start()) << program_->Output();
    const SippResult result = RunSipp(temp_.path(), *program_, "register.xml", csv, 300, 100);
    EXPECT_EQ(result.ExitCode, 0) << program_->Output();
    // Checked in the table as well as by sipp's exit code: a station answered but not stored would
    // leave the count below 300.
    EXPECT_EQ(program_->Sql("select count(*) from DeviceLists where HostInfo='127.0.0.1' and ETime > STime"), "300");
}

TEST_F(ProgramRegistrarTest, BaresipRegistersWithItsOrdinaryAccount) {
    if (!test::ProgramInstalled(kBaresip)) GTEST_SKIP() << "baresip is not installed (Debian packages baresip, baresip-core)";
    program_->AddStations({{"32001", "bs-pass-1"}});
    ASSERT_TRUE(program_->Start()) << program_->Output();

    const std::string folder = temp_.path() + "/baresip";
    std::filesystem::create_directories(folder);
    // Chosen here and written into the configuration, so the expected row below can name the port
    // baresip sends from.
    const int baresipPort = test::FreeUdpPort();
    std::string config = ReadFile(kSourceDir + "/tests/peers/baresip_config");
    config = std::regex_replace(config, std::regex("@PORT@"), std::to_string(baresipPort));
    config = std::regex_replace(config, std::regex("@MODULES@"), "/usr/lib/baresip/modules");
    test::WriteWholeFile(folder + "/config", config);
    test::WriteWholeFile(folder + "/accounts", "<sip:32001@127.0.0.1:" + std::to_string(program_->Port()) +
                                                   ">;auth_pass=bs-pass-1;answermode=auto;regint=600;"
                                                   "audio_codecs=pcma;ptime=20\n");
    test::PeerProcess baresip({kBaresip, "-f", folder}, temp_.path() + "/baresip.out");
    // The result is kept rather than asserted at once, so that baresip is stopped before a failure
    // ends the test. The 200 ms pause keeps the database queries apart.
    const bool registered = test::WaitUntil(
        [&] { return program_->Sql("select HostInfo from DeviceLists where CustomerNO='32001'") == "127.0.0.1"; },
        30000, [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    // On SIGTERM baresip unregisters slowly; it is not asked to.
    baresip.Stop(0);
    ASSERT_TRUE(registered) << ReadFile(temp_.path() + "/baresip.out");
    const std::string row = Registration("32001");
    // The user part may carry a suffix after 32001, which \S* allows. The lifetime is regint plus
    // the same 5 s as for sipp: 600 + 5 = 605.
    EXPECT_TRUE(std::regex_match(row, std::regex(R"(32001\S*\|127\.0\.0\.1\|)" + std::to_string(baresipPort) +
                                                  R"(\|\|5060\|127\.0\.0\.1\|)" + std::to_string(program_->Port()) +
                                                  R"(\|605)")))
        << row;
    EXPECT_NE(ReadFile(temp_.path() + "/baresip.out").find("200 OK"), std::string::npos);
}

TEST_F(ProgramRegistrarTest, HostileDatagramsAreDroppedAndRegistrationGoesOn) {
    program_->AddStations({{"30004", "st-pass-4"}});
    ASSERT_TRUE(program_->Start()) << program_->Output();

    const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-h\r\n";
    const std::string from = "From: <sip:x@127.0.0.1>;tag=h1\r\n";
    // Sizes matter here: the X-Long request comes to 2038 bytes, just under the 2048 limit, while
    // X-Pad goes well over it. The last entry gives its length because it contains NUL bytes, at
    // which a plain literal would end.
    const std::vector<std::string> hostile = {
        "HELLO WORLD\r\n\r\n",
        "SIP/2.0 2x0 OK\r\n" + via + from + "Call-ID: h1@x\r\n\r\n",           // status code no number
        "REGISTER sip:127.0.0.1 SIP/2.0\r\n" + via + from + "\r\n",             // no Call-ID
        "INVITE sip:1@127.0.0.1 SIP/2.0\r\n" + via + "From: <sip:x@h>\r\nCall-ID: h2@x\r\n\r\n",  // no tag
        "REGISTER sip:127.0.0.1 SIP/2.0\r\n" + via + from + "Call-ID: h3@x\r\nX-Long: " + std::string(1900, 'A') +
            "\r\n\r\n",                                                            // a huge header
        "REGISTER sip:127.0.0.1 SIP/2.0\r\n" + via + from + "Call-ID: h4@x\r\nX-Pad: " + std::string(4000, 'B') +
            "\r\n\r\n",                                                            // over 2048 bytes
        "PUBLISH sip:1@127.0.0.1 SIP/2.0\r\n" + via + from + "Call-ID: h5@x\r\n\r\n",
        "REGISTER sip:127.0.0.1 SIP/2.0\r\nFrom: <sip:30004@[::1]>;tag=h6\r\nCall-ID: h6@x\r\nContact: <sip:@:-1>\r\n"
        "Expires: lots\r\nAuthorization: Digest\r\nCSeq: x REGISTER\r\n\r\n",    // headers that do not decode
        std::string("\x00\x01\x02\xff\xfe\x80SIP/2.0 \x00\r\n\r\n", 16),
    };
    test::LoopbackSipSocket attacker([](const std::string&, int, const std::string&) {});
    // Nine datagrams in 20 rounds make 180.
    for (int round = 0; round < 20; ++round) {
        for (const std::string& datagram : hostile) attacker.Send("127.0.0.1", datagram, program_->Port());
    }
    // Exactly 2048 bytes, the largest size still delivered; the Len:2048 looked for in the traffic
    // log comes from these.
    std::string junk(2048, '\0');
    // A fixed pattern instead of random bytes, so each run sends the same: 7, 138, 13 and so on.
    // As 131 is odd, every byte value occurs, NUL included.
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    for (int i = 0; i < 50; ++i) attacker.Send("127.0.0.1", junk, program_->Port());

    // An ordinary registration afterwards shows more than a live process: the program still reads,
    // checks the digest and stores.
    const SippResult after = RunSipp(temp_.path(), *program_, "register.xml", {"30004;st-pass-4;3600"}, 1);
    EXPECT_EQ(after.ExitCode, 0) << after.Messages << program_->Output();
    EXPECT_TRUE(program_->Running());
    EXPECT_EQ(program_->Sql("select HostInfo from DeviceLists where CustomerNO='30004'"), "127.0.0.1");

    const std::string errors = program_->Log("Err_");
    // Bad input has to leave a trace: the '2x0' error comes from the second datagram in the list,
    // whose status code is not a number.
    EXPECT_NE(errors.find("fn:TMainForm::UdpRecv"), std::string::npos) << errors;
    EXPECT_NE(errors.find("'2x0' is not a valid integer value"), std::string::npos);
    const std::string traffic = program_->Log("IP_");
    EXPECT_NE(traffic.find("Recv From:127.0.0.1:" + std::to_string(attacker.Port()) + " Len:2048Data:"),
              std::string::npos);
    EXPECT_EQ(traffic.find("X-Pad: BBBB"), std::string::npos) << "a datagram over 2048 bytes is never delivered";
}

}  // namespace
}  // namespace orvanta::peers
