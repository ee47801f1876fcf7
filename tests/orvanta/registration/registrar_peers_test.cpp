// Real stations register with the registrar sessions on 127.0.0.1: sipp (its own digest
// uri "sip:<registrar address>:<port>", and the request URI through -auth_uri, to which
// sipp adds the "sip:") and baresip (registration, re-registration
// with its cached nonce, unregistration). A loopback socket plays the signalling socket
// and routes each REGISTER to a session as the console does.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvanta/registration/call_register_session.h"
#include "orvanta/registration/nonce_cache.h"
#include "orvanta/registration/peer_support.h"
#include "orvanta/registration/registration_fixture.h"
#include "orvanta/runtime/helpers.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/runtime/zone_time.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/store_fixture.h"

namespace orvanta {
namespace {

// Tests that need a program skip themselves when it is not at this path, so a machine without it
// does not report a failure.
constexpr const char* kSipp = "/usr/bin/sipp";
constexpr const char* kBaresip = "/usr/bin/baresip";
constexpr int kSessions = 4;

// Route() runs from the socket's callback and the answers are recorded from the sessions' send
// callback, while the test's thread reads them. mutex_ therefore guards pool_, cursor_ and
// answers_.
class RegistrarPeersTest : public test::UpgradedDatabaseTest {
protected:
    void SetUp() override {
        UpgradedDatabaseTest::SetUp();
        // The password is always "pw-" plus the number; Sipp() and the baresip accounts file build
        // theirs by the same rule.
        for (const char* number : {"20001", "20002", "20005"}) {
            Sql(std::string("INSERT INTO DeviceLists (CustomerNO, CustomerPwd, UseState) VALUES ('") + number +
                "', '" + ProtectSecret(std::string("pw-") + number) + "', 'true')");
        }

        // One nonce cache serves the whole pool, because Route() can give the signed REGISTER to
        // another session than the one that sent the challenge.
        cache_.SetClock(&zone_);
        settings_.SetLocalIp("127.0.0.1");
        settings_.SetSipPort(socket_.Port());
        for (int i = 0; i < kSessions; ++i) {
            auto session = std::make_unique<CallRegisterSession>();
            session->SetSeatId(2000 + i);
            session->SetClock(&zone_);
            session->SetSettings(&settings_);
            session->SetNonceCache(&cache_);
            session->SetDatabase(&*database_);
            session->SetReports(errors_.Report(), nullptr, nullptr);
            session->SetOnSendSip([this](const std::string& ip, const std::string& text, std::int32_t port) {
                {
                    std::lock_guard lock(mutex_);
                    // Only the status line is kept, without its CRLF, so that CountAnswers() can
                    // compare it exactly. The lock ends before the socket sends.
                    answers_.push_back(text.substr(0, text.find("\r\n")));
                }
                socket_.Send(ip, text, port);
            });
            session->Start();
            // The socket has been receiving since the fixture was constructed, so the pool grows
            // under the lock, and a session becomes visible to Route() only when it is set up and
            // started.
            std::lock_guard lock(mutex_);
            pool_.push_back(std::move(session));
        }
    }

    void TearDown() override {
        // The sessions hold a pointer to the database, so they are stopped before the base fixture
        // takes down what they use.
        for (auto& session : pool_) session->Stop();
        UpgradedDatabaseTest::TearDown();
    }

    // The console's routing of a REGISTER: the session of its dialog, else the next idle
    // one, marked REGISTING before the event is queued.
    void Route(const std::string& ip, int port, const std::string& text) {
        if (text.rfind("REGISTER ", 0) != 0) return;
        const std::string callId = test::Header(text, "Call-ID");
        const std::string tag = GetTagParam(test::Header(text, "From"));
        CallRegisterSession* target = nullptr;
        {
            // Choosing a session and marking it happen under one lock; the event is queued after
            // it is released.
            std::lock_guard lock(mutex_);
            for (auto& session : pool_) {
                if (session->BelongsToDialog(callId, tag)) target = session.get();
            }
            // Round robin from cursor_: with cursor_ at 3 the order is 3, 0, 1, 2. If session 0 is
            // taken (n is 1), cursor_ becomes (3 + 1 + 1) % 4 = 1.
            for (int n = 0; target == nullptr && n < kSessions; ++n) {
                CallRegisterSession* candidate = pool_[static_cast<std::size_t>((cursor_ + n) % kSessions)].get();
                if (candidate->IsIdle()) {
                    // Without the mark, another REGISTER arriving before this event is processed
                    // would still find the session idle and be given to it as well.
                    candidate->SetUaState(SipUaState::REGISTING);
                    cursor_ = (cursor_ + n + 1) % kSessions;
                    target = candidate;
                }
            }
        }
        // With every session busy the datagram is dropped without an answer; a station repeats an
        // unanswered REGISTER over UDP.
        if (target == nullptr) return;
        auto event = std::make_unique<CallSessionEventData>();
        event->SetEventType(RecvSipRequestEvent);
        event->SetRemoteIp(ip);
        event->SetRemotePort(port);
        event->SetKey(callId);
        event->SetMessage(text);
        target->DispatchNewMem(std::move(event));
    }

    std::vector<std::string> Answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    std::size_t CountAnswers(const std::string& statusLine) {
        std::size_t n = 0;
        for (const std::string& a : Answers()) n += a == statusLine;
        return n;
    }

    // sipp registers `account`; its exit code (0: registered).
    int Sipp(const std::string& account, const std::vector<std::string>& extra = {}) {
        const int localPort = test::FreeUdpPort();
        // One call (-m 1) with a limit of 10 seconds, which -timeout_error turns into a failing
        // exit code. The wait of 20 seconds below is longer on purpose, so -1 is returned only
        // when sipp does not end by itself.
        std::vector<std::string> argv = {kSipp,
                                         "127.0.0.1:" + std::to_string(socket_.Port()),
                                         "-sf",
                                         std::string(ORVANTA_SOURCE_DIR) +
                                             "/tests/orvanta/registration/scenarios/station_register.xml",
                                         "-m", "1", "-i", "127.0.0.1", "-p", std::to_string(localPort),
                                         "-bind_local", "-ci", "127.0.0.1", "-mi", "127.0.0.1", "-nostdin",
                                         "-cp", std::to_string(test::FreeUdpPort()), "-timeout", "10",
                                         "-timeout_error", "-s", account, "-au", account, "-ap", "pw-" + account,
                                         "-trace_err", "-error_file", root_ + "/sipp_errors.log"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        test::PeerProcess sipp(argv, root_ + "/sipp.log");
        if (!sipp.WaitExit(20000)) {
            sipp.Stop();
            return -1;
        }
        return sipp.ExitCode();
    }

    // The five columns are joined by "|", so a station that is not registered reads "||||".
    std::string Row(const std::string& number) {
        return Sql("SELECT UserInfo, HostInfo, RecvAddr, RecvPort, LocalIP FROM DeviceLists WHERE CustomerNO = '" +
                   number + "'");
    }

    ZoneTimeData zone_;
    NonceKeyCache cache_;
    MiscellaneousInfo settings_;
    test::ErrorCapture errors_;
    std::mutex mutex_;
    std::vector<std::string> answers_;
    // Index of the session that Route() tries first for a REGISTER outside any known dialog.
    int cursor_ = 0;
    // Declared after the clock, cache, settings and error capture that the sessions point to, so
    // it is destroyed before them.
    std::vector<std::unique_ptr<CallRegisterSession>> pool_;
    // The signalling socket: routes to the pool (under mutex_) from its first datagram;
    // closed first, before the pool goes.
    test::LoopbackSipSocket socket_{
        [this](const std::string& ip, int port, const std::string& text) { Route(ip, port, text); }};
};

TEST_F(RegistrarPeersTest, SippRegistersWithItsOwnDigestUriAndWithTheRequestUri) {
    if (!test::ProgramInstalled(kSipp)) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
    EXPECT_EQ(Sipp("20001"), 0) << test::ReadFileBytes(root_ + "/sipp.log") << errors_.Text();
    // The first 16 characters cover the user and host columns.
    EXPECT_EQ(Row("20001").substr(0, 16), "20001|127.0.0.1|");
    EXPECT_EQ(Sipp("20002", {"-auth_uri", "127.0.0.1"}), 0) << test::ReadFileBytes(root_ + "/sipp.log");
    EXPECT_EQ(Row("20002").substr(0, 16), "20002|127.0.0.1|");
    // One 200 per run of sipp: the count covers both runs of this test.
    EXPECT_EQ(CountAnswers("SIP/2.0 200 OK"), 2u);
}

// The account and password are right, so only the digest uri, which names another host, can cause
// the refusal. The row must stay empty too.
TEST_F(RegistrarPeersTest, SippWithADigestUriOfAnotherServerIsRefused) {
    if (!test::ProgramInstalled(kSipp)) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
    EXPECT_NE(Sipp("20001", {"-auth_uri", "192.0.2.1"}), 0);
    EXPECT_EQ(CountAnswers("SIP/2.0 200 OK"), 0u);
    EXPECT_EQ(Row("20001"), "||||");
}

TEST_F(RegistrarPeersTest, BaresipRegistersRegistersAgainAndUnregisters) {
    if (!test::ProgramInstalled(kBaresip)) GTEST_SKIP() << "baresip is not installed (Debian package baresip)";
    const std::string config = root_ + "/baresip";
    // baresip gets a configuration directory of its own under the test's folder, so no settings of
    // the user running the test come into play.
    ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
    const int sipPort = test::FreeUdpPort();
    test::WriteWholeFile(config + "/config",
                         "sip_listen 127.0.0.1:" + std::to_string(sipPort) +
                             "\n"
                             "net_interface 127.0.0.1\n"
                             "dns_server 127.0.0.1:53\n"
                             "module_path /usr/lib/baresip/modules\n"
                             "module_app account.so\n");
    // A short lifetime, so that its re-registration comes within the test.
    test::WriteWholeFile(config + "/accounts", "<sip:20005@127.0.0.1:" + std::to_string(socket_.Port()) +
                                                   ">;auth_pass=pw-20005;regint=6\n");
    test::PeerProcess baresip({kBaresip, "-f", config}, root_ + "/baresip.log");

    ASSERT_TRUE(test::WaitUntil([&] { return CountAnswers("SIP/2.0 200 OK") >= 1; }, 10000))
        << test::ReadFileBytes(root_ + "/baresip.log") << errors_.Text();
    const std::string row = Row("20005");
    // The user column holds the number, a dash and a further part that is not compared. The
    // columns after the first "|" are compared in full, including the empty RecvAddr.
    EXPECT_EQ(row.substr(0, 6), "20005-") << row;
    EXPECT_EQ(row.substr(row.find('|')), "|127.0.0.1||5060|127.0.0.1");
    // It re-registers with the nonce it kept; that nonce is used up, so it is
    // challenged once more and registers again.
    ASSERT_TRUE(test::WaitUntil([&] { return CountAnswers("SIP/2.0 200 OK") >= 2; }, 15000))
        << test::ReadFileBytes(root_ + "/baresip.log");
    // One challenge for the first registration and one for the refresh with the used nonce. At
    // least two, because with a lifetime of 6 seconds another refresh may already have begun.
    EXPECT_GE(CountAnswers("SIP/2.0 401 Unauthorized"), 2u);

    // Ending, it unregisters: the columns are emptied.
    baresip.Stop(10000);
    // The row is polled because the session handles the last REGISTER independently of this
    // thread, so the write may not be done when Stop() returns.
    EXPECT_TRUE(test::WaitUntil([&] { return Row("20005") == "||||"; }, 5000))
        << Row("20005") << test::ReadFileBytes(root_ + "/baresip.log");
    EXPECT_EQ(errors_.Text().find(" fn:"), std::string::npos) << errors_.Text();
}

}  // namespace
}  // namespace orvanta
