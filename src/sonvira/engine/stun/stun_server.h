// The STUN server: Binding Requests on two UDP ports ([STUN-server] port1 and port2, off
// unless [STUN-server] enable is set), answered with the address the request came from.
// Requests are answered only to their own source, with that source as the mapped
// address: an address named in the request (RESPONSE-ADDRESS, MAPPED-ADDRESS) never
// directs an answer elsewhere, and an answer is at most a few dozen bytes longer than
// the request.
//
// Threads: Enable and Stop on the owner's thread; the server's own thread uses its two
// sockets alone and writes the event log.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "sonvira/engine/base/types.h"
#include "sonvira/engine/base/worker_thread.h"
#include "sonvira/engine/stun/stun_message.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {

struct StunServerAnswer {
    StunMessage Message;
    bool Integrity = false;
    Ipv4Address Destination;
    bool FromAlternatePort = false;
};

// stun_server_process: the answer to one datagram from `source`; false when nothing is
// answered.
bool stun_server_process(std::span<const std::uint8_t> datagram, const Ipv4Address& source, StunServerAnswer& answer,
                         const StunLog& log);
// An error response of the request's kind, with its transaction id, to its source.
void stun_make_error_response(const StunMessage& request, std::uint16_t type, int code, const Ipv4Address& source,
                              StunServerAnswer& answer);

// "host[:port]": the port when a whole number (1024..65534, else the call fails), 3478
// when there is none or it is no number; a host starting with a digit is a dotted
// address, any other is looked up. The address in host byte order.
bool stun_parse_host_name(std::string_view text, std::uint32_t& address, std::uint16_t& port);

// A UDP socket bound to `port` on every local address (close-on-exec), or -1.
int stun_open_port(std::uint16_t port);
// Whether every byte left as one datagram; failures are not reported.
bool stun_send(int fd, std::span<const std::uint8_t> bytes, const Ipv4Address& to);

class StunServer {
public:
    StunServer(MusicTables& tables, std::string settingsFile);
    ~StunServer();
    StunServer(const StunServer&) = delete;
    StunServer& operator=(const StunServer&) = delete;

    // stun_server_enable: starts the server thread when [STUN-server] enable is set.
    bool Enable();
    void Stop();
    // The ports its sockets are bound to (0 until they are open).
    std::uint16_t Port() const { return port_.load(); }
    std::uint16_t AlternatePort() const { return alternatePort_.load(); }
    bool Running() { return thread_.Control().Running.load(); }

private:
    void Run(ThreadControl& control);
    void Loop(ThreadControl& control, int mainFd, int alternateFd);

    MusicTables& tables_;
    std::string settingsFile_;
    int wakeFd_ = -1;
    std::atomic<std::uint16_t> port_{0};
    std::atomic<std::uint16_t> alternatePort_{0};
    WorkerThread thread_;
};

}  // namespace sonvira
