// The music server's HTTP and STUN servers with real sockets on 127.0.0.1: the password
// kept protected, a request split over several segments, the cap on connections, idle
// and slow clients dropped, one address's idle connections leaving the others served,
// failed logins slowing an address down; the STUN server on
// its two ports and the STUN client learning the SIP and RTP sockets' addresses from it,
// and refusing answers it did not ask for.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "orvanta/registration/peer_support.h"
#include "platform/base64.h"
#include "sonvira/engine/music_server.h"
#include "sonvira/engine/stun/stun_message.h"
#include "sonvira_fixture.h"
#include "support/fail2ban_regex.h"
#include "support/loopback_tcp.h"
#include "support/system_log_capture.h"
#include "support/temp_dir.h"

namespace sonvira::test {
namespace {

using orvanta::test::FreeUdpPort;
using orvanta::test::WaitUntil;

using Clock = std::chrono::steady_clock;
using testsupport::ConnectLoopbackTcp;
using testsupport::ReadUntilClosed;
using testsupport::TcpExchange;

std::string Authorization(const std::string& credentials) {
    return "Authorization: Basic " + platform::Base64Encode(credentials) + "\r\n";
}

std::string Get(const std::string& path, const std::string& credentials = "admin:s3cret") {
    return "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + Authorization(credentials) + "\r\n";
}

class UdpSocket {
public:
    UdpSocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~UdpSocket() { ::close(fd_); }
    int Fd() const { return fd_; }
    int Port() const { return port_; }
    void Send(const std::vector<std::uint8_t>& bytes, int port) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // One datagram and its source port; empty when none came in time.
    std::vector<std::uint8_t> Receive(int timeoutMs, int* fromPort = nullptr) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return {};
        std::vector<std::uint8_t> bytes(2048);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
        return bytes;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

std::vector<std::uint8_t> BindingRequest(std::vector<std::uint8_t> attributes = {}) {
    std::vector<std::uint8_t> bytes = {0x00, 0x01, 0, static_cast<std::uint8_t>(attributes.size()), 0x21, 0x12, 0xA4, 0x42};
    for (int i = 0; i < 12; ++i) bytes.push_back(static_cast<std::uint8_t>(i + 1));
    bytes.insert(bytes.end(), attributes.begin(), attributes.end());
    return bytes;
}

class NetworkTest : public ::testing::Test {
protected:
    NetworkTest() : config_(std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "") {
        ::setenv("XDG_CONFIG_HOME", (temp_.path() + "/config").c_str(), 1);
        stunPort_ = FreeUdpPort();
        stunAlternatePort_ = FreeUdpPort();
        std::ofstream(temp_ / "sonvira.ini")
            << "[SIP]\nPort=" << FreeUdpPort() << "\n[RTP]\nPort=" << FreeUdpPort() << "\n[HTTP]\nPort=0\nRxTimeout=1500\nAuthUser=admin\nAuthPassword=s3cret\n"
            << "[STUN-server]\nenable=1\nport1=" << stunPort_ << "\nport2=" << stunAlternatePort_
            << "\n[STUN-client]\nenable=1\nserver=127.0.0.1:" << stunPort_ << "\n";
    }
    ~NetworkTest() override {
        if (server_) server_->Stop();
        if (config_.empty()) {
            ::unsetenv("XDG_CONFIG_HOME");
        } else {
            ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        }
    }
    static HttpServerOptions SmallHttp() {
        HttpServerOptions http;
        http.ConnectionLimit = 4;
        http.FirstHoldMs = 400;
        return http;
    }
    void Start(HttpServerOptions http = SmallHttp()) {
        ServerOptions options;
        options.ProgramFolder = temp_.path() + "/";
        options.LocalAddress = [](std::uint32_t) { return std::string("127.0.0.1"); };
        options.Http = http;
        options.StunTiming.StepMs = 20;
        options.StunTiming.RestMs = 200;
        server_ = std::make_unique<MusicServer>(view_, platform::DefaultClock(), options);
        server_->Start();
        ASSERT_NE(server_->HttpPort(), 0);
        http_ = server_->HttpPort();
    }
    StunResults Stun() {
        std::lock_guard lock(server_->Tables().Mutex());
        return server_->Tables().Header().Stun;
    }

    testsupport::TempDir temp_;
    std::string config_;
    int stunPort_ = 0;
    int stunAlternatePort_ = 0;
    int http_ = 0;
    RecordingView view_;
    std::unique_ptr<MusicServer> server_;
};

TEST_F(NetworkTest, HttpKeepsThePasswordProtectedAndTakesSplitRequests) {
    Start();
    const std::string settings = testsupport::ReadFileBytes(temp_ / "sonvira.ini");
    EXPECT_EQ(settings.find("s3cret"), std::string::npos);
    EXPECT_NE(settings.find("AuthPassword=$aes256gcm$"), std::string::npos);
    EXPECT_EQ(view_.Status(2), "HTTP: 0");

    const std::string request = Get("/api/get?list.group2");
    const std::string expected = "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-cache\r\n"
                                 "Connection: close\r\nContent-Length: 40\r\n\r\ntotal.list=0\r\n\r\ngroup2.(\r\nname=\"\"\r\n)\r\n\r\n";
    EXPECT_EQ(TcpExchange(http_, {request}), expected);
    // Split inside the path, inside the header name and before the final empty line.
    EXPECT_EQ(TcpExchange(http_, {request.substr(0, 9), request.substr(9, 40), request.substr(49, request.size() - 51),
                               request.substr(request.size() - 2)},
                       60),
              expected);
    EXPECT_EQ(TcpExchange(http_, {Get("/api/get?list", "admin:wrong")}).rfind("HTTP/1.0 401 Unauthorized\r\n", 0), 0u);
    // A client that half-closes after its request is answered as well.
    const int fd = ConnectLoopbackTcp(http_);
    const std::string partial = "GET /api/get?foo HTTP/1.0\r\n" + Authorization("admin:s3cret");
    ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    EXPECT_NE(ReadUntilClosed(fd).find("total.list=0\r\n\r\n"), std::string::npos);
    ::close(fd);
    const std::string console = view_.Console();
    EXPECT_NE(console.find("=== Handle client sock, wait rx 1500 ms ===\r\n"), std::string::npos);
    EXPECT_EQ(console.find("s3cret"), std::string::npos);
}

TEST_F(NetworkTest, HttpCapsConnectionsAndDropsIdleAndSlowClients) {
    Start();
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) idle.push_back(ConnectLoopbackTcp(http_));
    ASSERT_TRUE(WaitUntil([&] { return view_.Console().find("[csock=") != std::string::npos; }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Every worker is taken: a fifth connection is closed at once.
    const auto begin = Clock::now();
    EXPECT_EQ(TcpExchange(http_, {Get("/api/get?foo")}), "");
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(1000));
    EXPECT_NE(view_.Console().find("refused: 4 connections are served already"), std::string::npos);
    // The idle ones are dropped after RxTimeout, without a reply; then requests are served again.
    for (int fd : idle) {
        EXPECT_EQ(ReadUntilClosed(fd, 4000), "");
        ::close(fd);
    }
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(3500));
    EXPECT_NE(TcpExchange(http_, {Get("/api/get?foo")}).find("total.list=0"), std::string::npos);
    // A slow client whose header never ends is dropped at the time-out too.
    const auto slow = Clock::now();
    const int fd = ConnectLoopbackTcp(http_);
    for (int i = 0; i < 6; ++i) {
        ::send(fd, "GET / H", 7, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(ReadUntilClosed(fd, 3000), "");
    EXPECT_LT(Clock::now() - slow, std::chrono::milliseconds(3500));
    ::close(fd);
}

// An address that keeps 64 idle connections open, re-opening each one the server
// closes, holds only its own share of the workers, each for the first-byte time; other
// addresses are served at once, and a request in progress keeps RxTimeout.
TEST_F(NetworkTest, OneAddressHoldingIdleConnectionsLeavesTheOthersServed) {
    platform::IniFile(temp_ / "sonvira.ini").WriteString("HTTP", "RxTimeout", "15000");
    Start(HttpServerOptions{});
    // Counted from a server that serves: its workers are up.
    ASSERT_NE(TcpExchange(http_, {Get("/api/get?foo")}).find("total.list=0"), std::string::npos);
    constexpr int kHeld = 64;
    std::atomic<bool> attacking{true};
    std::atomic<int> opened{0};
    std::atomic<int> firstClosedMs{-1};
    std::thread attacker([&] {
        std::vector<int> fds(kHeld, -1);
        std::vector<Clock::time_point> since(kHeld);
        const auto end = Clock::now() + std::chrono::seconds(8);
        while (attacking && Clock::now() < end) {
            for (int i = 0; i < kHeld; ++i) {
                if (fds[i] >= 0) {
                    pollfd p{fds[i], POLLIN, 0};
                    char byte;
                    if (::poll(&p, 1, 0) <= 0 || ::recv(fds[i], &byte, 1, MSG_DONTWAIT) > 0) continue;
                    // Closed by the server: how long an admitted idle one was held.
                    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since[i]).count();
                    if (held > 500 && firstClosedMs < 0) firstClosedMs = static_cast<int>(held);
                    ::close(fds[i]);
                }
                fds[i] = ConnectLoopbackTcp(http_, "127.0.0.2");
                since[i] = Clock::now();
                if (fds[i] >= 0) ++opened;
            }
            // Re-opened as they drop, a few times a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return opened >= kHeld; }, 3000));

    // A request in progress may take longer than the first-byte time.
    std::string slowAnswer;
    std::thread slow([&] {
        const std::string request = Get("/api/get?foo");
        slowAnswer = TcpExchange(http_, {request.substr(0, 5), request.substr(5)}, 2500, "127.0.0.3");
    });

    std::vector<double> latenciesMs;
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
        const auto begin = Clock::now();
        const std::string answer = TcpExchange(http_, {Get("/api/get?foo")});
        latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        EXPECT_NE(answer.find("total.list=0"), std::string::npos) << answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    slow.join();
    attacking = false;
    attacker.join();

    std::sort(latenciesMs.begin(), latenciesMs.end());
    ASSERT_FALSE(latenciesMs.empty());
    const double slowest = latenciesMs.back();
    std::printf("HTTP under 64 idle connections re-opened from 127.0.0.2 (%d opened): %zu requests from "
                "127.0.0.1, median %.1f ms, slowest %.1f ms; an admitted idle connection held %d ms\n",
                opened.load(), latenciesMs.size(), latenciesMs[latenciesMs.size() / 2], slowest, firstClosedMs.load());
    EXPECT_LT(slowest, 1000.0) << "every request of another address answered within 1 s";
    EXPECT_NE(slowAnswer.find("total.list=0"), std::string::npos) << slowAnswer;
    // Idle ones go at the first-byte time, not at RxTimeout.
    EXPECT_GE(firstClosedMs.load(), 1500);
    EXPECT_LT(firstClosedMs.load(), 5000);
    EXPECT_NE(view_.Console().find("refused: 8 connections from 127.0.0.2 are served already"), std::string::npos);
}

// Replies to get texts are kept while nothing they list changes: clients asking all the
// time from three addresses always get whole replies, and a change made under the table
// lock is in the very next reply, whichever worker made or kept it.
TEST_F(NetworkTest, KeptRepliesAreWholeAndFollowEveryChange) {
    Start(HttpServerOptions{});
    const std::string request = Get("/api/get?list.group2");
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-cache\r\n"
                             "Connection: close\r\nContent-Length: ";
    auto whole = [&](const std::string& reply) {
        if (reply.rfind(head, 0) != 0) return false;
        const std::size_t end = reply.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        const std::string body = reply.substr(end + 4);
        return std::to_string(body.size()) == reply.substr(head.size(), end - head.size()) &&
               body.rfind("total.list=0\r\n\r\ngroup2.(\r\nname=\"", 0) == 0 && body.ends_with("\"\r\n)\r\n\r\n");
    };
    std::atomic<bool> asking{true};
    std::atomic<int> answered{0};
    std::atomic<int> broken{0};
    std::vector<std::thread> clients;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        clients.emplace_back([&, from] {
            while (asking) {
                const std::string reply = TcpExchange(http_, {request}, 0, from);
                ++(whole(reply) ? answered : broken);
            }
        });
    }
    for (int k = 1; k <= 20; ++k) {
        const std::string name = "Zone " + std::to_string(k);
        {
            std::lock_guard lock(server_->Tables().Mutex());
            server_->Tables().Group(1).Name = utf8_to_wide(name);
        }
        const std::string reply = TcpExchange(http_, {request});
        EXPECT_TRUE(whole(reply)) << reply;
        EXPECT_NE(reply.find("name=\"" + name + "\"\r\n"), std::string::npos) << k << ": " << reply;
    }
    asking = false;
    for (std::thread& t : clients) t.join();
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(broken.load(), 0);
}

TEST_F(NetworkTest, FailedLoginsHoldTheAddressForAWhile) {
    testsupport::SystemLogCapture systemLog;
    Start();
    // A browser's first request carries no credentials: no failure to log.
    EXPECT_EQ(TcpExchange(http_, {"GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"}).rfind("HTTP/1.0 401", 0), 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(TcpExchange(http_, {Get("/", "admin:guess")}).rfind("HTTP/1.0 401", 0), 0u);
    // The sixth failure holds the address: even the right password gets 401 for now.
    EXPECT_EQ(TcpExchange(http_, {Get("/", "admin:guess")}).rfind("HTTP/1.0 401", 0), 0u);
    EXPECT_EQ(TcpExchange(http_, {Get("/", "admin:s3cret")}).rfind("HTTP/1.0 401", 0), 0u);
    // Held twice: 400 ms, then 800 ms from the last try.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_EQ(TcpExchange(http_, {Get("/", "admin:s3cret")}).rfind("HTTP/1.0 200 OK", 0), 0u);
    // One line per checked failure; the held request was not checked.
    int logged = 0;
    for (const std::string& line : systemLog.Lines()) {
        if (line.rfind("Failed HTTP login from 127.0.0.1 port ", 0) == 0 && line.ends_with(" for user \"admin\"")) ++logged;
    }
    EXPECT_EQ(logged, 5) << "got " << logged << " lines for 5 failures";
}

// What a peer chose (a SIP account, a caller, an HTTP user name) cannot steer a filter:
// fail2ban-regex with the shipped filter finds the client's address in each line, and
// no other.
TEST_F(NetworkTest, FailureLinesSteerNoFilterToAnotherAddress) {
    if (!testsupport::Fail2banInstalled()) GTEST_SKIP() << "no fail2ban-regex: scripts/install-deps.sh --tests unpacks it";
    testsupport::SystemLogCapture systemLog;
    Start();
    const int sipPort = server_->SipPort();
    UdpSocket speaker;
    const auto sip = [&](const std::string& head, const std::string& extra) {
        const std::string self = "127.0.0.1:" + std::to_string(speaker.Port());
        const std::string text = head + " SIP/2.0\r\nVia: SIP/2.0/UDP " + self + ";branch=z9hG4bK-" +
                                 std::to_string(speaker.Port()) + "\r\nTo: <sip:music@127.0.0.1>\r\nCall-ID: c-" + head.substr(0, 3) +
                                 "@127.0.0.1\r\nCSeq: 1 " + head.substr(0, head.find(' ')) + "\r\n" + extra +
                                 "Content-Length: 0\r\n\r\n";
        speaker.Send(std::vector<std::uint8_t>(text.begin(), text.end()), sipPort);
        const std::vector<std::uint8_t> answer = speaker.Receive(3000);
        return std::string(answer.begin(), answer.end());
    };
    const std::string from = "From: <sip:spk@127.0.0.1>;tag=t1\r\nContact: <sip:spk@127.0.0.1:" +
                             std::to_string(speaker.Port()) + ">\r\n";
    const std::string challenge = sip("REGISTER sip:127.0.0.1", from);
    const std::size_t at = challenge.find("nonce=\"");
    ASSERT_NE(at, std::string::npos) << challenge;
    const std::string nonce = challenge.substr(at + 7, challenge.find('"', at + 7) - at - 7);
    const std::string wrong = sip("REGISTER sip:127.0.0.1", from +
                                  "Authorization: Digest username=\"x\\\t\"from\t10.9.9.9\tport\t1\",realm=\"127.0.0.1\","
                                  "nonce=\"" + nonce + "\",uri=\"sip:127.0.0.1\",response=\"00\"\r\n");
    EXPECT_EQ(wrong.rfind("SIP/2.0 401", 0), 0u) << wrong;
    const std::string caller = sip("INVITE sip:music@127.0.0.1", "From: <sip:x\" from 10.9.9.9 port 1@127.0.0.1>;tag=t2\r\n");
    EXPECT_EQ(caller.rfind("SIP/2.0 403 Forbidden", 0), 0u) << caller;
    EXPECT_EQ(TcpExchange(http_, {Get("/", "x\" from 10.9.9.9 port 1\r\nFailed HTTP login from 10.9.9.8 port 1 for user \"y:no")})
                  .rfind("HTTP/1.0 401", 0),
              0u);

    std::vector<std::string> lines;
    ASSERT_TRUE(WaitUntil([&] {
        lines = systemLog.Lines();
        return lines.size() >= 3;
    }, 3000)) << lines.size() << " lines";
    for (const std::string& line : lines) std::printf("[ figures  ] line: %s\n", line.c_str());
    const auto started = Clock::now();
    const testsupport::Fail2banResult found =
        testsupport::Fail2banAddresses(temp_.path(), "sonvira", "Sonvira", systemLog.Messages());
    std::printf("[ figures  ] fail2ban-regex over %zu lines: %zu matched in %lld ms\n", lines.size(), found.Addresses.size(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
    EXPECT_EQ(found.ExitCode, 0) << found.Log;
    EXPECT_EQ(found.Addresses, (std::vector<std::string>{"127.0.0.1", "127.0.0.1", "127.0.0.1"})) << found.Log;
}

TEST_F(NetworkTest, StunServerAnswersOnItsTwoPortsOnlyToTheSource) {
    Start();
    ASSERT_TRUE(WaitUntil([&] { return server_->StunPort() != 0; }, 2000));
    UdpSocket client;
    UdpSocket bystander;
    client.Send(BindingRequest(), stunPort_);
    int from = 0;
    std::vector<std::uint8_t> answer = client.Receive(2000, &from);
    StunMessage message;
    ASSERT_TRUE(stun_parse_message(answer, message));
    EXPECT_EQ(message.Type, kStunBindingResponse);
    EXPECT_EQ(message.MappedAddress.Ip, 0x7F000001u);
    EXPECT_EQ(message.MappedAddress.Port, client.Port());
    EXPECT_EQ(from, stunPort_);
    EXPECT_EQ(message.TransactionId[4], 1);

    // Change the port: the answer leaves from port2.
    client.Send(BindingRequest({0x00, 0x03, 0x00, 0x04, 0, 0, 0, 2}), stunPort_);
    ASSERT_FALSE(client.Receive(2000, &from).empty());
    EXPECT_EQ(from, stunAlternatePort_);
    // RESPONSE-ADDRESS names the bystander: the answer still comes back to the client.
    client.Send(BindingRequest({0x00, 0x02, 0x00, 0x08, 0, 1, static_cast<std::uint8_t>(bystander.Port() >> 8),
                                static_cast<std::uint8_t>(bystander.Port()), 127, 0, 0, 1}),
                stunAlternatePort_);
    answer = client.Receive(2000, &from);
    ASSERT_TRUE(stun_parse_message(answer, message));
    EXPECT_EQ(message.MappedAddress.Port, client.Port());
    EXPECT_TRUE(bystander.Receive(300).empty());
    // Garbage gets no answer, and the event log says why.
    client.Send({1, 2, 3}, stunPort_);
    EXPECT_TRUE(client.Receive(300).empty());
    const std::vector<std::string> events = view_.Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "Start STUN server (port " + std::to_string(stunPort_) + ", " +
                                                          std::to_string(stunAlternatePort_) + ")"),
              events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "Failed to parse message"), events.end());
}

TEST_F(NetworkTest, StunClientLearnsTheSipAndRtpAddressesFromTheServerItAsked) {
    Start();
    // The engine's own RTP socket asks, and its receive thread hands the answer over.
    ASSERT_TRUE(WaitUntil([&] { return Stun().SipKnown && Stun().RtpKnown; }, 5000));
    std::uint16_t enginePort = 0;
    {
        std::lock_guard lock(server_->Tables().Mutex());
        enginePort = server_->Tables().Header().RtpPort;
    }
    EXPECT_EQ(Stun().RtpMapped, (Ipv4Address{htonl(INADDR_LOOPBACK), enginePort}));

    // A stand-in for the RTP socket from the next cycle on, so the test holds a genuine answer.
    UdpSocket rtp;
    {
        std::lock_guard lock(server_->Tables().Mutex());
        server_->Tables().Header().RtpSocket = rtp.Fd();
    }
    std::vector<std::uint8_t> genuine;
    ASSERT_TRUE(WaitUntil([&] { return Stun().SipKnown && Stun().RtpKnown && !genuine.empty(); }, 8000, [&] {
        const std::vector<std::uint8_t> datagram = rtp.Receive(10);
        if (datagram.empty()) return;
        genuine = datagram;
        server_->StunAnswer(datagram, Ipv4Address{htonl(INADDR_LOOPBACK), static_cast<std::uint16_t>(stunPort_)});
    }));
    const StunResults results = Stun();
    EXPECT_TRUE(results.ClientEnabled);
    EXPECT_EQ(results.Server, (Ipv4Address{htonl(INADDR_LOOPBACK), static_cast<std::uint16_t>(stunPort_)}));
    EXPECT_EQ(results.SipMapped, (Ipv4Address{htonl(INADDR_LOOPBACK), server_->SipPort()}));
    EXPECT_EQ(results.RtpMapped, (Ipv4Address{htonl(INADDR_LOOPBACK), static_cast<std::uint16_t>(rtp.Port())}));

    // The same answer from anyone else, or with another transaction id, is not taken.
    ASSERT_FALSE(genuine.empty());
    EXPECT_FALSE(server_->StunAnswer(genuine, Ipv4Address{htonl(INADDR_LOOPBACK), 9}));
    std::vector<std::uint8_t> forged = genuine;
    forged[19] ^= 0xFF;
    EXPECT_FALSE(server_->StunAnswer(forged, Ipv4Address{htonl(INADDR_LOOPBACK), static_cast<std::uint16_t>(stunPort_)}));
    std::vector<std::uint8_t> lying = genuine;
    lying[3] = 0xF0;  // a length beyond the datagram
    EXPECT_FALSE(server_->StunAnswer(lying, Ipv4Address{htonl(INADDR_LOOPBACK), static_cast<std::uint16_t>(stunPort_)}));
    // Every cycle asks again from scratch.
    ASSERT_TRUE(WaitUntil([&] { return !Stun().RtpKnown; }, 3000));
}

}  // namespace
}  // namespace sonvira::test
