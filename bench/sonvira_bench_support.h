// What Sonvira's benchmarks share: tables with 256 playing speakers and 256 active
// lists, each list with a song of its own, a UDP sink on 127.0.0.1 that drains the
// packets on its own thread and notes when chosen speakers' packets arrived, and CPU
// clocks; the alternation of a program with its reference is compare.h's.
#pragma once

#include <arpa/inet.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "compare.h"
#include "plain_receive.h"
#include "platform/clock.h"
#include "sonvira/engine/media/rtp_engine.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira::bench {

class NullView final : public EngineView {
public:
    void EventLogLine(std::string_view, std::string_view) override {}
    void ConsoleText(std::string_view) override {}
    void StatusBarText(int, std::string_view) override {}
    void ErrorBox(std::string_view, std::string_view) override {}
};

using orvanta::bench::EnvCount;
using orvanta::bench::LoadAverage;
using orvanta::bench::NowNs;
using orvanta::bench::ProgramFirst;
using orvanta::bench::Ratios;
using orvanta::bench::ThreadCpuNs;

// Gives the calling thread the priority the engine's send thread asks for, with the
// benchmark's own calls: first-in-first-out real time 10 where allowed (2), else nice -10
// (1), else nothing (0).
inline int RaiseToSendPriority() {
    sched_param param{};
    param.sched_priority = 10;
    if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0) return 2;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -10) == 0) return 1;
    return 0;
}

// CPU time of another thread of this process, and of the process.
inline std::int64_t ThreadCpuNs(pthread_t thread) {
    clockid_t clock{};
    timespec ts{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
inline std::int64_t ProcessCpuNs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_usec * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// A UDP socket on 127.0.0.1 at a port of the system's choice, whose receive calls give
// up after `timeoutUs`.
inline int BoundLoopbackUdp(std::uint16_t& port, int timeoutUs) {
    const int fd = orvanta::bench::LoopbackUdp(0, port);
    timeval t{0, timeoutUs};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    return fd;
}

// Receives every packet; keeps the arrival times and RTP timestamps of the packets
// whose SSRC is one of the watched ones (chosen speakers' streams).
class UdpSink {
public:
    UdpSink() {
        fd_ = BoundLoopbackUdp(port_, 100000);
        const int size = 8 * 1024 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        // The kernel's arrival time, not the moment this thread got to the packet.
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        thread_ = std::thread([this] { Drain(); });
    }
    ~UdpSink() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t Port() const { return port_; }
    std::uint64_t Packets() const { return packets_.load(); }
    // CPU time the sink's thread used so far.
    std::int64_t CpuNs() { return ThreadCpuNs(thread_.native_handle()); }
    void Watch(std::vector<std::uint32_t> ssrcs) {
        std::lock_guard lock(mutex_);
        watched_ = std::move(ssrcs);
        arrivals_.assign(watched_.size(), {});
        timestamps_.assign(watched_.size(), {});
    }
    void Watch(std::uint32_t ssrc) { Watch(std::vector<std::uint32_t>{ssrc}); }
    // What arrived of the `n`th watched stream.
    void Take(std::vector<std::int64_t>& arrivals, std::vector<std::uint32_t>& timestamps, std::size_t n = 0) {
        std::lock_guard lock(mutex_);
        arrivals = arrivals_.at(n);
        timestamps = timestamps_.at(n);
    }

private:
    void Drain() {
        std::uint8_t buffer[2048];
        alignas(cmsghdr) char control[256];
        while (!stop_) {
            iovec io{buffer, sizeof buffer};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd_, &message, 0);
            if (n < 12) continue;
            std::int64_t at = NowNs();
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                // Wall time: make it monotonic by the offset between the two clocks now.
                timespec wall{};
                clock_gettime(CLOCK_REALTIME, &wall);
                const std::int64_t wallNow = static_cast<std::int64_t>(wall.tv_sec) * 1000000000 + wall.tv_nsec;
                at -= wallNow - (static_cast<std::int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec);
            }
            packets_.fetch_add(1);
            const std::uint32_t ssrc = static_cast<std::uint32_t>(buffer[8]) << 24 | buffer[9] << 16 | buffer[10] << 8 | buffer[11];
            std::lock_guard lock(mutex_);
            const auto found = std::find(watched_.begin(), watched_.end(), ssrc);
            if (found == watched_.end()) continue;
            const auto k = static_cast<std::size_t>(found - watched_.begin());
            arrivals_[k].push_back(at);
            timestamps_[k].push_back(static_cast<std::uint32_t>(buffer[4]) << 24 | buffer[5] << 16 | buffer[6] << 8 | buffer[7]);
        }
    }
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> packets_{0};
    std::mutex mutex_;
    std::vector<std::uint32_t> watched_;
    std::vector<std::vector<std::int64_t>> arrivals_;
    std::vector<std::vector<std::uint32_t>> timestamps_;
    std::thread thread_;
};

// The reference's packets: 256 RTP packets of 172 bytes (SSRC = speaker + 1) to `port`
// on 127.0.0.1, sent the way the engine sends its tick: one sendmmsg.
class PlainBatch {
public:
    explicit PlainBatch(std::uint16_t port)
        : packets_(kSpeakerCount), iovecs_(kSpeakerCount), messages_(kSpeakerCount) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(port);
        for (int s = 0; s < kSpeakerCount; ++s) {
            auto& packet = packets_[static_cast<std::size_t>(s)];
            packet.fill(0xD5);
            packet[0] = 0x80;
            packet[1] = 8;
            for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<std::uint8_t>((s + 1) >> (24 - 8 * i));
            iovecs_[static_cast<std::size_t>(s)] = {packet.data(), packet.size()};
            msghdr& h = messages_[static_cast<std::size_t>(s)].msg_hdr;
            h.msg_name = &to_;
            h.msg_namelen = sizeof to_;
            h.msg_iov = &iovecs_[static_cast<std::size_t>(s)];
            h.msg_iovlen = 1;
        }
    }
    ~PlainBatch() { ::close(fd_); }
    PlainBatch(const PlainBatch&) = delete;
    PlainBatch& operator=(const PlainBatch&) = delete;
    // Ticks that passed unsent: the timestamps stay on the clock's grid.
    void Skip(std::uint64_t ticks) { timestamp_ += static_cast<std::uint32_t>(160 * ticks); }
    // One tick: sequence, timestamp and the 256 packets.
    void Send() {
        ++sequence_;
        timestamp_ += 160;
        for (auto& packet : packets_) {
            packet[2] = static_cast<std::uint8_t>(sequence_ >> 8);
            packet[3] = static_cast<std::uint8_t>(sequence_);
            for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<std::uint8_t>(timestamp_ >> (24 - 8 * i));
        }
        int done = 0;
        while (done < kSpeakerCount) {
            const int n = ::sendmmsg(fd_, &messages_[static_cast<std::size_t>(done)],
                                     static_cast<unsigned>(kSpeakerCount - done), MSG_NOSIGNAL | MSG_DONTWAIT);
            done += n > 0 ? n : 1;
        }
    }

private:
    int fd_ = -1;
    sockaddr_in to_{};
    std::vector<std::array<std::uint8_t, 172>> packets_;
    std::vector<iovec> iovecs_;
    std::vector<mmsghdr> messages_;
    std::uint16_t sequence_ = 0;
    std::uint32_t timestamp_ = 0;
};

// A song of `seconds` of noise, as the loader hands it over.
inline std::unique_ptr<LoadedSong> NoiseSong(int seconds, std::uint32_t seed) {
    auto song = std::make_unique<LoadedSong>();
    song->PcmOffset = 0;
    song->PcmLength = static_cast<std::size_t>(seconds) * 16000;
    song->Bytes.resize(song->PcmLength + 640);
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < song->PcmLength; ++i) song->Bytes[i] = static_cast<std::uint8_t>(random() >> 7);
    return song;
}

// 256 active lists with songs; 256 playing speakers sending to `sink`, each mixing
// `sources` lists; with `shared`, every speaker has the same main source and sources.
inline void PlayingTables(MusicTables& tables, RtpEngine& engine, const UdpSink& sink, int sources, bool shared,
                          int songSeconds) {
    std::lock_guard lock(tables.Mutex());
    tables.ListTableInit();
    tables.DeviceTableInit();
    for (int n = 0; n < kListCount; ++n) {
        ListRecord& list = tables.List(n);
        list.Loaded = true;
        list.Active = true;
        list.FirstDelay = 0;
        tables.ApplyGain(list.Player.Gain, 40 + n % 20);
        engine.LoadSong(n, NoiseSong(songSeconds, static_cast<std::uint32_t>(n)));
    }
    for (int s = 0; s < kSpeakerCount; ++s) {
        SpeakerRecord& speaker = tables.Speaker(s);
        speaker.Used = true;
        speaker.Call.Playing = true;
        const int main = shared ? 0 : s;
        speaker.MainSource = main;
        // The main source among the sources, as the speaker pass lists it.
        for (int k = 0; k < sources; ++k) {
            speaker.Sources[static_cast<std::size_t>(k)] =
                static_cast<std::int16_t>(sources == kListCount ? k : (main + k * (kListCount / sources)) % kListCount);
        }
        std::sort(speaker.Sources.begin(), speaker.Sources.begin() + sources);
        speaker.Sources[static_cast<std::size_t>(sources)] = kNoSource;
        speaker.RtpAddress.Ip = htonl(INADDR_LOOPBACK);
        speaker.RtpAddress.Port = sink.Port();
        tables.RtpStreamReset(speaker);
    }
    engine.Publish(tables);
}

// An RTP engine playing to 256 speakers at a sink, its threads not started.
struct PlayingEngine {
    PlayingEngine(int sources, bool shared, int songSeconds)
        : tables(MakeMusicTables(view, platform::DefaultClock())), inputs(CaptureBackend{}), engine(*tables, inputs) {
        std::uint16_t port = 0;
        engine.Open(port);
        PlayingTables(*tables, engine, sink, sources, shared, songSeconds);
    }
    NullView view;
    std::unique_ptr<MusicTables> tables;
    AudioInputSlots inputs;
    RtpEngine engine;
    UdpSink sink;
};

}  // namespace sonvira::bench
