// orvanta-bench-plain-sender <seconds> <port> [<port> ...]
//
// The reference for the seats' pacing: 300 legs per station port, each a UDP socket of its
// own on 127.0.0.1, sending one 20 ms A-law RTP packet per leg on an absolute 20 ms grid
// (timerfd) with plain sendto calls, and nothing else. Measured by
// orvanta-bench-rtp-stations exactly as the seats are, it shows what this machine's
// scheduling alone does to the frames' spacing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: orvanta-bench-plain-sender <seconds> <port> [<port> ...]\n");
        return 2;
    }
    const double seconds = std::stod(argv[1]);
    struct Leg {
        int fd;
        sockaddr_in to;
        std::uint32_t ssrc;
    };
    std::vector<Leg> legs;
    for (int p = 2; p < argc; ++p) {
        const int port = std::stoi(argv[p]);
        for (int i = 0; i < 300; ++i) {
            Leg leg{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), {}, static_cast<std::uint32_t>(p * 1000 + i)};
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (leg.fd < 0 || ::bind(leg.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                std::perror("socket");
                return 1;
            }
            leg.to.sin_family = AF_INET;
            leg.to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            leg.to.sin_port = htons(static_cast<std::uint16_t>(port));
            legs.push_back(leg);
        }
    }
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    itimerspec period{};
    period.it_value = now;
    period.it_value.tv_nsec += 20000000;
    if (period.it_value.tv_nsec >= 1000000000) {
        period.it_value.tv_sec += 1;
        period.it_value.tv_nsec -= 1000000000;
    }
    period.it_interval.tv_nsec = 20000000;
    ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &period, nullptr);
    std::array<std::uint8_t, 172> packet{};
    packet[0] = 0x80;
    packet[1] = 8;  // PCMA
    const auto frames = static_cast<std::uint32_t>(seconds * 50);
    for (std::uint32_t frame = 0; frame < frames;) {
        std::uint64_t expirations = 0;
        if (::read(timer, &expirations, sizeof expirations) != sizeof expirations) continue;
        const std::uint16_t sequence = static_cast<std::uint16_t>(frame);
        const std::uint32_t stamp = frame * 160;
        packet[2] = static_cast<std::uint8_t>(sequence >> 8);
        packet[3] = static_cast<std::uint8_t>(sequence);
        for (int b = 0; b < 4; ++b) packet[4 + b] = static_cast<std::uint8_t>(stamp >> (24 - 8 * b));
        for (const Leg& leg : legs) {
            for (int b = 0; b < 4; ++b) packet[8 + b] = static_cast<std::uint8_t>(leg.ssrc >> (24 - 8 * b));
            ::sendto(leg.fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&leg.to), sizeof leg.to);
        }
        frame += static_cast<std::uint32_t>(expirations);
    }
    for (const Leg& leg : legs) ::close(leg.fd);
    ::close(timer);
    return 0;
}
