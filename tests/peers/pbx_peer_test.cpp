// build/bin/orvanta registering itself to kamailio acting as the PBX (digest with qop):
// the first registration at the run-time start, the re-registrations on the account's
// interval, the keep-alive while registered (its 60 s period shortened for the test),
// and the failure once the PBX is gone. A relay on 127.0.0.1 stands in front of kamailio as the PBX address, so the test
// sees every datagram the program sends to the PBX (kamailio answers the Via address,
// the program itself).
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <set>

#include "peer_fixture.h"

namespace orvanta::peers {
namespace {

constexpr const char* kKamailio = "/usr/sbin/kamailio";
constexpr const char* kKamcmd = "/usr/sbin/kamcmd";
constexpr const char* kPbxUser = "8001";
constexpr const char* kPbxPassword = "pbx-peer-secret";

std::string KamailioModules() {
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu/kamailio/modules/", "/usr/lib/aarch64-linux-gnu/kamailio/modules/",
                               "/usr/lib/kamailio/modules/"}) {
        if (::access((std::string(folder) + "registrar.so").c_str(), R_OK) == 0) return folder;
    }
    return {};
}

class ProgramPbxTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = MissingForPeers();
        if (!missing.empty()) GTEST_SKIP() << missing;
        if (!test::ProgramInstalled(kKamailio) || !test::ProgramInstalled(kKamcmd) || KamailioModules().empty()) {
            GTEST_SKIP() << "kamailio is not installed (Debian packages kamailio, kamailio-sqlite-modules)";
        }
        program_ = std::make_unique<OrvantaProgram>(temp_.path());
        StartKamailio();
        relay_ = std::make_unique<test::LoopbackSipSocket>([this](const std::string&, int port, const std::string& text) {
            if (port == kamailioPort_) {
                relay_->Send("127.0.0.1", text, program_->Port());
                return;
            }
            {
                std::lock_guard lock(mutex_);
                toPbx_.push_back(text);
            }
            relay_->Send("127.0.0.1", text, kamailioPort_);
        });
    }
    void TearDown() override {
        if (program_ && program_->Running()) {
            EXPECT_EQ(program_->Stop(), 0) << program_->Output();
        }
        relay_.reset();
        if (kamailio_) kamailio_->Stop();
    }

    void StartKamailio() {
        kamailioPort_ = test::FreeUdpPort();
        control_ = temp_.path() + "/kamailio_ctl";
        std::string config = ReadFile(kSourceDir + "/tests/peers/kamailio_pbx.cfg");
        for (const auto& [key, value] :
             std::vector<std::pair<std::string, std::string>>{{"@PORT@", std::to_string(kamailioPort_)},
                                                              {"@MODULES@", KamailioModules()},
                                                              {"@CONTROL@", control_},
                                                              {"@USER@", kPbxUser},
                                                              {"@PASSWORD@", kPbxPassword}}) {
            config = std::regex_replace(config, std::regex(key), value);
        }
        const std::string file = temp_.path() + "/kamailio.cfg";
        test::WriteWholeFile(file, config);
        kamailio_ = std::make_unique<test::PeerProcess>(
            std::vector<std::string>{kKamailio, "-f", file, "-DD", "-E", "-m", "32", "-M", "4", "-Y", temp_.path(), "-P",
                                     temp_.path() + "/kamailio.pid", "-w", temp_.path()},
            temp_.path() + "/kamailio.log");
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                int code = -1;
                if (::access(control_.c_str(), F_OK) == 0) test::RunProgram({kKamcmd, "-s", "unix:" + control_, "core.version"}, &code);
                return code == 0;
            },
            10000, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }))
            << ReadFile(temp_.path() + "/kamailio.log");
    }

    std::string Locations() { return test::RunProgram({kKamcmd, "-s", "unix:" + control_, "ul.dump"}); }
    std::vector<std::string> ToPbx() {
        std::lock_guard lock(mutex_);
        return toPbx_;
    }

    testsupport::TempDir temp_;
    std::unique_ptr<OrvantaProgram> program_;
    std::unique_ptr<test::PeerProcess> kamailio_;
    int kamailioPort_ = 0;
    std::string control_;
    std::mutex mutex_;
    std::vector<std::string> toPbx_;
    std::unique_ptr<test::LoopbackSipSocket> relay_;
};

TEST_F(ProgramPbxTest, RegistersReRegistersKeepsAliveAndShowsTheFailure) {
    // Re-registration every 2 s (4 s registrations: half their life, at least 1 s), a
    // keep-alive every 3 s.
    program_->Sql("update PBXInfo set ServerIP='127.0.0.1', ServerPort=" + std::to_string(relay_->Port()) +
                  ", UserName='" + kPbxUser + "', UserPassword='" + ProtectSecret(kPbxPassword) +
                  "', UseState='true', IntervalTime=4");
    program_->SetKeepAliveMs(3000);
    ASSERT_TRUE(program_->Start()) << program_->Output();
    const auto started = std::chrono::steady_clock::now();

    const std::string contact = "sip:" + std::string(kPbxUser) + "@127.0.0.1:" + std::to_string(program_->Port());
    ASSERT_TRUE(test::WaitUntil([&] { return Locations().find(contact) != std::string::npos; }, 10000,
                                [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }))
        << ReadFile(temp_.path() + "/kamailio.log") << program_->Output();

    // The keep-alive: two blanks to the PBX, one period after the window was made.
    const auto keepAlives = [&] {
        const auto sent = ToPbx();
        return std::count(sent.begin(), sent.end(), std::string("  "));
    };
    ASSERT_TRUE(test::WaitUntil([&] { return keepAlives() >= 4; }, 20000,
                                [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }));
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(9000)) << "one every 3 s";

    // Every 2 s a new registration: REGISTER, 401 with qop, REGISTER with credentials, 200.
    std::set<std::string> callIds;
    int withCredentials = 0;
    for (const std::string& sent : ToPbx()) {
        if (sent.rfind("REGISTER ", 0) != 0) continue;
        callIds.insert(test::Header(sent, "Call-ID"));
        if (sent.find("\r\nAuthorization: Digest username=\"8001\"") != std::string::npos) {
            ++withCredentials;
            EXPECT_NE(sent.find(",qop=auth,nc=00000001,cnonce=\""), std::string::npos) << sent;
        }
    }
    EXPECT_GE(callIds.size(), 5u);
    EXPECT_GE(withCredentials, 5);
    EXPECT_NE(program_->Log("Evn_").find("PBX:Registered("), std::string::npos) << program_->Log("Evn_");
    const std::string traffic = program_->Log("IP_");
    EXPECT_NE(traffic.find("Authorization: Digest username=\"8001\""), std::string::npos);
    EXPECT_FALSE(std::regex_search(traffic, std::regex(R"(response="[0-9a-f]{32}")")));

    // The PBX goes away: the next re-registration fails after its retransmissions.
    kamailio_->Stop();
    ASSERT_TRUE(test::WaitUntil([&] { return program_->Log("Evn_").find("PBX:Registration Failed(") != std::string::npos; },
                                20000, [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }))
        << program_->Log("Evn_");
}

}  // namespace
}  // namespace orvanta::peers
