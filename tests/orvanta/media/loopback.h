// A plain UDP socket on a loopback address (127.0.0.1 unless given) for the socket tests:
// the peer that sends to and receives from the sockets under test on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "support/wait_scale.h"

namespace orvanta::test {

class LoopbackPeer {
public:
    // `address`: another loopback address stands in for another host.
    explicit LoopbackPeer(const char* address = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
        const int big = 1 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    ~LoopbackPeer() { ::close(fd_); }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int Fd() const { return fd_; }
    std::uint16_t Port() const { return port_; }

    bool SendTo(std::uint16_t port, const std::vector<std::uint8_t>& data) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        return ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(data.size());
    }

    // The next datagram within the time, or nothing.
    bool Receive(std::vector<std::uint8_t>& out, int timeoutMs = 2000) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return false;
        out.resize(70000);
        const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
        if (n < 0) return false;
        out.resize(static_cast<std::size_t>(n));
        return true;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Polls until the condition holds or the time runs out (longer under ThreadSanitizer).
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) * testsupport::kWaitScale;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ::usleep(1000);
    }
    return true;
}

}  // namespace orvanta::test
