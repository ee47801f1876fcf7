// UdpStack: the one SIP signalling socket of the system, and HUdpThread, its receive
// thread. The console opens it once at the run-time start; every SIP message leaves
// through SendTo (the console serialises the calls with its send lock) and every
// datagram that arrives goes to OnReceive on the receive thread, one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread.h"

namespace orvanta {

// (sender's dotted address, sender's port, the bytes, their length); the bytes are
// valid only during the call and are followed by a zero byte.
using UdpReceiveCallback =
    std::function<void(std::string_view ip, std::int32_t port, const std::uint8_t* data, std::int32_t length)>;

class HUdpThread final : public platform::Thread {
public:
    static constexpr std::int32_t MaxDatagram = 2048;
    // Datagrams taken from the socket in one receive call at most.
    static constexpr int kBatch = 64;

    HUdpThread(int socket, UdpReceiveCallback onReceive);

protected:
    void Execute() override;

private:
    const int Socket;
    const UdpReceiveCallback OnReceive;
};

class UdpStack {
public:
    static constexpr std::uint8_t StateClosed = 0;
    static constexpr std::uint8_t StateOpening = 1;  // also: bound, not receiving yet
    static constexpr std::uint8_t StateOpen = 2;
    static constexpr std::uint8_t StateClosing = 3;
    static constexpr int BufferSize = 2048000;
    // What the receive buffer is asked to hold: a flood of 20,000 datagrams a second for
    // the better part of a second, so a receive thread kept off the processor a moment
    // loses none of the answers among them.
    static constexpr int ReceiveBufferSize = 8 * 1024 * 1024;

    UdpStack() = default;
    // Stops the receive thread (closing its socket ends the blocked receive) and waits.
    ~UdpStack();
    UdpStack(const UdpStack&) = delete;
    UdpStack& operator=(const UdpStack&) = delete;

    // Only while closed. Empty text: "0.0.0.0" and false; a dotted IPv4 address: true.
    bool SetLocalIP(const std::string& ip);
    bool SetLocalPort(std::int32_t port);
    void SetName(const std::string& name) { Name = name; }
    std::uint8_t GetState() const { return State; }
    // Set before Open; handed to the receive thread.
    void SetOnReceive(UdpReceiveCallback callback) { OnReceive = std::move(callback); }

    // Binds the socket without receiving yet (what arrives waits in the socket's buffer),
    // so a port another program holds is found before anything relies on it. Only while
    // closed; false when the address or port cannot be had (GetBindError tells why).
    bool Bind();
    // Binds when not bound yet, then starts the receive thread.
    bool Open();
    // While bound and not receiving: drops what has arrived; the number dropped.
    std::size_t DiscardPending();
    // The errno of the last failed Bind; 0 after a successful one.
    int GetBindError() const { return BindError; }
    // Any thread; the caller serialises. False when nothing (or not all) was sent.
    bool SendTo(const std::string& ip, std::int32_t port, const std::uint8_t* data, std::int32_t length);
    // One datagram of SendMany.
    struct OutgoingDatagram {
        std::string_view Ip;
        std::int32_t Port = 0;
        std::string_view Data;
    };
    // Any thread; the caller serialises. Sends the datagrams in order with as few system
    // calls as the kernel takes (sendmmsg); sent[i] tells whether datagram i left whole.
    void SendMany(std::span<const OutgoingDatagram> datagrams, std::vector<bool>& sent);
    // Port the socket is bound to (the kernel's choice when LocalPort was 0); 0 when closed.
    std::uint16_t GetBoundPort() const { return BoundPort; }
    // The receive buffer the kernel granted, as it counts it (twice the bytes of data it
    // takes, for its bookkeeping); 0 when closed.
    int GetReceiveBufferBytes() const { return ReceiveBufferBytes; }

    // One system-log entry: time, " fn:", function, " LN:", line, " ", message.
    static void SendErrorToSysLog(std::string_view timeText, std::string_view functionName, std::int32_t lineNumber,
                                  std::string_view message, std::uint16_t category,
                                  std::string_view reporter = "UdpStack::SendErrorToSysLog");

private:
    std::uint8_t State = StateClosed;
    std::unique_ptr<HUdpThread> Thread;
    int Socket = -1;
    std::string LocalIp = "0.0.0.0";
    std::int32_t LocalPort = 0;
    std::string Name;
    UdpReceiveCallback OnReceive;
    std::uint16_t BoundPort = 0;
    int ReceiveBufferBytes = 0;
    int BindError = 0;
};

}  // namespace orvanta
