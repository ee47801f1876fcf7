// The seat's sending cost per 20 ms frame: one seat (a real CallSession) with 300
// connected legs, each answered by a station socket on 127.0.0.1, and one A-law frame
// handed to CallSession::SendWaveDataToCalled as the players and the sound card do. The
// reference is a plain sendto loop, written with nothing of the program: 300 leg sockets
// of its own, opened as the seat opens its legs' (20 KB buffers, the same IP_TOS), each
// sending one packet it builds itself from the same frame to one of the same stations,
// in the same run and thread: the two alternate frame by frame, 20 ms apart. As many
// sockets alike, the same stations, the same send calls and the same bytes make it fair;
// the reference is stronger in reading no leg state (the seat checks each leg's state,
// send switch and target and counts the packet in its dialog record) and weaker in
// nothing known.
// The stations add no cost of their own: nothing wakes on their side; the bench drains
// their sockets between frames, outside the timed part, and counts what arrived.
// Reported for each side: the time per frame and the sending thread's CPU per frame
// (CLOCK_THREAD_CPUTIME_ID); and the seat against the loop: the ratio of the medians over
// each block of 100 frame pairs (median and range over the blocks).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_config.h"
#include "bench_stats.h"
#include "orvanta/media/audio_information.h"
#include "orvanta/media/udp_source.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/runtime/zone_time.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/sip/sip_timer.h"
#include "orvanta/store/pbx_info.h"
#include "platform/socket_util.h"

namespace {

using namespace orvanta;
using SteadyClock = std::chrono::steady_clock;

constexpr int kLegs = 300;
constexpr int kFramesEach = 500;
constexpr std::size_t kBlock = 100;
// What the seat gives its legs' media sockets.
constexpr int kLegBuffer = 20480;
constexpr int kLegTos = 0x14;

double ThreadCpuUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// What the seat sends; nothing leaves the process but the RTP.
class KeepingHost final : public SeatHost {
public:
    void SendSip(const std::string&, const std::string& text, std::int32_t) override {
        std::lock_guard lock(mutex);
        if (text.rfind("INVITE ", 0) == 0) invites.push_back(text);
    }
    void SetDeviceSound(const std::string&, const std::string&) override {}
    void RemoveDeviceSound(const std::string&) override {}
    bool GetEarthquakeBroadcasting() const override { return false; }
    void SetEarthquakeBroadcasting(bool) override {}
    std::int32_t GetLanguageIndex() const override { return 0; }
    std::string GetDefaultMicrophoneSource() const override { return ""; }
    std::string GetMonitorStation() const override { return ""; }
    void PostConsoleMessage(std::int32_t) override {}
    SoundInputSettings* GetSoundInputSettings() override { return nullptr; }
    std::vector<std::string> GetCaptureDeviceNames() override { return {}; }

    std::mutex mutex;
    std::vector<std::string> invites;
};

std::string Header(const std::string& text, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\r\n" + name + ":[ ]*([^\r\n]*)"))) return {};
    return m[1].str();
}

struct Station {
    int fd = -1;
    int port = 0;
};

struct Results {
    std::vector<double> seatUs;
    std::vector<double> plainUs;
    std::vector<double> seatCpuUs;
    std::vector<double> plainCpuUs;
    std::uint64_t expected = 0;
    std::uint64_t received = 0;
    int connected = 0;
};

// A seat with 300 connected legs and its stations, then the alternating frames.
Results Measure() {
    Results results;
    platform::RaiseOpenFileLimit();
    bench::BenchConfigFolder folder;
    std::vector<Station> stations(kLegs);
    {
        DatabaseAccess access(*folder.database);
        access->Execute("BEGIN");
        for (int i = 0; i < kLegs; ++i) {
            Station& s = stations[static_cast<std::size_t>(i)];
            s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            ::bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&address), &length);
            s.port = ntohs(address.sin_port);
            const std::string no = std::to_string(50000 + i);
            access->Execute("INSERT INTO DeviceLists (CustomerNO, UseState, UserName, UserInfo, HostInfo, HostPort, "
                            "RecvAddr, RecvPort, ETime, LocalIP, LocalPort, Volume) VALUES (?, 'true', ?, ?, "
                            "'127.0.0.1', ?, '', 0, '2999/12/31 00:00:00', '127.0.0.1', 5060, 30)",
                            {SqlText(no), SqlText("Bench " + no), SqlText(no), SqlInt(s.port)});
            access->Execute("INSERT INTO DeviceGroup (GroupID, CustomerNO) VALUES ('01', ?)", {SqlText(no)});
        }
        access->Execute("COMMIT");
    }

    ZoneTimeData zone;
    MiscellaneousInfo settings;
    settings.SetLocalIp("127.0.0.1");
    settings.SetSipPort(5060);
    settings.SetSeatCount(1);
    settings.SetMaxCalledLegs(kLegs);
    AudioInformation audio;
    audio.SetStartupValues();
    SharedPbxInfo pbx;
    ReportErrorThread errors;
    // The timer threads are not started: no retransmission or wait runs meanwhile.
    SipTimer timerA, progress, speakerConn, microphone;
    KeepingHost host;
    SeatWiring wiring;
    wiring.Host = &host;
    wiring.Database = folder.database.get();
    wiring.PbxInfo = &pbx;
    wiring.Clock = &zone;
    wiring.Settings = &settings;
    wiring.AudioInfo = &audio;
    wiring.ErrorReport = &errors;
    wiring.SipTimerA = &timerA;
    wiring.CallProgressTimer = &progress;
    wiring.MicrophoneTimer = &microphone;
    wiring.SpeakerConnTimer = &speakerConn;
    wiring.ProgramFolder = folder.root + "/program/";
    CallSession seat(0, kLegs);
    seat.SetWiring(wiring);
    seat.SetAnyMediaPorts(true);
    seat.SetUpSeat();
    for (int leg = 0; leg < kLegs; ++leg) seat.GetCalledMediaSocket(leg)->WaitForSocket(5000);

    // The live request as the group page hands it over, then every station's 200.
    seat.SetCallerState(SipUaState::CALL_OUT);
    seat.SetFlow(1100);
    seat.SetDirectTargetIDs("01");
    seat.SetBroadcastTargetType(1);
    seat.EditRequest([](CallSessionCustomerInfo& info) { info.PromptBeepTone = false; });
    auto request = std::make_unique<CallSessionEventData>();
    request->SetEventType(BroadcastRequestEvent);
    request->SetKey("01");
    request->SetRemotePort(-1);
    seat.DispatchNewMem(std::move(request));
    seat.ProcessQueue();
    // Out of the request's flow, the answers only connect the legs: no prompt starts,
    // and no sound-card input sends frames of its own during the measurement.
    seat.SetFlow(0);
    std::vector<std::string> invites;
    {
        std::lock_guard lock(host.mutex);
        invites = host.invites;
    }
    for (const std::string& invite : invites) {
        const std::smatch port = [&] {
            std::smatch m;
            std::regex_search(invite, m, std::regex("^INVITE sip:[^@]+@127\\.0\\.0\\.1:([0-9]+) "));
            return m;
        }();
        const std::string sdp = "v=0\r\no=station 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                                port[1].str() + " RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
        std::string answer = "SIP/2.0 200 OK\r\nVia: " + Header(invite, "Via") + "\r\nFrom: " + Header(invite, "From") +
                             "\r\nTo: " + Header(invite, "To") + ";tag=b" + port[1].str() + "\r\nCall-ID: " +
                             Header(invite, "Call-ID") + "\r\nCSeq: " + Header(invite, "CSeq") +
                             "\r\nContact: <sip:station@127.0.0.1:" + port[1].str() +
                             ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
                             "\r\n\r\n" + sdp;
        auto event = std::make_unique<CallSessionEventData>();
        event->SetEventType(RecvSipResponseEvent);
        event->SetKey(Header(invite, "Call-ID"));
        event->SetRemoteIp("127.0.0.1");
        event->SetRemotePort(std::stoi(port[1].str()));
        event->SetMessage(answer);
        seat.DispatchNewMem(std::move(event));
    }
    seat.ProcessQueue();
    for (int leg = 0; leg < kLegs; ++leg) {
        if (seat.GetCalledState(leg) == SipUaState::CONNECTED) ++results.connected;
    }

    // The plain reference: leg sockets of its own, opened as the seat opens its legs'
    // (20 KB buffers, the same IP_TOS), one to each of the same stations.
    std::vector<int> legSockets;
    std::vector<sockaddr_in> targets;
    for (const Station& s : stations) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kLegBuffer, sizeof kLegBuffer);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kLegBuffer, sizeof kLegBuffer);
        ::setsockopt(fd, IPPROTO_IP, IP_TOS, &kLegTos, sizeof kLegTos);
        legSockets.push_back(fd);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(s.port));
        targets.push_back(to);
    }
    // The loop's packet, made by the bench itself: version 2, PCMA, sequence and time
    // stamp moved on each frame, the frame copied in.
    std::array<std::uint8_t, 172> plain{};
    plain[0] = 0x80;
    plain[1] = 8;
    for (int b = 0; b < 4; ++b) plain[8 + b] = static_cast<std::uint8_t>(0x5EA7F00D >> (24 - 8 * b));
    std::uint16_t plainSequence = 0;
    std::uint32_t plainStamp = 0;
    std::uint8_t frame[160];
    for (int i = 0; i < 160; ++i) frame[i] = static_cast<std::uint8_t>(0xD5 ^ i);
    std::uint8_t buffer[2048];
    const auto drain = [&] {
        for (const Station& s : stations) {
            while (::recv(s.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++results.received;
        }
    };
    auto next = SteadyClock::now();
    for (int f = 0; f < 2 * kFramesEach; ++f) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(20);
        const double cpu = ThreadCpuUs();
        const auto begin = SteadyClock::now();
        if (f % 2 == 0) {
            seat.SendWaveDataToCalled(frame, 160);
        } else {
            ++plainSequence;
            plainStamp += 160;
            plain[2] = static_cast<std::uint8_t>(plainSequence >> 8);
            plain[3] = static_cast<std::uint8_t>(plainSequence);
            for (int b = 0; b < 4; ++b) plain[4 + b] = static_cast<std::uint8_t>(plainStamp >> (24 - 8 * b));
            std::memcpy(plain.data() + 12, frame, sizeof frame);
            for (int leg = 0; leg < kLegs; ++leg) {
                ::sendto(legSockets[static_cast<std::size_t>(leg)], plain.data(), plain.size(),
                         MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&targets[static_cast<std::size_t>(leg)]),
                         sizeof(sockaddr_in));
            }
        }
        const double us = std::chrono::duration<double, std::micro>(SteadyClock::now() - begin).count();
        (f % 2 == 0 ? results.seatUs : results.plainUs).push_back(us);
        (f % 2 == 0 ? results.seatCpuUs : results.plainCpuUs).push_back(ThreadCpuUs() - cpu);
        drain();
    }
    results.expected = static_cast<std::uint64_t>(2 * kFramesEach) * kLegs;
    for (const Station& s : stations) ::close(s.fd);
    for (int fd : legSockets) ::close(fd);
    seat.Stop();
    return results;
}

const Results& Measured() {
    static const Results results = Measure();
    return results;
}

void Report(benchmark::State& state, const std::vector<double>& us, const std::vector<double>& cpuUs) {
    const Results& r = Measured();
    const auto d = bench::Summarise(us);
    state.counters["frame_median_us"] = d.Median;
    state.counters["frame_p99_us"] = d.P99;
    state.counters["frame_worst_us"] = d.Worst;
    state.counters["cpu_per_frame_us"] = bench::Summarise(cpuUs).Median;
    state.counters["legs_connected"] = r.connected;
    state.counters["delivered_pct"] = 100.0 * static_cast<double>(r.received) / static_cast<double>(r.expected);
}

// The seat's median over the loop's in each block of kBlock frame pairs: the median, the
// lowest and the highest of these ratios.
struct Ratios {
    double Median = 0;
    double Min = 0;
    double Max = 0;
};
Ratios BlockRatios(const std::vector<double>& seat, const std::vector<double>& plain) {
    std::vector<double> ratios;
    for (std::size_t from = 0; from + kBlock <= seat.size() && from + kBlock <= plain.size(); from += kBlock) {
        const auto median = [&](const std::vector<double>& v) {
            const auto begin = v.begin() + static_cast<std::ptrdiff_t>(from);
            return bench::Summarise({begin, begin + static_cast<std::ptrdiff_t>(kBlock)}).Median;
        };
        ratios.push_back(median(seat) / median(plain));
    }
    if (ratios.empty()) return {};
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    return {bench::Summarise(ratios).Median, *low, *high};
}

void BM_SeatFanOut300(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Measured());
    const Results& r = Measured();
    Report(state, r.seatUs, r.seatCpuUs);
    state.counters["ratio_to_plain"] = bench::Summarise(r.seatUs).Median / bench::Summarise(r.plainUs).Median;
    const Ratios time = BlockRatios(r.seatUs, r.plainUs);
    state.counters["ratio_blocks_median"] = time.Median;
    state.counters["ratio_blocks_min"] = time.Min;
    state.counters["ratio_blocks_max"] = time.Max;
    const Ratios cpu = BlockRatios(r.seatCpuUs, r.plainCpuUs);
    state.counters["cpu_ratio_blocks_median"] = cpu.Median;
    state.counters["cpu_ratio_blocks_min"] = cpu.Min;
    state.counters["cpu_ratio_blocks_max"] = cpu.Max;
}

void BM_PlainSendtoFanOut300(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Measured());
    Report(state, Measured().plainUs, Measured().plainCpuUs);
}

BENCHMARK(BM_SeatFanOut300)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PlainSendtoFanOut300)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
