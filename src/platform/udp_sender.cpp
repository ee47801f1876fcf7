/*
 * Sends datagrams through an IPv4 socket that is opened by the first send and kept for later ones.
 * A changed local port closes it, and the next SendBuffer opens and binds a new one, whereas the
 * remote host and port are read afresh at each send. fd_ is -1 while no socket is held. Nothing
 * here locks, so threads sharing an object need outside ordering.
 */
#include "platform/udp_sender.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

std::runtime_error SocketError(const char* what) {
    return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

UdpSender::~UdpSender() {
    if (fd_ >= 0) ::close(fd_);
}

void UdpSender::SetLocalPort(int port) {
    if (port == localPort_) return;
    localPort_ = port;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void UdpSender::OpenSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw SocketError("Socket Error");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<std::uint16_t>(localPort_));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // Built before close, which could change the errno its text comes from. Resetting fd_ lets
        // the next send try again.
        const auto error = SocketError("Socket Error # bind");
        ::close(fd_);
        fd_ = -1;
        throw error;
    }
}

void UdpSender::SendBuffer(const void* data, std::size_t length) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(remotePort_));
    // A dotted address needs no resolver. Another name is looked up at each send, which may block,
    // and the first result is used.
    if (inet_pton(AF_INET, remoteHost_.c_str(), &remote.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        const int rc = getaddrinfo(remoteHost_.c_str(), nullptr, &hints, &found);
        if (rc != 0 || found == nullptr) {
            throw std::runtime_error("Host not found: " + remoteHost_);
        }
        remote.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    if (fd_ < 0) OpenSocket();
    const ssize_t sent = ::sendto(fd_, data, length, 0, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    if (sent < 0 || static_cast<std::size_t>(sent) != length) throw SocketError("Socket Error # sendto");
}

}  // namespace platform
