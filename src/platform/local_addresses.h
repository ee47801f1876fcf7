// The PC's own IPv4 addresses, taken from its network interfaces (the host name of a
// Debian machine resolves to 127.0.1.1, so it cannot be asked).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Addresses of the interfaces that are up, in dotted form, each once, in the order the
// kernel lists the interfaces; loopback addresses come after all others, so the first
// entry is a LAN address whenever the PC has one.
std::vector<std::string> LocalIpv4Addresses();

// An interface address and its netmask, both in network byte order.
struct Ipv4Interface {
    std::uint32_t Address = 0;
    std::uint32_t Netmask = 0;
};

// The IPv4 addresses of the interfaces that are up, in the order the kernel lists them
// (loopback where it stands).
std::vector<Ipv4Interface> LocalIpv4Interfaces();

}  // namespace platform
