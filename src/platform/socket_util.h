// Small socket helpers shared by the signalling and media sockets: the dotted-address
// test of inet_addr, the system's error text, and the open-file limit that ~1,510
// sockets need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The IPv4 address of a text in network byte order, with inet_addr's rules (also the
// short and hexadecimal forms). 255.255.255.255 cannot be told from inet_addr's failure
// value and is refused like any text that does not parse; so is a text holding a NUL.
std::optional<std::uint32_t> InetAddr(std::string_view text);

// The system's text for an error number, without trailing blanks and full stops.
std::string SystemErrorText(int error);

// Sender of a received datagram.
struct DatagramSource {
    char Ip[16] = {};  // dotted IPv4 address
    std::uint16_t Port = 0;
    std::uint32_t Address = 0;  // the same address in network byte order
};

// Receives one datagram into `buffer`. Returns its length, -1 when the receive failed,
// and -2 when the datagram was longer than `capacity` (Linux would cut it silently;
// the caller drops it). Blocks until a datagram arrives or the socket is shut down (0).
long ReceiveDatagram(int fd, std::uint8_t* buffer, std::size_t capacity, DatagramSource& from);

// Receives up to `count` datagrams in one call: blocks until the first arrives, then
// takes those already waiting. Datagram i goes to `buffers[i]` (each of `capacity`
// bytes), its sender to `from[i]` and its length, as ReceiveDatagram gives it, to
// `lengths[i]`. Returns how many were taken, or -1 when the receive failed.
int ReceiveDatagrams(int fd, std::uint8_t* const* buffers, std::size_t capacity, int count, DatagramSource* from,
                     long* lengths);

// Raises the soft limit of open files to the hard limit, once per process; returns the
// soft limit then in force.
std::uint64_t RaiseOpenFileLimit();

}  // namespace platform
