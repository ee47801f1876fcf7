// orvanta-bench-probe <SIP port> <start time in ns of CLOCK_REALTIME> [time-out ms]
//
// Sends a REGISTER without credentials to 127.0.0.1:<SIP port> every 2 ms until the first
// SIP answer comes back, then prints the milliseconds from <start time> to that answer:
// the start-up time of a program started at <start time>. Exit code 1 on time-out.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

long long NowNs(clockid_t id) {
    timespec t{};
    ::clock_gettime(id, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: orvanta-bench-probe <SIP port> <start ns> [time-out ms]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const long long start = std::atoll(argv[2]);
    const long long limitNs = (argc > 3 ? std::atoll(argv[3]) : 10000) * 1000000LL;

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        std::perror("orvanta-bench-probe");
        return 2;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string self = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    const std::string request = "REGISTER sip:127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\nVia: SIP/2.0/UDP " + self +
                                ";branch=z9hG4bK-start-probe\r\nFrom: <sip:probe@127.0.0.1>;tag=probe\r\n"
                                "To: <sip:probe@127.0.0.1>\r\nCall-ID: start-probe@127.0.0.1\r\nCSeq: 1 REGISTER\r\n"
                                "Contact: <sip:probe@" + self + ">\r\nContent-Length: 0\r\n\r\n";
    const long long deadline = NowNs(CLOCK_MONOTONIC) + limitNs;
    while (NowNs(CLOCK_MONOTONIC) < deadline) {
        ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2) == 1) {
            char reply[2048];
            const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
            if (n > 8 && std::string(reply, 8) == "SIP/2.0 ") {
                std::printf("%.1f\n", static_cast<double>(NowNs(CLOCK_REALTIME) - start) / 1e6);
                return 0;
            }
        }
    }
    return 1;
}
