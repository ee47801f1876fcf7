// A small UDP sender with a settable local port, remote host and remote port: what the
// report threads send their remote log datagrams with.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

class UdpSender {
public:
    UdpSender() = default;
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    int LocalPort() const { return localPort_; }
    // Rebinds the socket to this source port (0: any) before the next send.
    void SetLocalPort(int port);
    const std::string& RemoteHost() const { return remoteHost_; }
    void SetRemoteHost(const std::string& host) { remoteHost_ = host; }
    int RemotePort() const { return remotePort_; }
    void SetRemotePort(int port) { remotePort_ = port; }

    // Sends one datagram of exactly `length` bytes. Throws std::runtime_error when the
    // host does not resolve to an IPv4 address or the socket fails.
    void SendBuffer(const void* data, std::size_t length);

private:
    void OpenSocket();

    int fd_ = -1;
    int localPort_ = 0;
    std::string remoteHost_;
    int remotePort_ = 0;
};

}  // namespace platform
