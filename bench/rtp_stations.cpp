// orvanta-bench-rtp-stations <first port> <sockets> <seconds> [echo]
//
// The stations' side of the load benchmark: <sockets> UDP sockets on 127.0.0.1, on the
// ports from <first port> on (one per seat; the stations' SDP answers name them), served
// by one epoll thread. With echo 1 (the default) every RTP packet is sent straight back
// to the leg it came from, as stations that talk back do; with 0 the stations only listen.
// Prints "ready" once the sockets are bound. On SIGUSR1, and at the end (after <seconds>,
// or SIGINT/SIGTERM), prints what arrived since the last report and starts afresh: per
// socket, and for all sockets together ("all"), the pacing of the frames (each frame, an
// RTP sequence number, counted at its first packet): the gaps between frames against
// 20 ms (median, p99, worst deviation), how far frames fell behind their 20 ms grid
// (frames more than 2 and more than 5 ms behind, the worst), and the packets echoed.
//
// A frame's time is when the kernel queued its first packet on the station's socket (its
// receive time stamp), so a busy station thread does not make a sender look late. The
// grid is fixed by the first frame: frame n (by sequence number, so a lost frame does not
// shift the rest) is due 20 ms x n after it, as a station's play-out would take it. One
// rule for every sender measured: a sender that runs ahead of this grid gains slack, one
// that falls behind is late; frames more than 1 s off it either way (off_grid: a stream
// that started afresh) are counted apart. For comparison with older runs the report also
// gives the frames more than 5 ms behind the earliest start any frame so far allowed
// (behind_earliest_5ms), which a single early frame moves for all that follow.
#include <arpa/inet.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "bench_stats.h"

namespace {

constexpr std::int64_t kFrameNs = 20000000;

std::atomic<bool> stop{false};
std::atomic<bool> report{false};

std::int64_t WallNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void OnSignal(int) { stop = true; }
void OnReport(int) { report = true; }

std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Seat {
    int fd = -1;
    int port = 0;
    std::vector<std::int64_t> firstArrival = std::vector<std::int64_t>(65536, -1);
    std::vector<std::uint16_t> order;  // sequence numbers in the order their frames began
    std::uint64_t echoed = 0;
    std::uint64_t packets = 0;

    void Reset() {
        for (std::uint16_t seq : order) firstArrival[seq] = -1;
        order.clear();
        echoed = 0;
        packets = 0;
    }
};

struct Pacing {
    std::vector<double> deviationUs;  // |gap - 20 ms| between consecutive frames
    std::int64_t late2 = 0;
    std::int64_t late5 = 0;
    double worstLateUs = 0;
    std::int64_t behindEarliest5 = 0;
    std::int64_t offGrid = 0;  // more than 1 s off the grid: another stream, not a late frame
};

Pacing Measure(const Seat& s) {
    Pacing p;
    if (s.order.empty()) return p;
    const std::uint16_t firstSequence = s.order.front();
    const std::int64_t firstArrival = s.firstArrival[firstSequence];
    std::int64_t earliest = INT64_MAX;  // earliest (arrival - k x 20 ms) so far
    for (std::size_t k = 0; k < s.order.size(); ++k) {
        const std::int64_t t = s.firstArrival[s.order[k]];
        const auto n = static_cast<std::uint16_t>(s.order[k] - firstSequence);
        const std::int64_t late = t - (firstArrival + static_cast<std::int64_t>(n) * kFrameNs);
        if (late > 1000000000 || late < -1000000000) {
            ++p.offGrid;
        } else {
            if (late > 2000000) ++p.late2;
            if (late > 5000000) ++p.late5;
            p.worstLateUs = std::max(p.worstLateUs, static_cast<double>(late) / 1000.0);
        }
        const std::int64_t shifted = t - static_cast<std::int64_t>(k) * kFrameNs;
        earliest = std::min(earliest, shifted);
        if (shifted - earliest > 5000000) ++p.behindEarliest5;
        if (k > 0) {
            const double gap = static_cast<double>(t - s.firstArrival[s.order[k - 1]]) / 1000.0;
            p.deviationUs.push_back(std::fabs(gap - 20000.0));
        }
    }
    return p;
}

void Print(const char* label, std::size_t frames, std::uint64_t packets, std::uint64_t echoed, const Pacing& p) {
    const auto d = orvanta::bench::Summarise(p.deviationUs);
    std::printf("%s: frames %zu packets %llu echoed %llu gap_dev_median_us %.0f gap_dev_p99_us %.0f "
                "gap_dev_worst_us %.0f frames_late_2ms %lld frames_late_5ms %lld late_worst_us %.0f "
                "behind_earliest_5ms %lld off_grid %lld\n",
                label, frames, static_cast<unsigned long long>(packets), static_cast<unsigned long long>(echoed),
                d.Median, d.P99, d.Worst, static_cast<long long>(p.late2), static_cast<long long>(p.late5),
                p.worstLateUs, static_cast<long long>(p.behindEarliest5), static_cast<long long>(p.offGrid));
}

void Report(std::vector<Seat>& seats) {
    Pacing all;
    std::size_t frames = 0;
    std::uint64_t packets = 0;
    std::uint64_t echoed = 0;
    for (Seat& s : seats) {
        const Pacing p = Measure(s);
        Print(("socket " + std::to_string(s.port)).c_str(), s.order.size(), s.packets, s.echoed, p);
        all.deviationUs.insert(all.deviationUs.end(), p.deviationUs.begin(), p.deviationUs.end());
        all.late2 += p.late2;
        all.late5 += p.late5;
        all.worstLateUs = std::max(all.worstLateUs, p.worstLateUs);
        all.behindEarliest5 += p.behindEarliest5;
        all.offGrid += p.offGrid;
        frames += s.order.size();
        packets += s.packets;
        echoed += s.echoed;
        s.Reset();
    }
    Print("all", frames, packets, echoed, all);
    std::printf("end\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: orvanta-bench-rtp-stations <first port> <sockets> <seconds> [echo]\n");
        return 2;
    }
    const int firstPort = std::stoi(argv[1]);
    const int count = std::stoi(argv[2]);
    const std::int64_t endNs = NowNs() + static_cast<std::int64_t>(std::stod(argv[3]) * 1e9);
    const bool echo = argc < 5 || std::stoi(argv[4]) != 0;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGUSR1, OnReport);
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    std::vector<Seat> seats(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Seat& s = seats[static_cast<std::size_t>(i)];
        s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int size = 16 * 1024 * 1024;
        if (::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
            ::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        const int on = 1;
        ::setsockopt(s.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        s.port = firstPort + i;
        address.sin_port = htons(static_cast<std::uint16_t>(s.port));
        if (::bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::perror(("orvanta-bench-rtp-stations: port " + std::to_string(s.port)).c_str());
            return 1;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = static_cast<std::uint32_t>(i);
        epoll_ctl(poller, EPOLL_CTL_ADD, s.fd, &event);
    }
    std::printf("ready\n");
    std::fflush(stdout);

    constexpr int kBatch = 64;
    std::vector<std::array<std::uint8_t, 2048>> buffers(kBatch);
    std::vector<sockaddr_in> from(kBatch);
    std::vector<iovec> vectors(kBatch);
    std::vector<mmsghdr> messages(kBatch);
    struct alignas(cmsghdr) Control {
        char bytes[CMSG_SPACE(sizeof(timespec))];
    };
    std::vector<Control> controls(kBatch);
    epoll_event ready[16];
    while (!stop && NowNs() < endNs) {
        if (report.exchange(false)) Report(seats);
        const int n = epoll_wait(poller, ready, 16, 100);
        for (int r = 0; r < n; ++r) {
            Seat& s = seats[ready[r].data.u32];
            while (true) {
                for (int i = 0; i < kBatch; ++i) {
                    vectors[i] = {buffers[i].data(), buffers[i].size()};
                    messages[i] = {};
                    messages[i].msg_hdr.msg_iov = &vectors[i];
                    messages[i].msg_hdr.msg_iovlen = 1;
                    messages[i].msg_hdr.msg_name = &from[i];
                    messages[i].msg_hdr.msg_namelen = sizeof from[i];
                    messages[i].msg_hdr.msg_control = controls[i].bytes;
                    messages[i].msg_hdr.msg_controllen = sizeof controls[i].bytes;
                }
                const int got = ::recvmmsg(s.fd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
                if (got <= 0) break;
                const std::int64_t now = NowNs();
                // The stamps are on the wall clock: brought to the monotonic one by the
                // offset between the two now.
                const std::int64_t wallNow = WallNs();
                for (int i = 0; i < got; ++i) {
                    msghdr& header = messages[i].msg_hdr;
                    std::int64_t arrival = now;
                    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
                        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
                        timespec stamp{};
                        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                        arrival = now - (wallNow - (static_cast<std::int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec));
                    }
                    header.msg_control = nullptr;
                    header.msg_controllen = 0;
                    if (messages[i].msg_len < 12) continue;
                    ++s.packets;
                    const std::uint16_t seq = static_cast<std::uint16_t>(buffers[i][2] << 8 | buffers[i][3]);
                    if (s.firstArrival[seq] < 0) {
                        s.firstArrival[seq] = arrival;
                        s.order.push_back(seq);
                    }
                    // Back to the leg, from the station's socket.
                    vectors[i].iov_len = messages[i].msg_len;
                }
                if (!echo) continue;
                const int sent = ::sendmmsg(s.fd, messages.data(), static_cast<unsigned>(got), MSG_DONTWAIT);
                if (sent > 0) s.echoed += static_cast<std::uint64_t>(sent);
            }
        }
    }
    Report(seats);
    return 0;
}
