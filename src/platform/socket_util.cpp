#include "platform/socket_util.h"

#include <arpa/inet.h>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace platform {

std::optional<std::uint32_t> InetAddr(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string copy(text);
    in_addr address{};
    if (::inet_aton(copy.c_str(), &address) == 0) return std::nullopt;
    if (address.s_addr == INADDR_NONE) return std::nullopt;
    return address.s_addr;
}

std::string SystemErrorText(int error) {
    char buffer[256];
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    std::string out = text != nullptr ? text : "";
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out;
}

long ReceiveDatagram(int fd, std::uint8_t* buffer, std::size_t capacity, DatagramSource& from) {
    sockaddr_in address{};
    iovec io{buffer, capacity};
    msghdr msg{};
    msg.msg_name = &address;
    msg.msg_namelen = sizeof address;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    const ssize_t received = ::recvmsg(fd, &msg, 0);
    if (received < 0) return -1;
    if ((msg.msg_flags & MSG_TRUNC) != 0) return -2;
    ::inet_ntop(AF_INET, &address.sin_addr, from.Ip, sizeof from.Ip);
    from.Port = ntohs(address.sin_port);
    from.Address = address.sin_addr.s_addr;
    return static_cast<long>(received);
}

int ReceiveDatagrams(int fd, std::uint8_t* const* buffers, std::size_t capacity, int count, DatagramSource* from,
                     long* lengths) {
    constexpr int kMost = 64;
    if (count <= 0) return 0;
    count = count < kMost ? count : kMost;
    sockaddr_in addresses[kMost];
    iovec io[kMost];
    mmsghdr messages[kMost];
    for (int i = 0; i < count; ++i) {
        addresses[i] = sockaddr_in{};
        io[i] = iovec{buffers[i], capacity};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &addresses[i];
        messages[i].msg_hdr.msg_namelen = sizeof addresses[i];
        messages[i].msg_hdr.msg_iov = &io[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int received = ::recvmmsg(fd, messages, static_cast<unsigned>(count), MSG_WAITFORONE, nullptr);
    if (received < 0) return -1;
    for (int i = 0; i < received; ++i) {
        lengths[i] = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 ? -2 : static_cast<long>(messages[i].msg_len);
        ::inet_ntop(AF_INET, &addresses[i].sin_addr, from[i].Ip, sizeof from[i].Ip);
        from[i].Port = ntohs(addresses[i].sin_port);
        from[i].Address = addresses[i].sin_addr.s_addr;
    }
    return received;
}

std::uint64_t RaiseOpenFileLimit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return limit.rlim_cur;
}

}  // namespace platform
