/*
 * Wraps system calls for IPv4 sockets and their limits. Both receive functions let the kernel fill
 * in the sender's address, detect a cut datagram by MSG_TRUNC and write the sender out through
 * WriteDotted. InetAddr goes the other way, from text to address. The functions share no state
 * except the flag that lets RaiseOpenFileLimit raise the limit once.
 */
#include "platform/socket_util.h"

#include <arpa/inet.h>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace platform {

namespace {

// The dotted form of an address, as inet_ntop writes it, without its formatted printing:
// every datagram of a burst has its source written out.
void WriteDotted(const in_addr& address, char (&out)[16]) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address.s_addr);
    char* at = out;
    for (int i = 0; i < 4; ++i) {
        const unsigned value = bytes[i];
        if (value >= 100) *at++ = static_cast<char>('0' + value / 100);
        // The test is on the whole value, not the digit, so 105 keeps its middle zero.
        if (value >= 10) *at++ = static_cast<char>('0' + value / 10 % 10);
        *at++ = static_cast<char>('0' + value % 10);
        *at++ = i < 3 ? '.' : '\0';
    }
}

}  // namespace

std::optional<std::uint32_t> InetAddr(std::string_view text) {
    // inet_aton stops at a NUL and would accept whatever followed it.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // An address's text fits on the stack: one is read for every datagram sent.
    char small[64];
    std::string large;
    const char* terminated = small;
    // Strictly less, which leaves room for the NUL: up to 63 characters use the stack.
    if (text.size() < sizeof small) {
        std::memcpy(small, text.data(), text.size());
        small[text.size()] = '\0';
    } else {
        large.assign(text);
        terminated = large.c_str();
    }
    in_addr address{};
    if (::inet_aton(terminated, &address) == 0) return std::nullopt;
    if (address.s_addr == INADDR_NONE) return std::nullopt;
    return address.s_addr;
}

std::string SystemErrorText(int error) {
    char buffer[256];
    // This form of strerror_r returns the text and may leave the buffer unused, so only the
    // returned pointer is read.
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
    // Returns before the sender is written, so `from` keeps its old content for a cut datagram;
    // ReceiveDatagrams fills it in even then.
    if ((msg.msg_flags & MSG_TRUNC) != 0) return -2;
    WriteDotted(address.sin_addr, from.Ip);
    from.Port = ntohs(address.sin_port);
    from.Address = address.sin_addr.s_addr;
    return static_cast<long>(received);
}

int ReceiveDatagrams(int fd, std::uint8_t* const* buffers, std::size_t capacity, int count, DatagramSource* from,
                     long* lengths) {
    constexpr int kMost = 64;
    if (count <= 0) return 0;
    // The arrays below have a fixed size on the stack, so one call takes at most 64 datagrams
    // however many are asked for.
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
    // MSG_WAITFORONE makes the call non-blocking after the first datagram, so it does not wait for
    // all `count` to arrive.
    const int received = ::recvmmsg(fd, messages, static_cast<unsigned>(count), MSG_WAITFORONE, nullptr);
    if (received < 0) return -1;
    for (int i = 0; i < received; ++i) {
        // A cut datagram still counts as received; its -2 marks that slot alone, and the others
        // stay usable.
        lengths[i] = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 ? -2 : static_cast<long>(messages[i].msg_len);
        WriteDotted(addresses[i].sin_addr, from[i].Ip);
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
    // Read again on every call, so the result is the limit really in force even when raising it
    // was refused.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return limit.rlim_cur;
}

}  // namespace platform
