/*
 * Exercises UDPSource over real loopback sockets: sending to a given or a cached destination,
 * handing received datagrams to callbacks, closing, and reporting errors. The expectations are the
 * same whether a source reads on its own thread or a shared MediaSocketPoller reads for it. A test
 * configures a source, starts it and then waits for its socket, because Start returns before the
 * socket is known to be open. Callbacks run outside the test's thread, so what they collect is
 * locked or atomic, and the tests poll for a condition with a time limit.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <netinet/ip.h>
#include <string>
#include <thread>
#include <vector>

#include "debug_capture.h"
#include "loopback.h"
#include "orvanta/media/media_socket_poller.h"
#include "orvanta/media/udp_source.h"
#include "orvanta/runtime/reports.h"
#include "platform/socket_util.h"
#include "platform/thread.h"

namespace orvanta {
namespace {

using test::DebugCapture;
using test::LoopbackPeer;
using test::WaitUntil;

// Owns copies of the address and the bytes, because the callback is given a string_view and a raw
// pointer that are not to be relied on after it returns.
struct Delivery {
    std::int32_t id;
    std::string ip;
    std::int32_t port;
    std::vector<std::uint8_t> bytes;
};

// Collects deliveries from the receiving thread while the test thread watches the count. It must
// outlive the source whose callback points to it, so tests declare it first.
struct Deliveries {
    std::mutex mutex;
    std::vector<Delivery> list;

    void Add(std::int32_t id, std::string_view ip, std::int32_t port, const std::uint8_t* data, std::int32_t length) {
        std::lock_guard lock(mutex);
        list.push_back({id, std::string(ip), port, std::vector<std::uint8_t>(data, data + length)});
    }
    // Takes the lock itself, so it must not be called while the same thread holds mutex, which is
    // not recursive. The final checks lock once and read list directly.
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return list.size();
    }
};

// Every case runs twice: the source with its own receive thread, and served by a poller.
enum class Receiving { OwnThread, Poller };

class UdpSourceTest : public ::testing::TestWithParam<Receiving> {
protected:
    // The poller runs in both modes; with OwnThread no source is given to it.
    UdpSourceTest() { poller_.Start(); }

    // A source set up for the mode under test, not yet started.
    std::unique_ptr<UDPSource> NewSource() {
        auto source = std::make_unique<UDPSource>();
        Configure(*source);
        return source;
    }
    // Without a poller the source falls back to its own thread. The tests call this before Start,
    // as the mode has to be settled by then.
    void Configure(UDPSource& source) {
        if (GetParam() == Receiving::Poller) source.SetPoller(&poller_);
    }
    std::unique_ptr<UDPSource> StartedSource(Deliveries* calledLeg, std::int32_t id = 7);

    // As a fixture member it is destroyed after the test body's local sources, which hold a
    // pointer to it.
    MediaSocketPoller poller_;
};

INSTANTIATE_TEST_SUITE_P(Modes, UdpSourceTest, ::testing::Values(Receiving::OwnThread, Receiving::Poller),
                         [](const ::testing::TestParamInfo<Receiving>& mode) {
                             return mode.param == Receiving::Poller ? "Poller" : "OwnThread";
                         });

// Starts a source on loopback with no local port set, so the tests ask GetBoundPort for the one it
// got. It returns without waiting; the caller must use WaitForSocket before relying on the port or
// sending. A null calledLeg leaves the source without a callback.
std::unique_ptr<UDPSource> UdpSourceTest::StartedSource(Deliveries* calledLeg, std::int32_t id) {
    auto source = NewSource();
    source->SetLocalIp("127.0.0.1");
    source->SetId(id);
    source->SetTosBits(7, 16);
    if (calledLeg != nullptr) {
        source->SetOnReceiveWithId([calledLeg](std::int32_t leg, std::string_view ip, std::int32_t port,
                                               const std::uint8_t* data, std::int32_t length) {
            calledLeg->Add(leg, ip, port, data, length);
        });
    }
    source->Start();
    return source;
}

TEST_P(UdpSourceTest, SendToResults) {
    const std::vector<std::uint8_t> frame(172, 0x80);
    UDPSource unstarted;
    Configure(unstarted);
    // The length is checked first: zero bytes give 10040 even though there is no socket yet, while
    // a proper length gets as far as the missing socket and returns -1.
    EXPECT_EQ(unstarted.SendTo("127.0.0.1", 5004, frame.data(), 0), 10040);
    EXPECT_EQ(unstarted.SendTo("127.0.0.1", 5004, frame.data(), 172), -1);  // no socket yet

    auto source = StartedSource(nullptr);
    ASSERT_TRUE(source->WaitForSocket(3000));
    LoopbackPeer peer;
    struct Case {
        const char* ip;
        std::int32_t port;
        std::int32_t length;
        std::int32_t result;
    };
    // Sending is still disabled during these rows, yet a bad port or address gives 11004 and not
    // 0. The arguments are thus checked before the switch, and 0 means that the datagram was
    // acceptable but not sent.
    const Case cases[] = {
        {"127.0.0.1", peer.Port(), 0, 10040},  {"127.0.0.1", 0, 172, 11004},
        {"127.0.0.1", 70000, 172, 11004},      {"127.0.0.300", peer.Port(), 172, 11004},
        {"255.255.255.255", peer.Port(), 172, 11004}, {"", peer.Port(), 172, 11004},
        {"127.0.0.1", peer.Port(), 172, 0},  // sending still disabled
    };
    for (const auto& c : cases) {
        EXPECT_EQ(source->SendTo(c.ip, c.port, frame.data(), c.length), c.result) << c.ip << ":" << c.port;
    }
    std::vector<std::uint8_t> got;
    // The rows with a valid address could have reached the peer, so 50 ms of silence shows that
    // nothing left the socket.
    EXPECT_FALSE(peer.Receive(got, 50));

    source->SetSendEnabled(true);
    EXPECT_EQ(source->SendTo("127.0.0.1", peer.Port(), frame.data(), 172), 172);
    ASSERT_TRUE(peer.Receive(got));
    EXPECT_EQ(got, frame);
}

TEST_P(UdpSourceTest, SendsToTheCachedDestination) {
    const std::vector<std::uint8_t> frame(172, 0x80);
    UDPSource unstarted;
    Configure(unstarted);
    // The destination can be cached before the source is started; the send after it fails for lack
    // of a socket, not of an address.
    EXPECT_TRUE(unstarted.SetRemote("127.0.0.1", 5004));
    EXPECT_EQ(unstarted.SendToRemote(frame.data(), 172), -1);  // no socket yet

    auto source = StartedSource(nullptr);
    ASSERT_TRUE(source->WaitForSocket(3000));
    source->SetSendEnabled(true);
    EXPECT_EQ(source->SendToRemote(frame.data(), 172), 11004);  // none set
    LoopbackPeer peer;
    struct Case {
        const char* ip;
        std::int32_t port;
    };
    // Each bad destination also clears the good one set before it.
    const Case refused[] = {{"127.0.0.1", 0}, {"127.0.0.1", 70000}, {"127.0.0.300", peer.Port()},
                            {"", peer.Port()}, {"255.255.255.255", peer.Port()}};
    for (const auto& c : refused) {
        ASSERT_TRUE(source->SetRemote("127.0.0.1", peer.Port()));
        EXPECT_FALSE(source->SetRemote(c.ip, c.port)) << c.ip << ":" << c.port;
        EXPECT_EQ(source->SendToRemote(frame.data(), 172), 11004) << c.ip << ":" << c.port;
    }
    std::vector<std::uint8_t> got;
    EXPECT_FALSE(peer.Receive(got, 50));

    ASSERT_TRUE(source->SetRemote("127.0.0.1", peer.Port()));
    // With a good destination in place, an empty frame is still refused by its length.
    EXPECT_EQ(source->SendToRemote(frame.data(), 0), 10040);
    EXPECT_EQ(source->SendToRemote(frame.data(), 172), 172);
    ASSERT_TRUE(peer.Receive(got));
    EXPECT_EQ(got, frame);
    source->SetSendEnabled(false);
    // As with SendTo, a disabled source returns 0, which is not an error code.
    EXPECT_EQ(source->SendToRemote(frame.data(), 172), 0);
    source->SetSendEnabled(true);
    source->ClearRemote();
    EXPECT_EQ(source->SendToRemote(frame.data(), 172), 11004);
    // Covers both calls above: neither the send while disabled nor the one after ClearRemote
    // reached the peer.
    EXPECT_FALSE(peer.Receive(got, 50));
}

TEST_P(UdpSourceTest, DeliversOnlyWhileReceivingIsEnabled) {
    Deliveries called;
    Deliveries caller;
    auto source = StartedSource(&called, 42);
    // The caller leg's callback as well: both are called while receiving is enabled.
    auto plain = NewSource();
    plain->SetLocalIp("127.0.0.1");
    // This callback form carries no id, so -1 stands in for it in the record.
    plain->SetOnReceive([&caller](std::string_view ip, std::int32_t port, const std::uint8_t* data,
                                  std::int32_t length) { caller.Add(-1, ip, port, data, length); });
    plain->Start();
    ASSERT_TRUE(source->WaitForSocket(3000));
    ASSERT_TRUE(plain->WaitForSocket(3000));
    LoopbackPeer peer;

    ASSERT_TRUE(peer.SendTo(source->GetBoundPort(), {1, 2, 3}));
    ASSERT_TRUE(peer.SendTo(plain->GetBoundPort(), {1, 2, 3}));
    // Both were read (and dropped) before receiving is enabled: no sleep to hope for it.
    ASSERT_TRUE(WaitUntil([&] { return source->GetReceivedCount() == 1 && plain->GetReceivedCount() == 1; }));
    source->SetReceiveEnabled(true);
    plain->SetReceiveEnabled(true);
    ASSERT_TRUE(peer.SendTo(source->GetBoundPort(), {}));                                // empty: never delivered
    ASSERT_TRUE(peer.SendTo(source->GetBoundPort(), std::vector<std::uint8_t>(2049, 9)));  // over 2048: dropped
    ASSERT_TRUE(peer.SendTo(source->GetBoundPort(), std::vector<std::uint8_t>(2048, 8)));
    ASSERT_TRUE(peer.SendTo(source->GetBoundPort(), {4, 5}));
    ASSERT_TRUE(peer.SendTo(plain->GetBoundPort(), {6}));
    ASSERT_TRUE(WaitUntil([&] { return called.Count() == 2 && caller.Count() == 1; }));
    ::usleep(50000);

    std::lock_guard lock(called.mutex);
    // Five datagrams went to this source and two may arrive. The pause before the check gives a
    // wrongly delivered one time to show up; the early {1, 2, 3}, the empty one and the 2049-byte
    // one must be missing.
    ASSERT_EQ(called.list.size(), 2u);
    EXPECT_EQ(called.list[0].bytes, std::vector<std::uint8_t>(2048, 8));
    EXPECT_EQ(called.list[1].bytes, (std::vector<std::uint8_t>{4, 5}));
    EXPECT_EQ(called.list[1].id, 42);
    EXPECT_EQ(called.list[1].ip, "127.0.0.1");
    EXPECT_EQ(called.list[1].port, peer.Port());
    std::lock_guard lock2(caller.mutex);
    ASSERT_EQ(caller.list.size(), 1u);
    EXPECT_EQ(caller.list[0].bytes, std::vector<std::uint8_t>{6});
}

// The low two bits of the TOS byte belong to ECN and must stay 0. StartedSource asks for 7 and 16,
// together 0x17 or binary 0001 0111; clearing the last two bits leaves 0001 0100, which is 0x14.
TEST_P(UdpSourceTest, TypeOfServiceKeepsTheEcnBitsClear) {
    auto source = StartedSource(nullptr);
    ASSERT_TRUE(source->WaitForSocket(3000));
    int tos = -1;
    socklen_t length = sizeof tos;
    ASSERT_EQ(::getsockopt(source->GetSocket(), IPPROTO_IP, IP_TOS, &tos, &length), 0);
    EXPECT_EQ(tos, 0x14);  // DSCP bits of 7 | 16; never 0x17, "congestion experienced"
}

TEST_P(UdpSourceTest, PortInUseEndsTheThreadWithoutSocket) {
    // Occupies a port for the whole test, so the bind of the source below must fail with
    // EADDRINUSE.
    LoopbackPeer holder;
    DebugCapture capture;
    UDPSource source;
    Configure(source);
    source.SetLocalIp("127.0.0.1");
    source.SetLocalPort(holder.Port());
    source.Start();
    // The wait has to come back with false when the bind fails, and WaitFor then confirms that the
    // source has ended instead of lingering without a socket.
    EXPECT_FALSE(source.WaitForSocket(3000));
    ASSERT_TRUE(source.WaitFor(3000));
    const std::vector<std::uint8_t> frame(10, 1);
    EXPECT_EQ(source.SendTo("127.0.0.1", holder.Port(), frame.data(), 10), -1);
    EXPECT_EQ(source.GetSocket(), -1);
    const auto lines = capture.DebugLines();
    // One failed bind gives one debug line; the source does not retry and log again.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "bind err:" + platform::SystemErrorText(EADDRINUSE));
}

TEST_P(UdpSourceTest, CloseEndsTheBlockedReceivePromptly) {
    // Covers closing with and without waiting. Close(false) may return while the receive is still
    // ending, so the socket is checked after WaitFor.
    for (bool wait : {true, false}) {
        auto source = StartedSource(nullptr);
        ASSERT_TRUE(source->WaitForSocket(3000));
        ::usleep(20000);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(source->Close(wait), 0);
        // The receive has no time-out: left blocked, it would wait for ever.
        EXPECT_TRUE(source->WaitFor(3000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000)) << wait;
        EXPECT_EQ(source->GetSocket(), -1);
        const std::vector<std::uint8_t> frame(10, 1);
        EXPECT_EQ(source->SendTo("127.0.0.1", 5004, frame.data(), 10), -1);
    }
}

TEST_P(UdpSourceTest, CallbackErrorsAreReportedAndReceivingGoesOn) {
    DebugCapture capture;
    ReportErrorInfo info;
    // Sends the error report to the debug output, where the capture above can see it.
    info.SetDebugOutput(true);
    ReportErrorThread errors;
    errors.SetInfo(&info);
    std::atomic<int> calls{0};
    // Declared after errors, info and calls, which it uses through pointers and references, so it
    // is destroyed before them.
    UDPSource source;
    Configure(source);
    source.SetLocalIp("127.0.0.1");
    source.SetReports(&errors, nullptr, nullptr);
    source.SetOnReceive([&](std::string_view, std::int32_t, const std::uint8_t*, std::int32_t) {
        // Throws for the first datagram alone; the second one has to reach the callback for calls
        // to become 2.
        if (++calls == 1) throw std::runtime_error("bad leg");
    });
    source.SetReceiveEnabled(true);
    source.Start();
    ASSERT_TRUE(source.WaitForSocket(3000));
    LoopbackPeer peer;
    ASSERT_TRUE(peer.SendTo(source.GetBoundPort(), {1}));
    ASSERT_TRUE(peer.SendTo(source.GetBoundPort(), {2}));
    EXPECT_TRUE(WaitUntil([&] { return calls == 2; }));
    // The failure went to the error report under the thread's name, once.
    const auto lines = capture.DebugLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" fn:UDPSource::Execute LN:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("bad leg"), std::string::npos) << lines[0];
}

TEST_P(UdpSourceTest, SendsRacingACloseNeverGoOutOfAnotherSocket) {
    // A send that overlaps Close must not use the closed descriptor's number, which the
    // next socket of the process may take at once: every datagram the target gets comes
    // from the media socket's own port.
    for (int round = 0; round < 20; ++round) {
        auto source = StartedSource(nullptr);
        ASSERT_TRUE(source->WaitForSocket(3000));
        source->SetSendEnabled(true);
        // Read while the socket is open, as the comparison below needs the port after it has been
        // closed.
        const std::uint16_t ownPort = source->GetBoundPort();
        LoopbackPeer target;
        std::atomic<bool> stop{false};
        // Sends without pause from a second thread so that some call is likely to overlap the
        // Close. Results are ignored here, since failures are expected once the socket is gone.
        std::thread sender([&] {
            const std::vector<std::uint8_t> frame(20, 7);
            while (!stop) source->SendTo("127.0.0.1", target.Port(), frame.data(), 20);
        });
        platform::SleepMs(1);
        source->Close(true);
        // The kernel hands out the lowest free descriptor number, so opening sockets right after
        // the close makes it likely that one gets the number just given up. A send still using
        // that number would then leave from a peer's port.
        std::vector<std::unique_ptr<LoopbackPeer>> reuse;
        for (int i = 0; i < 4; ++i) reuse.push_back(std::make_unique<LoopbackPeer>());
        platform::SleepMs(1);
        stop = true;
        // Once the sender has ended nothing more can be sent, so the loop below can empty the
        // target's queue without waiting and stop when it finds nothing.
        sender.join();
        std::uint8_t buffer[64];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        while (::recvfrom(target.Fd(), buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                          &length) > 0) {
            ASSERT_EQ(ntohs(from.sin_port), ownPort) << "a send went out of another socket";
            // recvfrom overwrites the length with the size it stored, so it is set back to the
            // full size before the next call.
            length = sizeof from;
        }
        EXPECT_EQ(source->SendTo("127.0.0.1", target.Port(), buffer, 4), -1);
    }
    // A failed send returns the error of its own call.
    auto source = StartedSource(nullptr);
    ASSERT_TRUE(source->WaitForSocket(3000));
    source->SetSendEnabled(true);
    LoopbackPeer target;
    // A UDP datagram over IPv4 carries at most 65507 bytes, so the kernel refuses 70000 with
    // EMSGSIZE. The error comes back as a positive number, so a result above zero does not by
    // itself mean success.
    const std::vector<std::uint8_t> huge(70000, 1);
    EXPECT_EQ(source->SendTo("127.0.0.1", target.Port(), huge.data(), 70000), EMSGSIZE);
}

TEST_P(UdpSourceTest, AFullSystemOfMediaSocketsOpens) {
    // 5 seats x (300 called legs + 1 caller leg) + a few: every one needs a descriptor.
    constexpr int kSockets = 1510;
    // 5 x 301 = 1505 sockets plus 5 spare make 1510. The 64 on top leave room for the other
    // descriptors of the process, so the test needs a limit of 1574 and is skipped below that.
    if (platform::RaiseOpenFileLimit() < kSockets + 64) {
        GTEST_SKIP() << "the hard limit of open files (" << platform::RaiseOpenFileLimit() << ") is below "
                     << kSockets + 64 << " on this machine";
    }
    std::vector<std::unique_ptr<UDPSource>> sources;
    sources.reserve(kSockets);
    for (int i = 0; i < kSockets; ++i) {
        sources.push_back(NewSource());
        sources.back()->SetLocalIp("127.0.0.1");
        sources.back()->SetId(i);
        sources.back()->Start();
    }
    int ready = 0;
    for (auto& source : sources) ready += source->WaitForSocket(5000) ? 1 : 0;
    EXPECT_EQ(ready, kSockets);
    // Closes without waiting and waits in a second pass, so that the sources shut down side by
    // side rather than one after another.
    for (auto& source : sources) source->Close(false);
    for (auto& source : sources) EXPECT_TRUE(source->WaitFor(3000));
}

}  // namespace
}  // namespace orvanta
