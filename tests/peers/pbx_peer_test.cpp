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

#include "kamailio_pbx.h"
#include "peer_fixture.h"

namespace orvanta::peers {
namespace {

constexpr const char* kPbxUser = "8001";
constexpr const char* kPbxPassword = "pbx-peer-secret";

class ProgramPbxTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = MissingForPeers();
        if (!missing.empty()) GTEST_SKIP() << missing;
        const std::string noKamailio = KamailioPbx::Missing();
        if (!noKamailio.empty()) GTEST_SKIP() << noKamailio;
        program_ = std::make_unique<OrvantaProgram>(temp_.path());
        kamailio_.Start(temp_.path(), kPbxUser, kPbxPassword);
        if (HasFatalFailure()) return;
        kamailioPort_ = kamailio_.Port();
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
        kamailio_.Stop();
    }

    std::string Locations() { return kamailio_.Locations(); }
    std::vector<std::string> ToPbx() {
        std::lock_guard lock(mutex_);
        return toPbx_;
    }

    testsupport::TempDir temp_;
    std::unique_ptr<OrvantaProgram> program_;
    KamailioPbx kamailio_;
    int kamailioPort_ = 0;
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
        << kamailio_.Log() << program_->Output();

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
    kamailio_.Stop();
    ASSERT_TRUE(test::WaitUntil([&] { return program_->Log("Evn_").find("PBX:Registration Failed(") != std::string::npos; },
                                20000, [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }))
        << program_->Log("Evn_");
}

}  // namespace
}  // namespace orvanta::peers
