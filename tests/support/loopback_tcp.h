// A TCP client on 127.0.0.0/8 for the tests of the HTTP server: connect, read until the
// server closes, and a request sent in pieces.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A connected socket, or -1; `from` (another loopback address such as "127.0.0.2")
// stands in for another host.
inline int ConnectLoopbackTcp(int port, const char* from = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from != nullptr) {
        // The port is chosen at connect, so that many short connections do not run out of them.
        int yes = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 || (ntohl(local.sin_addr.s_addr) >> 24) != 127 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes, or until `timeoutMs` passed.
inline std::string ReadUntilClosed(int fd, int timeoutMs = 5000) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// A request sent in pieces, `gapMs` apart, and the whole answer.
inline std::string TcpExchange(int port, const std::vector<std::string>& pieces, int gapMs = 0,
                               const char* from = nullptr) {
    const int fd = ConnectLoopbackTcp(port, from);
    if (fd < 0) return "(no connection)";
    for (const std::string& piece : pieces) {
        ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
        if (gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    std::string answer = ReadUntilClosed(fd);
    ::close(fd);
    return answer;
}

}  // namespace testsupport
