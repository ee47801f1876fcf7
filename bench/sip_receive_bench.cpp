// The SIP socket's receive path under a flood, against a plain recvmmsg loop that reads the
// same datagrams and does nothing with them (the reference, below). A sender
// thread sends SIP_RECEIVE_DATAGRAMS datagrams (default 200,000) from 1,000 sockets on
// 127.0.16.1 onward (each bound to its own loopback address) to the side under test: new
// INVITEs without a body (what a flood sends; the program reads their start line and To
// header, counts them and drops all but what the screen may answer), or responses of no
// dialog (read whole, looked up and dropped). SIP_RECEIVE_RATE paces the sender (20000: a
// second's flood of 20 INVITEs from each address; default 0, as fast as it can). Both
// sides ask for the same receive buffer. Blocks alternate program, reference, reference,
// program ... for SIP_RECEIVE_PAIRS pairs (default 3). Reported per side, the median over
// its blocks:
//   *_offered_per_s    the sender's rate
//   *_taken_per_s      datagrams the side took off the socket per second, from the first
//                      send until its queue was empty
//   *_lost_pct         datagrams the kernel dropped because the side did not read in time
//   *_cpu_us           CPU of the receiving side per datagram taken (the process less the
//                      sender thread; the program's includes its screen's answers)
// and the ratios program/reference of the rate taken and of the CPU per datagram. Fair:
// the same sender, datagrams, buffer and batch, in the same process, in alternating
// blocks; the reference is stronger in doing nothing per datagram (the program reads,
// counts and drops, and answers what its screen lets through), so its CPU is the floor
// the program's is measured against.
//
// Run: flock /tmp/orvanta-bench.lock build/bench/bench_sip_receive
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "compare.h"
#include "orvanta/control/sip_routing.h"
#include "orvanta/control/station_sounds.h"
#include "orvanta/media/udp_stack.h"
#include "orvanta/registration/registration_pool.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/seat/invite_screen.h"
#include "orvanta/seat/seat_pool.h"

namespace {

constexpr int kSources = 1000;

int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

double ProcessCpuNs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e9 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e3;
}

// rx_queue (bytes waiting) and drops of the UDP socket on 127.0.0.1:`port` (/proc/net/udp).
struct QueueState {
    unsigned long Waiting = 0;
    unsigned long long Drops = 0;
};
QueueState SocketQueue(int port) {
    std::ifstream file("/proc/net/udp");
    std::string line;
    std::getline(file, line);
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    QueueState state;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, st, queues, last;
        fields >> slot >> address >> remote >> st >> queues;
        if (address != local) continue;
        state.Waiting = std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
        for (std::string field; fields >> field;) last = field;
        state.Drops = std::stoull(last);
    }
    return state;
}

// The 1,000 senders and the datagram each sends, made once.
struct Senders {
    std::vector<int> Fds;
    std::vector<std::string> Ips;
    Senders() {
        for (int i = 0; i < kSources; ++i) {
            const std::uint32_t host = 0x7F001001u + static_cast<std::uint32_t>(i / 250) * 256 + static_cast<std::uint32_t>(i % 250);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(host);
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) std::abort();
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
            Fds.push_back(fd);
            Ips.emplace_back(text);
        }
    }
    ~Senders() {
        for (int fd : Fds) ::close(fd);
    }
    std::vector<std::string> Datagrams(bool invites) const {
        std::vector<std::string> out;
        for (int i = 0; i < kSources; ++i) {
            const std::string& ip = Ips[static_cast<std::size_t>(i)];
            const std::string id = "bench-" + std::to_string(i) + "@" + ip;
            const std::string head = invites ? "INVITE sip:01@127.0.0.1 SIP/2.0\r\n" : "SIP/2.0 200 OK\r\n";
            out.push_back(head + "Via: SIP/2.0/UDP " + ip + ":5060;branch=z9hG4bK-" + id +
                          "\r\nFrom: <sip:x@" + ip + ">;tag=f" + std::to_string(i) + "\r\nTo: <sip:01@127.0.0.1>" +
                          (invites ? "" : ";tag=t") + "\r\nCall-ID: " + id + "\r\nCSeq: 1 INVITE\r\n"
                          "Contact: <sip:x@" + ip + ":5060>\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
        }
        return out;
    }
};

// The program's receive path: the signalling socket and its thread, the routing and the
// screen, with nothing behind them.
class ProgramSide {
public:
    ProgramSide() : seats_(settings_), registrations_(searchLock_), routing_(settings_, seats_, registrations_, sounds_) {
        settings_.SetReady(true);
        settings_.SetSipPort(0);
        settings_.SetBindIp("127.0.0.1");
        routing_.StartInviteScreen({});
        if (!routing_.OpenSocket()) std::abort();
    }
    int Port() const { return routing_.GetSipUdpPort(); }

private:
    orvanta::MiscellaneousInfo settings_;
    orvanta::SeatPool seats_;
    std::mutex searchLock_;
    orvanta::RegistrationPool registrations_;
    orvanta::StationSounds sounds_;
    orvanta::SipRouting routing_;
};

// The reference, written with nothing of the program: a socket of its own with the same
// 8 MiB receive buffer asked for, and one thread that blocks in recvmmsg for up to 64
// datagrams of up to 2048 bytes (the batch and the size the program's receive thread
// reads) and only counts them.
class PlainSide {
public:
    static constexpr int kBatch = 64;
    static constexpr int kBufferBytes = 8 * 1024 * 1024;

    PlainSide() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        const int size = kBufferBytes;
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            std::abort();
        }
        port_ = ntohs(local.sin_port);
        thread_ = std::thread([this] {
            std::vector<std::array<char, 2048>> buffers(kBatch);
            std::vector<iovec> vectors(kBatch);
            std::vector<sockaddr_in> sources(kBatch);
            std::vector<mmsghdr> messages(kBatch);
            while (!stop_) {
                for (int i = 0; i < kBatch; ++i) {
                    vectors[i] = {buffers[i].data(), buffers[i].size()};
                    messages[i] = {};
                    messages[i].msg_hdr.msg_iov = &vectors[i];
                    messages[i].msg_hdr.msg_iovlen = 1;
                    messages[i].msg_hdr.msg_name = &sources[i];
                    messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                }
                const int n = ::recvmmsg(fd_, messages.data(), kBatch, MSG_WAITFORONE, nullptr);
                if (n > 0) taken_ += static_cast<unsigned>(n);
            }
        });
    }
    ~PlainSide() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RD);
        thread_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long long> taken_{0};
    std::thread thread_;
};

static_assert(PlainSide::kBufferBytes == orvanta::UdpStack::ReceiveBufferSize &&
                  PlainSide::kBatch == orvanta::HUdpThread::kBatch,
              "the reference reads as the program's receive thread does");

struct Block {
    double OfferedPerS = 0;
    double TakenPerS = 0;
    double LostPct = 0;
    double CpuUs = 0;
};

template <typename Side>
Block RunBlock(const Senders& senders, const std::vector<std::string>& datagrams, int count, int perSecond) {
    Side side;
    const int port = side.Port();
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const QueueState before = SocketQueue(port);
    const double cpuBefore = ProcessCpuNs();
    const std::int64_t start = orvanta::bench::NowNs();
    std::int64_t senderCpu = 0;
    std::int64_t sentNs = 0;
    std::thread sender([&] {
        const std::int64_t cpu = orvanta::bench::ThreadCpuNs();
        for (int i = 0; i < count; ++i) {
            // Paced: what is due by now, then a millisecond's sleep.
            while (perSecond > 0 && static_cast<double>(i) >= (orvanta::bench::NowNs() - start) / 1e9 * perSecond) {
                ::usleep(1000);
            }
            const std::string& text = datagrams[static_cast<std::size_t>(i % kSources)];
            ::sendto(senders.Fds[static_cast<std::size_t>(i % kSources)], text.data(), text.size(), 0,
                     reinterpret_cast<sockaddr*>(&target), sizeof target);
        }
        sentNs = orvanta::bench::NowNs() - start;
        senderCpu = orvanta::bench::ThreadCpuNs() - cpu;
    });
    sender.join();
    // The side has taken everything once its queue is empty.
    while (SocketQueue(port).Waiting != 0 && orvanta::bench::NowNs() - start < 30'000'000'000) ::usleep(200);
    const std::int64_t drainedNs = orvanta::bench::NowNs() - start;
    const double cpu = ProcessCpuNs() - cpuBefore - static_cast<double>(senderCpu);
    const unsigned long long lost = SocketQueue(port).Drops - before.Drops;
    const double taken = static_cast<double>(count) - static_cast<double>(lost);
    Block block;
    block.OfferedPerS = count / (sentNs / 1e9);
    block.TakenPerS = taken / (drainedNs / 1e9);
    block.LostPct = 100.0 * static_cast<double>(lost) / count;
    block.CpuUs = taken > 0 ? cpu / taken / 1e3 : 0;
    return block;
}

void Compare(benchmark::State& state, bool invites) {
    const int count = EnvInt("SIP_RECEIVE_DATAGRAMS", 200000);
    const int pairs = EnvInt("SIP_RECEIVE_PAIRS", 3);
    const int perSecond = EnvInt("SIP_RECEIVE_RATE", 0);
    const Senders senders;
    const std::vector<std::string> datagrams = senders.Datagrams(invites);
    std::vector<double> programTaken, plainTaken, programCpu, plainCpu, programLost, plainLost, programOffered,
        plainOffered, rateRatio, cpuRatio;
    const double loadStart = orvanta::bench::LoadAverage();
    for (auto _ : state) {
        for (int pair = 0; pair < pairs; ++pair) {
            // A B, B A, ...: neither side always runs on a warmer machine.
            Block program, plain;
            if (pair % 2 == 0) {
                program = RunBlock<ProgramSide>(senders, datagrams, count, perSecond);
                plain = RunBlock<PlainSide>(senders, datagrams, count, perSecond);
            } else {
                plain = RunBlock<PlainSide>(senders, datagrams, count, perSecond);
                program = RunBlock<ProgramSide>(senders, datagrams, count, perSecond);
            }
            programTaken.push_back(program.TakenPerS);
            plainTaken.push_back(plain.TakenPerS);
            programCpu.push_back(program.CpuUs);
            plainCpu.push_back(plain.CpuUs);
            programLost.push_back(program.LostPct);
            plainLost.push_back(plain.LostPct);
            programOffered.push_back(program.OfferedPerS);
            plainOffered.push_back(plain.OfferedPerS);
            rateRatio.push_back(program.TakenPerS / plain.TakenPerS);
            cpuRatio.push_back(plain.CpuUs > 0 ? program.CpuUs / plain.CpuUs : 0);
        }
    }
    const auto median = [](const std::vector<double>& v) { return orvanta::bench::Summarise(v).Median; };
    state.counters["program_offered_per_s"] = median(programOffered);
    state.counters["plain_offered_per_s"] = median(plainOffered);
    state.counters["program_taken_per_s"] = median(programTaken);
    state.counters["plain_taken_per_s"] = median(plainTaken);
    state.counters["program_lost_pct"] = median(programLost);
    state.counters["plain_lost_pct"] = median(plainLost);
    state.counters["program_cpu_us"] = median(programCpu);
    state.counters["plain_cpu_us"] = median(plainCpu);
    state.counters["taken_ratio"] = median(rateRatio);
    state.counters["cpu_ratio"] = median(cpuRatio);
    state.counters["pairs"] = pairs;
    state.counters["rate_asked"] = perSecond;
    state.counters["load_start"] = loadStart;
    state.counters["load_end"] = orvanta::bench::LoadAverage();
}

void BM_NewInviteFloodAgainstPlainLoop(benchmark::State& state) { Compare(state, true); }
void BM_StrayResponsesAgainstPlainLoop(benchmark::State& state) { Compare(state, false); }

BENCHMARK(BM_NewInviteFloodAgainstPlainLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StrayResponsesAgainstPlainLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
