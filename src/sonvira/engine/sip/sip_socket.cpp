/*
 * Wraps one IPv4 UDP socket: Open creates and binds it, SendDatagram sends through it, and Close
 * gives it back. fd_ is -1 whenever no socket is open, and the other methods test for that, so
 * calls before Open or after Close do nothing.
 */
#include "sonvira/engine/sip/sip_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sonvira {

SipSocket::OpenResult SipSocket::Open(std::uint16_t& port) {
    // Lets Open be called again without leaking the earlier descriptor.
    Close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return OpenResult::SocketFailed;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;  // the caller says why
        ::close(fd);
        errno = error;
        return OpenResult::BindFailed;
    }
    fd_ = fd;
    port_ = ntohs(address.sin_port);
    // With port 0 the system picks the port, and getsockname above is what reveals it.
    port = port_;
    return OpenResult::Ok;
}

void SipSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool SipSocket::SendDatagram(const Ipv4Address& to, std::string_view data) {
    if (fd_ < 0 || !to.Usable()) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Ip is already in network byte order and is stored as it is; Port is in host order and needs
    // htons.
    address.sin_addr.s_addr = to.Ip;
    address.sin_port = htons(to.Port);
    return ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
           static_cast<ssize_t>(data.size());
}

void SipSocket::ShutdownReceive() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RD);
}

}  // namespace sonvira
