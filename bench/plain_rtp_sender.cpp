// orvanta-bench-plain-sender <seconds> <first leg port> <station port> [<station port> ...]
// (first leg port 0: the kernel's choice for each leg)
//
// The reference for the seats' pacing (bench/seat_load_bench.sh), written with nothing of
// the program: per station port, as per seat, 300 leg sockets on 127.0.0.1 (ports from
// <first leg port> on) opened as the seats open theirs (20 KB buffers, the same IP_TOS),
// and two threads, as a playing seat has:
//  - a sender that sends one 20 ms A-law RTP packet, the same for every leg, from each
//    leg on an absolute 20 ms grid (timerfd) with a plain sendto loop; a frame whose time
//    passed goes at once, none is dropped;
//  - a receiver that reads what the stations send back: every 200 ms, on its own grid,
//    an epoll look over the seat's 300 sockets and recvmmsg until each ready one is empty,
//    every datagram counted, at nice 10. That is the work the program's receiving thread
//    does for latched legs, at its interval and priority, so that the two sides' CPU and
//    the senders' competition with the readers compare.
// Measured by orvanta-bench-rtp-stations exactly as the seats are, it shows what this
// machine's scheduling does to frames sent on time under the same load.
// At the end prints the CPU time of the whole process (all threads) over the sending
// from 2 s after the start to 1 s before the end, with the leg-frames sent meanwhile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plain_receive.h"

namespace {

constexpr int kLegs = 300;
constexpr std::int64_t kFrameNs = 20000000;
constexpr std::int64_t kReadNs = 200000000;
// What the seats give their media sockets.
constexpr int kSocketBuffer = 20480;
constexpr int kTos = 0x14;
constexpr int kReaderNice = 10;

std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// A timerfd ticking every `periodNs` from `startNs` on (monotonic, absolute).
int GridTimer(std::int64_t startNs, std::int64_t periodNs) {
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    itimerspec period{};
    period.it_value = {static_cast<time_t>(startNs / 1000000000), static_cast<long>(startNs % 1000000000)};
    period.it_interval = {static_cast<time_t>(periodNs / 1000000000), static_cast<long>(periodNs % 1000000000)};
    ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &period, nullptr);
    return timer;
}

// A leg's socket on 127.0.0.1:`port` (0: the kernel's choice), or -1.
int OpenLeg(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
    ::setsockopt(fd, IPPROTO_IP, IP_TOS, &kTos, sizeof kTos);
    return fd;
}

struct Group {
    std::vector<int> legs;
    int legPoller = -1;  // epoll over the legs, looked at, never waited on
    std::atomic<bool> stop{false};
    std::uint64_t echoes = 0;
    sockaddr_in station{};
    std::uint32_t ssrc = 0;

    ~Group() {
        for (int fd : legs) ::close(fd);
        if (legPoller >= 0) ::close(legPoller);
    }
};

// One seat's frames: `frames` frames on the 20 ms grid from `startNs`.
void Send(Group& group, std::int64_t startNs, std::uint32_t frames, std::atomic<std::uint64_t>& legFrames,
          std::int64_t windowFrom, std::int64_t windowTo) {
    const int timer = GridTimer(startNs, kFrameNs);
    std::array<std::uint8_t, 172> packet{};
    packet[0] = 0x80;
    packet[1] = 8;  // PCMA
    for (int b = 0; b < 4; ++b) packet[8 + b] = static_cast<std::uint8_t>(group.ssrc >> (24 - 8 * b));
    for (std::uint32_t frame = 0; frame < frames;) {
        std::uint64_t expirations = 0;
        if (::read(timer, &expirations, sizeof expirations) != sizeof expirations) continue;
        // A frame is never dropped: one whose time passed goes at once, as a player's does.
        for (std::uint64_t due = 0; due < expirations && frame < frames; ++due, ++frame) {
            const std::uint16_t sequence = static_cast<std::uint16_t>(frame);
            const std::uint32_t stamp = frame * 160;
            packet[2] = static_cast<std::uint8_t>(sequence >> 8);
            packet[3] = static_cast<std::uint8_t>(sequence);
            for (int b = 0; b < 4; ++b) packet[4 + b] = static_cast<std::uint8_t>(stamp >> (24 - 8 * b));
            for (int fd : group.legs) {
                ::sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                         reinterpret_cast<const sockaddr*>(&group.station), sizeof group.station);
            }
            const std::int64_t now = NowNs();
            if (now >= windowFrom && now < windowTo) legFrames.fetch_add(group.legs.size(), std::memory_order_relaxed);
        }
    }
    ::close(timer);
}

// One seat's echoes: every 200 ms, what each leg holds.
void Read(Group& group, std::int64_t startNs) {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kReaderNice);
    const int timer = GridTimer(startNs + kReadNs, kReadNs);
    orvanta::bench::ReceiveBatch batch;
    std::vector<epoll_event> ready(group.legs.size());
    while (!group.stop.load(std::memory_order_relaxed)) {
        std::uint64_t expirations = 0;
        if (::read(timer, &expirations, sizeof expirations) != sizeof expirations) continue;
        const int n = ::epoll_wait(group.legPoller, ready.data(), static_cast<int>(ready.size()), 0);
        for (int r = 0; r < n; ++r) {
            const int fd = ready[static_cast<std::size_t>(r)].data.fd;
            int got = orvanta::bench::ReceiveBatch::kSize;
            while (got == orvanta::bench::ReceiveBatch::kSize) {
                got = batch.Take(fd);
                group.echoes += static_cast<std::uint64_t>(got);
            }
        }
    }
    ::close(timer);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: orvanta-bench-plain-sender <seconds> <first leg port> <station port> [...]\n");
        return 2;
    }
    RaiseOpenFileLimit();
    const double seconds = std::stod(argv[1]);
    const int firstLegPort = std::stoi(argv[2]);
    std::vector<std::unique_ptr<Group>> groups;
    for (int p = 3; p < argc; ++p) {
        auto group = std::make_unique<Group>();
        group->station.sin_family = AF_INET;
        group->station.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        group->station.sin_port = htons(static_cast<std::uint16_t>(std::stoi(argv[p])));
        group->ssrc = static_cast<std::uint32_t>(0x5EA70000 + p);
        group->legPoller = ::epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < kLegs; ++i) {
            const int port = firstLegPort != 0 ? firstLegPort + (p - 3) * kLegs + i : 0;
            const int fd = OpenLeg(port);
            if (fd < 0) {
                std::fprintf(stderr, "orvanta-bench-plain-sender: leg port %d could not be bound\n", port);
                return 1;
            }
            group->legs.push_back(fd);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = fd;
            ::epoll_ctl(group->legPoller, EPOLL_CTL_ADD, fd, &event);
        }
        groups.push_back(std::move(group));
    }
    const std::int64_t start = NowNs() + 20000000;
    const auto frames = static_cast<std::uint32_t>(seconds * 50);
    const std::int64_t windowFrom = start + 2000000000;
    const std::int64_t windowTo = start + static_cast<std::int64_t>((seconds - 1) * 1e9);
    std::atomic<std::uint64_t> legFrames{0};
    std::vector<std::thread> senders;
    std::vector<std::thread> readers;
    for (auto& group : groups) {
        Group* g = group.get();
        senders.emplace_back([&, g] { Send(*g, start, frames, legFrames, windowFrom, windowTo); });
        readers.emplace_back([g, start] { Read(*g, start); });
    }
    while (NowNs() < windowFrom) ::usleep(1000);
    const double cpu0 = CpuSeconds();
    const std::int64_t t0 = NowNs();
    while (NowNs() < windowTo) ::usleep(1000);
    const double cpu1 = CpuSeconds();
    const std::int64_t t1 = NowNs();
    for (auto& t : senders) t.join();
    // The echoes of the last frames are in by the next look.
    for (auto& group : groups) group->stop = true;
    for (auto& t : readers) t.join();
    std::uint64_t echoes = 0;
    for (auto& group : groups) echoes += group->echoes;
    std::printf("reference: %.1f s, CPU %.3f s (%.2f %% of one core), leg-frames %llu, echoes read %llu\n",
                static_cast<double>(t1 - t0) / 1e9, cpu1 - cpu0, 100.0 * (cpu1 - cpu0) * 1e9 / static_cast<double>(t1 - t0),
                static_cast<unsigned long long>(legFrames.load()), static_cast<unsigned long long>(echoes));
    return 0;
}
