// Sonvira's HTTP text API: requests per second for "api/get?list" with 256 speakers and
// every list in use, against a plain accept/recv/send server that answers the same bytes
// in the same process (the reference), and the memory that 200 clients connected at once
// take (the server serves a fixed number at once and closes the rest).
//
// The comparison: SONVIRA_HTTP_CLIENTS client threads (default 4), each connecting,
// sending the request and counting the reply's bytes into a fixed buffer until the
// server closes, for blocks of SONVIRA_HTTP_BLOCK_MS (default 2000) against the program
// and against the reference, alternating (A B, B A, ...; SONVIRA_HTTP_PAIRS pairs,
// default 4). Meanwhile the tables change every SONVIRA_HTTP_CHANGE_MS (default 100; 0:
// never), as the scheduler's passes change them in a running server. Reported: each
// side's requests per second, the ratio program/reference (median and range over the
// pairs) and the server side's CPU per request (the process less the client threads).
// SONVIRA_HTTP_PLAIN_THREADS sets the reference's threads (default: the program's workers).
//
// The reference is written with nothing of the program: as many threads as the program
// has workers (its connection limit), each blocked in accept on the one listening socket
// and serving the connection it took: reads up to the end of the header, sends the fixed
// reply, closes. So both sides can serve every client at once on threads of their own.
// Where the reference is stronger: it has no accepting thread handing connections over
// (one thread switch less per request), no authorisation, no limits, no console lines and
// no table to copy from; it closes at once where the program waits for the client to
// close first. Where it is weaker: nothing known.
//
// Run: flock /tmp/orvanta-bench.lock build/bench/bench_sonvira_http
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

#include "../tests/support/loopback_tcp.h"
#include "bench_stats.h"
#include "platform/clock.h"
#include "sonvira/engine/base/text.h"
#include "sonvira/engine/http/api_reply.h"
#include "sonvira/engine/http/http_request.h"
#include "sonvira/engine/http/http_server.h"
#include "sonvira/engine/tables/music_tables.h"
#include "sonvira_bench_support.h"

namespace {

using namespace sonvira;

// "YWRtaW46YmVuY2g=" is "admin:bench" in base 64.
const std::string kRequest =
    "GET /api/get?list HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic YWRtaW46YmVuY2g=\r\n\r\n";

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
    for (int g = 0; g < kGroupCount; ++g) tables.Group(g).Name = utf8_to_wide("Zone " + std::to_string(g + 1));
    for (int i = 0; i < kSpeakerCount; ++i) {
        SpeakerRecord& s = tables.Speaker(i);
        s.Used = true;
        s.Enable = true;
        s.User.Assign("spk" + std::to_string(i + 1));
        s.Zid.Assign("Z" + std::to_string(100000 + i));
        s.Site = utf8_to_wide("Room " + std::to_string(i + 1));
        s.GroupMask = 1u << (i % kGroupCount);
    }
    for (int n = 0; n < kListCount; ++n) {
        ListRecord& list = tables.List(n);
        list.TabPage = n % kPlaylistTabCount;
        tables.ListNew(n, 0);
        tables.RowAppend(n);
        list.GroupMask = 1u << (n % kGroupCount);
        tables.Speaker(n).ListMembership[static_cast<std::size_t>(n)] = 1;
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

// The reference: `threads` threads that each accept, read up to the end of the header
// and send fixed bytes, with nothing else.
class PlainServer {
public:
    PlainServer(std::string reply, int threads) : reply_(std::move(reply)) {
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
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
    }
    ~PlainServer() {
        stop_ = true;
        // Wakes every thread blocked in accept.
        ::shutdown(fd_, SHUT_RDWR);
        for (std::thread& t : threads_) t.join();
        ::close(fd_);
    }
    int Port() const { return port_; }
    int Threads() const { return static_cast<int>(threads_.size()); }

private:
    void Run() {
        char buffer[4096];
        std::string request;
        while (!stop_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            request.clear();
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
    std::vector<std::thread> threads_;
};

// One request: connect, send, count the reply's bytes into a fixed buffer until the
// server closes. The reply's length, or 0 without a connection.
std::size_t Exchange(int port) {
    const int fd = testsupport::ConnectLoopbackTcp(port);
    if (fd < 0) return 0;
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
    thread_local std::vector<char> buffer(1 << 16);
    std::size_t bytes = 0;
    while (true) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        bytes += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return bytes;
}

struct Block {
    double Rate = 0;         // requests per second
    double CpuUsPerRequest = 0;  // the server side's
    int Wrong = 0;           // replies of another length
    int Closed = 0;          // connections closed without a reply (refused)
};

// `clients` threads sending requests to `port` for `ms`.
Block RunBlock(int port, int clients, int ms, std::size_t expected) {
    std::atomic<int> done{0};
    std::atomic<int> wrong{0};
    std::atomic<int> closed{0};
    std::atomic<std::int64_t> clientCpu{0};
    const std::int64_t processCpu = sonvira::bench::ProcessCpuNs();
    const std::int64_t start = sonvira::bench::NowNs();
    const std::int64_t end = start + static_cast<std::int64_t>(ms) * 1000000;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            const std::int64_t cpu = sonvira::bench::ThreadCpuNs();
            while (sonvira::bench::NowNs() < end) {
                const std::size_t bytes = Exchange(port);
                if (bytes == expected) {
                    done.fetch_add(1);
                } else {
                    (bytes == 0 ? closed : wrong).fetch_add(1);
                }
            }
            clientCpu.fetch_add(sonvira::bench::ThreadCpuNs() - cpu);
        });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = static_cast<double>(sonvira::bench::NowNs() - start) / 1e9;
    const double serverCpuUs = static_cast<double>(sonvira::bench::ProcessCpuNs() - processCpu - clientCpu.load()) / 1000.0;
    Block block;
    block.Rate = done.load() / seconds;
    block.CpuUsPerRequest = serverCpuUs / std::max(done.load(), 1);
    block.Wrong = wrong.load();
    block.Closed = closed.load();
    return block;
}

// Changes the tables every `ms` under their lock, as the scheduler's passes do: a
// speaker's alive flag flips (the reply keeps its length).
class TableChanger {
public:
    TableChanger(MusicTables& tables, int ms) : tables_(tables), ms_(ms) {
        if (ms_ > 0) thread_ = std::thread([this] { Run(); });
    }
    ~TableChanger() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run() {
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
            std::lock_guard lock(tables_.Mutex());
            tables_.Speaker(0).Alive = !tables_.Speaker(0).Alive;
        }
    }
    MusicTables& tables_;
    int ms_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_ApiGetListAgainstPlainLoop(benchmark::State& state) {
    Fixture& f = Shared();
    // As many threads as the program's workers, unless told otherwise.
    PlainServer reference(f.reply, sonvira::bench::EnvCount("SONVIRA_HTTP_PLAIN_THREADS", HttpServerOptions{}.ConnectionLimit));
    const int clients = sonvira::bench::EnvCount("SONVIRA_HTTP_CLIENTS", 4);
    const int pairs = sonvira::bench::EnvCount("SONVIRA_HTTP_PAIRS", 4);
    const int ms = sonvira::bench::EnvCount("SONVIRA_HTTP_BLOCK_MS", 2000);
    const char* change = std::getenv("SONVIRA_HTTP_CHANGE_MS");
    TableChanger changer(*f.tables, change != nullptr ? std::atoi(change) : 100);
    sonvira::bench::Ratios ratios;
    std::vector<double> program;
    std::vector<double> plain;
    std::vector<double> programCpu;
    std::vector<double> plainCpu;
    int programWrong = 0;
    int plainWrong = 0;
    int programClosed = 0;
    state.counters["load_start"] = sonvira::bench::LoadAverage();
    for (auto _ : state) {
        for (int pair = 0; pair < pairs; ++pair) {
            Block a;
            Block b;
            if (sonvira::bench::ProgramFirst(pair)) {
                a = RunBlock(f.server->Port(), clients, ms, f.reply.size());
                b = RunBlock(reference.Port(), clients, ms, f.reply.size());
            } else {
                b = RunBlock(reference.Port(), clients, ms, f.reply.size());
                a = RunBlock(f.server->Port(), clients, ms, f.reply.size());
            }
            ratios.Add(a.Rate, b.Rate);
            program.push_back(a.Rate);
            plain.push_back(b.Rate);
            programCpu.push_back(a.CpuUsPerRequest);
            plainCpu.push_back(b.CpuUsPerRequest);
            programWrong += a.Wrong;
            programClosed += a.Closed;
            plainWrong += b.Wrong + b.Closed;
        }
    }
    state.counters["reply_bytes"] = static_cast<double>(f.reply.size());
    state.counters["clients"] = clients;
    state.counters["plain_threads"] = reference.Threads();
    state.counters["pairs"] = pairs;
    state.counters["api_per_s"] = orvanta::bench::Summarise(program).Median;
    state.counters["plain_per_s"] = orvanta::bench::Summarise(plain).Median;
    state.counters["api_cpu_us_per_req"] = orvanta::bench::Summarise(programCpu).Median;
    state.counters["plain_cpu_us_per_req"] = orvanta::bench::Summarise(plainCpu).Median;
    state.counters["api_wrong_replies"] = programWrong;
    state.counters["plain_wrong_replies"] = plainWrong;
    // Refused by the program's limit of connections from one address (its workers close
    // a connection only once the client has closed its side).
    state.counters["api_refused"] = programClosed;
    ratios.Report(state, "ratio");
    state.counters["load_end"] = sonvira::bench::LoadAverage();
}
BENCHMARK(BM_ApiGetListAgainstPlainLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The reply's text alone, without a socket, made afresh.
void BM_ApiDispatchOnly(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(api_dispatch(*f.tables, "get?list"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApiDispatchOnly);

// A reply made as the server makes one when the tables changed: the copy under the table
// lock (the time the lock is held, lock_held_us) and the text written from it.
void BM_ApiReplyMade(benchmark::State& state) {
    Fixture& f = Shared();
    auto snapshot = std::make_unique<ApiSnapshot>();
    double heldNs = 0;
    for (auto _ : state) {
        const std::int64_t start = sonvira::bench::NowNs();
        api_take(*f.tables, "get?list", *snapshot);
        heldNs += static_cast<double>(sonvira::bench::NowNs() - start);
        benchmark::DoNotOptimize(api_reply_body(*f.tables, *snapshot));
    }
    state.counters["lock_held_us"] = heldNs / 1000.0 / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApiReplyMade);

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
