// RegisterClient against kamailio acting as the PBX (digest with qop, an in-memory
// location table), on 127.0.0.1. A loopback socket carries the client's REGISTERs to
// kamailio and routes kamailio's answers back as the console's routing does. The
// console's re-registration timer is played by the test on its own clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "orvanta/registration/client_fixture.h"
#include "orvanta/registration/pbx_registration.h"
#include "orvanta/registration/peer_support.h"
#include "orvanta/runtime/helpers.h"
#include "orvanta/store/credentials.h"

namespace orvanta {
namespace {

// Runs real REGISTER rounds between the client and a kamailio process and checks the register
// state, the number of datagrams sent and the contacts kamailio stored. Each test gets its own
// process and loopback socket from SetUp. Requests leave on the test's thread through the client's
// send callback; answers arrive on the socket's receive thread, which queues them as events until
// the test's thread calls ProcessQueue. Kamailio answers in real time, while the client's clock
// and SIP timer move only when a test advances them.
constexpr const char* kKamailio = "/usr/sbin/kamailio";
constexpr const char* kKamcmd = "/usr/sbin/kamcmd";
// Written in clear into kamailio's configuration and through ProtectSecret into the client's
// account, so both ends derive the same digest.
constexpr const char* kPbxPassword = "kamailio-test-secret";

// Returns the first folder that holds a readable registrar.so, with its trailing slash. An empty
// result makes SetUp skip the test.
std::string ModuleFolder() {
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu/kamailio/modules/", "/usr/lib/aarch64-linux-gnu/kamailio/modules/",
                               "/usr/lib/kamailio/modules/"}) {
        if (::access((std::string(folder) + "registrar.so").c_str(), R_OK) == 0) return folder;
    }
    return {};
}

// kamailio in the foreground, bound to 127.0.0.1 only, with its own configuration,
// pid file and run folder under the test's folder.
class Kamailio {
public:
    // Writes the configuration, then starts the process. It returns before kamailio listens, so
    // WaitReady has to succeed before anything is sent.
    Kamailio(const std::string& folder, int port) : folder_(folder), port_(port) {
        const std::string config = folder + "/kamailio.cfg";
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete before the process below reads it.
        std::ofstream(config) << "#!KAMAILIO\n"
                                 "debug=2\n"
                                 "log_stderror=yes\n"
                                 "children=1\n"
                                 "disable_tcp=yes\n"
                                 "auto_aliases=no\n"
                                 "listen=udp:127.0.0.1:" << port << "\n"
                              << "mpath=\"" << ModuleFolder() << "\"\n"
                              << "loadmodule \"kex.so\"\n"
                                 "loadmodule \"tm.so\"\n"
                                 "loadmodule \"sl.so\"\n"
                                 "loadmodule \"pv.so\"\n"
                                 "loadmodule \"textops.so\"\n"
                                 "loadmodule \"maxfwd.so\"\n"
                                 "loadmodule \"usrloc.so\"\n"
                                 "loadmodule \"registrar.so\"\n"
                                 "loadmodule \"auth.so\"\n"
                                 "loadmodule \"ctl.so\"\n"
                                 "modparam(\"ctl\", \"binrpc\", \"unix:" << Control() << "\")\n"
                              << "modparam(\"usrloc\", \"db_mode\", 0)\n"
                                 "request_route {\n"
                                 "    if (!is_method(\"REGISTER\")) {\n"
                                 "        sl_send_reply(\"405\", \"Method Not Allowed\");\n"
                                 "        exit;\n"
                                 "    }\n"
                                 "    if ($au != \"8001\" || !pv_www_authenticate(\"$td\", \"" << kPbxPassword << "\", \"0\")) {\n"
                              << "        www_challenge(\"$td\", \"1\");\n"
                                 "        exit;\n"
                                 "    }\n"
                                 "    if (!save(\"location\")) {\n"
                                 "        sl_reply_error();\n"
                                 "    }\n"
                                 "    exit;\n"
                                 "}\n";
        // Staying in the foreground keeps the started process id that of kamailio itself, which is
        // the one Stop signals. PeerProcess sends its output to kamailio.log, where Log reads it.
        process_ = std::make_unique<test::PeerProcess>(
            std::vector<std::string>{kKamailio, "-f", config, "-DD", "-E", "-m", "32", "-M", "4", "-Y", folder,
                                     "-P", folder + "/kamailio.pid", "-w", folder},
            folder + "/kamailio.log");
    }

    // Configuration and kamcmd calls must name the same path. It is a Unix socket, whose path
    // Linux limits to 107 characters, so the test's folder can't be deeply nested.
    std::string Control() const { return folder_ + "/kamailio_ctl"; }
    std::string Log() const { return test::ReadFileBytes(folder_ + "/kamailio.log"); }

    // Ready once its control socket answers.
    bool WaitReady() {
        return test::WaitUntil(
            [&] {
                // Until the socket file exists there is no point in starting kamcmd.
                if (::access(Control().c_str(), F_OK) != 0) return false;
                // Starting at -1 keeps a run that reports no exit code from counting as ready.
                int code = -1;
                test::RunProgram({kKamcmd, "-s", "unix:" + Control(), "core.version"}, &code);
                return code == 0;
            },
            10000);
    }

    std::string Locations() { return test::RunProgram({kKamcmd, "-s", "unix:" + Control(), "ul.dump"}); }

    // May be called twice: the stopped-PBX test calls it and TearDown calls it again, when
    // PeerProcess no longer holds a process id and returns at once.
    void Stop() { process_->Stop(); }

private:
    std::string folder_;
    int port_;
    std::unique_ptr<test::PeerProcess> process_;
};

class RegisterClientKamailioTest : public test::RegisterClientFixture {
protected:
    void SetUp() override {
        if (!test::ProgramInstalled(kKamailio) || !test::ProgramInstalled(kKamcmd) || ModuleFolder().empty()) {
            // GTEST_SKIP returns from SetUp here, before the base fixture is set up; TearDown
            // still runs and has to allow for that.
            GTEST_SKIP() << "kamailio is not installed (Debian packages kamailio, kamailio-sqlite-modules)";
        }
        RegisterClientFixture::SetUp();
        kamailioPort_ = test::FreeUdpPort();
        kamailio_ = std::make_unique<Kamailio>(root_, kamailioPort_);
        ASSERT_TRUE(kamailio_->WaitReady()) << kamailio_->Log();

        // The system picks the port when the socket binds, so the socket must exist before the
        // settings below can name its port.
        socket_ = std::make_unique<test::LoopbackSipSocket>(
            [this](const std::string& ip, int port, const std::string& text) { Route(ip, port, text); });
        // Address and port end up in the Contact that kamailio stores, which the first test looks
        // for.
        settings_.SetLocalIp("127.0.0.1");
        settings_.SetSipPort(socket_->Port());
        client_.SetOnSendSip([this](const std::string& ip, const std::string& text, std::int32_t port) {
            ++sent_;
            socket_->Send(ip, text, port);
        });
        PBX_INFO account;
        account.ServerIP = "127.0.0.1";
        account.ServerPort = kamailioPort_;
        account.UserName = "8001";
        account.UserPassword = ProtectSecret(kPbxPassword);
        account.UseState = true;
        account.IntervalTime = 60;
        pbx_.SetAccount(account);
    }

    void TearDown() override {
        // First, because this joins the receive thread: afterwards no Route call can reach the
        // client while the rest is taken down.
        socket_.reset();
        if (kamailio_) kamailio_->Stop();
        // After a skip the base SetUp never ran, so its TearDown must not run either.
        if (!IsSkipped()) RegisterClientFixture::TearDown();
    }

    // The console's routing of a response: to the client when it names its dialog.
    void Route(const std::string& ip, int port, const std::string& text) {
        // Compares only the start of the text: a response begins with the version, a request with
        // its method, so requests are dropped.
        if (text.rfind("SIP/2.0 ", 0) != 0) return;
        const std::string callId = test::Header(text, "Call-ID");
        const std::string tag = GetTagParam(test::Header(text, "From"));
        // A response repeats the request's From, so this tag is the one the client chose itself.
        if (!client_.IsRegisterClientDialog(callId, tag)) return;
        auto event = std::make_unique<CallSessionEventData>();
        event->SetEventType(RecvSipResponseEvent);
        event->SetRemoteIp(ip);
        event->SetRemotePort(port);
        event->SetKey(callId);
        event->SetMessage(text);
        // Runs on the socket's receive thread, so the answer is only queued here; ProcessQueue on
        // the test's thread acts on it.
        client_.DispatchNewMem(std::move(event));
    }

    // The console's re-registration tick, then the client's work until the state is
    // one of the outcomes (the answers come from kamailio in real time).
    std::int32_t RegisterRound() {
        EXPECT_TRUE(PostRegisterToPbx(pbx_.Get(), &client_));
        client_.ProcessQueue();
        // Registering, unless kamailio's answers came fast enough to be taken in the same
        // pass of the queue and the round is over.
        const std::int32_t during = pbx_.GetRegisterState();
        EXPECT_TRUE(during == 1 || client_.GetUaState() == SipUaState::IDLE) << during;
        // The result isn't checked: if the time runs out, the state reached so far is returned,
        // and a round still at 1 fails the caller's comparison with 2 or 3.
        test::WaitUntil([&] { return client_.GetUaState() == SipUaState::IDLE; }, 5000,
                        [&] { client_.ProcessQueue(); });
        return pbx_.GetRegisterState();
    }

    // Counts every datagram the client sends, repeats included, so the exact counts in the tests
    // also show that nothing was sent twice.
    std::atomic<int> sent_{0};
    int kamailioPort_ = 0;
    std::unique_ptr<Kamailio> kamailio_;
    std::unique_ptr<test::LoopbackSipSocket> socket_;
};

TEST_F(RegisterClientKamailioTest, RegistersAndRegistersAgainOnTheInterval) {
    ASSERT_EQ(RegisterRound(), 2) << kamailio_->Log() << errors_.Text();
    EXPECT_EQ(pbx_.Get().RegisterTime, "2024/5/6 10:00:00");
    // REGISTER, 401 with qop, REGISTER with credentials, 200.
    EXPECT_EQ(sent_.load(), 2);
    const std::string contact = "sip:8001@127.0.0.1:" + std::to_string(socket_->Port());
    const std::string locations = kamailio_->Locations();
    EXPECT_NE(locations.find(contact), std::string::npos) << locations;
    if (std::getenv("ORVANTA_SHOW_PEERS") != nullptr) std::cout << locations << kamailio_->Log();

    // The console's timer comes round 10 s before the 60 s expire.
    const std::int32_t interval = PbxRegisterTimerIntervalMs(pbx_.Get().IntervalTime);
    EXPECT_EQ(interval, 50000);
    for (int round = 1; round <= 2; ++round) {
        // Moves only the clock, without scanning the SIP timer as the fixture's AdvanceMs would.
        time_.AdvanceMs(interval);
        ASSERT_EQ(RegisterRound(), 2) << kamailio_->Log();
        // Each round again takes a REGISTER without accepted credentials and one with them: 4 sent
        // after round 1, 6 after round 2.
        EXPECT_EQ(sent_.load(), 2 + 2 * round);
    }
    // Two intervals of 50 s after 10:00:00 give 10:01:40, so the time is that of the latest
    // registration.
    EXPECT_EQ(pbx_.Get().RegisterTime, "2024/5/6 10:01:40");
    EXPECT_NE(kamailio_->Locations().find(contact), std::string::npos);
    EXPECT_TRUE(errors_.Text().empty()) << errors_.Text();
}

TEST_F(RegisterClientKamailioTest, AWrongPasswordEndsInTheFailedState) {
    PBX_INFO account = pbx_.Get();
    account.UserPassword = ProtectSecret("not-the-password");
    pbx_.SetAccount(account);
    EXPECT_EQ(RegisterRound(), 3) << kamailio_->Log();
    // The first REGISTER and three with credentials, each answered by a 401.
    EXPECT_EQ(sent_.load(), 4);
    // The configuration reaches save only after the password check, so no contact may be stored.
    EXPECT_EQ(kamailio_->Locations().find("sip:8001@"), std::string::npos);
}

TEST_F(RegisterClientKamailioTest, AStoppedPbxEndsInTheFailedState) {
    ASSERT_EQ(RegisterRound(), 2) << kamailio_->Log();
    kamailio_->Stop();
    // RegisterRound won't do here: it waits for IDLE in real time, and without an answer only the
    // advancing test clock ends the attempt.
    EXPECT_TRUE(PostRegisterToPbx(pbx_.Get(), &client_));
    client_.ProcessQueue();
    EXPECT_EQ(pbx_.GetRegisterState(), 1);
    // 39 scans of 100 ms leave the client still registering; the 40th, at 4000 ms, ends the
    // attempt.
    AdvanceMs(3900);
    EXPECT_EQ(pbx_.GetRegisterState(), 1);
    AdvanceMs(100);
    EXPECT_EQ(pbx_.GetRegisterState(), 3);
    // A failure also sets the time: 10:00:00 plus the 4 s waited.
    EXPECT_EQ(pbx_.Get().RegisterTime, "2024/5/6 10:00:04");
    // Two from the successful round, three sent after the stop without an answer.
    EXPECT_EQ(sent_.load(), 2 + 3);
}

}  // namespace
}  // namespace orvanta
