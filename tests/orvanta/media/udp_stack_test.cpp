/*
 * Runs UdpStack against loopback peers: its settings, the delivery of received datagrams, single
 * and batched sends, and what it logs. Bind takes the port and leaves the stack in the opening
 * state; Open, which also works without a prior Bind, starts the receiving. The callback then runs
 * on the receive thread, so the tests gather its data under a mutex or in atomics and wait for a
 * count. Failures show up as return values and as events or debug lines, which DebugCapture
 * records.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "debug_capture.h"
#include "loopback.h"
#include "orvanta/media/udp_stack.h"

namespace orvanta {
namespace {

using test::DebugCapture;
using test::LoopbackPeer;
using test::WaitUntil;

// Gathers what the stack delivers. The callback holds a pointer to this object, so it must stay in
// place and outlive the stack; the tests declare it first.
struct Received {
    std::mutex mutex;
    std::vector<std::string> datagrams;  // each with the byte that follows it
    std::string ip;
    std::int32_t port = 0;

    UdpReceiveCallback Callback() {
        return [this](std::string_view from, std::int32_t fromPort, const std::uint8_t* data, std::int32_t length) {
            std::lock_guard lock(mutex);
            // Copies one byte more than the length to check the terminator that the stack puts
            // after the data. A 2048-byte datagram therefore needs a receive buffer of at least
            // 2049 bytes.
            datagrams.emplace_back(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length) + 1);
            ip = from;
            port = fromPort;
        };
    }
    // Locks mutex, so it must not be called by a thread that already holds it.
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return datagrams.size();
    }
};

// The address and port are fixed while the socket exists: the setters report false and leave the
// open stack as it is. Bad addresses are refused when set, not later at Open.
TEST(UdpStackTest, SettingsOnlyWhileClosed) {
    UdpStack stack;
    EXPECT_FALSE(stack.SetLocalIP(""));
    EXPECT_FALSE(stack.SetLocalIP("1.2.3.256"));
    EXPECT_FALSE(stack.SetLocalIP("255.255.255.255"));
    EXPECT_TRUE(stack.SetLocalIP("127.0.0.1"));
    // Port 0 lets the system choose, which is why the bound port is expected to be something else
    // after Open.
    EXPECT_TRUE(stack.SetLocalPort(0));
    stack.SetName("SipUdp");
    ASSERT_TRUE(stack.Open());
    EXPECT_EQ(stack.GetState(), UdpStack::StateOpen);
    EXPECT_NE(stack.GetBoundPort(), 0);
    EXPECT_FALSE(stack.SetLocalIP("127.0.0.2"));
    EXPECT_FALSE(stack.SetLocalPort(5060));
    EXPECT_FALSE(stack.Open());  // already open, nothing changes
    EXPECT_EQ(stack.GetState(), UdpStack::StateOpen);
}

TEST(UdpStackTest, DeliversWholeDatagramsAndDropsOversizedOnes) {
    Received received;
    UdpStack stack;
    stack.SetLocalIP("127.0.0.1");
    stack.SetOnReceive(received.Callback());
    ASSERT_TRUE(stack.Open());
    LoopbackPeer peer;

    std::vector<std::uint8_t> full(2048, 'S');
    // One byte over the limit. Such a datagram is dropped as a whole, not cut to 2048 bytes and
    // delivered.
    std::vector<std::uint8_t> oversized(2049, 'X');
    std::vector<std::uint8_t> empty;
    std::vector<std::uint8_t> small{'O', 'K'};
    ASSERT_TRUE(peer.SendTo(stack.GetBoundPort(), oversized));
    ASSERT_TRUE(peer.SendTo(stack.GetBoundPort(), empty));
    ASSERT_TRUE(peer.SendTo(stack.GetBoundPort(), full));
    ASSERT_TRUE(peer.SendTo(stack.GetBoundPort(), small));
    ASSERT_TRUE(WaitUntil([&] { return received.Count() >= 2; }));
    // Nothing else is on its way: the oversized and the empty datagram were dropped.
    ASSERT_TRUE(peer.SendTo(stack.GetBoundPort(), small));
    // The third delivery acts as a marker. Datagrams from one peer are handled in order, so once
    // it is in, the oversized and empty ones sent before it have been dealt with, and a total of 3
    // proves that they were dropped.
    ASSERT_TRUE(WaitUntil([&] { return received.Count() >= 3; }));

    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.datagrams.size(), 3u);
    // Appends the expected terminator, here at index 2048, just behind the largest datagram
    // allowed.
    EXPECT_EQ(received.datagrams[0], std::string(2048, 'S') + '\0');
    EXPECT_EQ(received.datagrams[1], std::string("OK") + '\0');
    EXPECT_EQ(received.ip, "127.0.0.1");
    EXPECT_EQ(received.port, peer.Port());
}

TEST(UdpStackTest, ABurstLongerThanOneReceiveArrivesWholeAndInOrder) {
    Received received;
    UdpStack stack;
    stack.SetLocalIP("127.0.0.1");
    stack.SetOnReceive(received.Callback());
    ASSERT_TRUE(stack.Open());
    LoopbackPeer peer;

    // More than one receive call takes at most; the lengths differ, so a datagram that
    // took another's length or terminator shows.
    const int burst = 2 * HUdpThread::kBatch + 3;
    // Keeps the texts in sending order. The number in each reveals a loss or a swap, and the zero
    // to four plus signs vary the length: number 7 becomes "REGISTER 7++".
    std::vector<std::string> sent;
    for (int i = 0; i < burst; ++i) {
        sent.push_back("REGISTER " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 5), '+'));
        ASSERT_TRUE(peer.SendTo(stack.GetBoundPort(), std::vector<std::uint8_t>(sent.back().begin(), sent.back().end())));
    }
    ASSERT_TRUE(WaitUntil([&] { return received.Count() >= sent.size(); }));

    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.datagrams.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(received.datagrams[i], sent[i] + '\0') << i;
    EXPECT_EQ(received.port, peer.Port());
}

// The receive buffer is as large as the kernel lets the program make it, and holds a burst
// that arrives while the receive thread is busy elsewhere.
TEST(UdpStackTest, TheReceiveBufferHoldsABurstWhileTheThreadIsBusy) {
    // Stays 0 if the file cannot be read, in which case the lower bound below is 0 as well and the
    // check passes.
    long ceiling = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> ceiling;
    std::atomic<bool> busy{true};
    std::atomic<int> count{0};
    UdpStack stack;
    stack.SetLocalIP("127.0.0.1");
    // Stays inside the callback until busy is cleared, which keeps the receive thread from reading
    // on. Datagrams sent meanwhile have to wait in the socket's buffer.
    stack.SetOnReceive([&](std::string_view, std::int32_t, const std::uint8_t*, std::int32_t) {
        while (busy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++count;
    });
    ASSERT_TRUE(stack.Open());
    const int granted = stack.GetReceiveBufferBytes();
    // Beyond the ceiling only with CAP_NET_ADMIN; the kernel counts twice what it takes.
    EXPECT_GE(granted, 2 * std::min<long>(UdpStack::ReceiveBufferSize, ceiling)) << "got " << granted << " bytes";
    // A 600-byte datagram takes at most 4 KiB of the buffer as the kernel counts it.
    const int burst = granted / 4096;
    LoopbackPeer peer;
    const std::vector<std::uint8_t> datagram(600, 'I');
    for (int i = 0; i < burst; ++i) ASSERT_TRUE(peer.SendTo(stack.GetBoundPort(), datagram));
    // Cleared after the whole burst has been sent, so a buffer that is too small would already
    // have lost datagrams and the count would never reach the burst.
    busy = false;
    EXPECT_TRUE(WaitUntil([&] { return count.load() >= burst; }, 10000)) << "got " << count << " of " << burst;
    std::cout << "[ figures  ] receive buffer " << granted << " bytes (net.core.rmem_max " << ceiling << "): "
              << count << " of " << burst << " datagrams held while the thread was busy\n";
}

TEST(UdpStackTest, SendToWritesTheDebugLinesOnlyWhenSent) {
    UdpStack stack;
    stack.SetLocalIP("127.0.0.1");
    LoopbackPeer peer;
    const std::string text = "OPTIONS sip:x SIP/2.0\r\n\r\n";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    DebugCapture capture;

    // SendTo does not open the stack by itself; before Open it just returns false.
    EXPECT_FALSE(stack.SendTo("127.0.0.1", peer.Port(), bytes, length));  // not open
    ASSERT_TRUE(stack.Open());
    EXPECT_FALSE(stack.SendTo("", peer.Port(), bytes, length));
    EXPECT_FALSE(stack.SendTo("127.0.0.256", peer.Port(), bytes, length));
    EXPECT_FALSE(stack.SendTo("255.255.255.255", peer.Port(), bytes, length));
    // A negative length is refused, not sent as an empty datagram and claimed sent.
    EXPECT_FALSE(stack.SendTo("127.0.0.1", peer.Port(), bytes, -1));
    std::vector<std::uint8_t> nothing;
    EXPECT_FALSE(peer.Receive(nothing, 50));
    // The refused sends left no trace, so a "Send To Addr" line in the log means that the datagram
    // was really handed over.
    EXPECT_TRUE(capture.DebugLines().empty());

    ASSERT_TRUE(stack.SendTo("127.0.0.1", peer.Port(), bytes, length));
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(peer.Receive(got));
    EXPECT_EQ(std::string(got.begin(), got.end()), text);
    const auto lines = capture.DebugLines();
    // A successful send writes three lines: the target, "Data:" and the text.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Send To Addr: 127.0.0.1:" + std::to_string(peer.Port()));
    EXPECT_EQ(lines[1], "Data:");
    EXPECT_EQ(lines[2], text);

    // The wire carries the digest answer; the debugger output never shows it.
    const std::string registerText =
        "REGISTER sip:127.0.0.1 SIP/2.0\r\nAuthorization: Digest username=\"1001\", response=\"0123abcd\"\r\n\r\n";
    ASSERT_TRUE(stack.SendTo("127.0.0.1", peer.Port(), reinterpret_cast<const std::uint8_t*>(registerText.data()),
                             static_cast<std::int32_t>(registerText.size())));
    ASSERT_TRUE(peer.Receive(got));
    EXPECT_EQ(std::string(got.begin(), got.end()), registerText);
    const auto after = capture.DebugLines();
    ASSERT_EQ(after.size(), 6u);
    // Three lines were there before and this send added three, so index 5 is the text of the
    // REGISTER. Its response value is masked in the log copy alone; the peer above received it
    // unchanged.
    EXPECT_EQ(after[5].find("0123abcd"), std::string::npos);
    EXPECT_NE(after[5].find("response=\"********\""), std::string::npos);
}

TEST(UdpStackTest, SendManyGoesOutInOrderAndSaysWhichLeft) {
    UdpStack stack;
    stack.SetLocalIP("127.0.0.1");
    LoopbackPeer peer;
    std::vector<bool> sent;
    const std::vector<UdpStack::OutgoingDatagram> none{{.Ip = "127.0.0.1", .Port = peer.Port(), .Data = "x"}};
    // A closed stack still fills the result, with one false for the one datagram, so the caller
    // can read it by index in any case.
    stack.SendMany(none, sent);
    EXPECT_EQ(sent, std::vector<bool>{false}) << "not open";
    ASSERT_TRUE(stack.Open());

    // More than one system call takes, with addresses that cannot be sent to among them.
    std::vector<std::string> texts;
    std::vector<UdpStack::OutgoingDatagram> batch;
    std::vector<bool> expected;
    for (int i = 0; i < 70; ++i) texts.push_back("SIP/2.0 200 OK " + std::to_string(i) + "\r\n\r\n");
    for (int i = 0; i < 70; ++i) {
        // Puts one bad address near the start and one near the end, an empty and a malformed one,
        // so that both an early and a late part of the batch have a gap. Results must stay at
        // their own index and not shift past it.
        const bool bad = i == 3 || i == 65;
        batch.push_back({.Ip = bad ? (i == 3 ? "" : "127.0.0.256") : "127.0.0.1", .Port = peer.Port(), .Data = texts[i]});
        expected.push_back(!bad);
    }
    DebugCapture capture;
    // The vector still holds the entry from the first call. Being equal to the 70 expected values
    // shows that SendMany replaces its content and does not append.
    stack.SendMany(batch, sent);
    EXPECT_EQ(sent, expected);
    for (int i = 0; i < 70; ++i) {
        // The refused datagrams are never on the wire, so no receive is made for them; the next
        // one to arrive must be the next good text.
        if (!expected[i]) continue;
        std::vector<std::uint8_t> got;
        ASSERT_TRUE(peer.Receive(got)) << i;
        EXPECT_EQ(std::string(got.begin(), got.end()), texts[i]);
    }
    // 70 datagrams less the 2 refused leave 68, and 68 x 3 = 204 lines.
    EXPECT_EQ(capture.DebugLines().size(), 3u * 68u) << "three debugger lines for each datagram sent";
}

// Open reports a taken port by returning false and going back to the closed state. The reason is
// found in the system log as one event of category 100 with the error number in its text.
TEST(UdpStackTest, BindFailureGoesToTheSystemLog) {
    LoopbackPeer holder;
    DebugCapture capture;
    UdpStack stack;
    stack.SetLocalIP("127.0.0.1");
    stack.SetLocalPort(holder.Port());
    EXPECT_FALSE(stack.Open());
    EXPECT_EQ(stack.GetState(), UdpStack::StateClosed);
    const auto events = capture.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Category, 100);
    EXPECT_NE(events[0].Text.find(" fn:UdpStack::Open LN:"), std::string::npos);
    EXPECT_NE(events[0].Text.find("bind a address Error CODE:" + std::to_string(EADDRINUSE)), std::string::npos);
}

TEST(UdpStackTest, ABoundSocketHoldsItsPortReceivesNothingUntilOpenAndCanDropWhatCameMeanwhile) {
    Received received;
    UdpStack stack;
    stack.SetLocalIP("127.0.0.1");
    stack.SetOnReceive(received.Callback());
    ASSERT_TRUE(stack.Bind());
    EXPECT_EQ(stack.GetBindError(), 0);
    // Between Bind and Open the stack is neither closed nor open: it owns its port, but no
    // callback is made yet.
    EXPECT_EQ(stack.GetState(), UdpStack::StateOpening);
    // The port is taken from the bind on.
    UdpStack second;
    second.SetLocalIP("127.0.0.1");
    second.SetLocalPort(stack.GetBoundPort());
    EXPECT_FALSE(second.Bind());
    // Bind keeps the system's error number, so a caller can tell a port in use from other
    // failures.
    EXPECT_EQ(second.GetBindError(), EADDRINUSE);
    // What arrives meanwhile waits, and is dropped on request.
    LoopbackPeer peer;
    for (const std::uint8_t stale : {'1', '2', '3'}) ASSERT_TRUE(peer.SendTo(stack.GetBoundPort(), {stale}));
    // Returns how many datagrams it threw away, here the three sent since the bind. Without this
    // call they would still be waiting in the socket when Open starts receiving.
    EXPECT_EQ(stack.DiscardPending(), 3u);
    ASSERT_TRUE(stack.Open());
    EXPECT_EQ(stack.GetState(), UdpStack::StateOpen);
    ASSERT_TRUE(peer.SendTo(stack.GetBoundPort(), {'n'}));
    ASSERT_TRUE(WaitUntil([&] { return received.Count() >= 1; }));
    // Gives a stale datagram time to turn up before the list is required to hold one entry.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.datagrams.size(), 1u) << "got " << received.datagrams.size() << " datagrams";
    EXPECT_EQ(received.datagrams[0], std::string("n") + '\0');
}

// An exception from the callback must not end the receive thread. It is caught there and logged as
// an event of category 999, and the next datagram is delivered as usual.
TEST(UdpStackTest, CallbackErrorsAreLoggedAndReceivingGoesOn) {
    DebugCapture capture;
    std::atomic<int> calls{0};
    UdpStack stack;
    stack.SetLocalIP("127.0.0.1");
    stack.SetOnReceive([&](std::string_view, std::int32_t, const std::uint8_t*, std::int32_t) {
        if (++calls == 1) throw std::runtime_error("routing failed");
    });
    ASSERT_TRUE(stack.Open());
    LoopbackPeer peer;
    ASSERT_TRUE(peer.SendTo(stack.GetBoundPort(), {'a'}));
    ASSERT_TRUE(peer.SendTo(stack.GetBoundPort(), {'b'}));
    // Waits for both the event and the second call, since they are produced on the receive thread
    // at different moments.
    ASSERT_TRUE(WaitUntil([&] { return capture.Events().size() == 1 && calls == 2; }));
    const auto events = capture.Events();
    EXPECT_EQ(events[0].Category, 999);
    EXPECT_NE(events[0].Text.find("HUdpThread::Execute"), std::string::npos);
    EXPECT_NE(events[0].Text.find("routing failed"), std::string::npos);
}

TEST(UdpStackTest, ClosingEndsTheBlockedReceivePromptly) {
    auto stack = std::make_unique<UdpStack>();
    stack->SetLocalIP("127.0.0.1");
    ASSERT_TRUE(stack->Open());
    ::usleep(50000);  // let the receive thread block
    const auto start = std::chrono::steady_clock::now();
    // Destroys the stack without closing it first, so the destructor itself has to wake the
    // blocked receive thread and wait for it to end.
    stack.reset();
    // The receive has no time-out: left blocked, it would wait for ever.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

}  // namespace
}  // namespace orvanta
