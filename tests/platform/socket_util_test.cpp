#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <sys/resource.h>
#include <string>

#include "platform/socket_util.h"

namespace platform {
namespace {

TEST(SocketUtil, InetAddrFollowsTheDottedAddressRules) {
    struct Case {
        std::string text;
        bool ok;
        const char* address;
    };
    const Case cases[] = {
        {"127.0.0.1", true, "127.0.0.1"},  {"0.0.0.0", true, "0.0.0.0"},   {"10.1", true, "10.0.0.1"},
        {"0x7f.1", true, "127.0.0.1"},     {"1.2.3.256", false, nullptr},   {"255.255.255.255", false, nullptr},
        {"", false, nullptr},              {"host.example", false, nullptr}, {std::string("1.2.3.4\0x", 9), false, nullptr},
    };
    for (const auto& c : cases) {
        const auto address = InetAddr(c.text);
        ASSERT_EQ(address.has_value(), c.ok) << c.text;
        if (c.ok) {
            in_addr expected{};
            inet_pton(AF_INET, c.address, &expected);
            EXPECT_EQ(*address, expected.s_addr) << c.text;
        }
    }
}

TEST(SocketUtil, ErrorTextHasNoTrailingStop) {
    const std::string text = SystemErrorText(EADDRINUSE);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), ' ');
}

TEST(SocketUtil, OpenFileLimitIsRaisedToTheHardLimit) {
    rlimit before{};
    getrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(RaiseOpenFileLimit(), before.rlim_max);
}

}  // namespace
}  // namespace platform
