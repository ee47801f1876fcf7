// orvanta-bench-plain-sender <seconds> <first leg port> <station port> [<station port> ...]
// (first leg port 0: the kernel's choice for each leg)
//
// The reference for the seats' pacing (bench/seat_load_bench.sh): per station port, as
// per seat, a sender thread with 300 leg sockets of its own on 127.0.0.1 (ports from
// <first leg port> on) that sends one 20 ms A-law RTP packet, the same for every leg, per
// leg on an absolute 20 ms grid (timerfd) with a plain sendto loop; a frame whose time
// passed goes at once, none is dropped. What the stations
// send back is read as the program reads its legs': each 300 sockets served by the
// program's media socket poller, swept as a seat's legs are once their stations' RTP is
// latched, every datagram counted. Measured by orvanta-bench-rtp-stations exactly as the
// seats are, it shows what this machine's scheduling does to frames sent on time under
// the same load.
// At the end prints the CPU time of the whole process (all threads) over the sending
// from 2 s after the start to 1 s before the end, with the leg-frames sent meanwhile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

#include "orvanta/media/media_socket_poller.h"
#include "orvanta/media/udp_source.h"
#include "platform/socket_util.h"

namespace {

constexpr int kLegs = 300;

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

struct Group {
    orvanta::MediaSocketPoller poller;
    std::vector<std::unique_ptr<orvanta::UDPSource>> legs;
    std::atomic<std::uint64_t> echoes{0};
    sockaddr_in station{};
    std::uint32_t ssrc = 0;
};

// One seat's frames: `frames` frames on the 20 ms grid from `startNs`.
void Send(Group& group, std::int64_t startNs, std::uint32_t frames, std::atomic<std::uint64_t>& legFrames,
          std::int64_t windowFrom, std::int64_t windowTo) {
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    itimerspec period{};
    period.it_value = {static_cast<time_t>(startNs / 1000000000), static_cast<long>(startNs % 1000000000)};
    period.it_interval.tv_nsec = 20000000;
    ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &period, nullptr);
    std::vector<int> fds;
    for (const auto& leg : group.legs) fds.push_back(leg->GetSocket());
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
            for (int fd : fds) {
                ::sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                         reinterpret_cast<const sockaddr*>(&group.station), sizeof group.station);
            }
            const std::int64_t now = NowNs();
            if (now >= windowFrom && now < windowTo) legFrames.fetch_add(fds.size(), std::memory_order_relaxed);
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
    platform::RaiseOpenFileLimit();
    const double seconds = std::stod(argv[1]);
    const int firstLegPort = std::stoi(argv[2]);
    std::vector<std::unique_ptr<Group>> groups;
    for (int p = 3; p < argc; ++p) {
        auto group = std::make_unique<Group>();
        group->poller.Start();
        group->station.sin_family = AF_INET;
        group->station.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        group->station.sin_port = htons(static_cast<std::uint16_t>(std::stoi(argv[p])));
        group->ssrc = static_cast<std::uint32_t>(0x5EA70000 + p);
        for (int i = 0; i < kLegs; ++i) {
            auto leg = std::make_unique<orvanta::UDPSource>();
            leg->SetPoller(&group->poller);
            leg->SetLocalIp("127.0.0.1");
            if (firstLegPort != 0) leg->SetLocalPort(static_cast<std::uint16_t>(firstLegPort + (p - 3) * kLegs + i));
            leg->SetTosBits(7, 16);
            leg->SetOnReceiveWithId([g = group.get()](std::int32_t, std::string_view, std::int32_t,
                                                      const std::uint8_t*, std::int32_t) {
                g->echoes.fetch_add(1, std::memory_order_relaxed);
            });
            leg->SetSweptReceive(true);
            leg->SetReceiveEnabled(true);
            leg->Start();
            if (leg->GetSocket() < 0) {
                std::fprintf(stderr, "orvanta-bench-plain-sender: leg port %d could not be bound\n",
                             firstLegPort + (p - 3) * kLegs + i);
                return 1;
            }
            group->legs.push_back(std::move(leg));
        }
        groups.push_back(std::move(group));
    }
    const std::int64_t start = NowNs() + 20000000;
    const auto frames = static_cast<std::uint32_t>(seconds * 50);
    const std::int64_t windowFrom = start + 2000000000;
    const std::int64_t windowTo = start + static_cast<std::int64_t>((seconds - 1) * 1e9);
    std::atomic<std::uint64_t> legFrames{0};
    std::vector<std::thread> senders;
    for (auto& group : groups) {
        senders.emplace_back([&, g = group.get()] { Send(*g, start, frames, legFrames, windowFrom, windowTo); });
    }
    while (NowNs() < windowFrom) ::usleep(1000);
    const double cpu0 = CpuSeconds();
    const std::int64_t t0 = NowNs();
    while (NowNs() < windowTo) ::usleep(1000);
    const double cpu1 = CpuSeconds();
    const std::int64_t t1 = NowNs();
    for (auto& t : senders) t.join();
    std::uint64_t echoes = 0;
    for (auto& group : groups) {
        for (auto& leg : group->legs) leg->Close(true);
        group->poller.Stop();
        echoes += group->echoes.load();
    }
    std::printf("reference: %.1f s, CPU %.3f s (%.2f %% of one core), leg-frames %llu, echoes read %llu\n",
                static_cast<double>(t1 - t0) / 1e9, cpu1 - cpu0, 100.0 * (cpu1 - cpu0) * 1e9 / static_cast<double>(t1 - t0),
                static_cast<unsigned long long>(legFrames.load()), static_cast<unsigned long long>(echoes));
    return 0;
}
