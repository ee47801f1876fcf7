// What Sonvira's benchmarks share: tables with 256 playing speakers and 256 active
// lists, each list with a song of its own, and a UDP sink on 127.0.0.1 that drains the
// packets on its own thread and notes when each speaker's packets arrived.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "sonvira/engine/music_tables.h"
#include "sonvira/engine/rtp_engine.h"

namespace sonvira::bench {

class NullView final : public EngineView {
public:
    void EventLogLine(std::string_view, std::string_view) override {}
    void ConsoleText(std::string_view) override {}
    void StatusBarText(int, std::string_view) override {}
    void ErrorBox(std::string_view, std::string_view) override {}
};

inline std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A UDP socket on 127.0.0.1 at a port of the system's choice, whose receive calls give
// up after `timeoutUs`.
inline int BoundLoopbackUdp(std::uint16_t& port, int timeoutUs) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    timeval t{0, timeoutUs};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    return fd;
}

// Receives every packet; keeps the arrival times and RTP timestamps of the packets
// whose SSRC is `watched` (one speaker's stream).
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
    void Watch(std::uint32_t ssrc) {
        std::lock_guard lock(mutex_);
        watched_ = ssrc;
        arrivals_.clear();
        timestamps_.clear();
    }
    void Take(std::vector<std::int64_t>& arrivals, std::vector<std::uint32_t>& timestamps) {
        std::lock_guard lock(mutex_);
        arrivals = arrivals_;
        timestamps = timestamps_;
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
            if (ssrc != watched_) continue;
            arrivals_.push_back(at);
            timestamps_.push_back(static_cast<std::uint32_t>(buffer[4]) << 24 | buffer[5] << 16 | buffer[6] << 8 | buffer[7]);
        }
    }
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> packets_{0};
    std::mutex mutex_;
    std::uint32_t watched_ = 0;
    std::vector<std::int64_t> arrivals_;
    std::vector<std::uint32_t> timestamps_;
    std::thread thread_;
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
        ListRecord& list = tables.Lists.Lists[static_cast<std::size_t>(n)];
        list.Loaded = true;
        list.Active = true;
        list.FirstDelay = 0;
        tables.ApplyGain(list.Player.Gain, 40 + n % 20);
        engine.LoadSong(n, NoiseSong(songSeconds, static_cast<std::uint32_t>(n)));
    }
    for (int s = 0; s < kSpeakerCount; ++s) {
        SpeakerRecord& speaker = tables.Speakers[static_cast<std::size_t>(s)];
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
