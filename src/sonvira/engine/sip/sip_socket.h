// The SIP socket: one IPv4 UDP socket bound to 0.0.0.0 at the SIP port. It carries the
// speakers' requests and the server's answers, the responses to the server's own
// requests, "[MRTP]" datagrams and the STUN client's answers.
#pragma once

#include <cstdint>
#include <string_view>

#include "sonvira/engine/base/types.h"

namespace sonvira {

// Sends one datagram; what the SIP layer sends through (a fake in tests).
class DatagramSender {
public:
    virtual ~DatagramSender() = default;
    virtual bool SendDatagram(const Ipv4Address& to, std::string_view data) = 0;
};

// Threads: Open and Close on the window thread at start-up and at the end; SendDatagram
// from any thread; the receive thread reads from Fd().
class SipSocket final : public DatagramSender {
public:
    SipSocket() = default;
    ~SipSocket() override { Close(); }
    SipSocket(const SipSocket&) = delete;
    SipSocket& operator=(const SipSocket&) = delete;

    enum class OpenResult { Ok, SocketFailed, BindFailed };
    // Binds to 0.0.0.0:`port` (0: any) and reads the bound port back into `port`; errno
    // tells why when it fails.
    OpenResult Open(std::uint16_t& port);
    void Close();
    int Fd() const { return fd_; }
    std::uint16_t Port() const { return port_; }

    bool SendDatagram(const Ipv4Address& to, std::string_view data) override;
    // Wakes a receive call blocked on the socket.
    void ShutdownReceive();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace sonvira
