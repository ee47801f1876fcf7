/*
 * Checks address parsing, batched receiving of datagrams, error texts and the open file limit
 * against the system's own functions. The receiving test sends over loopback from several source
 * addresses and then drains one socket, so the sends have to be complete before the reading
 * begins.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>

#include "platform/socket_util.h"

namespace platform {
namespace {

TEST(SocketUtil, InetAddrFollowsTheDottedAddressRules) {
    struct Case {
        // A std::string and not a char pointer, because one case carries a NUL in the middle and
        // must be refused for what follows it.
        std::string text;
        bool ok;
        const char* address;
    };
    // With fewer than four parts the last one fills the remaining bytes, so 10.1 is 10.0.0.1. The
    // broadcast address is refused although well formed: its value is the one inet_addr uses for
    // an error.
    const Case cases[] = {
        {"127.0.0.1", true, "127.0.0.1"},  {"0.0.0.0", true, "0.0.0.0"},   {"10.1", true, "10.0.0.1"},
        {"0x7f.1", true, "127.0.0.1"},     {"1.2.3.256", false, nullptr},   {"255.255.255.255", false, nullptr},
        {"", false, nullptr},              {"host.example", false, nullptr}, {std::string("1.2.3.4\0x", 9), false, nullptr},
        // Longer than any address: read the same way.
        {"127.0.0.1" + std::string(80, ' '), true, "127.0.0.1"}, {std::string(80, '1'), false, nullptr},
    };
    for (const auto& c : cases) {
        const auto address = InetAddr(c.text);
        // An assertion, because the lines below dereference the result.
        ASSERT_EQ(address.has_value(), c.ok) << c.text;
        if (c.ok) {
            in_addr expected{};
            inet_pton(AF_INET, c.address, &expected);
            EXPECT_EQ(*address, expected.s_addr) << c.text;
        }
    }
}

TEST(SocketUtil, ReceivedDatagramsNameTheirSourceAsInetNtopDoes) {
    const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(receiver, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    socklen_t length = sizeof to;
    // The bind asked for port 0, so the system chose one; it is read back here for the senders to
    // aim at.
    getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &length);
    // One digit, two and three in each place.
    const char* sources[] = {"127.0.0.1", "127.10.200.5", "127.255.9.99", "127.100.10.0"};
    for (const char* source : sources) {
        const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        // On Linux the whole 127 network is local, so a sender can bind to any of these addresses
        // without setup.
        ASSERT_EQ(bind(sender, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
        ASSERT_EQ(sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1) << source;
        close(sender);
    }
    std::uint8_t storage[4][16];
    std::uint8_t* buffers[4] = {storage[0], storage[1], storage[2], storage[3]};
    DatagramSource from[4];
    long lengths[4] = {};
    int received = 0;
    while (received < 4) {
        // One call may return fewer datagrams than asked for. The three arrays therefore advance
        // together by the number already received, and after a first call that got 3, the next
        // asks for 1 and writes to index 3.
        const int got = ReceiveDatagrams(receiver, buffers + received, sizeof storage[0], 4 - received,
                                         from + received, lengths + received);
        ASSERT_GT(got, 0);
        received += got;
    }
    for (int i = 0; i < 4; ++i) {
        in_addr address{};
        address.s_addr = from[i].Address;
        char expected[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &address, expected, sizeof expected);
        EXPECT_STREQ(from[i].Ip, expected);
        // Also proves the order: the entries come out as the datagrams were sent, each with its
        // own source.
        EXPECT_STREQ(from[i].Ip, sources[i]);
    }
    close(receiver);
}

TEST(SocketUtil, ErrorTextHasNoTrailingStop) {
    const std::string text = SystemErrorText(EADDRINUSE);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), ' ');
}

TEST(SocketUtil, OpenFileLimitIsRaisedToTheHardLimit) {
    rlimit before{};
    // Read before the raise; the hard limit is the value that the soft one is expected to reach.
    getrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(RaiseOpenFileLimit(), before.rlim_max);
}

}  // namespace
}  // namespace platform
