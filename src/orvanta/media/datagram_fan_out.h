// DatagramFanOut: one datagram sent from many sockets, each to its own destination, as a
// seat sends every frame and every relayed caller packet to its connected stations. The
// owner first lists the sends (socket and destination each), then sends them in one
// tight loop of plain sendto calls: nothing but the system calls stands between them,
// and what the owner reads to decide each send (leg states, sockets, addresses) is read
// in one pass beforehand instead of between the calls. One thread uses an object at a
// time (the owner's lock or thread).
//
// sendmmsg does not fit here: it sends on one socket, and each of these datagrams must
// leave from its own leg's socket, whose port the station expects its RTP from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <netinet/in.h>

namespace orvanta {

class DatagramFanOut {
public:
    // Room for `capacity` sends.
    explicit DatagramFanOut(std::size_t capacity);

    void Clear() { count_ = 0; }
    // A send from socket `fd` to `address` (IPv4, network order) and `port` (host order);
    // false, and nothing listed, when the list is full.
    bool Add(int fd, std::uint32_t address, std::uint16_t port);
    std::size_t Size() const { return count_; }

    // The datagram from every listed socket to its destination. A failed send (a station
    // that went away, a socket that failed to open) is not reported and stops nothing:
    // RTP has no one to tell. Returns the number of sends that went out whole.
    std::size_t Send(const std::uint8_t* data, std::size_t length) const;

private:
    struct Entry {
        sockaddr_in To;
        int Fd;
    };
    std::unique_ptr<Entry[]> entries_;
    std::size_t capacity_;
    std::size_t count_ = 0;
};

}  // namespace orvanta
