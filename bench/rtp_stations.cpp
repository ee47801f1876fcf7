// orvanta-bench-rtp-stations <sockets> <seconds> [echo]
//
// The stations' side of the load benchmark: <sockets> UDP sockets on 127.0.0.1 (one per
// seat; the stations' SDP answers name them), served by one epoll thread. With echo 1
// (the default) every RTP packet is sent straight back to the leg it came from, as
// stations that talk back do; with 0 the stations only listen.
// Prints the ports on the first line; at the end (after <seconds>, or SIGINT/SIGTERM)
// prints, per socket, the pacing of the seat's frames: each frame (RTP sequence number)
// counted at its first packet, the gaps between frames against 20 ms (median, p99,
// worst), frames more than 2 ms behind the 20 ms grid, and the packets echoed.
#include <arpa/inet.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> stop{false};

void OnSignal(int) { stop = true; }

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
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: orvanta-bench-rtp-stations <sockets> <seconds> [echo]\n");
        return 2;
    }
    const bool echo = argc < 4 || std::stoi(argv[3]) != 0;
    const int count = std::stoi(argv[1]);
    const std::int64_t endNs = NowNs() + static_cast<std::int64_t>(std::stod(argv[2]) * 1e9);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    std::vector<Seat> seats(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Seat& s = seats[static_cast<std::size_t>(i)];
        s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int size = 16 * 1024 * 1024;
        if (::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
            ::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&address), &length);
        s.port = ntohs(address.sin_port);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = static_cast<std::uint32_t>(i);
        epoll_ctl(poller, EPOLL_CTL_ADD, s.fd, &event);
        std::printf("%s%d", i == 0 ? "" : " ", s.port);
    }
    std::printf("\n");
    std::fflush(stdout);

    constexpr int kBatch = 64;
    std::vector<std::array<std::uint8_t, 2048>> buffers(kBatch);
    std::vector<sockaddr_in> from(kBatch);
    std::vector<iovec> vectors(kBatch);
    std::vector<mmsghdr> messages(kBatch);
    epoll_event ready[16];
    while (!stop && NowNs() < endNs) {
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
                }
                const int got = ::recvmmsg(s.fd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
                if (got <= 0) break;
                const std::int64_t now = NowNs();
                for (int i = 0; i < got; ++i) {
                    if (messages[i].msg_len < 12) continue;
                    ++s.packets;
                    const std::uint16_t seq = static_cast<std::uint16_t>(buffers[i][2] << 8 | buffers[i][3]);
                    if (s.firstArrival[seq] < 0) {
                        s.firstArrival[seq] = now;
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

    for (const Seat& s : seats) {
        std::vector<double> deviation;
        std::int64_t late = 0;
        std::int64_t gridOrigin = INT64_MAX;  // earliest (arrival - k x 20 ms) so far
        for (std::size_t k = 0; k < s.order.size(); ++k) {
            const std::int64_t t = s.firstArrival[s.order[k]];
            const std::int64_t shifted = t - static_cast<std::int64_t>(k) * 20000000;
            gridOrigin = std::min(gridOrigin, shifted);
            if (shifted - gridOrigin > 2000000) ++late;
            if (k > 0) {
                const double gap = static_cast<double>(t - s.firstArrival[s.order[k - 1]]) / 1000.0;
                deviation.push_back(std::fabs(gap - 20000.0));
            }
        }
        std::printf("socket %d: frames %zu packets %llu echoed %llu gap_dev_median_us %.0f gap_dev_p99_us %.0f "
                    "gap_dev_worst_us %.0f frames_late_2ms %lld\n",
                    s.port, s.order.size(), static_cast<unsigned long long>(s.packets),
                    static_cast<unsigned long long>(s.echoed), Percentile(deviation, 0.5), Percentile(deviation, 0.99),
                    deviation.empty() ? 0.0 : *std::max_element(deviation.begin(), deviation.end()),
                    static_cast<long long>(late));
    }
    return 0;
}
