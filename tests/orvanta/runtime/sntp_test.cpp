/*
 * Queries go over real UDP sockets on the loopback, while the time the client reads comes from a
 * manual clock and the time it sets goes to a recording setter, so the machine's own clock stays
 * untouched. Shared settings name the servers, the interval and the last synchronisation; the
 * thread object decides from them whether a request is due, asks, hands the answer to the setter
 * and writes the last synchronisation back. The checks read the outcome from the server's request
 * count, the setter's list and that stored string. Apart from one case that starts the thread,
 * synchronisation runs directly in the calling thread, so its effects are complete when the call
 * returns.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/sntp.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/system_log.h"
#include "platform/thread.h"

namespace orvanta {
namespace {

// NTP counts seconds from 1900 and Unix from 1970. The gap is 70 years with 17 leap days: 25567
// days of 86400 s.
constexpr std::int64_t kNtpToUnix = 2208988800LL;
constexpr std::int64_t kSecond = 1'000'000'000;

// A small SNTP server on 127.0.0.1 that answers with a fixed time, or stays silent.
class FakeSntpServer {
public:
    explicit FakeSntpServer(std::int64_t serverUnixSeconds, bool answer = true, const char* address = "127.0.0.1",
                            int port = 0, bool junk = false)
        : serverSeconds_(serverUnixSeconds), answer_(answer), junk_(junk), fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // Port 0 lets the system pick a free port, so parallel runs do not collide. A given port
        // is used when two servers must share a number on different addresses.
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // Reads the bound address back, because with port 0 the real number exists only after the
        // bind.
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, once the socket is bound and port_ is filled in, since Serve uses the
        // members from its first step.
        thread_ = std::thread([this] { Serve(); });
    }
    // The order matters: raise the flag, wait for Serve to leave, then close. Closing first would
    // leave Serve polling a descriptor number that the process may already have reused.
    ~FakeSntpServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int requests() const { return requests_.load(); }

private:
    void Serve() {
        while (!stop_) {
            pollfd pfd{fd_, POLLIN, 0};
            // The 20 ms limit bounds how long a raised stop_ goes unseen, and so how long the
            // destructor waits when no request arrives.
            if (::poll(&pfd, 1, 20) <= 0) continue;
            std::uint8_t req[128];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // An SNTP request has at least 48 bytes. Shorter datagrams, and a failed receive that
            // returns -1, are neither counted nor answered.
            if (n < 48) continue;
            // Counted before any reply leaves, so a client that has its answer finds the count
            // already raised. Silent and junk servers count their requests too.
            ++requests_;
            if (junk_) {
                // A stream of stray datagrams, one every 100 us for 1.5 s, and no answer.
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
                // Eight bytes are too few for a 48-byte reply, so a client cannot take one of
                // these for an answer.
                const std::uint8_t stray[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                while (!stop_ && std::chrono::steady_clock::now() < end) {
                    ::sendto(fd_, stray, sizeof stray, 0, reinterpret_cast<sockaddr*>(&from), len);
                    ::usleep(100);
                }
                continue;
            }
            if (!answer_) continue;
            std::uint8_t reply[48] = {};
            // Leap indicator 0, version 4, mode 4 (server) packed into one byte: 0 + 32 + 4 = 36.
            reply[0] = (0 << 6) | (4 << 3) | 4;
            // Stratum 2 marks a synchronised server. Stratum 0 would be a refusal message in NTP,
            // not a usable time.
            reply[1] = 2;
            std::memcpy(reply + 24, req + 40, 8);  // originate = the client's transmit time
            // The NTP seconds field is 32 bits wide. For June 2026 the sum is about 3.99 billion,
            // still below the 4.29 billion where it wraps.
            const std::uint32_t secs = static_cast<std::uint32_t>(serverSeconds_ + kNtpToUnix);
            // Offsets 32 and 40 hold the receive and transmit times. Both get the same whole
            // seconds, high byte first, and their fraction bytes stay zero, so the server appears
            // to spend no time on the request.
            for (int field : {32, 40}) {
                reply[field] = secs >> 24;
                reply[field + 1] = (secs >> 16) & 0xFF;
                reply[field + 2] = (secs >> 8) & 0xFF;
                reply[field + 3] = secs & 0xFF;
            }
            ::sendto(fd_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    std::int64_t serverSeconds_;
    bool answer_;
    bool junk_;
    int fd_;
    int port_ = 0;
    // Atomic because the owner's thread sets it while the server thread reads it. The request
    // count is shared the same way in the other direction.
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

class RecordingClockSetter final : public platform::ClockSetter {
public:
    // Records the value before deciding, so a refused attempt shows up in the list as well. The
    // error text is written only on refusal.
    bool SetWallClock(std::int64_t wallNs, std::string& error) override {
        set.push_back(wallNs);
        if (refuse) error = "Operation not permitted";
        return !refuse;
    }
    std::vector<std::int64_t> set;
    bool refuse = false;
};

class SntpTest : public ::testing::Test {
protected:
    SntpTest() : useClock_(clock_) {
        platform::LocalDateTime t;
        t.year = 2026;
        t.month = 6;
        t.day = 1;
        t.hour = 12;
        clock_.SetLocal(t);
    }
    // Gives the local-time text that the settings store as last synchronisation, counted back from
    // the manual clock: 25 at 12:00 on 1 June gives 11:00 on 31 May.
    std::string HoursAgo(int hours) const {
        return platform::FormatDateTime(platform::kDateTimePattern,
                                        platform::ToLocal(clock_.WallNs() - hours * 3600 * kSecond));
    }

    // Declared before the override that refers to it, so it is built first and destroyed after the
    // override has ended.
    platform::ManualClock clock_;
    platform::ScopedClockOverride useClock_;
    SharedSntpSettings settings_;
    RecordingClockSetter setter_;
};

TEST_F(SntpTest, SetsTheClockFromThePrimaryAndRecordsTheTime) {
    // The hour's difference shows that the value set comes from the reply. With equal times, a
    // client that set its own clock's value would pass too.
    const std::int64_t serverTime = clock_.WallNs() / kSecond + 3600;  // the server is an hour ahead
    FakeSntpServer server(serverTime);
    settings_.Set("127.0.0.1", "", 24, true);
    SNTPthread sntp(settings_, setter_);
    sntp.SetServerPort(server.port());
    EXPECT_TRUE(sntp.SyncPrimary());
    ASSERT_EQ(setter_.set.size(), 1u);
    EXPECT_NEAR(static_cast<double>(setter_.set[0] / kSecond), static_cast<double>(serverTime), 1.0);
    // Still 12:00:00 and not 13:00:00, because the recording setter does not move the manual clock
    // that this string is taken from.
    EXPECT_EQ(settings_.GetLastSync(), "2026/06/01 12:00:00");
}

TEST_F(SntpTest, AsksOnlyWhenActiveAndDue) {
    FakeSntpServer server(clock_.WallNs() / kSecond);
    SNTPthread sntp(settings_, setter_);
    sntp.SetServerPort(server.port());
    const struct {
        bool active;
        int sync;
        int lastSyncHoursAgo;  // -1: never synchronised
        const char* server1;
        int expectedRequests;
    } cases[] = {
        {false, 24, -1, "127.0.0.1", 0},
        {true, 0, -1, "127.0.0.1", 0},
        {true, 24, 23, "127.0.0.1", 0},
        {true, 24, -1, "", 0},
        {true, 24, 25, "127.0.0.1", 1},
        {true, 24, -1, "127.0.0.1", 1},
    };
    // One server serves all the rows and its count is not reset, so the expectation is a running
    // total: 0 through the first four rows, then 1, then 2.
    int expected = 0;
    for (const auto& c : cases) {
        // The secondary is filled in for each row, so the row with an empty primary shows that a
        // secondary alone does not cause a request.
        settings_.Set(c.server1, "127.0.0.1", c.sync, c.active);
        settings_.SetLastSync(c.lastSyncHoursAgo < 0 ? "" : HoursAgo(c.lastSyncHoursAgo));
        sntp.RunOnce();
        expected += c.expectedRequests;
        EXPECT_EQ(server.requests(), expected) << "active " << c.active << " sync " << c.sync << " last "
                                               << c.lastSyncHoursAgo << " server '" << c.server1 << "'";
    }
}

// The thread looks again a second later while a synchronisation is due, at the second
// it falls due otherwise (at most a minute ahead), and not before the settings change
// while they ask for none.
TEST_F(SntpTest, TheNextLookIsWhenASynchronisationFallsDue) {
    const std::int64_t now = clock_.WallNs();
    const auto secondsAgo = [&](std::int64_t seconds) {
        return platform::FormatDateTime(platform::kDateTimePattern, platform::ToLocal(now - seconds * kSecond));
    };
    // A row falls due once more than the interval has passed. With 24 h set and 86370 s gone, 30 s
    // remain and one more takes it past, hence 31; at exactly 24 h it is not due yet and the next
    // look is 1 s away. At 23 h the remaining 3601 s are cut to 60. An unreadable last time is not
    // due and is looked at again after 60 s.
    const struct {
        bool active;
        int sync;
        const char* server1;
        std::string lastSync;
        bool due;
        std::int64_t expectedSeconds;  // -1: not before the settings change
    } cases[] = {
        {false, 24, "127.0.0.1", "", false, -1},
        {true, 0, "127.0.0.1", "", false, -1},
        {true, 24, "", "", false, -1},
        {true, 24, "127.0.0.1", "", true, 1},
        {true, 24, "127.0.0.1", secondsAgo(25 * 3600), true, 1},
        {true, 24, "127.0.0.1", secondsAgo(24 * 3600), false, 1},
        {true, 24, "127.0.0.1", secondsAgo(24 * 3600 - 30), false, 31},
        {true, 24, "127.0.0.1", secondsAgo(23 * 3600), false, 60},
        {true, 24, "127.0.0.1", "junk", false, 60},
    };
    for (const auto& c : cases) {
        settings_.Set(c.server1, "127.0.0.1", c.sync, c.active);
        settings_.SetLastSync(c.lastSync);
        const SNTP_SETTINGS settings = settings_.Get();
        const std::int64_t next = SntpNextLookNs(settings, now);
        // Any negative result means no time is set for the next look, so it is folded to -1 before
        // the comparison.
        EXPECT_EQ(next < 0 ? -1 : (next - now) / kSecond, c.expectedSeconds) << "last '" << c.lastSync << "'";
        EXPECT_EQ(SntpSyncDue(settings, now), c.due) << "last '" << c.lastSync << "'";
    }
}

// With synchronisation off the thread sleeps; switching it on wakes it at once.
TEST_F(SntpTest, TheThreadAsksAsSoonAsTheSettingsSwitchItOn) {
    FakeSntpServer server(clock_.WallNs() / kSecond);
    settings_.Set("127.0.0.1", "", 24, false);
    SNTPthread sntp(settings_, setter_);
    sntp.SetServerPort(server.port());
    sntp.Start();
    // Longer than a second, so a thread that asked on a one-second beat despite being switched off
    // would be caught.
    platform::SleepMs(1300);
    EXPECT_EQ(server.requests(), 0);
    settings_.Set("127.0.0.1", "", 24, true);
    // Measured on the steady clock, because the manual clock stands still and would never reach a
    // deadline. The 5 s are only an upper bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server.requests() == 0 && std::chrono::steady_clock::now() < deadline) platform::SleepMs(10);
    EXPECT_EQ(server.requests(), 1);
    sntp.Stop();
}

TEST_F(SntpTest, AsksTheSecondaryWhenThePrimaryIsSilent) {
    // Both servers listen on one port number, on two loopback addresses.
    FakeSntpServer answering(clock_.WallNs() / kSecond);
    FakeSntpServer silent(0, false, "127.0.0.2", answering.port());
    settings_.Set("127.0.0.2", "127.0.0.1", 24, true);
    SNTPthread sntp(settings_, setter_);
    sntp.SetServerPort(answering.port());
    // The silent primary has to run into this time-out before the secondary is asked, so a short
    // one keeps the case quick.
    sntp.SetReceiveTimeoutMs(200);
    sntp.RunOnce();
    EXPECT_EQ(silent.requests(), 1);
    EXPECT_EQ(answering.requests(), 1);
    EXPECT_EQ(setter_.set.size(), 1u);
    EXPECT_EQ(settings_.GetLastSync(), "2026/06/01 12:00:00");
}

TEST_F(SntpTest, AClockThatCannotBeSetIsReportedOnceAndRetried) {
    std::vector<std::string> lines;
    platform::SetDebugOutputSinkForTesting(
        [](std::string_view text, void* out) { static_cast<std::vector<std::string>*>(out)->emplace_back(text); },
        &lines);
    ReportErrorInfo info;
    info.SetDebugOutput(true);
    ReportErrorThread errors;
    errors.SetInfo(&info);

    FakeSntpServer server(clock_.WallNs() / kSecond);
    settings_.Set("127.0.0.1", "", 24, true);
    setter_.refuse = true;
    SNTPthread sntp(settings_, setter_);
    sntp.SetErrorReport(&errors);
    sntp.SetServerPort(server.port());
    sntp.RunOnce();
    sntp.RunOnce();
    // Removed before the checks: a failing ASSERT returns at once and would otherwise leave the
    // sink pointing at a vector that no longer exists.
    platform::SetDebugOutputSinkForTesting(nullptr, nullptr);

    EXPECT_EQ(server.requests(), 2) << "a failed attempt is tried again the next second";
    EXPECT_EQ(settings_.GetLastSync(), "");
    ASSERT_EQ(lines.size(), 1u) << "the same failure is reported once";
    EXPECT_NE(lines[0].find("fn:SNTPthread::SyncPrimary"), std::string::npos);
    EXPECT_NE(lines[0].find("Operation not permitted"), std::string::npos);
}

TEST_F(SntpTest, TheTimeOutHoldsUnderAStreamOfJunkAndNetworkErrorsAreCalledSo) {
    FakeSntpServer junk(0, false, "127.0.0.1", 0, true);
    SntpClient client("127.0.0.1", junk.port(), 300);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Synchronize(setter_, error));
    const auto took = std::chrono::steady_clock::now() - start;
    // Ten milliseconds below the 300 ms asked for, to allow for timer rounding.
    EXPECT_GE(took, std::chrono::milliseconds(290));
    // Junk arrives every 100 us for 1.5 s: a time-out it stretched would last that long.
    EXPECT_LT(took, std::chrono::milliseconds(1200)) << "the stray datagrams must not stretch the time-out";
    EXPECT_EQ(error, "No answer from 127.0.0.1");
    EXPECT_TRUE(setter_.set.empty());

    // Nothing listens on the port: the network says so, and that is what is reported.
    int closedPort = 0;
    {
        // Binding and then destroying a server yields a port number that was free a moment ago, so
        // a datagram sent there is rejected instead of swallowed.
        const FakeSntpServer gone(0, false);
        closedPort = gone.port();
    }
    SntpClient refused("127.0.0.1", closedPort, 1000);
    EXPECT_FALSE(refused.Synchronize(setter_, error));
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(error.rfind("Network error: ", 0), 0u) << error;
    EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
    EXPECT_EQ(error.find("Could not set the clock"), std::string::npos) << error;

    // A clock the program may not set is called that.
    FakeSntpServer server(clock_.WallNs() / kSecond);
    // Set only now, so that the two failures above cannot be blamed on the setter.
    setter_.refuse = true;
    SntpClient answered("127.0.0.1", server.port(), 1000);
    EXPECT_FALSE(answered.Synchronize(setter_, error));
    EXPECT_EQ(error, "Could not set the clock: Operation not permitted");
}

}  // namespace
}  // namespace orvanta
