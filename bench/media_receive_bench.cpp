// Receive cost of media sockets: N sockets each receiving one 172-byte RTP datagram every
// 20 ms (what a connected station sends back, 50 a second), from a sender loop on
// 127.0.0.1 paced at 20 ms frames. The same sockets are served (a) by a receive thread
// each, as UDPSource does by default, (b) by one MediaSocketPoller that serves each
// datagram as it comes (wake interval 0) and (c) by one with its default wake interval,
// one after the other in this program with the same sender. The sender sends either to
// every socket at once per frame ("burst", stations in phase) or spreads the stations
// over the frame in 1 ms steps ("spread", stations that connected at different times,
// the usual case). The reference, written with nothing of the program: (d) a plain
// epoll thread of the benchmark's own over sockets of its own, that reads every ready
// socket with recvmmsg (16 at a time) and then sleeps out the same 2 ms before it waits
// again, counting each datagram. As many sockets, the same sender and interval: the
// poller's cost beyond it is its own (slot look-ups, a callback per datagram); the
// reference is stronger in calling nothing per datagram and weaker in nothing known.
// The four run one after the other, (d) alternating with (c) in pairs of its own
// (MEDIA_RECEIVE_PAIRS, default 3) for the ratios poller / plain. Per second of traffic:
//   *_recv_cpu_ms   CPU of the process outside the sender thread (the receiving side)
//   *_proc_cpu_ms   CPU of the whole process (the sender's share includes the kernel's
//                   loopback delivery and the wake-ups it does for the receivers)
//   *_wakeups       context switches of the receiving side
// and the ratios threads / default poller and default poller / plain loop (median and
// range over the pairs). 300 sockets are one seat, 1,500 five seats.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "compare.h"
#include "plain_receive.h"
#include "orvanta/media/media_socket_poller.h"
#include "orvanta/media/udp_source.h"
#include "platform/socket_util.h"

namespace {

using orvanta::MediaSocketPoller;
using orvanta::UDPSource;
using orvanta::bench::EnvCount;
using orvanta::bench::PlainReceiver;
using SteadyClock = std::chrono::steady_clock;

constexpr int kWarmUpFrames = 50;     // 1 s before the measured window
constexpr int kMeasuredFrames = 500;  // 10 s
constexpr int kDatagram = 172;        // RTP header and a 20 ms A-law frame
constexpr int kSteps = 20;            // 1 ms steps of a spread frame

struct alignas(64) Counter {
    std::atomic<std::uint64_t> Value{0};
};

struct Usage {
    double CpuMs = 0;
    double Switches = 0;
};

Usage Read(int who) {
    rusage r{};
    ::getrusage(who, &r);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return {ms(r.ru_utime) + ms(r.ru_stime), static_cast<double>(r.ru_nvcsw + r.ru_nivcsw)};
}

struct Figures {
    double RecvCpuMs = 0;   // per second of traffic
    double ProcCpuMs = 0;   // per second of traffic
    double Wakeups = 0;     // per second of traffic
    double DeliveredPct = 0;
};

enum class Serving { Threads, PollerAtOnce, Poller, Plain };

Figures Run(int socketCount, Serving serving, bool spread) {
    std::unique_ptr<MediaSocketPoller> poller;
    std::unique_ptr<PlainReceiver> plain;
    if (serving == Serving::Plain) plain = std::make_unique<PlainReceiver>(socketCount, std::chrono::milliseconds(2));
    if (serving == Serving::PollerAtOnce || serving == Serving::Poller) {
        poller = std::make_unique<MediaSocketPoller>(serving == Serving::Poller ? MediaSocketPoller::kDefaultWakeInterval
                                                                              : std::chrono::microseconds(0));
        poller->Start();
    }
    std::vector<Counter> received(socketCount);
    std::vector<std::unique_ptr<UDPSource>> sources;
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < socketCount && !plain; ++i) {
        auto source = std::make_unique<UDPSource>();
        if (poller) source->SetPoller(poller.get());
        source->SetLocalIp("127.0.0.1");
        source->SetId(i);
        source->SetOnReceiveWithId(
            [&received](std::int32_t id, std::string_view, std::int32_t, const std::uint8_t*, std::int32_t) {
                received[id].Value.fetch_add(1, std::memory_order_relaxed);
            });
        source->SetReceiveEnabled(true);
        source->Start();
        sources.push_back(std::move(source));
    }
    for (auto& source : sources) {
        source->WaitForSocket(5000);
        ports.push_back(source->GetBoundPort());
    }
    if (plain) ports = plain->Ports();

    Usage processStart, processEnd, senderStart, senderEnd;
    double seconds = 0;
    std::thread sender([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int big = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        std::vector<sockaddr_in> to(ports.size());
        for (std::size_t i = 0; i < ports.size(); ++i) {
            to[i].sin_family = AF_INET;
            to[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to[i].sin_port = htons(ports[i]);
        }
        std::uint8_t datagram[kDatagram] = {0x80, 0x08};
        auto next = SteadyClock::now();
        SteadyClock::time_point begin;
        for (int frame = 0; frame < kWarmUpFrames + kMeasuredFrames; ++frame) {
            std::this_thread::sleep_until(next);
            if (frame == kWarmUpFrames) {
                begin = SteadyClock::now();
                senderStart = Read(RUSAGE_THREAD);
                processStart = Read(RUSAGE_SELF);
            }
            datagram[3] = static_cast<std::uint8_t>(frame);
            const int steps = spread ? kSteps : 1;
            for (int step = 0; step < steps; ++step) {
                std::this_thread::sleep_until(next + std::chrono::milliseconds(step));
                for (std::size_t i = step; i < to.size(); i += steps) {
                    ::sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to[i]),
                             sizeof to[i]);
                }
            }
            next += std::chrono::milliseconds(20);
        }
        std::this_thread::sleep_until(next);
        senderEnd = Read(RUSAGE_THREAD);
        processEnd = Read(RUSAGE_SELF);
        seconds = std::chrono::duration<double>(SteadyClock::now() - begin).count();
        ::close(fd);
    });
    sender.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last step's datagrams arrive

    std::uint64_t total = plain ? plain->Received() : 0;
    for (auto& r : received) total += r.Value.load();
    for (auto& source : sources) source->Close(true);
    if (poller) poller->Stop();
    plain.reset();

    Figures f;
    const double senderCpu = senderEnd.CpuMs - senderStart.CpuMs;
    const double processCpu = processEnd.CpuMs - processStart.CpuMs;
    f.RecvCpuMs = (processCpu - senderCpu) / seconds;
    f.ProcCpuMs = processCpu / seconds;
    f.Wakeups = ((processEnd.Switches - processStart.Switches) - (senderEnd.Switches - senderStart.Switches)) / seconds;
    f.DeliveredPct = 100.0 * static_cast<double>(total) /
                     (static_cast<double>(socketCount) * (kWarmUpFrames + kMeasuredFrames));
    return f;
}

void BM_MediaReceive(benchmark::State& state) {
    platform::RaiseOpenFileLimit();
    const int sockets = static_cast<int>(state.range(0));
    const bool spread = state.range(1) != 0;
    state.SetLabel(spread ? "spread" : "burst");
    Figures threads, atOnce, polled, plain;
    const int pairs = EnvCount("MEDIA_RECEIVE_PAIRS", 3);
    std::vector<double> recvRatios;
    std::vector<double> wakeRatios;
    for (auto _ : state) {
        const auto begin = SteadyClock::now();
        threads = Run(sockets, Serving::Threads, spread);
        atOnce = Run(sockets, Serving::PollerAtOnce, spread);
        for (int pair = 0; pair < pairs; ++pair) {
            if (pair % 2 == 0) {
                polled = Run(sockets, Serving::Poller, spread);
                plain = Run(sockets, Serving::Plain, spread);
            } else {
                plain = Run(sockets, Serving::Plain, spread);
                polled = Run(sockets, Serving::Poller, spread);
            }
            recvRatios.push_back(polled.RecvCpuMs / plain.RecvCpuMs);
            wakeRatios.push_back(polled.Wakeups / plain.Wakeups);
        }
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - begin).count());
    }
    const auto report = [&](const char* name, const Figures& f) {
        const std::string prefix = name;
        state.counters[prefix + "_recv_cpu_ms"] = f.RecvCpuMs;
        state.counters[prefix + "_proc_cpu_ms"] = f.ProcCpuMs;
        state.counters[prefix + "_wakeups"] = f.Wakeups;
        state.counters[prefix + "_delivered_pct"] = f.DeliveredPct;
    };
    report("thread", threads);
    report("poller0", atOnce);
    report("poller", polled);
    report("plain", plain);
    const auto ratios = [&](const std::string& name, std::vector<double> values) {
        std::sort(values.begin(), values.end());
        state.counters[name + "_median"] = values[values.size() / 2];
        state.counters[name + "_min"] = values.front();
        state.counters[name + "_max"] = values.back();
    };
    ratios("poller_to_plain_recv_cpu", recvRatios);
    ratios("poller_to_plain_wakeups", wakeRatios);
    state.counters["recv_cpu_ratio"] = threads.RecvCpuMs / polled.RecvCpuMs;
    state.counters["proc_cpu_ratio"] = threads.ProcCpuMs / polled.ProcCpuMs;
    state.counters["wakeup_ratio"] = threads.Wakeups / polled.Wakeups;
}
BENCHMARK(BM_MediaReceive)
    ->Args({300, 0})
    ->Args({300, 1})
    ->Args({1500, 0})
    ->Args({1500, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
