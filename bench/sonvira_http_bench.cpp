// Sonvira's HTTP text API: requests per second for "api/get?list" with 256 speakers and
// every list in use, against a plain accept/recv/send loop that answers the same bytes in
// the same process (the reference), and the memory that 200 clients connected at once
// take (the server serves a fixed number at once and closes the rest).
//
// Run: build/bench/bench_sonvira_http
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/base64.h"
#include "platform/clock.h"
#include "sonvira/engine/http_request.h"
#include "sonvira/engine/http_server.h"
#include "sonvira/engine/music_tables.h"
#include "sonvira/engine/text.h"
#include "../tests/support/loopback_tcp.h"
#include "sonvira_bench_support.h"

namespace {

using namespace sonvira;

const std::string kRequest = "GET /api/get?list HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                             platform::Base64Encode("admin:bench") + "\r\n\r\n";

// "VmRSS" (now) or "VmHWM" (the peak) of /proc/self/status, in KiB.
long StatusKb(const std::string& key = "VmRSS:") {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    }
    return 0;
}
long RssKb() { return StatusKb(); }

// 256 speakers in groups, 240 playlists over the eight tabs with members, groups and
// eight songs each, 16 quick lists.
void FillTables(MusicTables& tables) {
    std::lock_guard lock(tables.Mutex());
    tables.ListTableInit();
    tables.DeviceTableInit();
    tables.GroupTableInit();
    for (int g = 0; g < kGroupCount; ++g) tables.Groups[static_cast<std::size_t>(g)].Name = utf8_to_wide("Zone " + std::to_string(g + 1));
    for (int i = 0; i < kSpeakerCount; ++i) {
        SpeakerRecord& s = tables.Speakers[static_cast<std::size_t>(i)];
        s.Used = true;
        s.Enable = true;
        s.User.Assign("spk" + std::to_string(i + 1));
        s.Zid.Assign("Z" + std::to_string(100000 + i));
        s.Site = utf8_to_wide("Room " + std::to_string(i + 1));
        s.GroupMask = 1u << (i % kGroupCount);
    }
    for (int n = 0; n < kListCount; ++n) {
        ListRecord& list = tables.Lists.Lists[static_cast<std::size_t>(n)];
        list.TabPage = n % kPlaylistTabCount;
        tables.ListNew(n, 0);
        tables.Rows.Append(tables.Lists, n);
        list.GroupMask = 1u << (n % kGroupCount);
        tables.Speakers[static_cast<std::size_t>(n)].ListMembership[static_cast<std::size_t>(n)] = 1;
        for (int s = 0; s < 8; ++s) {
            tables.SongAppend(list, utf8_to_wide("/srv/music/list" + std::to_string(n) + "/track" + std::to_string(s) + ".mp3"),
                              true, 0);
        }
    }
}

struct Fixture {
    Fixture() {
        folder = std::filesystem::temp_directory_path() / ("wt-sonvira-3-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "config");
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        std::ofstream(folder / "sonvira.ini") << "[HTTP]\nPort=0\nRxTimeout=5000\nAuthUser=admin\nAuthPassword=bench\n";
        tables = MakeMusicTables(view, platform::DefaultClock());
        FillTables(*tables);
        server = std::make_unique<HttpServer>(*tables, view, (folder / "sonvira.ini").string());
        server->Start();
        reply = testsupport::TcpExchange(server->Port(), {kRequest});
    }
    ~Fixture() {
        server->Stop();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
    sonvira::bench::NullView view;
    std::unique_ptr<MusicTables> tables;
    std::unique_ptr<HttpServer> server;
    std::string reply;
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// The reference: one thread that accepts, reads up to the end of the header and sends
// fixed bytes, with nothing else.
class PlainServer {
public:
    explicit PlainServer(std::string reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, SOMAXCONN);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~PlainServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }

private:
    void Run() {
        while (!stop_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::size_t sent = 0;
            while (sent < reply_.size()) {
                const ssize_t n = ::send(c, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(c, SHUT_WR);
            ::close(c);
        }
    }

    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void RunRequests(benchmark::State& state, int port, std::size_t expected) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string answer = testsupport::TcpExchange(port, {kRequest});
        if (answer.size() != expected) {
            state.SkipWithError("short answer");
            break;
        }
        bytes += answer.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ApiGetList(benchmark::State& state) {
    Fixture& f = Shared();
    state.counters["reply_bytes"] = static_cast<double>(f.reply.size());
    RunRequests(state, f.server->Port(), f.reply.size());
}
BENCHMARK(BM_ApiGetList)->UseRealTime()->Threads(1)->Threads(4);

void BM_PlainLoopSameBytes(benchmark::State& state) {
    Fixture& f = Shared();
    static PlainServer reference(f.reply);
    RunRequests(state, reference.Port(), f.reply.size());
}
BENCHMARK(BM_PlainLoopSameBytes)->UseRealTime()->Threads(1)->Threads(4);

// The reply's text alone, without a socket.
void BM_ApiDispatchOnly(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(api_dispatch(*f.tables, "get?list"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApiDispatchOnly);

// Memory with `clients` connected at once, each having sent part of a request: the RSS
// growth while they are connected.
void BM_ConnectedClientsMemory(benchmark::State& state) {
    Fixture& f = Shared();
    const int clients = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const long before = RssKb();
        std::vector<int> sockets;
        for (int i = 0; i < clients; ++i) {
            const int fd = testsupport::ConnectLoopbackTcp(f.server->Port());
            // The start of a request line: it never counts as a failed login when cut off.
            ::send(fd, kRequest.data(), 16, MSG_NOSIGNAL);
            sockets.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long during = RssKb();
        int open = 0;
        for (int fd : sockets) {
            pollfd p{fd, POLLIN, 0};
            // A refused connection reads as closed at once.
            open += ::poll(&p, 1, 0) == 0 ? 1 : 0;
            ::close(fd);
        }
        state.counters["rss_growth_kb"] = static_cast<double>(during - before);
        state.counters["served_at_once"] = open;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}
BENCHMARK(BM_ConnectedClientsMemory)->Arg(64)->Arg(200)->Iterations(1)->UseRealTime();

// 200 clients send the whole request at once and read their replies together (into one
// scratch buffer): the process's peak memory grows by what the served connections hold.
void BM_ConcurrentRequestsPeakMemory(benchmark::State& state) {
    Fixture& f = Shared();
    const int clients = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const long peakBefore = StatusKb("VmHWM:");
        const long rssBefore = RssKb();
        std::vector<pollfd> sockets;
        for (int i = 0; i < clients; ++i) {
            const int fd = testsupport::ConnectLoopbackTcp(f.server->Port());
            ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
            sockets.push_back({fd, POLLIN, 0});
        }
        std::vector<std::size_t> received(sockets.size(), 0);
        std::vector<char> scratch(1 << 16);
        std::size_t open = sockets.size();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (open > 0 && std::chrono::steady_clock::now() < deadline) {
            if (::poll(sockets.data(), sockets.size(), 100) <= 0) continue;
            for (std::size_t i = 0; i < sockets.size(); ++i) {
                if (sockets[i].fd < 0 || sockets[i].revents == 0) continue;
                const ssize_t n = ::recv(sockets[i].fd, scratch.data(), scratch.size(), 0);
                if (n > 0) {
                    received[i] += static_cast<std::size_t>(n);
                    continue;
                }
                ::close(sockets[i].fd);
                sockets[i].fd = -1;
                --open;
            }
        }
        int answered = 0;
        for (std::size_t bytes : received) answered += bytes == f.reply.size() ? 1 : 0;
        state.counters["answered"] = answered;
        state.counters["closed_unanswered"] = clients - answered;
        state.counters["peak_growth_kb"] = static_cast<double>(StatusKb("VmHWM:") - peakBefore);
        state.counters["rss_before_kb"] = static_cast<double>(rssBefore);
    }
}
BENCHMARK(BM_ConcurrentRequestsPeakMemory)->Arg(200)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
