// RTP fan-out: one 20 ms A-law frame packetised once (RTPPacket) and sent as identical
// datagrams from each called leg's media socket (UDPSource) to its station, as a seat does
// for every frame. The reference, written with nothing of the program: 300 leg sockets of
// its own, opened as the seat opens its legs' (20 KB buffers, the same IP_TOS), sending a
// packet it builds itself from the same frame with a plain sendto loop to the same
// stations. The two alternate frame by frame, 20 ms apart, on the same thread; the time
// per frame of each and the ratio of their medians over each block of 100 frame pairs
// (median and range over the blocks) are reported. With 5 seats, five such senders run
// at once (1,500 stations).
//
// The stations are the benchmark's own: 300 loopback sockets per seat drained by one
// epoll thread (recvmmsg), so that the senders do not pay for waking a station thread per
// datagram. The same stations, the same number of sockets, send calls and bytes make it
// fair; the reference is stronger in making its packet with a few stores where the
// program's packet code encodes a header, and weaker in nothing known. bench_seat_fanout
// compares the seat's own sending (its leg checks included) with the same kind of loop.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_stats.h"
#include "compare.h"
#include "plain_receive.h"
#include "orvanta/media/rtp_packet.h"
#include "orvanta/media/udp_source.h"
#include "platform/socket_util.h"

namespace {

using orvanta::RTPPacket;
using orvanta::UDPSource;
using SteadyClock = std::chrono::steady_clock;

constexpr int kLegs = 300;
constexpr int kFrames = 1000;  // 500 of each side
constexpr std::size_t kBlock = 100;
// What the seat gives its legs' media sockets.
constexpr int kLegBuffer = 20480;
constexpr int kLegTos = 0x14;

struct Seat {
    // The stations: each seat's, drained as they come.
    orvanta::bench::PlainReceiver stations{kLegs, std::chrono::microseconds(0)};
    std::vector<std::unique_ptr<UDPSource>> legs;  // the seat's called-leg sockets
    std::vector<std::string> stationIp;
    std::vector<std::int32_t> stationPort;
    std::vector<int> plainLegs;  // the reference's
    std::vector<sockaddr_in> plainTargets;
    std::vector<double> frameUs;
    std::vector<double> plainUs;

    Seat() {
        for (int i = 0; i < kLegs; ++i) {
            auto leg = std::make_unique<UDPSource>();
            leg->SetLocalIp("127.0.0.1");
            leg->SetTosBits(7, 16);
            leg->SetSendEnabled(true);
            leg->Start();
            legs.push_back(std::move(leg));
            std::uint16_t unused = 0;
            const int fd = orvanta::bench::LoopbackUdp(0, unused);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kLegBuffer, sizeof kLegBuffer);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kLegBuffer, sizeof kLegBuffer);
            ::setsockopt(fd, IPPROTO_IP, IP_TOS, &kLegTos, sizeof kLegTos);
            plainLegs.push_back(fd);
        }
        for (int i = 0; i < kLegs; ++i) {
            legs[i]->WaitForSocket(5000);
            stationIp.push_back("127.0.0.1");
            stationPort.push_back(stations.Ports()[static_cast<std::size_t>(i)]);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(stations.Ports()[static_cast<std::size_t>(i)]);
            plainTargets.push_back(to);
        }
    }
    ~Seat() {
        for (auto& s : legs) s->Close(false);
        for (int fd : plainLegs) ::close(fd);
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

    // The reference's frame: sequence and time stamp moved on, the frame copied in, one
    // sendto per leg.
    void SendPlainFrame(std::array<std::uint8_t, 172>& plain, const std::uint8_t* frame, std::uint16_t sequence) {
        const std::uint32_t stamp = static_cast<std::uint32_t>(sequence) * 160;
        plain[2] = static_cast<std::uint8_t>(sequence >> 8);
        plain[3] = static_cast<std::uint8_t>(sequence);
        for (int b = 0; b < 4; ++b) plain[4 + b] = static_cast<std::uint8_t>(stamp >> (24 - 8 * b));
        std::memcpy(plain.data() + 12, frame, 160);
        for (int i = 0; i < kLegs; ++i) {
            ::sendto(plainLegs[static_cast<std::size_t>(i)], plain.data(), plain.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&plainTargets[static_cast<std::size_t>(i)]), sizeof(sockaddr_in));
        }
    }

    void Run() {
        RTPPacket packet;
        packet.Reset();
        std::array<std::uint8_t, 172> plain{};
        plain[0] = 0x80;
        plain[1] = 8;
        for (int b = 0; b < 4; ++b) plain[8 + b] = static_cast<std::uint8_t>(0x5EA7F00D >> (24 - 8 * b));
        std::uint8_t frame[160];
        for (int i = 0; i < 160; ++i) frame[i] = static_cast<std::uint8_t>(0xD5 ^ i);
        frameUs.reserve(kFrames / 2);
        plainUs.reserve(kFrames / 2);
        auto next = SteadyClock::now();
        for (int f = 0; f < kFrames; ++f) {
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(20);
            const auto begin = SteadyClock::now();
            if (f % 2 == 0) {
                SendFrame(packet, frame, f == 0);
            } else {
                SendPlainFrame(plain, frame, static_cast<std::uint16_t>(f / 2));
            }
            (f % 2 == 0 ? frameUs : plainUs)
                .push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - begin).count());
        }
    }
};

void FanOut(benchmark::State& state, int seatCount) {
    platform::RaiseOpenFileLimit();
    const double loadStart = orvanta::bench::LoadAverage();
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
    std::vector<double> plain;
    std::uint64_t received = 0;
    for (auto& seat : seats) {
        all.insert(all.end(), seat->frameUs.begin(), seat->frameUs.end());
        plain.insert(plain.end(), seat->plainUs.begin(), seat->plainUs.end());
        received += seat->stations.Received();
    }
    const auto d = orvanta::bench::Summarise(all);
    const auto r = orvanta::bench::Summarise(plain);
    state.counters["frame_median_us"] = d.Median;
    state.counters["frame_p99_us"] = d.P99;
    state.counters["frame_worst_us"] = d.Worst;
    state.counters["ref_frame_median_us"] = r.Median;
    state.counters["ref_frame_p99_us"] = r.P99;
    state.counters["ref_frame_worst_us"] = r.Worst;
    // The program's median over the reference's in each block of kBlock frame pairs.
    orvanta::bench::Ratios ratios;
    for (auto& seat : seats) {
        for (std::size_t from = 0; from + kBlock <= seat->frameUs.size() && from + kBlock <= seat->plainUs.size();
             from += kBlock) {
            const auto median = [&](const std::vector<double>& v) {
                const auto begin = v.begin() + static_cast<std::ptrdiff_t>(from);
                return orvanta::bench::Summarise({begin, begin + static_cast<std::ptrdiff_t>(kBlock)}).Median;
            };
            ratios.Add(median(seat->frameUs), median(seat->plainUs));
        }
    }
    ratios.Report(state, "ratio");
    state.counters["load_start"] = loadStart;
    state.counters["load_end"] = orvanta::bench::LoadAverage();
    state.counters["delivered_pct"] =
        100.0 * static_cast<double>(received) / (static_cast<double>(seatCount) * kLegs * kFrames);
}

void BM_RtpFanOut300(benchmark::State& state) { FanOut(state, 1); }
void BM_RtpFanOut300FiveSeats(benchmark::State& state) { FanOut(state, 5); }
BENCHMARK(BM_RtpFanOut300)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtpFanOut300FiveSeats)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
