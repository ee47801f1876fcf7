// The registrar on a "Config.a" whose disk is full: a small tmpfs of the test's own,
// mounted in a mount namespace private to this test program (its main makes it before
// any thread starts), so no mount outlives the program whatever happens to it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvanta/registration/call_register_session.h"
#include "orvanta/registration/nonce_cache.h"
#include "orvanta/registration/registrar_worker.h"
#include "orvanta/registration/registration_fixture.h"
#include "orvanta/registration/server_transactions.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/store_fixture.h"
#include "support/free_ports.h"
#include "support/full_disk.h"

namespace orvanta {
namespace {

constexpr const char* kStationIp = "192.168.1.50";

// A station's REGISTER as sipp sends it: "{user}" and "{port}" name the station.
constexpr const char* kStationRegister =
    "REGISTER sip:192.168.1.10:3092 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.168.1.50:{port};branch=z9hG4bK-{user}-{cseq}\r\n"
    "From: <sip:{user}@192.168.1.10:3092>;tag={user}\r\n"
    "To: <sip:{user}@192.168.1.10:3092>\r\n"
    "Call-ID: {user}@192.168.1.50\r\n"
    "CSeq: {cseq} REGISTER\r\n"
    "Contact: <sip:{user}@192.168.1.50:{port}>\r\n"
    "Expires: 3600\r\n"
    "{auth}"
    "Content-Length: 0\r\n"
    "\r\n";

std::string Replaced(std::string text, const std::string& name, const std::string& value) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
    }
    return text;
}

std::string Status(const std::string& answer) { return answer.size() >= 11 ? answer.substr(8, 3) : "none"; }

class FullDiskTest : public test::ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        disk_.emplace(folder_, 4);
        if (!disk_->Problem().empty()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk_->Problem();
        CreateShippedDatabase();
        database_.emplace(folder_);
        ASSERT_TRUE(RunSchemaUpgrades(*database_));
    }

    void TearDown() override {
        database_.reset();
        disk_.reset();
        ProgramFolderTest::TearDown();
    }

    std::optional<testsupport::FullDisk> disk_;
    std::optional<ConfigDatabase> database_;
};

// While "Config.a" cannot be written, the registrar tells stations to come back later
// (500 with Retry-After), never that their password is wrong (401), also when the write
// fails only at the commit that a pass of the registrar's worker shares; the cause is said
// once when it starts and once when writes get through again.
TEST_F(FullDiskTest, RegistersThatCannotBeStoredGet500AndTheCauseIsSaidOnceAtItsStartAndItsEnd) {
    constexpr int kStations = 6;
    const auto user = [](int station) { return std::to_string(21000 + station); };
    const auto port = [](int station) { return 5070 + station; };
    for (int station = 0; station < kStations; ++station) {
        Sql("INSERT INTO DeviceLists (CustomerNO, CustomerPwd, UseState, UserName) VALUES ('" + user(station) + "', '" +
            ProtectSecret("pw-" + user(station)) + "', 'true', 'Station')");
    }
    std::mutex mutex;
    std::vector<std::string> said;
    std::vector<std::string> answers;
    database_->SetBusyReport([&](const std::string& text) {
        std::lock_guard lock(mutex);
        said.push_back(text);
    });

    test::ManualTime time;
    NonceKeyCache nonces;
    nonces.SetClock(&time.zone);
    MiscellaneousInfo settings;
    settings.SetLocalIp("192.168.1.10");
    settings.SetSipPort(3092);
    ServerTransactionCache transactions;
    test::ErrorCapture errors;
    RegistrarWorker worker(&*database_);
    std::vector<std::unique_ptr<CallRegisterSession>> sessions;
    for (int station = 0; station < kStations; ++station) {
        auto& session = *sessions.emplace_back(std::make_unique<CallRegisterSession>());
        session.SetClock(&time.zone);
        session.SetSettings(&settings);
        session.SetNonceCache(&nonces);
        session.SetDatabase(&*database_);
        session.SetTransactions(&transactions);
        session.SetReports(errors.Report(), nullptr, nullptr);
        session.SetOnSendSip([&](const std::string&, const std::string& text, std::int32_t) {
            std::lock_guard lock(mutex);
            answers.push_back(text);
        });
        session.SetScheduler(&worker);
    }
    worker.Start();

    // One datagram from a station and the answer it gets.
    const auto send = [&](int station, const std::string& text) {
        std::unique_lock lock(mutex);
        const std::size_t before = answers.size();
        lock.unlock();
        test::PostRegister(*sessions[station], text, kStationIp, port(station));
        const bool answered = testsupport::WaitUntil(
            [&] {
                std::lock_guard check(mutex);
                return answers.size() > before;
            },
            5000);
        lock.lock();
        return answered ? answers.back() : std::string();
    };
    // REGISTER, 401, REGISTER with the digest: the second answer (and the request it answers).
    const auto registerStation = [&](int station, int cseq, std::string* request = nullptr) {
        const auto form = [&](int number, const std::string& authorization) {
            std::string text = Replaced(kStationRegister, "{user}", user(station));
            text = Replaced(text, "{port}", std::to_string(port(station)));
            return Replaced(Replaced(text, "{cseq}", std::to_string(number)), "{auth}", authorization);
        };
        const std::string first = form(cseq, "");
        const std::string challenge = send(station, first);
        EXPECT_EQ(Status(challenge), "401") << challenge;
        test::Credentials credentials;
        credentials.User = user(station);
        credentials.Password = "pw-" + user(station);
        const std::string withDigest = form(cseq + 1, test::AuthorizationFor(challenge, first, credentials));
        if (request != nullptr) *request = withDigest;
        return send(station, withDigest);
    };
    const auto saidCount = [&] {
        std::lock_guard lock(mutex);
        return said.size();
    };

    ASSERT_EQ(Status(registerStation(0, 1)), "200");
    {
        // An emptied log: every commit from here on needs room of its own (a log whose
        // frames are all copied back is overwritten from its start, in room it has).
        DatabaseAccess db(*database_);
        ASSERT_TRUE(db->Execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    ASSERT_TRUE(disk_->Fill()) << "the tmpfs did not fill";

    // A refresh (station 0) and first registrations, each its own pass of the worker; each
    // signed REGISTER is sent again, as a station does that waits for its answer.
    int refused = 0;
    int challenged = 0;
    int retransmissionsAnsweredAlike = 0;
    for (int station = 0; station < kStations; ++station) {
        // A second on: a refresh changes the row (the same bytes would write nothing).
        time.AdvanceMs(1000);
        std::string request;
        const std::string answer = registerStation(station, 10, &request);
        const std::string again = send(station, request);
        refused += Status(answer) == "500" && test::Header(answer, "Retry-After") == "10";
        challenged += (Status(answer) == "401") + (Status(again) == "401");
        retransmissionsAnsweredAlike += again == answer;
    }
    const std::size_t saidWhileFull = saidCount();
    std::string firstSaid;
    if (saidWhileFull > 0) firstSaid = said[0];

    disk_->Free();
    const std::string afterwards = registerStation(1, 20);
    const std::string row = Sql("SELECT HostPort, RecvPort FROM DeviceLists WHERE CustomerNO = '" + user(1) + "'");
    worker.Stop();
    database_->SetBusyReport({});

    std::printf("[ figures  ] full disk: %d of %d REGISTERs with a digest answered 500 with Retry-After, %d of %d "
                "answers to them and their retransmissions 401; the cause said %zu time(s); after freeing, the next "
                "one answered %s\n",
                refused, kStations, challenged, 2 * kStations, saidWhileFull, Status(afterwards).c_str());
    EXPECT_EQ(refused, kStations) << "got " << refused << " of " << kStations << " answered 500 with Retry-After";
    EXPECT_EQ(challenged, 0) << "got " << challenged << " of " << 2 * kStations << " answered 401";
    EXPECT_EQ(retransmissionsAnsweredAlike, kStations) << "a retransmission gets the answer already sent";
    ASSERT_EQ(saidWhileFull, 1u) << "the cause said " << saidWhileFull << " times";
    EXPECT_NE(firstSaid.find(DbFile() + " cannot be written: No space left on device"), std::string::npos)
        << firstSaid;
    EXPECT_EQ(errors.Text().find("write data error"), std::string::npos) << "no line per station\n" << errors.Text();

    EXPECT_EQ(Status(afterwards), "200") << afterwards;
    EXPECT_EQ(row, std::to_string(port(1)) + "|5060") << "the row is written once the disk has room";
    ASSERT_EQ(saidCount(), 2u);
    EXPECT_NE(said[1].find(DbFile() + " can be written again"), std::string::npos) << said[1];
}

}  // namespace
}  // namespace orvanta
