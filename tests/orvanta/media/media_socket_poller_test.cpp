// The poller's own guarantees: one thread serves every socket, each datagram reaches its
// own socket's callback, and Close leaves no callback running and no descriptor in use,
// also while datagrams flood in and descriptor numbers are reused at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "debug_capture.h"
#include "loopback.h"
#include "orvanta/media/media_socket_poller.h"
#include "orvanta/media/udp_source.h"
#include "platform/socket_util.h"

namespace orvanta {
namespace {

using test::DebugCapture;
using test::LoopbackPeer;
using test::WaitUntil;

std::vector<std::uint8_t> PortTag(std::uint16_t port) {
    return {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port), 0x80, 0x08};
}
std::uint16_t TaggedPort(const std::uint8_t* data) { return static_cast<std::uint16_t>(data[0] << 8 | data[1]); }

std::unique_ptr<UDPSource> PolledSource(MediaSocketPoller& poller, std::int32_t id,
                                        UDPSource::ReceiveWithIdCallback callback) {
    auto source = std::make_unique<UDPSource>();
    source->SetPoller(&poller);
    source->SetLocalIp("127.0.0.1");
    source->SetId(id);
    source->SetOnReceiveWithId(std::move(callback));
    source->SetReceiveEnabled(true);
    source->Start();
    return source;
}

TEST(MediaSocketPollerTest, OneThreadServesASeatOfSocketsAndABindFailureStaysAlone) {
    constexpr int kSockets = 301;  // 300 called legs and the caller leg
    constexpr int kTaken = 150;    // bound to a port in use
    MediaSocketPoller poller;
    poller.Start();
    LoopbackPeer holder;
    LoopbackPeer peer;
    std::vector<std::atomic<int>> delivered(kSockets);
    std::atomic<int> wrong{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<std::atomic<std::uint16_t>> ports(kSockets);

    DebugCapture capture;
    std::vector<std::unique_ptr<UDPSource>> sources;
    for (int i = 0; i < kSockets; ++i) {
        auto source = std::make_unique<UDPSource>();
        source->SetPoller(&poller);
        source->SetLocalIp("127.0.0.1");
        if (i == kTaken) source->SetLocalPort(holder.Port());
        source->SetId(i);
        source->SetOnReceiveWithId([&](std::int32_t id, std::string_view ip, std::int32_t port,
                                       const std::uint8_t* data, std::int32_t length) {
            if (id < 0 || id >= kSockets || length != 4 || TaggedPort(data) != ports[id] || ip != "127.0.0.1" ||
                port != peer.Port()) {
                ++wrong;
                return;
            }
            ++delivered[id];
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
        source->SetReceiveEnabled(true);
        source->Start();
        ports[i] = source->GetBoundPort();
        sources.push_back(std::move(source));
    }
    EXPECT_FALSE(sources[kTaken]->WaitForSocket(0));
    EXPECT_EQ(sources[kTaken]->GetSocket(), -1);
    EXPECT_EQ(capture.DebugLines(), std::vector<std::string>{"bind err:" + platform::SystemErrorText(EADDRINUSE)});
    EXPECT_EQ(poller.GetSocketCount(), std::size_t{kSockets - 1});

    // Three rounds to every socket, the rounds interleaved as the stations' frames are.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kSockets; ++i) {
            if (i == kTaken) continue;
            ASSERT_TRUE(sources[i]->WaitForSocket(0) && peer.SendTo(ports[i], PortTag(ports[i])));
        }
    }
    EXPECT_TRUE(WaitUntil([&] {
        int total = 0;
        for (auto& d : delivered) total += d;
        return total == 3 * (kSockets - 1);
    }));
    EXPECT_EQ(wrong, 0);
    for (int i = 0; i < kSockets; ++i) EXPECT_EQ(delivered[i], i == kTaken ? 0 : 3) << i;
    std::lock_guard lock(mutex);
    EXPECT_EQ(threads.size(), 1u);

    // Half closed while the poller runs, half after it has stopped.
    for (int i = 0; i < kSockets / 2; ++i) EXPECT_EQ(sources[i]->Close(true), 0);
    poller.Stop();
    for (int i = kSockets / 2; i < kSockets; ++i) EXPECT_EQ(sources[i]->Close(i % 2 == 0), 0);
    EXPECT_EQ(poller.GetSocketCount(), 0u);
}

// Stations keep sending while the seat closes its legs one by one and at once opens new
// ones, which get the descriptor numbers (and poller slots) just released. Every source
// is destroyed right after Close, so a late callback would also touch freed memory.
TEST(MediaSocketPollerTest, CloseWhileDatagramsFloodIn) {
    constexpr int kLegs = 40;
    constexpr int kRounds = 10;
    MediaSocketPoller poller;
    poller.Start();
    std::vector<std::atomic<std::uint16_t>> ports(kLegs);  // where the stations send
    std::mutex closedMutex;
    std::set<int> closed;  // serial numbers of the closed sources
    int nextSerial = 0;
    std::atomic<int> afterClose{0};
    std::atomic<int> misrouted{0};
    std::atomic<int> delivered{0};

    std::vector<std::unique_ptr<UDPSource>> legs(kLegs);
    std::vector<int> serials(kLegs);
    auto open = [&](int leg) {
        const int serial = nextSerial++;
        auto own = std::make_shared<std::atomic<std::uint16_t>>(0);
        legs[leg] = PolledSource(poller, leg, [&, serial, own](std::int32_t, std::string_view, std::int32_t,
                                                               const std::uint8_t* data, std::int32_t length) {
            // Read before the pause: after a premature Close these captures are freed.
            const volatile int mine = serial;
            // A port number may come back to a new socket: what counts is that the kernel's
            // datagram for this socket's port reaches this socket's callback.
            const std::uint16_t port = *own;
            if (length != 4 || (port != 0 && TaggedPort(data) != port)) ++misrouted;
            ++delivered;
            ::usleep(50);  // a callback that takes a while, as a monitored leg's may
            std::lock_guard lock(closedMutex);
            if (closed.count(int{mine}) != 0) ++afterClose;
        });
        *own = legs[leg]->GetBoundPort();
        serials[leg] = serial;
        ports[leg] = own->load();
    };
    for (int leg = 0; leg < kLegs; ++leg) open(leg);

    std::atomic<bool> stop{false};
    std::vector<std::thread> stations;
    for (int s = 0; s < 2; ++s) {
        stations.emplace_back([&] {
            LoopbackPeer station;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!stop && std::chrono::steady_clock::now() < end) {
                for (int leg = 0; leg < kLegs; ++leg) {
                    const std::uint16_t port = ports[leg];
                    station.SendTo(port, PortTag(port));
                }
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        // Each round closes under a flood that has reached the legs, however loaded the
        // machine: at least one datagram a leg since the last round.
        const int before = delivered.load();
        ::usleep(30000);
        WaitUntil([&] { return delivered.load() > before + kLegs; }, 5000);
        for (int leg = 0; leg < kLegs; ++leg) {
            ASSERT_EQ(legs[leg]->Close(leg % 2 == 0), 0);
            {
                std::lock_guard lock(closedMutex);
                closed.insert(serials[leg]);
            }
            legs[leg].reset();
            open(leg);
        }
    }
    stop = true;
    for (auto& t : stations) t.join();
    for (auto& leg : legs) leg->Close(true);
    EXPECT_EQ(afterClose, 0);
    EXPECT_EQ(misrouted, 0);
    EXPECT_GT(delivered, kLegs * kRounds);
}

TEST(MediaSocketPollerTest, CloseWaitsForTheCallbackInProgress) {
    MediaSocketPoller poller;
    poller.Start();
    std::atomic<bool> inCallback{false};
    std::atomic<bool> callbackDone{false};
    auto source = PolledSource(poller, 1, [&](std::int32_t, std::string_view, std::int32_t, const std::uint8_t*,
                                              std::int32_t) {
        inCallback = true;
        ::usleep(200000);
        callbackDone = true;
    });
    LoopbackPeer peer;
    ASSERT_TRUE(peer.SendTo(source->GetBoundPort(), {1}));
    ASSERT_TRUE(WaitUntil([&] { return inCallback.load(); }));
    EXPECT_EQ(source->Close(true), 0);
    EXPECT_TRUE(callbackDone);
}

// The callback that closes its own socket returns normally; the datagrams already taken
// with it are not delivered, and the poller goes on serving the other sockets.
TEST(MediaSocketPollerTest, ACallbackMayCloseItsOwnSocket) {
    MediaSocketPoller poller;  // started once the datagrams wait, so one round takes them all
    std::atomic<int> calls{0};
    std::atomic<int> otherCalls{0};
    std::unique_ptr<UDPSource> source;
    source = PolledSource(poller, 1, [&](std::int32_t, std::string_view, std::int32_t, const std::uint8_t*,
                                         std::int32_t) {
        ++calls;
        source->Close(true);
    });
    auto other = PolledSource(poller, 2, [&](std::int32_t, std::string_view, std::int32_t, const std::uint8_t*,
                                             std::int32_t) { ++otherCalls; });
    LoopbackPeer peer;
    for (std::uint8_t i = 0; i < 5; ++i) ASSERT_TRUE(peer.SendTo(source->GetBoundPort(), {i}));
    ASSERT_TRUE(peer.SendTo(other->GetBoundPort(), {9}));
    ::usleep(20000);
    poller.Start();
    EXPECT_TRUE(WaitUntil([&] { return otherCalls == 1; }));
    ::usleep(50000);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(source->GetSocket(), -1);
    ASSERT_TRUE(peer.SendTo(other->GetBoundPort(), {10}));
    EXPECT_TRUE(WaitUntil([&] { return otherCalls == 2; }));
    EXPECT_EQ(poller.GetSocketCount(), 1u);
}

// A swept socket (a latched station's RTP) wakes nobody: its datagrams wait for the next
// sweep and then all reach the callback, in order. The seat switches a leg to sweeping
// from the leg's own callback, and back when the operator listens in.
TEST(MediaSocketPollerTest, ASweptSocketIsServedWholeByTheSweepsInOrder) {
    MediaSocketPoller poller(MediaSocketPoller::kDefaultWakeInterval, std::chrono::milliseconds(100));
    poller.Start();
    std::mutex mutex;
    std::vector<std::pair<std::uint8_t, std::uint64_t>> seen;  // (tag, sweeps made before it)
    std::unique_ptr<UDPSource> source;
    source = PolledSource(poller, 1, [&](std::int32_t, std::string_view, std::int32_t, const std::uint8_t* data,
                                         std::int32_t) {
        if (data[0] == 0) source->SetSweptReceive(true);
        std::lock_guard lock(mutex);
        seen.emplace_back(data[0], poller.GetSweeps());
    });
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
    };
    LoopbackPeer peer;
    ASSERT_TRUE(peer.SendTo(source->GetBoundPort(), {0}));
    ASSERT_TRUE(WaitUntil([&] { return count() == 1; }));
    EXPECT_EQ(poller.GetSweptCount(), 1u);
    const std::uint64_t sweepsBefore = poller.GetSweeps();
    for (std::uint8_t tag = 1; tag <= 40; ++tag) ASSERT_TRUE(peer.SendTo(source->GetBoundPort(), {tag}));
    ASSERT_TRUE(WaitUntil([&] { return count() == 41; }));
    {
        std::lock_guard lock(mutex);
        for (std::size_t i = 1; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].first, i) << "in order";
            EXPECT_GT(seen[i].second, sweepsBefore) << "taken by a sweep, not as it arrived";
        }
    }

    // Served as they arrive again: the sweeps stop with the last swept socket.
    source->SetSweptReceive(false);
    EXPECT_EQ(poller.GetSweptCount(), 0u);
    ::usleep(150000);
    const std::uint64_t sweeps = poller.GetSweeps();
    ASSERT_TRUE(peer.SendTo(source->GetBoundPort(), {41}));
    ASSERT_TRUE(WaitUntil([&] { return count() == 42; }));
    ::usleep(250000);
    EXPECT_EQ(poller.GetSweeps(), sweeps);
    EXPECT_EQ(source->Close(true), 0);
    EXPECT_EQ(poller.GetSocketCount(), 0u);
}

}  // namespace
}  // namespace orvanta
