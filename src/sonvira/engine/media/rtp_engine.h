// RtpEngine: the music server's RTP side. One UDP socket for every speaker; a paced
// 20 ms send thread that makes each active list's frame (song or audio input), mixes
// each playing speaker's sources, encodes A-law and sends one packet per speaker and
// tick; a receive thread that only notes which speakers' RTP arrives.
//
// The send thread takes no lock that the windows, the HTTP side or the scheduler hold:
// what it plays from (lists' state, speakers' sources, calls, addresses and streams) is
// published to it as a whole by whoever changes it under the table lock (Publish), and
// songs reach it through a per-list hand-over slot. Everything a tick touches is
// allocated up front.
//
// The paced thread sends, as the timer fires, the packets it made in the previous tick
// and only then makes the next ones: how long the mixing takes never moves the send.
// A packet made for a speaker that stopped playing, or began a new stream, meanwhile
// is not sent; it goes to the address the speaker has when it is sent.
//
// Threads: Open, Start and Stop on the owner's thread; Publish with the table lock held;
// LoadSong, RequestStop and the readers from any thread; RunTick and PacedTick on the
// send thread (tests and benchmarks call them directly while the threads are not
// started).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/periodic_timer.h"
#include "sonvira/engine/base/worker_thread.h"
#include "sonvira/engine/media/audio_input.h"
#include "sonvira/engine/media/rtp_mix.h"
#include "sonvira/engine/sip/sip_socket.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {

// A song file read whole, its sample data located and padded with a frame of silence.
struct LoadedSong {
    std::vector<std::uint8_t> Bytes;
    std::size_t PcmOffset = 0;
    std::size_t PcmLength = 0;
};

// Reads a prepared song file (at least 1024 bytes, below 4 GiB, with WAV sample data)
// and marks it used now for the cache; none when it cannot be used.
std::unique_ptr<LoadedSong> frame_source_read(const std::string& path);

// What a tick plays from, as the tables said when it was last published.
struct MediaListControl {
    bool Active = false;
    bool Delaying = false;  // the first delay has not run out
    bool Live = false;
    bool InputRunning = false;
    bool Quick = false;
    int Slot = 0;
    float Gain = 0.0f;
    float CueGain = 0.0f;
};

struct MediaSpeakerControl {
    bool Playing = false;
    std::int16_t Main = kNoSource;
    std::array<std::uint64_t, 4> Sources{};  // bit n: list n targets the speaker
    Ipv4Address Rtp;
    RtpStreamState Stream;
    // The speakers with the same main source and sources share a mix, those with the
    // same sources a sum: each group is named by one of its speakers.
    std::int16_t MixGroup = 0;
    std::int16_t SumGroup = 0;
};

struct MediaRouting {
    std::array<MediaListControl, kListCount> Lists;
    std::array<MediaSpeakerControl, kSpeakerCount> Speakers;
    bool SubMix = true;
    float SubFactor = 0.2f;
};

class RtpEngine {
public:
    RtpEngine(MusicTables& tables, AudioInputSlots& inputs);
    ~RtpEngine();
    RtpEngine(const RtpEngine&) = delete;
    RtpEngine& operator=(const RtpEngine&) = delete;

    enum class OpenResult { Ok, SocketFailed, BindFailed };
    // Binds 0.0.0.0:`port` (0: any) with 1 MiB buffers; `port` gets the bound port.
    OpenResult Open(std::uint16_t& port);
    int Fd() const { return fd_; }
    std::uint16_t Port() const { return port_; }
    // Starts the receive thread and the 20 ms send thread.
    void Start();
    // Stops the send thread, then the receive thread (woken by empty datagrams to itself).
    void Stop();

    // Copies what the send thread plays from out of the tables. Table lock held.
    void Publish(const MusicTables& tables);

    // The song loader hands a list its song; the list counts as playing from now.
    void LoadSong(int list, std::unique_ptr<LoadedSong> song);
    // The list's current song ends at the next tick.
    void RequestStop(int list);
    bool Playing(int list) const;
    std::int64_t PlayPosition(int list) const;
    // Frees the songs the send thread has finished with.
    void ReleaseRetired();

    std::uint32_t SentPackets(int speaker) const;
    std::uint64_t Ticks() const { return ticks_.load(std::memory_order_relaxed); }
    // 20 ms periods that passed without their own tick (merged into a later one).
    std::uint64_t MissedTicks() const { return missedTicks_.load(std::memory_order_relaxed); }
    // What the send thread got when it asked for a higher priority.
    platform::ThreadPriority SendPriority() const { return priority_.load(); }

    // A datagram on the RTP socket with the STUN magic cookie (the STUN client's answer).
    void SetStunHandler(std::function<void(std::span<const std::uint8_t>, const Ipv4Address&)> handler) {
        stunHandler_ = std::move(handler);
    }

    // One tick, made and sent at once: `skipped` periods passed since the previous one
    // without a tick of their own.
    void RunTick(std::uint64_t skipped = 0);
    // The timer's tick: sends what the previous tick made, then makes this tick's packets.
    void PacedTick(std::uint64_t skipped = 0);

private:
    struct Player {
        std::unique_ptr<LoadedSong> Song;
        std::size_t ReadOffset = 0;
        bool EndReached = false;
        bool Ready = false;
        alignas(32) Frame Samples{};
    };
    struct Stream {
        std::uint32_t Generation = 0;
        bool Known = false;
        std::uint16_t Sequence = 0;
        std::uint32_t Timestamp = 0;
        std::uint32_t Ssrc = 0;
        std::uint32_t Packets = 0;
    };
    struct Handover {
        std::atomic<LoadedSong*> Pending{nullptr};
        std::atomic<LoadedSong*> Retired{nullptr};
        std::atomic<bool> StopRequest{false};
        std::atomic<bool> Playing{false};
        std::atomic<std::int64_t> Position{0};
    };
    // What a group of speakers had made this tick: the packet that carries its mix, or
    // the frame that holds its sum.
    struct Made {
        std::uint64_t Tick = 0;
        int At = 0;
    };

    const MediaRouting& TakeRouting();
    void ReleaseSong(int list, Player& player);
    void MakeListFrame(int list, const MediaListControl& control, Player& player);
    // Periods without a tick still pass on the speakers' clocks: the timestamps of the
    // packets made and of those still to be made move on by them.
    void AdvanceSkipped(std::uint64_t skipped);
    // This tick's frames, mixes and packets.
    void MakeTick();
    void SendSpeaker(int speaker, const MediaSpeakerControl& control, const MediaRouting& routing);
    // The speaker's A-law payload into packet `slot`: mixed and encoded, or copied from
    // the packet of a speaker with the same mix this tick.
    void WritePayload(const MediaSpeakerControl& control, const MediaRouting& routing, std::size_t slot);
    const float* SourceSum(std::int16_t group, const std::array<std::uint64_t, 4>& sources);
    void FlushPackets();
    void ReceiveLoop(ThreadControl& control);

    MusicTables& tables_;
    AudioInputSlots& inputs_;
    // A socket of the same kind as the SIP one: bound to 0.0.0.0 at the RTP port.
    SipSocket socket_;
    int fd_ = -1;
    std::uint16_t port_ = 0;

    // Three routings: one the publisher fills, one the send thread reads, one between.
    std::array<std::unique_ptr<MediaRouting>, 3> routing_;
    int back_ = 1;
    int front_ = 0;
    std::atomic<int> middle_{2};

    std::array<Handover, kListCount> handovers_;
    std::array<std::atomic<std::uint32_t>, kSpeakerCount> sent_{};
    std::atomic<std::uint64_t> ticks_{0};
    std::atomic<std::uint64_t> missedTicks_{0};

    // Send-thread state.
    std::vector<Player> players_;
    std::array<Stream, kSpeakerCount> streams_{};
    std::array<std::uint64_t, 4> readyBits_{};
    std::array<const float*, kListCount> others_{};
    // By group, small and walked in speaker order: no table lookup that misses the cache
    // at every speaker.
    std::array<Made, kSpeakerCount> mixesMade_{};
    std::array<Made, kSpeakerCount> sumsMade_{};
    std::vector<Frame> sums_;
    int sumsUsed_ = 0;
    alignas(32) Frame mix_{};
    // The tick's packets, sent together, with the speaker and stream each was made for.
    std::vector<std::array<std::uint8_t, kRtpPacketBytes>> packets_;
    std::vector<sockaddr_in> addresses_;
    std::vector<iovec> iovecs_;
    std::vector<mmsghdr> messages_;
    std::vector<std::int16_t> pendingSpeaker_;
    std::vector<std::uint32_t> pendingGeneration_;
    int pending_ = 0;
    std::uint64_t tickNumber_ = 0;

    std::function<void(std::span<const std::uint8_t>, const Ipv4Address&)> stunHandler_;
    platform::PeriodicTimer timer_;
    std::uint64_t timerMissedSeen_ = 0;
    bool priorityRaised_ = false;
    std::atomic<platform::ThreadPriority> priority_{platform::ThreadPriority::Normal};
    WorkerThread receiver_;
    bool started_ = false;
};

}  // namespace sonvira
