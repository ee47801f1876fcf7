/*
 * Lists the machine's IPv4 addresses by walking the linked list that getifaddrs allocates. Both
 * functions pass over entries that have no address, are not IPv4 or belong to an interface that is
 * down, and copy what they need before the list is freed. When getifaddrs fails they return an
 * empty vector, which a caller cannot tell from having no addresses.
 */
#include "platform/local_addresses.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {

std::vector<std::string> LocalIpv4Addresses() {
    std::vector<std::string> lan;
    std::vector<std::string> loopback;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return lan;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        if ((it->ifa_flags & IFF_UP) == 0) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
        const bool isLoopback = (it->ifa_flags & IFF_LOOPBACK) != 0 || (ntohl(in->sin_addr.s_addr) >> 24) == 127;
        auto& target = isLoopback ? loopback : lan;
        if (std::find(lan.begin(), lan.end(), text) == lan.end() &&
            std::find(loopback.begin(), loopback.end(), text) == loopback.end()) {
            target.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    lan.insert(lan.end(), loopback.begin(), loopback.end());
    return lan;
}

std::vector<Ipv4Interface> LocalIpv4Interfaces() {
    std::vector<Ipv4Interface> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        if ((it->ifa_flags & IFF_UP) == 0) continue;
        Ipv4Interface entry;
        entry.Address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
        // Without an IPv4 netmask the field stays 0. Repeated addresses are kept here, unlike in
        // LocalIpv4Addresses.
        if (it->ifa_netmask != nullptr && it->ifa_netmask->sa_family == AF_INET) {
            entry.Netmask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr;
        }
        out.push_back(entry);
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace platform
