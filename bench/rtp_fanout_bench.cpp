// RTP fan-out: one 20 ms A-law frame packetised once and sent as identical datagrams from
// each called leg's media socket to its station, as a seat does for every frame. The 300
// stations are loopback sockets served by one poller, so that the sender does not pay
// for waking a station thread per datagram. Frames are paced at 20 ms; the time per
// frame is the sending work of one seat. With 5 seats, five senders run at once (1,500
// stations).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "orvanta/media/media_socket_poller.h"
#include "orvanta/media/rtp_packet.h"
#include "orvanta/media/udp_source.h"
#include "platform/socket_util.h"

namespace {

using orvanta::MediaSocketPoller;
using orvanta::RTPPacket;
using orvanta::UDPSource;
using SteadyClock = std::chrono::steady_clock;

constexpr int kLegs = 300;
constexpr int kFrames = 1000;

struct Seat {
    MediaSocketPoller stationPoller;
    std::vector<std::unique_ptr<UDPSource>> legs;      // the seat's called-leg sockets
    std::vector<std::unique_ptr<UDPSource>> stations;  // the stations' sockets
    std::vector<std::string> stationIp;
    std::vector<std::int32_t> stationPort;
    std::atomic<std::uint64_t> received{0};
    std::vector<double> frameUs;

    Seat() {
        stationPoller.Start();
        for (int i = 0; i < kLegs; ++i) {
            auto station = std::make_unique<UDPSource>();
            station->SetPoller(&stationPoller);
            station->SetLocalIp("127.0.0.1");
            station->SetId(i);
            station->SetOnReceiveWithId(
                [this](std::int32_t, std::string_view, std::int32_t, const std::uint8_t*, std::int32_t) {
                    received.fetch_add(1, std::memory_order_relaxed);
                });
            station->SetReceiveEnabled(true);
            station->Start();
            stations.push_back(std::move(station));
            auto leg = std::make_unique<UDPSource>();
            leg->SetLocalIp("127.0.0.1");
            leg->SetTosBits(7, 16);
            leg->SetSendEnabled(true);
            leg->Start();
            legs.push_back(std::move(leg));
        }
        for (int i = 0; i < kLegs; ++i) {
            stations[i]->WaitForSocket(5000);
            legs[i]->WaitForSocket(5000);
            stationIp.push_back("127.0.0.1");
            stationPort.push_back(stations[i]->GetBoundPort());
        }
    }
    ~Seat() {
        for (auto& s : stations) s->Close(false);
        for (auto& s : legs) s->Close(false);
    }

    // One frame to every leg, as the seat's frame sender does it.
    void SendFrame(RTPPacket& packet, const std::uint8_t* frame, bool first) {
        packet.SetPayloadType(8);
        packet.SetPayload(frame, 160);
        packet.SetMarker(first ? 1 : 0);
        packet.Advance(true, true);
        packet.EncodeRTPPacket();
        for (int i = 0; i < kLegs; ++i) {
            if (!legs[i]->GetSendEnabled()) continue;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(stationPort[i]));
            to.sin_addr.s_addr = platform::InetAddr(stationIp[i]).value_or(0);
            ::sendto(legs[i]->GetSocket(), packet.GetPacket(), packet.GetPacketLength(), MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }

    void Run() {
        RTPPacket packet;
        packet.Reset();
        std::uint8_t frame[160];
        for (int i = 0; i < 160; ++i) frame[i] = static_cast<std::uint8_t>(0xD5 ^ i);
        frameUs.reserve(kFrames);
        auto next = SteadyClock::now();
        for (int f = 0; f < kFrames; ++f) {
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(20);
            const auto begin = SteadyClock::now();
            SendFrame(packet, frame, f == 0);
            frameUs.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - begin).count());
        }
    }
};

void FanOut(benchmark::State& state, int seatCount) {
    platform::RaiseOpenFileLimit();
    std::vector<std::unique_ptr<Seat>> seats;
    for (int s = 0; s < seatCount; ++s) seats.push_back(std::make_unique<Seat>());
    for (auto _ : state) {
        const auto begin = SteadyClock::now();
        std::vector<std::thread> senders;
        for (auto& seat : seats) senders.emplace_back([&seat] { seat->Run(); });
        for (auto& t : senders) t.join();
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - begin).count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last datagrams arrive
    std::vector<double> all;
    std::uint64_t received = 0;
    for (auto& seat : seats) {
        all.insert(all.end(), seat->frameUs.begin(), seat->frameUs.end());
        received += seat->received.load();
    }
    const auto d = orvanta::bench::Summarise(all);
    state.counters["frame_median_us"] = d.Median;
    state.counters["frame_p99_us"] = d.P99;
    state.counters["frame_worst_us"] = d.Worst;
    state.counters["delivered_pct"] =
        100.0 * static_cast<double>(received) / (static_cast<double>(seatCount) * kLegs * kFrames);
}

void BM_RtpFanOut300(benchmark::State& state) { FanOut(state, 1); }
void BM_RtpFanOut300FiveSeats(benchmark::State& state) { FanOut(state, 5); }
BENCHMARK(BM_RtpFanOut300)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtpFanOut300FiveSeats)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
