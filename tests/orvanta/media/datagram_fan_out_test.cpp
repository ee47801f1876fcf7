// One frame from many legs: every datagram leaves from its own leg's socket (the port the
// station's answer was given) to that leg's station, and a broken leg stops no other.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "loopback.h"
#include "orvanta/media/datagram_fan_out.h"

namespace orvanta {
namespace {

using test::LoopbackPeer;

// (source port, bytes) of every datagram waiting at `peer`.
std::multiset<std::pair<std::uint16_t, std::vector<std::uint8_t>>> Drain(const LoopbackPeer& peer) {
    std::multiset<std::pair<std::uint16_t, std::vector<std::uint8_t>>> got;
    pollfd p{peer.Fd(), POLLIN, 0};
    while (::poll(&p, 1, 200) == 1) {
        std::vector<std::uint8_t> bytes(2048);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(peer.Fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                     &length);
        if (n < 0) break;
        bytes.resize(static_cast<std::size_t>(n));
        got.emplace(ntohs(from.sin_port), bytes);
    }
    return got;
}

TEST(DatagramFanOutTest, EachLegSendsFromItsOwnSocketToItsOwnStation) {
    LoopbackPeer legs[3];
    LoopbackPeer stationA;
    LoopbackPeer stationB;
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    DatagramFanOut fanOut(4);
    ASSERT_TRUE(fanOut.Add(legs[0].Fd(), loopback, stationA.Port()));
    ASSERT_TRUE(fanOut.Add(-1, loopback, stationB.Port()));  // a leg whose socket failed
    ASSERT_TRUE(fanOut.Add(legs[1].Fd(), loopback, stationB.Port()));
    ASSERT_TRUE(fanOut.Add(legs[2].Fd(), loopback, stationA.Port()));
    EXPECT_FALSE(fanOut.Add(legs[2].Fd(), loopback, stationB.Port())) << "full";
    EXPECT_EQ(fanOut.Size(), 4u);

    const std::vector<std::uint8_t> frame{0x80, 0x08, 0x12, 0x34, 1, 2, 3};
    EXPECT_EQ(fanOut.Send(frame.data(), frame.size()), 3u);
    using Got = std::multiset<std::pair<std::uint16_t, std::vector<std::uint8_t>>>;
    EXPECT_EQ(Drain(stationA), (Got{{legs[0].Port(), frame}, {legs[2].Port(), frame}}));
    EXPECT_EQ(Drain(stationB), (Got{{legs[1].Port(), frame}}));

    // Cleared, the list is filled afresh.
    fanOut.Clear();
    ASSERT_TRUE(fanOut.Add(legs[1].Fd(), loopback, stationA.Port()));
    EXPECT_EQ(fanOut.Send(frame.data(), frame.size()), 1u);
    EXPECT_EQ(Drain(stationA), (Got{{legs[1].Port(), frame}}));
    EXPECT_TRUE(Drain(stationB).empty());
}

}  // namespace
}  // namespace orvanta
