/*
 * Collects socket and destination pairs in an array allocated once, then sends one datagram to
 * each in the order added. Sending leaves the list intact, so it can be reused until Clear.
 */
#include "orvanta/media/datagram_fan_out.h"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace orvanta {

DatagramFanOut::DatagramFanOut(std::size_t capacity) : entries_(new Entry[capacity]), capacity_(capacity) {}

bool DatagramFanOut::Add(int fd, std::uint32_t address, std::uint16_t port) {
    if (count_ == capacity_) return false;
    Entry& entry = entries_[count_++];
    entry.To = sockaddr_in{};
    entry.To.sin_family = AF_INET;
    entry.To.sin_port = htons(port);
    // The address is already in network order and is stored as it is; just the port needs htons.
    entry.To.sin_addr.s_addr = address;
    entry.Fd = fd;
    return true;
}

std::size_t DatagramFanOut::Send(const std::uint8_t* data, std::size_t length) const {
    std::size_t whole = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const Entry& entry = entries_[i];
        // MSG_DONTWAIT makes a full socket buffer fail at once instead of delaying the remaining
        // stations, and MSG_NOSIGNAL keeps a broken socket from raising SIGPIPE.
        const ssize_t sent = ::sendto(entry.Fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT,
                                      reinterpret_cast<const sockaddr*>(&entry.To), sizeof entry.To);
        if (sent == static_cast<ssize_t>(length)) ++whole;
    }
    return whole;
}

}  // namespace orvanta
